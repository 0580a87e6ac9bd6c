/*
 * Fills the server browser: it fetches the public list, the newest version and the news over HTTP,
 * and measures servers over UDP on two worker threads. serverlist_refresh starts a round and
 * serverlist_poll drives its requests; a loaded list is parsed, stored and handed to the ping
 * thread, while the discovery thread probes the local network independently. Both threads take
 * jobs from their own queue and report through server_list_result, which changes the shared list
 * under server_list_lock. ping_init has to run before a refresh for jobs to be accepted, and
 * ping_shutdown stops and joins both threads.
 */
#include "services/ping.h"

#include "base/config.h"
#include "base/containers.h"
#include "services/http.h"
#include "base/log.h"
#include "protocol/address.h"

#include <enet/enet.h>
#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

// Changed by the polling side and by both service threads, so its entries are touched only with
// server_list_lock held.
server_list_record server_list;
std::mutex server_list_lock;
// The service threads do not use the news or the version flag, so these have no lock.
std::vector<news_item> news_items;
bool news_loaded = false;
bool version_outdated = false;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view VXR_SCHEME = "vxr://";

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

struct json_record {
    std::vector<json_value> values;  // one per json_member, monostate when missing or mistyped
};

// Reads the members of flat objects straight from the parser's events, so that a document
// of any size costs only the records kept, never a whole tree. Records are the elements
// of a top-level array (record_depth 1) or the top-level value itself (record_depth 0);
// values nested deeper than a record's own members are skipped.
class json_record_reader {
public:
    // The reader keeps only a span of members, so the table behind it must outlive the reader.
    json_record_reader(std::span<const json_member> members, std::size_t record_depth, std::size_t max_records)
        : members_(members), record_depth_(record_depth), max_records_(max_records)
    {
    }

    std::vector<json_record> records;
    std::size_t total = 0;  // records in the document, kept or not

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

    // Keys outside a kept record's own level leave member_ at -1, so a "name" inside a nested
    // object is not mistaken for the server's name.
    bool key(std::string& name)
    {
        member_ = -1;
        if (in_member_level())
            for (std::size_t i = 0; i < members_.size(); i++)
                if (members_[i].key == name)
                    member_ = static_cast<int>(i);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class value_kind { scalar, object, array };

    // With record_depth 1 the elements count as records only if the top-level value is an array;
    // the members of a top-level object sit at the same depth and must not.
    bool at_record_level() const { return depth_ == record_depth_ && (record_depth_ == 0 || top_is_array_); }
    bool in_member_level() const { return in_record_ && depth_ == record_depth_ + 1; }

    // Every value passes here first: the top-level one, records and members alike.
    void begin_value(value_kind kind)
    {
        if (depth_ == 0)
            top_is_array_ = kind == value_kind::array;
        // Clearing the slot first makes the last duplicate key decide: {"map":"a","map":3} ends
        // with map missing, because 3 is not a text and "a" is already gone.
        if (in_member_level() && member_ >= 0)
            records.back().values[static_cast<std::size_t>(member_)] = json_value{};
        if (!at_record_level())
            return;
        // Counting goes on past max_records_, which lets the caller report how many records were
        // dropped. in_record_ stays false for those, so their members cannot overwrite the last
        // one kept.
        total++;
        in_record_ = false;
        if (records.size() >= max_records_)
            return;
        // An element that is not an object still takes a record, with all its members missing, so
        // positions in records match those in the document.
        records.push_back({std::vector<json_value>(members_.size())});
        in_record_ = kind == value_kind::object;
    }

    bool scalar(json_value value)
    {
        // Decided before begin_value, which may start a new record and change in_record_; the
        // value belongs to the level it was met on.
        const bool store_member = in_member_level() && member_ >= 0;
        begin_value(value_kind::scalar);
        if (store_member)
            store(std::move(value));
        member_ = -1;
        return true;
    }

    // A text member keeps only strings, a number member only numbers; the rest is missing.
    void store(json_value value)
    {
        const json_member& member = members_[static_cast<std::size_t>(member_)];
        json_value& slot = records.back().values[static_cast<std::size_t>(member_)];
        if (member.text_max > 0 && std::holds_alternative<std::string>(value)) {
            std::string& text = std::get<std::string>(value);
            // The cut counts bytes, so "abcdef" with a text_max of 4 becomes "abcd".
            text.resize(std::min(text.size(), member.text_max));
            slot = std::move(text);
        } else if (member.text_max == 0 && std::holds_alternative<double>(value)) {
            slot = value;
        }
    }

    // begin_value has to see the depth the container stands at, so depth_ grows only afterwards.
    // In [{"name":"x"}] the array opens at 0, the object at 1, and its members are read at 2.
    bool open(value_kind kind)
    {
        begin_value(kind);
        member_ = -1;
        depth_++;
        return true;
    }

    bool close()
    {
        depth_--;
        // Back at the record level the record is finished; closing a container nested inside it
        // leaves depth_ higher and the record open.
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

// A missing or mistyped member reads as an empty text, as record_number reads it as 0; callers
// need no separate check.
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
    // So 3.9 becomes 3, -3.9 becomes -3 and 1000000000000 becomes 2147483647. The clamp comes
    // before the cast because converting an out-of-range double to int is undefined.
    const double value = std::trunc(record_number(record, member));
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// The members of a server object, in one table for the public list and the LAN answers.
enum server_member { SM_NAME, SM_MAP, SM_GAME_MODE, SM_PLAYERS_CURRENT, SM_PLAYERS_MAX, SM_IDENTIFIER, SM_COUNTRY };
// The rows must stay in the order of server_member, since a record's values are indexed by those
// constants. A limit of 0 marks a number.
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
// Same rule as for the servers: the row order follows news_member. The image has no length limit
// because a cut Base64 text would decode to a broken picture.
constexpr std::array<json_member, 5> NEWS_MEMBERS = {{
    {"caption", NEWS_CAPTION_MAX},
    {"url", NEWS_URL_MAX},
    {"image", std::numeric_limits<std::size_t>::max()},
    {"tilesize", 0},
    {"color", 0},
}};

// Leaves the item without an image on any failure, so a bad picture costs only itself and not the
// news entry around it.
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
    // Reads just the PNG header, so the side limit is applied before memory for the pixels is
    // taken.
    unsigned error = lodepng_inspect(&width, &height, &state, png.data(), png.size());
    if (!error && (width > NEWS_IMAGE_MAX_SIDE || height > NEWS_IMAGE_MAX_SIDE)) {
        log_warn("News image %zu is %ux%u, larger than %u pixels a side", index, width, height, NEWS_IMAGE_MAX_SIDE);
        return;
    }
    // Decodes to 8-bit RGBA, four bytes a pixel: a 16 by 16 image fills 1024 bytes.
    if (!error)
        error = lodepng::decode(item.image_rgba, width, height, png);
    if (error) {
        log_warn("News image %zu: %s", index, lodepng_error_text(error));
        // An empty image_rgba is how news_take_images recognises an item without a picture, so
        // nothing may remain after an error.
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
    const float largest = std::numeric_limits<float>::max();
    // A double beyond float's range cannot be converted with a defined result, so 1e300 is first
    // brought down to the largest float.
    item.tilesize = static_cast<float>(std::clamp(record_number(record, NM_TILESIZE), -double{largest}, double{largest}));
    item.color = record_int(record, NM_COLOR);
    if (const auto* image = std::get_if<std::string>(&record.values[NM_IMAGE]))
        news_decode_image(*image, item, index);
    return item;
}

// Maps A-Z to 0-25, a-z to 26-51 and 0-9 to 52-61, so 'b' is 1 + 26 = 27. Padding gives -1 like
// any other foreign character; base64_decode skips it before asking.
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

static bool server_order_default(const server_entry& a, const server_entry& b)
{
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
    // The stable sort keeps entries that compare equal in their present order, so they do not swap
    // places with each new result.
    std::stable_sort(entries.begin(), entries.end(), server_order_default);
}

// Text that is not valid JSON gives no entries at all, even if records were read before the error.
std::vector<server_entry> serverlist_parse(std::string_view body)
{
    json_record_reader reader(SERVER_MEMBERS, 1, SERVER_LIST_MAX);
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
    // Depth 0 makes the whole datagram the one record, where the public list has an array of them.
    json_record_reader reader(SERVER_MEMBERS, 0, 1);
    if (!json_read_records(datagram, reader) || reader.records.empty())
        return std::nullopt;
    server_entry entry = server_from_record(reader.records.front());
    // The answer describes the server; where it is and that it is local the thread knows.
    entry.identifier.clear();
    // This mark is more than display text: the default order and keep_local_entries recognise
    // local servers by it.
    entry.country = "LAN";
    return entry;
}

// Compares only as many bytes as both sides have: "H" and a longer datagram starting with the
// three reply bytes match, "HX" and an empty datagram do not.
bool ping_reply_matches(std::span<const std::uint8_t> datagram)
{
    static constexpr std::uint8_t REPLY[] = {'H', 'I', '\0'};
    const std::size_t n = std::min(datagram.size(), sizeof REPLY);
    return n > 0 && std::equal(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(n), REPLY);
}

std::string identifier_from_ipv4(const std::uint8_t octets[4], int port)
{
    // The first octet is the lowest byte: 1, 2, 0, 0 gives 1 + 2 * 256 = 513, and port 5000 makes
    // the identifier end in "513:5000". The last octet is widened before its shift because 128 or
    // more shifted by 24 does not fit a signed int.
    const std::uint32_t n = octets[0] | octets[1] << 8 | octets[2] << 16 | static_cast<std::uint32_t>(octets[3]) << 24;
    return std::string(VXR_SCHEME) + std::to_string(n) + ":" + std::to_string(port);
}

// --- news ---

bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out)
{
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : text) {
        if (c == '=')
            continue;
        const int value = base64_value(c);
        if (value < 0)
            return false;
        bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
        }
    }
    return true;
}

// An empty array counts as no news, just like invalid JSON, so the caller keeps the items it
// already has.
std::optional<std::vector<news_item>> news_parse(std::string_view body)
{
    json_record_reader reader(NEWS_MEMBERS, 1, NEWS_MAX_ITEMS);
    if (!json_read_records(body, reader) || reader.records.empty())
        return std::nullopt;
    std::vector<news_item> items;
    for (std::size_t i = 0; i < reader.records.size(); i++)
        items.push_back(news_from_record(reader.records[i], i));
    return items;
}

// The first field of each result is the item's index in news_items, so images can be matched to
// their items although those without one are skipped.
std::vector<news_image> news_take_images()
{
    std::vector<news_image> images;
    for (std::size_t i = 0; i < news_items.size(); i++) {
        news_item& item = news_items[i];
        if (item.image_rgba.empty())
            continue;
        // A vector moved from by construction is left empty, so the item offers it once.
        images.push_back({i, std::move(item.image_rgba), item.image_width, item.image_height});
    }
    return images;
}

// --- results ---

namespace {

// The list is in default order before a result except for the changed entry, so moving
// just that one is enough; after a column sort of the browser the whole list is sorted.
void server_list_reorder(std::vector<server_entry>& entries, std::size_t changed)
{
    server_entry entry = std::move(entries[changed]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(changed));
    if (std::is_sorted(entries.begin(), entries.end(), server_order_default)) {
        // upper_bound places the entry behind its equals. The std::move is only a cast until
        // insert runs, so the search still compares against the intact entry.
        entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, server_order_default), std::move(entry));
        return;
    }
    entries.push_back(std::move(entry));
    server_list_sort_default(entries);
}

} // namespace

// Called on the service threads in two ways: discovery passes a complete entry to add, while a
// ping passes null and the identifier of a listed server with its time in seconds.
void server_list_result(const server_entry* entry, float seconds, std::string_view identifier)
{
    std::scoped_lock hold(server_list_lock);
    std::vector<server_entry>& entries = server_list.entries;
    if (entry) {
        entries.push_back(*entry);
        server_list_reorder(entries, entries.size() - 1);
        return;
    }
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [identifier](const server_entry& e) { return e.identifier == identifier; });
    // The list may have been cleared or replaced since the ping was sent, so an identifier that is
    // no longer there is not an error.
    if (found == entries.end()) {
        server_list_sort_default(entries);
        return;
    }
    // Rounds up, so 0.0124 s shows as 13 ms and an answer under a millisecond as 1 rather than 0.
    found->ping = static_cast<int>(std::ceil(seconds * 1000.0f));
    server_list_reorder(entries, static_cast<std::size_t>(found - entries.begin()));
}

// --- ping and local-discovery threads ---

namespace {

using service_clock = std::chrono::steady_clock;

constexpr int PING_ROUNDS = 3;
constexpr std::size_t PING_IDENTIFIER_MAX = 63;
constexpr std::size_t DATAGRAM_MAX = 512;
constexpr enet_uint16 LAN_PORT_FIRST = 32882;
constexpr enet_uint16 LAN_PORT_LAST = 32891;
constexpr std::string_view PING_PROBE = "HELLO";
constexpr std::string_view LAN_PROBE = "HELLOLAN";
// Waits are sliced so that a quit job does not sit behind a whole round of listening.
constexpr enet_uint32 WAIT_SLICE_MS = 50;
// The job queues' creation capacity.
constexpr std::uint32_t JOB_QUEUE_CAPACITY = 4;

// A server to ping as the list names it; the ping thread resolves it.
struct ping_request {
    std::string identifier;  // at most PING_IDENTIFIER_MAX characters
    std::string host;
    int port;
};

// result must be set on every job but the quit one, because the run functions call it without a
// check.
struct service_job {
    std::vector<ping_request> targets;  // ping jobs only
    std::string broadcast;              // local-discovery jobs only
    server_result_fn result = nullptr;
    bool quit = false;
};

struct ping_target {
    std::string identifier;
    service_clock::time_point sent;
};

// Keyed by (IPv4 host in network order, port), as the answers' senders are.
using ping_target_map = std::map<std::pair<enet_uint32, enet_uint16>, ping_target>;

struct service_thread {
    channel<service_job> jobs{JOB_QUEUE_CAPACITY};
    ENetSocket socket = ENET_SOCKET_NULL;
    std::thread thread;

    // A fatal error during start-up ends the program before the shutdown handler is
    // registered; the thread must still be stopped before its record goes away.
    ~service_thread()
    {
        // After service_stop the thread is already joined, and this destructor has nothing left to
        // do.
        if (!thread.joinable())
            return;
        service_job quit;
        quit.quit = true;
        jobs.put(std::move(quit));
        thread.join();
    }
};

std::unique_ptr<service_thread> ping_service;
std::unique_ptr<service_thread> lan_service;
// Written by ping_init before it starts the threads, which then read it without a lock.
ping_timing service_timing;
// Atomic because the stopping side sets it while both threads read it between their waits.
std::atomic<bool> services_quitting = false;

struct datagram {
    std::array<std::uint8_t, DATAGRAM_MAX> bytes;
    std::size_t size = 0;
    ENetAddress from{};

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

service_clock::time_point deadline_after(service_clock::time_point start, double seconds)
{
    return start + std::chrono::duration_cast<service_clock::duration>(std::chrono::duration<double>(seconds));
}

float seconds_since(service_clock::time_point start)
{
    return std::chrono::duration<float>(service_clock::now() - start).count();
}

// Waits for the next datagram until the deadline; false at the deadline or on quitting.
// Oversized datagrams (refused by the socket layer as truncated) and errors left by
// unreachable targets are skipped.
bool receive_until(ENetSocket socket, service_clock::time_point deadline, datagram& out)
{
    while (!services_quitting) {
        // Rounding up keeps a remainder of 0.2 ms at 1 ms, so the loop neither gives up early nor
        // spins with a zero wait. With 120 ms left and no traffic it waits about 50, 50 and 20.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - service_clock::now()).count();
        if (remaining <= 0)
            return false;
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        const auto wait = std::min<enet_uint32>(static_cast<enet_uint32>(remaining), WAIT_SLICE_MS);
        if (enet_socket_wait(socket, &condition, wait) != 0 || !(condition & ENET_SOCKET_WAIT_RECEIVE))
            continue;
        ENetBuffer buffer{out.bytes.data(), out.bytes.size()};
        const int n = enet_socket_receive(socket, &out.from, &buffer, 1);
        if (n > 0) {
            out.size = static_cast<std::size_t>(n);
            return true;
        }
    }
    return false;
}

void send_text(ENetSocket socket, const ENetAddress& to, std::string_view text)
{
    // ENetBuffer has only a non-const data pointer; sending just reads through it.
    ENetBuffer buffer{const_cast<char*>(text.data()), text.size()};
    if (enet_socket_send(socket, &to, &buffer, 1) < 0)
        log_debug("Could not send %.*s to port %u", static_cast<int>(text.size()), text.data(), to.port);
}

// Runs on the ping thread because a name lookup can block. A name that does not resolve loses only
// its own ping; two requests with the same address and port share one slot, where the later
// identifier remains.
ping_target_map ping_resolve(const std::vector<ping_request>& requests)
{
    ping_target_map targets;
    for (const ping_request& request : requests) {
        ENetAddress address{};
        if (enet_address_set_host(&address, request.host.c_str()) != 0) {
            log_warn("Could not resolve %s", request.identifier.c_str());
            continue;
        }
        address.port = static_cast<enet_uint16>(request.port);
        targets[{address.host, address.port}] = {request.identifier, {}};
    }
    return targets;
}

void ping_send_round(ENetSocket socket, ping_target_map& targets, int round)
{
    for (auto& [key, target] : targets) {
        const ENetAddress address{key.first, key.second};
        send_text(socket, address, PING_PROBE);
        // Every round restarts the clock, so a server that answers the second probe is not charged
        // for the first round's wait.
        target.sent = service_clock::now();
        if (round > 0)
            log_warn("Ping timeout on %s, retrying (%i)", target.identifier.c_str(), round);
    }
}

// Sends up to PING_ROUNDS probes to each target and removes a target once it has answered, so
// later rounds reach only the silent ones.
void ping_run(const service_job& job, ENetSocket socket)
{
    ping_target_map targets = ping_resolve(job.targets);
    datagram reply;
    for (int round = 0; round < PING_ROUNDS && !targets.empty(); round++) {
        ping_send_round(socket, targets, round);
        const auto deadline = deadline_after(service_clock::now(), service_timing.round_seconds);
        // Listening stops early once every target has answered; nothing else is pending.
        while (!targets.empty() && receive_until(socket, deadline, reply)) {
            const auto found = targets.find({reply.from.host, reply.from.port});
            // A datagram from an unknown sender or with other content does not end the round;
            // listening goes on to the same deadline.
            if (found == targets.end() || !ping_reply_matches(reply.view()))
                continue;
            // The result must be delivered before the erase, since the time and the identifier it
            // is given live in the map element.
            job.result(nullptr, seconds_since(found->second.sent), found->second.identifier);
            targets.erase(found);
        }
        // Leaves before the closing warning, because servers cut off by a shutdown have not failed
        // to reply.
        if (services_quitting)
            return;
    }
    if (!targets.empty())
        log_warn("Some servers did not reply to ping requests");
}

void lan_run(const service_job& job, ENetSocket socket)
{
    // The probes share this one start time; the deadline and the ping of every answer are measured
    // from it.
    const auto start = service_clock::now();
    ENetAddress address{};
    if (enet_address_set_host(&address, job.broadcast.c_str()) != 0) {
        log_warn("Could not resolve the discovery address %s", job.broadcast.c_str());
        return;
    }
    // Both ends are included, so ports 32882 to 32891 get one probe each, ten in all.
    for (enet_uint16 port = LAN_PORT_FIRST; port <= LAN_PORT_LAST; port++) {
        address.port = port;
        send_text(socket, address, LAN_PROBE);
    }
    const auto deadline = deadline_after(start, service_timing.lan_seconds);
    int found = 0;
    datagram answer;
    while (receive_until(socket, deadline, answer)) {
        std::optional<server_entry> entry = lan_answer_parse(
            std::string_view(reinterpret_cast<const char*>(answer.bytes.data()), answer.size));
        if (!entry)
            continue;
        std::uint8_t octets[4];
        // ENet keeps the host in network byte order, so copying the bytes yields the first octet
        // first on any machine.
        std::memcpy(octets, &answer.from.host, sizeof octets);
        entry->identifier = identifier_from_ipv4(octets, answer.from.port);
        const float seconds = seconds_since(start);
        entry->ping = static_cast<int>(std::ceil(seconds * 1000.0f));
        job.result(&*entry, seconds, entry->identifier);
        found++;
    }
    if (found == 0 && !services_quitting)
        log_info("No local servers found");
}

// Body of both threads; only the run function differs. The thread closes the socket itself after
// the quit job, when no run can still be using it.
void service_loop(service_thread& service, void (*run)(const service_job&, ENetSocket))
{
    for (;;) {
        const service_job job = service.jobs.take();
        if (job.quit)
            break;
        run(job, service.socket);
    }
    enet_socket_destroy(service.socket);
    service.socket = ENET_SOCKET_NULL;
}

std::unique_ptr<service_thread> service_start(bool broadcast, void (*run)(const service_job&, ENetSocket))
{
    auto service = std::make_unique<service_thread>();
    service->socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (service->socket == ENET_SOCKET_NULL) {
        log_fatal("Could not create the %s socket", broadcast ? "local-discovery" : "ping");
        std::exit(1);
    }
    // A wait can report data that is gone by the time it is read; without this option the receive
    // could then block past the deadline and the quit flag.
    enet_socket_set_option(service->socket, ENET_SOCKOPT_NONBLOCK, 1);
    if (broadcast)
        enet_socket_set_option(service->socket, ENET_SOCKOPT_BROADCAST, 1);
    // The thread holds a reference to the record, which stays valid when the unique_ptr is moved
    // because the record itself remains on the heap.
    service->thread = std::thread(service_loop, std::ref(*service), run);
    return service;
}

void service_stop(std::unique_ptr<service_thread>& service)
{
    if (!service)
        return;
    // Waiting jobs are dropped so that the quit job is the next one taken.
    service->jobs.clear();
    service_job quit;
    quit.quit = true;
    service->jobs.put(std::move(quit));
    service->thread.join();
    // Only after the join, as the thread uses the record's queue and socket until it ends.
    service.reset();
}

} // namespace

void ping_init(const ping_timing& timing)
{
    service_timing = timing;
    // Must be reset before the threads start; left true from an earlier shutdown, it would make
    // receive_until return at once.
    services_quitting = false;
    ping_service = service_start(false, ping_run);
    lan_service = service_start(true, lan_run);
}

void ping_shutdown()
{
    // Set before the first join so that a job in progress stops listening within a wait slice
    // instead of finishing its rounds. It also lets the second thread wind down while the first is
    // joined.
    services_quitting = true;
    service_stop(ping_service);
    service_stop(lan_service);
}

// --- the browser's requests ---

namespace {

constexpr std::string_view GAME_VERSION = "v0.1.5";
constexpr std::string_view SERVERLIST_PATH = "/serverlist.json";
constexpr std::string_view VERSION_PATH = "/vr/version/";
constexpr std::string_view NEWS_PATH = "/vr/news/";
// The version body goes into the log; a broken service could send megabytes.
constexpr int VERSION_LOG_MAX = 255;

std::unique_ptr<http_request> serverlist_request;
// A failed list is asked for again after a pause, so an unreachable service is not hit
// every frame; the rest of the browser (local servers, version, news) is left as it is.
constexpr auto LIST_RETRY_PAUSE = std::chrono::seconds(1);
std::optional<service_clock::time_point> list_retry_at;
// Why the list could not be had, in words; empty once it has been.
std::string list_failure;
std::unique_ptr<http_request> version_request;
std::unique_ptr<http_request> news_request;

// The host array must hold a terminating NUL, as it is read as a C string.
std::unique_ptr<http_request> fetch_document(const std::array<char, 64>& host, std::string_view path)
{
    return fetch_start("http://" + std::string(host.data()) + std::string(path));
}

std::vector<ping_request> ping_requests(const std::vector<server_entry>& entries)
{
    std::vector<ping_request> requests;
    for (const server_entry& entry : entries) {
        server_address address;
        // A server whose identifier does not parse stays in the list and is merely not pinged.
        if (!address_parse(entry.identifier, address))
            continue;
        requests.push_back({entry.identifier.substr(0, PING_IDENTIFIER_MAX), std::move(address.host), address.port});
    }
    return requests;
}

void services_clear_jobs()
{
    if (ping_service)
        ping_service->jobs.clear();
    if (lan_service)
        lan_service->jobs.clear();
}

void push_ping_job(std::vector<ping_request> targets)
{
    if (!ping_service)
        return;
    // Pings still waiting belong to an older list, so the new job replaces them. One already
    // running is not interrupted.
    ping_service->jobs.clear();
    service_job job;
    job.targets = std::move(targets);
    job.result = server_list_result;
    ping_service->jobs.put(std::move(job));
}

void push_lan_job()
{
    if (!lan_service)
        return;
    lan_service->jobs.clear();
    service_job job;
    // The address is copied into the job, so the discovery thread does not read the settings.
    job.broadcast = settings.lan_broadcast.data();
    job.result = server_list_result;
    lan_service->jobs.put(std::move(job));
}

// Servers found on the local network while the list was still loading stay listed.
void keep_local_entries(std::vector<server_entry>& loaded, const std::vector<server_entry>& shown)
{
    for (const server_entry& entry : shown)
        if (entry.country == "LAN")
            loaded.push_back(entry);
}

void serverlist_complete(const http_request& request)
{
    std::vector<server_entry> entries = serverlist_parse(request.body());
    // Taken before the local entries are merged in, so those, measured by discovery already, are
    // not pinged again. The player total below leaves them out for the same reason.
    std::vector<ping_request> targets = ping_requests(entries);
    // Summed in 64 bits because a single entry may already claim the largest int; the result is
    // clamped when stored.
    std::int64_t total = 0;
    for (const server_entry& entry : entries)
        total += entry.players_current;
    {
        // Parsing is done by now, so the threads are held up only for the merge, sort and swap.
        // The merge needs the lock as well, since discovery may be adding entries.
        std::scoped_lock hold(server_list_lock);
        keep_local_entries(entries, server_list.entries);
        server_list_sort_default(entries);
        server_list.entries = std::move(entries);
        list_failure.clear();
        server_list.total_players = static_cast<int>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
    }
    // Comes after the list is stored, so that the answers find their entries in it.
    push_ping_job(std::move(targets));
}

void version_complete(const http_request& request)
{
    const std::string_view newest = request.body();
    version_outdated = newest != GAME_VERSION;
    log_info("newest game version: %.*s", static_cast<int>(std::min<std::size_t>(newest.size(), VERSION_LOG_MAX)),
             newest.data());
    log_info("current game version: %.*s", static_cast<int>(GAME_VERSION.size()), GAME_VERSION.data());
}

void news_complete(const http_request& request)
{
    if (std::optional<std::vector<news_item>> items = news_parse(request.body()))
        news_items = std::move(*items);
    // Set even when the body was unusable, so later refreshes do not ask again. A request that
    // failed does not get here and is repeated by the next refresh.
    news_loaded = true;
}

// Polls one live request; once it has ended, runs its completion (finished or failed) and frees it.
void poll_request(std::unique_ptr<http_request>& request, void (*done)(const http_request&),
                  void (*failed)(const http_request&) = nullptr)
{
    if (!request)
        return;
    const int state = fetch_poll(*request);
    if (state == FETCH_IN_PROGRESS)
        return;
    if (state == FETCH_DONE)
        done(*request);
    if (state == FETCH_FAILED && failed)
        failed(*request);
    // Runs after the callbacks because they read the body from the request's buffer. A failed
    // callback must not start a replacement in the same pointer, as it would be released here;
    // list_request_failed only schedules one.
    fetch_free(request);
}

void schedule_list_retry(std::string why)
{
    list_failure = std::move(why);
    list_retry_at = service_clock::now() + LIST_RETRY_PAUSE;
}

void list_request_failed(const http_request& request)
{
    // A status of 0 means no valid status line was read, which gives "no answer"; a 404 gives
    // "HTTP 404".
    schedule_list_retry(request.status ? "HTTP " + std::to_string(request.status) : "no answer");
}

// A list that cannot even be asked for (no network, no name service) is asked for again
// like one that failed, so the browser can say so.
void start_list_request()
{
    std::string why;
    serverlist_request = fetch_start("http://" + std::string(settings.serverlist_host.data()) +
                                         std::string(SERVERLIST_PATH),
                                     &why);
    if (!serverlist_request)
        schedule_list_retry(std::move(why));
}

void retry_list_when_due()
{
    if (!list_retry_at || service_clock::now() < *list_retry_at)
        return;
    // Cleared before the new attempt, because start_list_request may set the next retry time when
    // it fails at once.
    list_retry_at.reset();
    start_list_request();
}

} // namespace

// Old jobs are dropped before the list is emptied, and the retry state is cleared before the new
// request, which may itself schedule a retry. Assigning a new request destroys one still running
// and closes its socket.
void serverlist_refresh()
{
    services_clear_jobs();
    {
        std::scoped_lock hold(server_list_lock);
        server_list.entries.clear();
        server_list.total_players = 0;
    }
    version_outdated = false;
    // Local servers are found without the list, so a LAN game works with no internet.
    push_lan_job();
    list_retry_at.reset();
    list_failure.clear();
    start_list_request();
    version_request = fetch_document(settings.service_host, VERSION_PATH);
    if (!news_loaded)
        news_request = fetch_document(settings.service_host, NEWS_PATH);
}

void serverlist_poll()
{
    poll_request(news_request, news_complete);
    poll_request(version_request, version_complete);
    // Placed before the list is polled, so a retry that starts now gets its first poll in the same
    // call.
    retry_list_when_due();
    poll_request(serverlist_request, serverlist_complete, list_request_failed);
}

// The view points into list_failure and is valid only until the next refresh or poll changes that
// text.
std::string_view serverlist_failure()
{
    return list_failure;
}

// Stays true through the pause between a failed attempt and its retry, so the browser sees one
// continuous fetch.
bool serverlist_fetching()
{
    return serverlist_request != nullptr || list_retry_at.has_value();
}
