/*
 * Parses what servers send: the public server list, LAN answers, news items with their PNG
 * pictures, server identifiers and ping replies. JSON text goes through json_read_records into a
 * json_record_reader, whose parser events fill one slot per row of a member table;
 * server_from_record or news_from_record then copies those slots into an entry. The member enums
 * index both the table and the slots, so their orders must agree. Missing or mistyped members
 * become empty text or 0, while malformed JSON rejects the whole document. The parsers return
 * their results and leave the global lists alone.
 */
#include "ping.h"

#include "log.h"

#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

server_list_record server_list;
std::mutex server_list_lock;
std::vector<news_item> news_items;
bool news_loaded = false;
bool version_outdated = false;
void (*news_image_ready)(std::size_t index, const news_item& item) = nullptr;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view VXR_SCHEME = "vxr://";
// Longest host part that identifier_split accepts, without scheme and port: 31 characters pass, 32
// are refused.
constexpr std::size_t HOST_TEXT_MAX = 31;

std::string_view skip_byte_order_mark(std::string_view text)
{
    if (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

// --- flat JSON records ---

// One member of an object that a document reader keeps: a text cut to text_max
// characters, or a number when text_max is 0.
struct json_member {
    std::string_view key;
    std::size_t text_max;
};

using json_value = std::variant<std::monostate, std::string, double>;

// The slots stand in the order of the member table given to the reader, so the SM_ and NM_
// constants index them directly.
struct json_record {
    std::vector<json_value> values;  // one per json_member, monostate when missing or mistyped
};

// Reads the members of flat objects straight from the parser's events, so that a document
// of any size costs only the records kept, never a whole tree. Records are the elements
// of a top-level array (record_depth 1) or the top-level value itself (record_depth 0);
// values nested deeper than a record's own members are skipped.
class json_record_reader {
public:
    json_record_reader(std::span<const json_member> members, std::size_t record_depth, std::size_t max_records)
        : members_(members), record_depth_(record_depth), max_records_(max_records)
    {
    }

    std::vector<json_record> records;
    // Goes on counting past max_records, which lets serverlist_parse report how many entries were
    // dropped.
    std::size_t total = 0;  // records in the document, kept or not

    // All scalar events end in scalar(). Null, booleans and binary arrive there as an empty value,
    // which store() ignores, so such a member counts as missing; integers arrive as double, the
    // one number type a slot can hold.
    bool null() { return scalar(json_value{}); }
    bool boolean(bool) { return scalar(json_value{}); }
    bool number_integer(std::int64_t value) { return scalar(static_cast<double>(value)); }
    bool number_unsigned(std::uint64_t value) { return scalar(static_cast<double>(value)); }
    bool number_float(double value, const std::string&) { return scalar(value); }
    bool string(std::string& value) { return scalar(std::move(value)); }
    bool binary(nlohmann::json::binary_t&) { return scalar(json_value{}); }

    bool start_object(std::size_t) { return open(value_kind::object); }
    bool start_array(std::size_t) { return open(value_kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Remembers which slot the next value belongs to. Unknown keys, and keys at any other depth,
    // leave member_ at -1, so their values are dropped.
    bool key(std::string& name)
    {
        member_ = -1;
        if (in_member_level())
            for (std::size_t i = 0; i < members_.size(); i++)
                if (members_[i].key == name)
                    member_ = static_cast<int>(i);
        return true;
    }

    // Returning false makes sax_parse fail. Records collected before the error stay in the reader,
    // so callers must check the result before using them.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class value_kind { scalar, object, array };

    // With record_depth 1 the top-level value must be an array; the members of a top-level object
    // sit at the same depth but are not records.
    bool at_record_level() const { return depth_ == record_depth_ && (record_depth_ == 0 || top_is_array_); }
    // For a list, the array's elements start at depth 1 and their members at depth 2. A nested
    // object's members are at depth 3 or more and fail this test.
    bool in_member_level() const { return in_record_ && depth_ == record_depth_ + 1; }

    // Every value passes here first: the top-level one, records and members alike.
    void begin_value(value_kind kind)
    {
        if (depth_ == 0)
            top_is_array_ = kind == value_kind::array;
        // A repeated key first empties its slot, so the last value decides even when it is
        // unusable: {"map":"a","map":[]} ends with map missing.
        if (in_member_level() && member_ >= 0)
            records.back().values[static_cast<std::size_t>(member_)] = json_value{};
        if (!at_record_level())
            return;
        // Counted before the limit is checked, so total also includes the records that are not
        // kept.
        total++;
        in_record_ = false;
        // Past the limit in_record_ stays false; otherwise the members of a dropped record would
        // overwrite the last kept one through records.back().
        if (records.size() >= max_records_)
            return;
        records.push_back({std::vector<json_value>(members_.size())});
        // An element that is no object still takes a record with all slots missing, but its
        // contents are not read as members.
        in_record_ = kind == value_kind::object;
    }

    bool scalar(json_value value)
    {
        const bool store_member = in_member_level() && member_ >= 0;
        begin_value(value_kind::scalar);
        if (store_member)
            store(std::move(value));
        // A key applies to one value only, so the slot choice is reset after each value.
        member_ = -1;
        return true;
    }

    // A text member keeps only strings, a number member only numbers; the rest is missing.
    void store(json_value value)
    {
        // The table decides the type: with text_max 31 the value "abc" is stored and 5 is ignored,
        // with text_max 0 it is the other way round. begin_value has already emptied the slot, so
        // an ignored value leaves it missing.
        const json_member& member = members_[static_cast<std::size_t>(member_)];
        json_value& slot = records.back().values[static_cast<std::size_t>(member_)];
        if (member.text_max > 0 && std::holds_alternative<std::string>(value)) {
            std::string& text = std::get<std::string>(value);
            text.resize(std::min(text.size(), member.text_max));
            slot = std::move(text);
        } else if (member.text_max == 0 && std::holds_alternative<double>(value)) {
            slot = value;
        }
    }

    bool open(value_kind kind)
    {
        // Must run before depth_ grows, because it judges the container by the depth at which the
        // container itself stands.
        begin_value(kind);
        member_ = -1;
        depth_++;
        return true;
    }

    bool close()
    {
        depth_--;
        // Back at record depth means the record itself has ended. Closing a nested container stops
        // one level deeper or more and leaves the record open.
        if (depth_ == record_depth_)
            in_record_ = false;
        member_ = -1;
        return true;
    }

    std::span<const json_member> members_;
    std::size_t record_depth_;
    std::size_t max_records_;
    std::size_t depth_ = 0;
    bool top_is_array_ = false;
    bool in_record_ = false;
    int member_ = -1;
};

// Parses text (after a byte order mark) into records; false when it is not valid JSON.
bool json_read_records(std::string_view text, json_record_reader& reader)
{
    text = skip_byte_order_mark(text);
    return nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
}

std::string record_text(const json_record& record, std::size_t member)
{
    const auto* text = std::get_if<std::string>(&record.values[member]);
    return text ? *text : std::string();
}

double record_number(const json_record& record, std::size_t member)
{
    const auto* number = std::get_if<double>(&record.values[member]);
    return number ? *number : 0.0;
}

// Truncates toward zero; values outside int32 are clamped rather than overflowing.
int record_int(const json_record& record, std::size_t member)
{
    // Truncated and clamped as a double, since converting an out-of-range double to int is
    // undefined. -2.7 gives -2, 1e300 gives the largest int, and a missing member gives 0.
    const double value = std::trunc(record_number(record, member));
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// The members of a server object, in one table for the public list and the LAN answers.
enum server_member { SM_NAME, SM_MAP, SM_GAME_MODE, SM_PLAYERS_CURRENT, SM_PLAYERS_MAX, SM_IDENTIFIER, SM_COUNTRY };
// Rows must follow the order of server_member, because server_from_record reads the slots by those
// constants.
constexpr std::array<json_member, 7> SERVER_MEMBERS = {{
    {"name", SERVER_NAME_MAX},
    {"map", SERVER_MAP_MAX},
    {"game_mode", SERVER_MODE_MAX},
    {"players_current", 0},
    {"players_max", 0},
    {"identifier", SERVER_IDENTIFIER_MAX},
    {"country", SERVER_COUNTRY_MAX},
}};

server_entry server_from_record(const json_record& record)
{
    server_entry entry;
    entry.name = record_text(record, SM_NAME);
    entry.map = record_text(record, SM_MAP);
    entry.game_mode = record_text(record, SM_GAME_MODE);
    entry.players_current = record_int(record, SM_PLAYERS_CURRENT);
    entry.players_max = record_int(record, SM_PLAYERS_MAX);
    entry.identifier = record_text(record, SM_IDENTIFIER);
    entry.country = record_text(record, SM_COUNTRY);
    return entry;
}

// --- news ---

enum news_member { NM_CAPTION, NM_URL, NM_IMAGE, NM_TILESIZE, NM_COLOR };
// Rows follow news_member. The image has the largest possible limit because cut Base64 would give
// a broken PNG, and a limit of 0 would mark it as a number.
constexpr std::array<json_member, 5> NEWS_MEMBERS = {{
    {"caption", NEWS_CAPTION_MAX},
    {"url", NEWS_URL_MAX},
    {"image", std::numeric_limits<std::size_t>::max()},
    {"tilesize", 0},
    {"color", 0},
}};

// Fills the image fields only on full success. On failure it logs and returns, and the news item
// keeps its caption and link without a picture.
void news_decode_image(std::string_view base64, news_item& item, std::size_t index)
{
    std::vector<std::uint8_t> png;
    if (!base64_decode(base64, png)) {
        log_warn("News image %zu is not Base64", index);
        return;
    }
    unsigned width = 0;
    unsigned height = 0;
    lodepng::State state;
    // Reads only the PNG header, so the side limit is enforced before any memory is spent on
    // decoding the pixels.
    unsigned error = lodepng_inspect(&width, &height, &state, png.data(), png.size());
    if (!error && (width > NEWS_IMAGE_MAX_SIDE || height > NEWS_IMAGE_MAX_SIDE)) {
        log_warn("News image %zu is %ux%u, larger than %u pixels a side", index, width, height, NEWS_IMAGE_MAX_SIDE);
        return;
    }
    if (!error)
        error = lodepng::decode(item.image_rgba, width, height, png);
    if (error) {
        log_warn("News image %zu: %s", index, lodepng_error_text(error));
        // Drops whatever a failed decode may have left, so that pixels never stand beside an unset
        // width and height.
        item.image_rgba.clear();
        return;
    }
    item.image_width = width;
    item.image_height = height;
}

news_item news_from_record(const json_record& record, std::size_t index)
{
    news_item item;
    item.caption = record_text(record, NM_CAPTION);
    item.url = record_text(record, NM_URL);
    item.tilesize = static_cast<float>(record_number(record, NM_TILESIZE));
    item.color = record_int(record, NM_COLOR);
    if (const auto* image = std::get_if<std::string>(&record.values[NM_IMAGE]))
        news_decode_image(*image, item, index);
    return item;
}

// The 6-bit value of a character in the standard Base64 alphabet, or -1 for anything else,
// including '=' and white space.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// --- the list ---

bool server_order_default(const server_entry& a, const server_entry& b)
{
    // The mark is set by lan_answer_parse. LAN servers come first, then more players, then lower
    // ping, then name: with 5 players each, ping 20 stands before ping 80.
    const bool a_lan = a.country == "LAN";
    const bool b_lan = b.country == "LAN";
    if (a_lan != b_lan)
        return a_lan;
    if (a.players_current != b.players_current)
        return a.players_current > b.players_current;
    if (a.ping != b.ping)
        return a.ping < b.ping;
    return a.name < b.name;
}

void server_list_sort_default(std::vector<server_entry>& entries)
{
    // Stable, so entries equal in all four criteria keep their order and do not swap places when
    // the list is sorted again.
    std::stable_sort(entries.begin(), entries.end(), server_order_default);
}

std::vector<server_entry> serverlist_parse(std::string_view body)
{
    json_record_reader reader(SERVER_MEMBERS, 1, SERVER_LIST_MAX);
    // Malformed JSON and an empty array both give an empty list.
    if (!json_read_records(body, reader))
        return {};
    if (reader.total > reader.records.size())
        log_warn("Server list has %zu entries, keeping the first %zu", reader.total, reader.records.size());
    std::vector<server_entry> entries;
    entries.reserve(reader.records.size());
    for (const json_record& record : reader.records)
        entries.push_back(server_from_record(record));
    return entries;
}

std::optional<server_entry> lan_answer_parse(std::string_view datagram)
{
    // Depth 0 makes the whole datagram one record: a single server object instead of an array of
    // them.
    json_record_reader reader(SERVER_MEMBERS, 0, 1);
    if (!json_read_records(datagram, reader) || reader.records.empty())
        return std::nullopt;
    server_entry entry = server_from_record(reader.records.front());
    // The answer describes the server; where it is and that it is local the thread knows.
    entry.identifier.clear();
    entry.country = "LAN";
    return entry;
}

bool ping_reply_matches(std::span<const std::uint8_t> datagram)
{
    static constexpr std::uint8_t REPLY[] = {'H', 'I', '\0'};
    // Compares at most three bytes: "H" and "HI" alone match, and so does a longer datagram that
    // starts with the full reply. An empty one does not.
    const std::size_t n = std::min(datagram.size(), sizeof REPLY);
    return n > 0 && std::equal(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(n), REPLY);
}

bool identifier_split(std::string_view text, std::string& host, int& port)
{
    // The scheme may stand anywhere in the text; what precedes it is ignored.
    const std::size_t scheme = text.find(VXR_SCHEME);
    if (scheme == std::string_view::npos)
        return false;
    const std::string_view rest = text.substr(scheme + VXR_SCHEME.size());
    const std::size_t colon = rest.find(':');
    const std::string_view host_text = rest.substr(0, colon);
    if (host_text.size() > HOST_TEXT_MAX)
        return false;
    // Used when there is no colon. port is written before the later checks, so its value means
    // something only when the function returns true.
    port = SERVER_DEFAULT_PORT;
    if (colon != std::string_view::npos) {
        const long value = std::strtol(std::string(rest.substr(colon + 1)).c_str(), nullptr, 10);
        if (value < 0 || value > 65535)
            return false;
        port = static_cast<int>(value);
    }
    // A "." anywhere after the scheme marks a written address or name.
    if (rest.find('.') != std::string_view::npos) {
        host = host_text;
        return true;
    }
    // Without a dot the host is an IPv4 address as one decimal number, first octet in the lowest
    // byte: 16777343 is 0x0100007F and becomes 127.0.0.1. identifier_from_ipv4 writes this form.
    const auto n = static_cast<std::uint32_t>(std::strtoul(std::string(host_text).c_str(), nullptr, 10));
    host = std::to_string(n & 0xFF) + "." + std::to_string(n >> 8 & 0xFF) + "." + std::to_string(n >> 16 & 0xFF) +
           "." + std::to_string(n >> 24);
    return true;
}

std::string identifier_from_ipv4(const std::uint8_t octets[4], int port)
{
    const std::uint32_t n = octets[0] | octets[1] << 8 | octets[2] << 16 | static_cast<std::uint32_t>(octets[3]) << 24;
    return std::string(VXR_SCHEME) + std::to_string(n) + ":" + std::to_string(port);
}

// --- news ---

bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Four characters carry three bytes; the extra 3 cover an incomplete last group.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : text) {
        if (c == '=')
            continue;
        const int value = base64_value(c);
        if (value < 0)
            return false;
        // Six bits enter per character and a byte leaves once eight are waiting. For "SGk=", S and
        // G give 18 << 6 | 6 = 1158, and 1158 >> 4 is 72, 'H'; k then completes 105, 'i', and the
        // two bits left over are dropped.
        bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
        }
    }
    return true;
}

std::optional<std::vector<news_item>> news_parse(std::string_view body)
{
    json_record_reader reader(NEWS_MEMBERS, 1, NEWS_MAX_ITEMS);
    // An empty array counts as failure here, so a returned list holds at least one item.
    if (!json_read_records(body, reader) || reader.records.empty())
        return std::nullopt;
    std::vector<news_item> items;
    for (std::size_t i = 0; i < reader.records.size(); i++)
        items.push_back(news_from_record(reader.records[i], i));
    return items;
}
