// Scenario files: timed packets for the test server, built from named fields.
#include <charconv>
#include <cstdlib>
#include <functional>

#include "protocol/packets.h"
#include "testserver.h"

namespace {

// The key=value fields of one line; a missing field reads as 0 or empty.
class field_set {
public:
    // The transparent std::less<> lets find() take a string_view without building a std::string
    // key first.
    std::map<std::string, std::string, std::less<>> values;

    // The integer readers go through a double and drop the fraction, so "12.9" gives 12. The value
    // has to fit the target type, because converting an out-of-range double to an integer is
    // undefined.
    uint8_t u8(std::string_view key) const { return static_cast<uint8_t>(number(key)); }
    int8_t s8(std::string_view key) const { return static_cast<int8_t>(number(key)); }
    int32_t i32(std::string_view key) const { return static_cast<int32_t>(number(key)); }
    float f32(std::string_view key) const { return static_cast<float>(number(key)); }
    std::string text(std::string_view key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    glm::vec3 vec3(std::string_view key) const
    {
        const auto v = numbers(key);
        return {float(v[0]), float(v[1]), float(v[2])};
    }
    std::array<uint8_t, 3> color(std::string_view key) const
    {
        const auto v = numbers(key);
        return {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
    }
    std::array<int32_t, 3> ivec3(std::string_view key) const
    {
        const auto v = numbers(key);
        return {int32_t(v[0]), int32_t(v[1]), int32_t(v[2])};
    }

private:
    // strtod returns 0 for empty text, which is what makes a missing field read as 0. It also
    // takes hexadecimal, so "0x10" gives 16.
    double number(std::string_view key) const { return std::strtod(text(key).c_str(), nullptr); }
    // Reads up to three comma-separated numbers and ignores the rest. With "1,2" the second strtod
    // stops at the terminator, p stays there, and the third call converts nothing and gives 0, so
    // the result is 1, 2, 0.
    std::array<double, 3> numbers(std::string_view key) const
    {
        std::array<double, 3> v{};
        const std::string s = text(key);
        const char* p = s.c_str();
        for (double& d : v) {
            char* end = nullptr;
            d = std::strtod(p, &end);
            p = *end == ',' ? end + 1 : end;
        }
        return v;
    }
};

using packet_builder = std::function<std::vector<uint8_t>(const field_set&)>;

// records="SLOT:x,y,z:ox,oy,oz;SLOT:..." and form=24 or 25. The 24-byte form has no slot
// byte: record i is slot i, so the slots left out up to the highest one travel as zeros.
std::vector<uint8_t> player_states(const field_set& f)
{
    packet_player_states m;
    // Any form other than 25, a missing one included, selects the 24-byte layout.
    m.record_size = f.u8("form") == 25 ? 25 : 24;
    const std::string all = f.text("records");
    std::vector<player_state_record> given;
    for (std::size_t at = 0; at < all.size();) {
        // The last entry has no ';' after it, so find() gives npos and min() cuts that to the text
        // length. The next start then lies past the end and stops the loop.
        const std::size_t end = std::min(all.find(';', at), all.size());
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        const std::size_t c1 = entry.find(':');
        // Passing npos on when there is no first colon keeps c1 + 1 from wrapping round to 0.
        const std::size_t c2 = entry.find(':', c1 == std::string::npos ? c1 : c1 + 1);
        // Entries with fewer than two colons are skipped, among them the empty one between two
        // semicolons.
        if (c1 == std::string::npos || c2 == std::string::npos)
            continue;
        // A throwaway field_set lends its comma parser to the two vectors. For "3:10,20,30:0,0,1"
        // the colons are at 1 and 10, pos is "10,20,30", dir is "0,0,1", and atoi stops at the
        // first colon to give slot 3.
        field_set parts;
        parts.values = {{"pos", entry.substr(c1 + 1, c2 - c1 - 1)}, {"dir", entry.substr(c2 + 1)}};
        given.push_back({uint8_t(std::atoi(entry.c_str())), parts.vec3("pos"), parts.vec3("dir")});
    }
    if (m.record_size == 25) {
        // This form keeps the records in the order written, repeated slots included.
        m.records = given;
    } else {
        for (const player_state_record& r : given) {
            // Grows the list just far enough to index this slot: slots 2 and 5 resize it to 3 and
            // then 6, leaving 0, 1, 3 and 4 as default records. When a slot is given twice, the
            // later record replaces the earlier one.
            if (m.records.size() <= r.player)
                m.records.resize(r.player + 1u);
            m.records[r.player] = r;
        }
    }
    return packet_encode(m);
}

// One entry per packet a scenario may send; a new packet is one more line here.
const std::map<std::string, packet_builder, std::less<>>& builders()
{
    // Built once on the first call and shared afterwards. The keys are the exact words a scenario
    // line uses, and each builder's values must follow the member order of its packet struct,
    // because the braces fill members by position.
    static const std::map<std::string, packet_builder, std::less<>> table = {
        {"PacketPosition", [](const field_set& f) { return packet_encode(packet_position{f.vec3("pos")}); }},
        {"PacketOrientation", [](const field_set& f) { return packet_encode(packet_orientation{f.vec3("dir")}); }},
        {"PacketKeys", [](const field_set& f) { return packet_encode(packet_keys{f.u8("player"), f.u8("keys")}); }},
        {"PacketButtons",
         [](const field_set& f) { return packet_encode(packet_buttons{f.u8("player"), f.u8("buttons")}); }},
        {"PacketDamage",
         [](const field_set& f) {
             return packet_encode(packet_damage{f.u8("health"), f.u8("kind"), f.f32("x"), f.f32("y")});
         }},
        {"PacketToolSelect",
         [](const field_set& f) { return packet_encode(packet_tool_select{f.u8("player"), f.u8("tool")}); }},
        {"PacketBlockColor",
         [](const field_set& f) { return packet_encode(packet_block_color{f.u8("player"), f.color("color")}); }},
        {"PacketPlayerInfo",
         [](const field_set& f) {
             // The score is read as a signed number and then converted, so score=-1 is passed on
             // as 4294967295.
             return packet_encode(packet_player_info{f.u8("player"), f.u8("team"), f.u8("weapon"), f.u8("tool"),
                                                     uint32_t(f.i32("score")), f.color("color"), f.text("name")});
         }},
        {"PacketSpawn",
         [](const field_set& f) {
             // Unlike in PacketPlayerInfo, team is read as signed here, so team=-1 can be written
             // directly.
             return packet_encode(
                 packet_spawn{f.u8("player"), f.u8("weapon"), f.s8("team"), f.vec3("pos"), f.text("name")});
         }},
        {"PacketBlockEdit",
         [](const field_set& f) {
             const auto p = f.ivec3("pos");
             return packet_encode(packet_block_edit{f.u8("player"), f.u8("action"), p[0], p[1], p[2]});
         }},
        {"PacketBlockSegment",
         [](const field_set& f) {
             return packet_encode(packet_block_segment{f.u8("player"), f.ivec3("start"), f.ivec3("end")});
         }},
        {"PacketKill",
         [](const field_set& f) {
             return packet_encode(packet_kill{f.u8("victim"), f.u8("killer"), f.u8("kind"), f.u8("respawn")});
         }},
        {"PacketChat",
         [](const field_set& f) {
             return packet_encode(packet_chat{f.u8("player"), f.u8("type"), f.text("text")});
         }},
        {"PacketPlayerGone",
         [](const field_set& f) { return packet_encode(packet_player_gone{f.u8("player")}); }},
        {"PacketSkyColor",
         [](const field_set& f) { return packet_encode(packet_sky_color{f.color("color")}); }},
        {"PacketReload",
         [](const field_set& f) {
             return packet_encode(packet_reload{f.u8("player"), f.u8("clip"), f.u8("reserve")});
         }},
        {"ChangeWeaponPacket",
         [](const field_set& f) { return packet_encode(packet_change_weapon{f.u8("player"), f.u8("weapon")}); }},
        {"PacketVersionQuery", [](const field_set&) { return packet_encode(packet_version_query{}); }},
        {"PacketResupply", [](const field_set&) { return packet_encode(packet_resupply{}); }},
        {"PacketPlayerStates", player_states},
        {"PacketGrenadeThrown",
         [](const field_set& f) {
             return packet_encode(packet_grenade_thrown{f.u8("player"), f.f32("fuse"), f.vec3("pos"), f.vec3("vel")});
         }},
        {"PacketObjectPlace",
         [](const field_set& f) {
             return packet_encode(packet_object_place{f.u8("object"), f.u8("team"), f.vec3("pos")});
         }},
        {"PacketIntelTaken", [](const field_set& f) { return packet_encode(packet_intel_taken{f.u8("player")}); }},
        {"PacketIntelDropped",
         [](const field_set& f) { return packet_encode(packet_intel_dropped{f.u8("player"), f.vec3("pos")}); }},
        {"PacketIntelScored",
         [](const field_set& f) { return packet_encode(packet_intel_scored{f.u8("player"), f.u8("winning")}); }},
        {"PacketTerritoryWon",
         [](const field_set& f) {
             return packet_encode(packet_territory_won{f.u8("territory"), f.u8("winning"), f.u8("team")});
         }},
        {"PacketCaptureProgress",
         [](const field_set& f) {
             return packet_encode(
                 packet_capture_progress{f.u8("territory"), f.u8("team"), f.s8("rate"), f.f32("progress")});
         }},
        {"PacketPlayerStats",
         [](const field_set& f) {
             return packet_encode(packet_player_stats{f.u8("subtype"), f.u8("player"), f.u8("health"),
                                                      f.u8("blocks"), f.u8("grenades"), f.u8("clip"),
                                                      f.u8("reserve"), uint32_t(f.i32("score"))});
         }},
    };
    return table;
}

// Splits a line into words; a double-quoted word may hold spaces (key="two words").
std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Records that the current word contained a quote, so that "" on its own still counts as a
    // word although it is empty.
    bool any = false;
    for (const char c : line) {
        if (c == '"') {
            // The quote marks themselves are dropped and may open in mid-word: name="two words"
            // becomes the single word name=two words. A quote left open runs to the end of the
            // line.
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any || !word.empty())
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to push it, so it is added here.
    if (any || !word.empty())
        words.push_back(word);
    return words;
}

// Each word from first onwards is one byte in hexadecimal, with one digit or more. A line without
// any bytes is refused, so "raw" alone is an error.
bool parse_hex_bytes(const std::vector<std::string>& words, std::size_t first, std::vector<uint8_t>& out)
{
    for (std::size_t i = first; i < words.size(); i++) {
        unsigned value = 0;
        const std::string& w = words[i];
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, 16);
        // Checking end rejects words with leftovers such as "1g", and the upper limit rejects
        // "100", which is 256. from_chars accepts no "0x" prefix either.
        if (ec != std::errc() || end != w.data() + w.size() || value > 255)
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return !out.empty();
}

// Turns one split line into an event: a time, a kind, then what that kind needs. The three kinds
// without a builder are tried first, and any other kind must be a name in the table.
bool parse_line(const std::vector<std::string>& words, scenario_event& e)
{
    if (words.size() < 2)
        return false;
    char* end = nullptr;
    e.time = std::strtod(words[0].c_str(), &end);
    // The whole word has to be a number, so "1.5s" is refused instead of being read as 1.5.
    if (*end != '\0')
        return false;
    const std::string& kind = words[1];
    if (kind == "raw")
        return parse_hex_bytes(words, 2, e.packet);
    if (kind == "disconnect") {
        e.disconnect = true;
        e.reason = words.size() > 2 ? static_cast<uint32_t>(std::strtoul(words[2].c_str(), nullptr, 10)) : 0;
        return true;
    }
    if (kind == "map") {
        e.resend_map = true;
        return true;
    }
    const auto builder = builders().find(kind);
    if (builder == builders().end())
        return false;
    field_set fields;
    for (std::size_t i = 2; i < words.size(); i++) {
        // Only the first '=' separates key from value, so text="a=b" keeps its second one. When a
        // key is repeated, the last value stands.
        const std::size_t eq = words[i].find('=');
        if (eq == std::string::npos)
            return false;
        fields.values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    e.packet = builder->second(fields);
    return true;
}

}  // namespace

// Appends the events to out and sorts them by time. On failure it stops at the first unreadable
// line, with the events before it already in out and not yet sorted.
bool scenario_parse(std::string_view text, std::vector<scenario_event>& out, std::string& error)
{
    int number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in a text editor.
        number++;
        // With Windows line endings the carriage return would otherwise stick to the last word and
        // spoil its value.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Cuts a comment only when no quote comes before the '#', so text="go to #1" stays whole.
        // Without any quote, find() returns npos, which is greater than every position, and the
        // cut is made. After a quoted value a trailing comment is therefore not removed.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos && line.find('"') > hash)
            line = line.substr(0, hash);
        const std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        scenario_event e;
        if (!parse_line(words, e)) {
            error = "scenario line " + std::to_string(number) + " cannot be read: " + std::string(line);
            return false;
        }
        out.push_back(std::move(e));
    }
    // Lines may be written in any order of time. The stable sort keeps events with equal times in
    // file order, so two packets both at 1.0 stay in the order they were written.
    std::stable_sort(out.begin(), out.end(),
                     [](const scenario_event& a, const scenario_event& b) { return a.time < b.time; });
    return true;
}

std::vector<std::string> scenario_packet_names()
{
    std::vector<std::string> names;
    // Walks the map in key order, so the names come out sorted.
    for (const auto& [name, builder] : builders())
        names.push_back(name);
    return names;
}
