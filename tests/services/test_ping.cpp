/*
 * Tests the server list, LAN discovery, pings and news, first by feeding fixed documents to the
 * parsers and then by running the services against peers on loopback addresses. In the second
 * group a test starts UDP peers and an HTTP server, writes their addresses into the global
 * settings, and only then calls serverlist_refresh(), since the refresh works from those settings.
 * run_frames_until() then plays the browser's part, polling until the shared server_list, read
 * under server_list_lock, has the wanted content. The list, the news and the settings are
 * process-wide, so tests reset or overwrite what they depend on. Exact counts of probes, requests
 * and log lines are checked as well as the final list.
 */
#include "services/ping.h"

#include "base/config.h"
#include "http_test_server.h"
#include "base/log.h"
#include "protocol/address.h"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets just the fields that the tests of ordering look at; a ping of -1 stands for a server not
// measured yet. The identifier is left alone, so a test that looks entries up by it must fill it
// in.
server_entry server(std::string name, int players, int ping, std::string country = "DE")
{
    server_entry entry;
    entry.name = std::move(name);
    entry.players_current = players;
    entry.ping = ping;
    entry.country = std::move(country);
    return entry;
}

std::vector<std::string> names(const std::vector<server_entry>& entries)
{
    std::vector<std::string> out;
    for (const server_entry& entry : entries)
        out.push_back(entry.name);
    return out;
}

TEST(ServerList, default_order_puts_lan_first_then_players_ping_and_name)
{
    // The input is shuffled so that each sort key decides at least one pair: the country LAN beats
    // 20 players, more players beat a lower ping, and the three entries with 3 players and ping 50
    // differ in name only.
    std::vector<server_entry> entries = {
        server("quiet", 0, 20),
        server("busy far", 20, 300),
        server("busy near", 20, 40),
        server("lan empty", 0, 5, "LAN"),
        server("busy unmeasured", 20, -1),
        server("b", 3, 50),
        server("B", 3, 50),
        server("lan full", 8, 1, "LAN"),
        server("\xC3\xA9t\xC3\xA9", 3, 50),
    };
    server_list_sort_default(entries);
    // A ping of -1 sorts as a plain number and so comes before 40 and 300. Names compare by byte
    // value: B is 0x42, b is 0x62 and the accented name starts with 0xC3, which must count as an
    // unsigned byte to come last.
    const std::vector<std::string> expected = {"lan full", "lan empty", "busy unmeasured", "busy near", "busy far",
                                               "B", "b", "\xC3\xA9t\xC3\xA9", "quiet"};
    EXPECT_EQ(names(entries), expected);
}

TEST(ServerList, parse_fills_entries_from_whatever_the_elements_hold)
{
    // The document starts with a UTF-8 byte order mark, which the parser has to skip. The name
    // inside the nested "extra" object must not replace the name of the entry that holds it.
    const std::string document = "\xEF\xBB\xBF[\n"
        R"({"name":"Alpha","identifier":"vxr://16777343:32887","map":"hallway","game_mode":"ctf",)"
        R"("country":"DE","players_current":12.9,"players_max":32,"extra":{"name":"nested"}},)"
        R"({"name":"Missing keys"},)"
        R"({"name":5,"map":["a"],"game_mode":null,"country":{"c":"DE"},"identifier":true,)"
        R"("players_current":"12","players_max":-3.7},)"
        "42,\"text\",[1,2],null,\n"
        R"({"name":"A name that is much longer than thirty-one characters","map":"a map name longer than twenty",)"
        R"("game_mode":"territory","country":"LANX","identifier":"vxr://123.123.123.123:32887/x",)"
        R"("players_current":1e20,"players_max":-1e20})"
        "]";
    const std::vector<server_entry> entries = serverlist_parse(document);
    // Each element of the array gives an entry, whatever its type: four objects here, then the
    // number, the string, the array and the null, which make indices 3 to 6.
    ASSERT_EQ(entries.size(), 8u);

    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_EQ(entries[0].identifier, "vxr://16777343:32887");
    EXPECT_EQ(entries[0].map, "hallway");
    EXPECT_EQ(entries[0].game_mode, "ctf");
    EXPECT_EQ(entries[0].country, "DE");
    // Fractions are dropped towards zero: 12.9 gives 12 here, and -3.7 gives -3 further down.
    EXPECT_EQ(entries[0].players_current, 12);
    EXPECT_EQ(entries[0].players_max, 32);

    EXPECT_EQ(entries[1].name, "Missing keys");
    EXPECT_EQ(entries[1].identifier, "");
    EXPECT_EQ(entries[1].players_current, 0);

    const server_entry& mistyped = entries[2];
    // Joining the five texts checks at once that each is empty; a value of the wrong type counts
    // as a missing key and is not converted. The player count given as the string "12" likewise
    // stays 0.
    EXPECT_EQ(mistyped.name + mistyped.map + mistyped.game_mode + mistyped.country + mistyped.identifier, "");
    EXPECT_EQ(mistyped.players_current, 0);
    EXPECT_EQ(mistyped.players_max, -3);

    for (std::size_t i = 3; i < 7; i++) {
        EXPECT_EQ(entries[i].name, "") << i;
        EXPECT_EQ(entries[i].players_current, 0) << i;
    }

    const server_entry& cut = entries[7];
    // Texts are cut to a length of their own per field: 31 characters for the name, 20 for the
    // map, 7 for the game mode and 3 for the country, which turns LANX into LAN. The identifier,
    // 29 characters long, comes through whole.
    EXPECT_EQ(cut.name, "A name that is much longer than");
    EXPECT_EQ(cut.map, "a map name longer th");
    EXPECT_EQ(cut.game_mode, "territo");
    EXPECT_EQ(cut.country, "LAN");
    EXPECT_EQ(cut.identifier, "vxr://123.123.123.123:32887/x");
    // 1e20 does not fit an int, and converting it directly would be undefined behaviour in C++, so
    // the parser has to clamp to the ends of the range.
    EXPECT_EQ(cut.players_current, INT_MAX);
    EXPECT_EQ(cut.players_max, INT_MIN);

    // A list document carries no ping, so parsed entries start as unmeasured.
    for (const server_entry& entry : entries)
        EXPECT_EQ(entry.ping, -1);
}

TEST(ServerList, documents_that_are_not_an_array_give_no_entries)
{
    // One flaw anywhere drops the whole document, not just the element it is in: the cut-off array
    // and the one with a trailing comma both hold a good first object and still give nothing. The
    // same goes for a second value after the array and for a byte order mark that lacks its third
    // byte.
    for (const char* document : {"", "[]", "{\"name\":\"x\"}", "\"text\"", "[{\"name\":\"x\"}", "[{\"name\":\"x\"},]",
                                 "\xEF\xBB", "[1] [2]", "\x80\xFF garbage"})
        EXPECT_TRUE(serverlist_parse(document).empty()) << document;
}

TEST(ServerList, hundred_thousand_entries_keep_only_the_cap)
{
    std::string document = "[";
    for (int i = 0; i < 100000; i++)
        document += R"({"name":"s)" + std::to_string(i) + R"(","players_current":1,"identifier":"vxr://1.2.3.4"},)";
    // Each element was written with a comma after it, so overwriting the last comma closes the
    // array and leaves valid JSON.
    document.back() = ']';
    const std::vector<server_entry> entries = serverlist_parse(document);
    ASSERT_EQ(entries.size(), SERVER_LIST_MAX);
    // The cap keeps the start of the document and drops the rest, so the last entry kept is number
    // SERVER_LIST_MAX - 1.
    EXPECT_EQ(entries.front().name, "s0");
    EXPECT_EQ(entries.back().name, "s" + std::to_string(SERVER_LIST_MAX - 1));
}

TEST(ServerList, lan_answers)
{
    const auto full = lan_answer_parse("\xEF\xBB\xBF"
        R"({"name":"Basement server with a long long name","game_mode":"ctf","map":"cellar",)"
        R"("players_current":3,"players_max":16,"country":"US","identifier":"vxr://8.8.8.8"})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->name, "Basement server with a long lon");
    EXPECT_EQ(full->game_mode, "ctf");
    EXPECT_EQ(full->map, "cellar");
    EXPECT_EQ(full->players_current, 3);
    EXPECT_EQ(full->players_max, 16);
    // The country and identifier that a LAN answer claims are not used: the country becomes LAN,
    // which also sorts the entry to the front, and the identifier stays empty for the caller to
    // fill.
    EXPECT_EQ(full->country, "LAN");
    EXPECT_EQ(full->identifier, "");

    // Valid JSON that is not an object still counts as an answer, with empty fields; only text
    // that does not parse gives no value, as the cases below show.
    const auto not_object = lan_answer_parse("[1,2,3]");
    ASSERT_TRUE(not_object.has_value());
    EXPECT_EQ(not_object->name, "");
    EXPECT_EQ(not_object->country, "LAN");

    std::string garbage(512, '\0');
    // 97 is odd, so the sequence runs through the 256 byte values in a fixed mixed order, twice
    // over the 512 bytes. The data is the same in each run, so a failure can be repeated.
    for (std::size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<char>(i * 97 % 256);
    EXPECT_FALSE(lan_answer_parse(garbage).has_value());
    EXPECT_FALSE(lan_answer_parse("{\"name\":\"cut off").has_value());
    EXPECT_FALSE(lan_answer_parse("").has_value());
}

TEST(ServerList, ping_reply_match)
{
    // The reply counts up to its first NUL, so what follows the terminator is ignored. A bare H
    // passes as a start of HI, while a longer word, another case or a different first letter does
    // not. The strings with a NUL inside need their length given, or std::string would stop at it.
    struct reply_case {
        std::string bytes;
        bool matches;
    } cases[] = {
        {"HI", true},
        {std::string("HI\0", 3), true},
        {std::string("HI\0trailing", 11), true},
        {"H", true},
        {"HIX", false},
        {"HELLO", false},
        {"hi", false},
        {"I", false},
    };
    for (const reply_case& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(ping_reply_matches(bytes), c.matches) << c.bytes;
    }
}

TEST(ServerList, local_server_identifiers_read_back_as_their_address)
{
    struct address_case {
        std::uint8_t octets[4];
        int port;
        std::string identifier;
        std::string host;
    } cases[] = {
        {{127, 0, 0, 1}, 32887, "vxr://16777343:32887", "127.0.0.1"},
        {{192, 168, 1, 20}, 40000, "vxr://335653056:40000", "192.168.1.20"},
        {{255, 255, 255, 255}, 1, "vxr://4294967295:1", "255.255.255.255"},
    };
    for (const address_case& c : cases) {
        EXPECT_EQ(identifier_from_ipv4(c.octets, c.port), c.identifier);
        server_address address;
        ASSERT_TRUE(address_parse(c.identifier, address)) << c.identifier;
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
}

// Packs three bytes into a 24-bit number and writes it as four 6-bit digits, with missing bytes
// counted as zero. It is written apart from base64_decode() so that the tests have input the
// decoder did not produce.
std::string base64_encode(const std::vector<unsigned char>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned chunk = 0;
        for (std::size_t k = 0; k < 3; k++)
            chunk = chunk << 8 | (k < n ? bytes[i + k] : 0);
        // n bytes need n + 1 digits and the rest is padding. For the single byte M (0x4D) the
        // chunk is 0x4D0000, the digits are 19 and 16, and the result is "TQ==".
        for (std::size_t k = 0; k < 4; k++)
            out += k <= n ? alphabet[chunk >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

TEST(News, base64_decoding)
{
    // Missing padding is accepted, but a character outside the alphabet, even a line break, fails
    // the whole text. The output is compared for valid texts only, so nothing is promised about it
    // after a failure.
    struct base64_case {
        std::string text;
        bool valid;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"TWE", true, "Ma"},
        {"+/+/", true, "\xFB\xFF\xBF"},
        {"TW\nFu", false, ""},
        {"T*Fu", false, ""},
    };
    for (const base64_case& c : cases) {
        std::vector<std::uint8_t> out;
        ASSERT_EQ(base64_decode(c.text, out), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        }
    }
    // Ten bytes leave one over after three full groups, so the round trip also passes through the
    // padded end; the values lie at both ends of the byte range to catch sign mistakes.
    const std::vector<unsigned char> all = {0, 1, 2, 250, 251, 252, 253, 254, 255, 17};
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64_decode(base64_encode(all), back));
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end()), all);
}

// Makes a real PNG with a predictable pixel pattern: byte i holds i * 7 modulo 256. PNG is
// lossless, so a test can check a decoded byte by its index alone.
std::string png_base64(unsigned width, unsigned height)
{
    std::vector<unsigned char> rgba(width * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i++)
        rgba[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> png;
    // EXPECT is needed here, as the ASSERT macros return without a value and compile in void
    // functions only.
    EXPECT_EQ(lodepng::encode(png, rgba, width, height), 0u);
    return base64_encode(png);
}

TEST(News, items_with_images_and_bad_ones)
{
    // The items pair one good image with several ways to have none: base64 that holds no PNG,
    // base64 with a line break, an image one pixel over the side limit, and an element that is not
    // an object. The \n in the raw string is a JSON escape, so the line break appears only once
    // the JSON has been read.
    const std::string document = "\xEF\xBB\xBF[" R"({"caption":"Tournament","url":"vxr://16777343","tilesize":1.5,)"
                                 R"("color":16711935.9,"image":")" + png_base64(3, 2) + R"("},)"
                                 R"({"caption":"Not a picture","tilesize":1e300,"image":"aGVsbG8gd29ybGQ="},)"
                                 R"({"caption":"Line breaks","image":"aGVs\nbG8="},)"
                                 R"({"caption":"Too tall","image":")" + png_base64(1, NEWS_IMAGE_MAX_SIDE + 1) + R"("},)"
                                 "7,"
                                 R"({"caption":")" + std::string(70, 'c') + R"(","url":")" + std::string(130, 'u') +
                                 R"("}])";
    const auto items = news_parse(document);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 6u);

    const news_item& first = (*items)[0];
    EXPECT_EQ(first.caption, "Tournament");
    EXPECT_EQ(first.url, "vxr://16777343");
    EXPECT_FLOAT_EQ(first.tilesize, 1.5f);
    // The fraction is cut off: 16711935.9 gives 16711935, where rounding would give 16711936.
    EXPECT_EQ(first.color, 16711935);
    EXPECT_EQ(first.image_width, 3u);
    EXPECT_EQ(first.image_height, 2u);
    ASSERT_EQ(first.image_rgba.size(), 3u * 2 * 4);
    // Byte 5 of the pattern is 5 * 7 = 35, which shows that the pixels arrive unchanged and in
    // RGBA order.
    EXPECT_EQ(first.image_rgba[5], 35);

    // A bad image costs the item its picture but not its place, so the indices still match the
    // elements of the document.
    for (std::size_t i = 1; i < 5; i++) {
        EXPECT_TRUE((*items)[i].image_rgba.empty()) << i;
        EXPECT_EQ((*items)[i].image_width, 0u) << i;
    }
    // 1e300 is beyond the range of a float and is clamped to the largest finite one instead of
    // becoming infinity.
    EXPECT_EQ((*items)[1].tilesize, std::numeric_limits<float>::max());
    EXPECT_EQ((*items)[4].caption, "");
    EXPECT_EQ((*items)[5].caption, std::string(NEWS_CAPTION_MAX, 'c'));
    EXPECT_EQ((*items)[5].url, std::string(NEWS_URL_MAX, 'u'));

    // Unlike serverlist_parse(), which returns an empty list, news_parse() gives no value at all
    // here, even for an empty array that is valid JSON.
    for (const char* document : {"[]", "{}", "not json", "[{\"caption\":1}"})
        EXPECT_FALSE(news_parse(document).has_value()) << document;
}

// The browser makes its textures from what it takes; an image handed out twice would be
// uploaded twice, and one left behind would keep its pixels for the whole run.
TEST(News, images_are_taken_once_by_item)
{
    const std::string document = R"([{"caption":"A","image":")" + png_base64(3, 2) + R"("},)"
                                 R"({"caption":"B"},)"
                                 R"({"caption":"C","image":")" + png_base64(1, 4) + R"("}])";
    news_items = news_parse(document).value();
    const std::vector<news_image> images = news_take_images();
    ASSERT_EQ(images.size(), 2u);
    // An image names its item by index in news_items, not by its place among the images: the
    // second item has no picture, so the second image belongs to item 2.
    EXPECT_EQ(images[0].item, 0u);
    EXPECT_EQ(images[0].width, 3u);
    EXPECT_EQ(images[0].height, 2u);
    EXPECT_EQ(images[0].rgba.size(), 3u * 2 * 4);
    EXPECT_EQ(images[1].item, 2u);
    EXPECT_EQ(images[1].rgba.size(), 1u * 4 * 4);
    // Taking moves the pixels out but keeps the items themselves, as the caption check below
    // shows; a second call therefore finds nothing.
    EXPECT_TRUE(news_items[0].image_rgba.empty());
    EXPECT_EQ(news_items[2].caption, "C");
    EXPECT_TRUE(news_take_images().empty());
    news_items.clear();
}

// --- the services against local peers ---

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

using ipv4 = std::array<std::uint8_t, 4>;

// Discovery goes to fixed ports, which the tests of other processes on this machine probe
// as well; each process answers on loopback addresses of its own (all of 127/8 is loopback).
ipv4 discovery_address(std::uint8_t last_octet)
{
    const auto pid = static_cast<unsigned>(getpid());
    // The two middle octets stay between 1 and 250. Process 1234, for example, gets 127.235.5.x,
    // from 1234 % 250 = 234 and 1234 / 250 = 4. Two processes share an address only if their ids
    // differ by a multiple of 62500.
    return {127, static_cast<std::uint8_t>(1 + pid % 250), static_cast<std::uint8_t>(1 + pid / 250 % 250), last_octet};
}

std::string dotted(const ipv4& address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

// A UDP peer on a loopback address at the first free port of the candidates (0: any port).
// Every datagram equal to the probe is answered with each of the replies, in order.
class udp_test_peer {
public:
    // Binds the socket and starts the answering thread, so probes are served as soon as the
    // constructor returns. Several candidates are useful for discovery, where just a fixed range
    // of ports is probed and some of them may be taken.
    udp_test_peer(std::string probe, std::vector<std::string> replies, std::vector<int> ports = {0},
                  ipv4 host = {127, 0, 0, 1})
        : probe_(std::move(probe)), replies_(std::move(replies)), host_(host)
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        for (const int candidate : ports) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            // The octets are already in network order, so they are copied as they are; only the
            // port needs htons().
            std::memcpy(&address.sin_addr.s_addr, host.data(), host.size());
            address.sin_port = htons(static_cast<uint16_t>(candidate));
            socklen_t size = sizeof address;
            // With candidate 0 the system picks the port, and getsockname() is the way to learn
            // which one it was.
            if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
                port_ = ntohs(address.sin_port);
                break;
            }
        }
        if (port_ == 0)
            ADD_FAILURE() << "no free UDP port";
        // The thread starts last because it reads the socket, the probe and the replies without a
        // lock; they must be set by now and not change afterwards.
        thread_ = std::thread([this] { serve(); });
    }

    ~udp_test_peer()
    {
        // The order matters: the thread sees the flag within one poll timeout of about 10 ms, is
        // joined, and only then is the socket closed, so it never polls a closed descriptor.
        stop_ = true;
        thread_.join();
        close(socket_);
    }

    int port() const { return port_; }
    std::string identifier() const { return "vxr://" + dotted(host_) + ":" + std::to_string(port_); }
    // The host as the 32-bit number whose lowest byte is the first octet.
    std::string numeric_identifier() const { return identifier_from_ipv4(host_.data(), port_); }
    int probes() const { return probes_; }

private:
    void serve()
    {
        pollfd entry{socket_, POLLIN, 0};
        while (!stop_) {
            // The short timeout lets the loop look at stop_ even when no datagram comes.
            if (poll(&entry, 1, 10) <= 0)
                continue;
            char bytes[1024];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(socket_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0 || std::string(bytes, static_cast<std::size_t>(n)) != probe_)
                continue;
            // Counted before the replies go out, so a test that has seen the effect of a reply
            // also sees its probe in the count. Datagrams that differ from the probe are neither
            // counted nor answered.
            probes_++;
            for (const std::string& reply : replies_)
                sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    std::string probe_;
    std::vector<std::string> replies_;
    ipv4 host_;
    int socket_ = -1;
    // 0 means that no candidate could be bound.
    int port_ = 0;
    // This flag and the counter below are the only members that the test's thread and the serving
    // thread both use while one of them writes, hence the atomics.
    std::atomic<bool> stop_ = false;
    std::atomic<int> probes_ = 0;
    std::thread thread_;
};

std::vector<int> lan_ports()
{
    // Ten ports, both ends included; a discovery peer binds the first one that is free on its
    // address.
    std::vector<int> ports;
    for (int port = 32882; port <= 32891; port++)
        ports.push_back(port);
    return ports;
}

std::string http_ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body;
}

// Serves the three documents by path; the list answers 301 the first `redirects` times.
http_test_server::responder documents(std::string list, std::string version, std::string news, int redirects = 0)
{
    // The counter is shared through a pointer because the lambda captures by value and its copies
    // must count down together; a captured int would also be const inside it.
    auto left = std::make_shared<int>(redirects);
    return [=](const std::string& request) -> http_test_reply {
        // The space after the name ends the path in the request line, so a longer path or one with
        // a query does not match.
        if (request.starts_with("GET /serverlist.json ")) {
            if ((*left)-- > 0)
                return {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere/\r\n\r\n"};
            return {http_ok(list)};
        }
        if (request.starts_with("GET /vr/version/ "))
            return {"HTTP/1.0 200 OK\r\n\r\n" + version};
        if (request.starts_with("GET /vr/news/ "))
            return {http_ok(news)};
        return {"HTTP/1.0 404 Not Found\r\n\r\n"};
    };
}

void set_text(std::array<char, 64>& field, const std::string& text)
{
    // Text that does not fit is cut to 63 characters, and the field is always terminated.
    std::snprintf(field.data(), field.size(), "%s", text.c_str());
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// Runs the browser's frames (polling the requests) until done() holds under the list lock.
bool run_frames_until(const std::function<bool(const server_list_record&)>& done, std::chrono::milliseconds limit)
{
    // The limit uses the steady clock, so a change of the system time cannot stretch or shorten
    // it. Tests that just want frames to run for a while pass a condition that stays false and
    // ignore the result.
    const auto end = steady::now() + limit;
    while (steady::now() < end) {
        serverlist_poll();
        {
            // The lock covers only the check and is released before the sleep, so that other
            // threads can change the list between frames. As done() runs with it held, it must not
            // take the lock itself.
            std::scoped_lock hold(server_list_lock);
            if (done(server_list))
                return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

const server_entry* find_entry(const server_list_record& list, const std::string& identifier)
{
    // The pointer leads into the list's own vector, so it is good only while the caller holds the
    // list lock and the entries do not change.
    for (const server_entry& entry : list.entries)
        if (entry.identifier == identifier)
            return &entry;
    return nullptr;
}

class PingThreaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side from writing to one log. Tests
        // in the same process share the name, so the old file is removed first, or its lines would
        // spoil the counts of messages.
        log_path_ = ::testing::TempDir() + "ping_threaded_" + std::to_string(getpid()) + ".log";
        std::remove(log_path_.c_str());
        ASSERT_TRUE(log_open_file(log_path_.c_str()));
        set_text(settings.lan_broadcast, dotted(discovery_address(1)));
        news_loaded = false;
        news_items.clear();
    }

    // Some tests have already shut the services down in their body, so ping_shutdown() has to bear
    // a second call.
    void TearDown() override { ping_shutdown(); }

    std::string log_text() const { return read_file(log_path_); }

    std::string log_path_;
};

std::string list_entry(const std::string& name, const std::string& identifier, int players)
{
    // The name and identifier go into the JSON without escaping, so they must not contain quotes
    // or backslashes.
    return R"({"name":")" + name + R"(","identifier":")" + identifier + R"(","map":"m","game_mode":"ctf",)" +
           R"("country":"DE","players_current":)" + std::to_string(players) + R"(,"players_max":32})";
}

TEST_F(PingThreaded, refresh_lists_servers_measures_pings_and_puts_local_servers_first)
{
    // The four game peers cover a plain reply, one with a terminating NUL, a wrong one and none at
    // all. The last two must end up the same: unmeasured after the full number of attempts.
    udp_test_peer hi("HELLO", {"HI"});
    udp_test_peer hi_nul("HELLO", {std::string("HI\0", 3)});
    udp_test_peer wrong("HELLO", {"HIX"});
    udp_test_peer silent("HELLO", {});
    std::string garbage(512, '\0');
    for (std::size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<char>(i * 89 % 256);
    // Two unusable answers come ahead of the good one, random bytes and 600 opening braces, and
    // must neither add an entry nor end the listening before the third arrives.
    udp_test_peer lan("HELLOLAN",
                      {garbage, std::string(600, '{'),
                       R"({"name":"Basement","game_mode":"tc","map":"cellar","players_current":0,"players_max":8})"},
                      lan_ports(), discovery_address(1));

    // One peer is listed by its dotted address and another by its numeric one, so both forms have
    // to lead to a ping. The identifier "none" holds no address; its entry must stay in the list
    // all the same.
    const std::string list = "[" + list_entry("Five", hi.identifier(), 5) + "," +
                             list_entry("Ten", hi_nul.numeric_identifier(), 10) + "," +
                             list_entry("Three", wrong.identifier(), 3) + "," +
                             list_entry("One", silent.identifier(), 1) + "," + list_entry("Nowhere", "none", 2) + "]";
    const std::string news = R"([{"caption":"Hello","url":"http://example.org/","tilesize":1,"color":255}])";
    http_test_server server(documents(list, "v9.9.9", news), 3);
    set_text(settings.serverlist_host, server.host());
    set_text(settings.service_host, server.host());

    ping_init({0.3, 0.6});
    serverlist_refresh();
    EXPECT_TRUE(serverlist_fetching());
    // Six entries are the five listed servers and the local one. The list, the pings and the
    // discovery finish in no fixed order, so the condition waits until the results of all three
    // are in.
    const bool settled = run_frames_until(
        [&](const server_list_record& l) {
            const server_entry* five = find_entry(l, hi.identifier());
            const server_entry* ten = find_entry(l, hi_nul.numeric_identifier());
            return l.entries.size() == 6 && five && five->ping >= 0 && ten && ten->ping >= 0;
        },
        5s);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(serverlist_fetching());

    // Let the silent targets use up their three rounds and the discovery its listening time.
    std::this_thread::sleep_for(1200ms);
    serverlist_poll();
    // Shutting down before the checks means that the list, the probe counts and the log are final
    // when they are read.
    ping_shutdown();

    std::scoped_lock hold(server_list_lock);
    const std::vector<server_entry>& entries = server_list.entries;
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, "Basement");
    EXPECT_EQ(entries[0].country, "LAN");
    // The answer named no identifier, so this one is made from the address and port that the
    // answer came from.
    EXPECT_EQ(entries[0].identifier, lan.numeric_identifier());
    EXPECT_GE(entries[0].ping, 0);
    EXPECT_EQ(names({entries.begin() + 1, entries.end()}),
              (std::vector<std::string>{"Ten", "Five", "Three", "Nowhere", "One"}));
    EXPECT_EQ(find_entry(server_list, wrong.identifier())->ping, -1);
    EXPECT_EQ(find_entry(server_list, silent.identifier())->ping, -1);
    // 5 + 10 + 3 + 1 + 2 = 21; the local server has no players and adds nothing.
    EXPECT_EQ(server_list.total_players, 21);
    // One probe and two retries: a wrong reply counts as no reply. A server that has answered is
    // not probed again.
    EXPECT_EQ(wrong.probes(), 3);
    EXPECT_EQ(hi.probes(), 1);
    EXPECT_EQ(lan.probes(), 1);

    // The service names v9.9.9 as the newest version while the running one is v0.1.5; the other
    // tests answer v0.1.5 so that the versions agree.
    EXPECT_TRUE(version_outdated);
    EXPECT_TRUE(news_loaded);
    ASSERT_EQ(news_items.size(), 1u);
    EXPECT_EQ(news_items[0].caption, "Hello");

    const std::string log = log_text();
    for (const udp_test_peer* peer : {&wrong, &silent})
        for (const char* round : {"(1)", "(2)"})
            EXPECT_EQ(occurrences(log, "Ping timeout on " + peer->identifier() + ", retrying " + round), 1u) << round;
    EXPECT_EQ(occurrences(log, "Ping timeout on " + hi.identifier()), 0u);
    // The closing message comes once for the whole refresh, although two servers stayed silent.
    EXPECT_EQ(occurrences(log, "Some servers did not reply to ping requests"), 1u);
    EXPECT_EQ(occurrences(log, "No local servers found"), 0u);
    EXPECT_EQ(occurrences(log, "newest game version: v9.9.9"), 1u);
    EXPECT_EQ(occurrences(log, "current game version: v0.1.5"), 1u);
}

TEST_F(PingThreaded, redirected_list_is_fetched_again_until_it_loads)
{
    http_test_server server(documents("[" + list_entry("Only", "vxr://16777343:9", 4) + "]", "v0.1.5", "[]", 2), 9);
    set_text(settings.serverlist_host, server.host());
    set_text(settings.service_host, server.host());
    ping_init({0.05, 0.05});
    serverlist_refresh();
    ASSERT_TRUE(run_frames_until([](const server_list_record& l) { return l.entries.size() == 1; }, 5s));
    std::size_t list_requests = 0;
    for (const std::string& request : server.requests())
        list_requests += request.starts_with("GET /serverlist.json ");
    // Two answers of 301 and then the list itself make three requests; once it has loaded, it is
    // not asked for again and the reason for the earlier failures is gone.
    EXPECT_EQ(list_requests, 3u);
    EXPECT_TRUE(serverlist_failure().empty()) << "the list came";
    EXPECT_FALSE(version_outdated);
    // An empty news array is not news; the next refresh asks again.
    EXPECT_TRUE(news_loaded);
    EXPECT_TRUE(news_items.empty());
}

// With no internet the list keeps failing: the local server is still found, and the list
// service is asked again once a second rather than every frame.
TEST_F(PingThreaded, local_servers_show_while_the_list_keeps_failing)
{
    udp_test_peer lan("HELLOLAN", {R"({"name":"Basement","game_mode":"ctf","map":"m","players_current":1})"},
                      lan_ports(), discovery_address(1));
    // With 1000 redirects to give, the list never loads while the test runs.
    http_test_server server(documents("[]", "v0.1.5", "[]", 1000), 20);
    set_text(settings.serverlist_host, server.host());
    set_text(settings.service_host, server.host());
    ping_init({0.05, 0.5});
    serverlist_refresh();
    const auto start = steady::now();
    ASSERT_TRUE(run_frames_until([](const server_list_record& l) { return l.entries.size() == 1; }, 5s));
    // The condition is never true, so this simply runs frames for 1.5 seconds, long enough for at
    // least one retry.
    run_frames_until([](const server_list_record&) { return false; }, 1500ms);
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    EXPECT_TRUE(serverlist_fetching());

    std::size_t list_requests = 0;
    for (const std::string& request : server.requests())
        list_requests += request.starts_with("GET /serverlist.json ");
    EXPECT_GE(list_requests, 2u);
    // One request at the start, one for each full second, and one to spare for timing: after 1.5
    // seconds at most 1 + 2 = 3. Asking in every frame, about 2 ms apart, would give hundreds.
    EXPECT_LE(list_requests, static_cast<std::size_t>(seconds) + 2);
    std::scoped_lock hold(server_list_lock);
    ASSERT_EQ(server_list.entries.size(), 1u);
    EXPECT_EQ(server_list.entries[0].name, "Basement");
}

// Why the list cannot be had is kept for the browser while it is asked for again, also when
// it cannot even be asked for.
TEST_F(PingThreaded, a_failing_list_says_why_and_is_retried)
{
    http_test_server server(documents("[]", "v0.1.5", "[]", 1000), 20);
    const struct {
        std::string host;
        // Names under .invalid are reserved never to resolve, so the first case fails before any
        // request is sent, while the second reaches a server that answers 301.
        const char* why;
    } cases[] = {{"no-such-host.invalid", "host not found"}, {server.host(), "HTTP 301"}};
    ping_init({0.05, 0.05});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        set_text(settings.serverlist_host, c.host);
        set_text(settings.service_host, server.host());
        // A refresh has to drop the old reason: otherwise the wait below would end at once in the
        // second case and find "host not found" instead of "HTTP 301".
        serverlist_refresh();
        run_frames_until([](const server_list_record&) { return !serverlist_failure().empty(); }, 3s);
        EXPECT_EQ(serverlist_failure(), c.why);
        EXPECT_TRUE(serverlist_fetching()) << "retried";
    }
}

TEST_F(PingThreaded, no_local_answer_is_logged_once_and_shutdown_cuts_a_long_round_short)
{
    udp_test_peer silent("HELLO", {});
    http_test_server server(documents("[" + list_entry("Silent", silent.identifier(), 1) + "]", "v0.1.5", "[]"), 3);
    set_text(settings.serverlist_host, server.host());
    set_text(settings.service_host, server.host());
    // No discovery peer listens on this address.
    set_text(settings.lan_broadcast, dotted(discovery_address(2)));
    // A round of 30 seconds cannot end within the test, while the discovery gives up after 0.2
    // seconds. That lets the shutdown fall in the middle of a round whose discovery is already
    // over.
    ping_init({30.0, 0.2});
    serverlist_refresh();
    ASSERT_TRUE(run_frames_until([](const server_list_record& l) { return l.entries.size() == 1; }, 5s));
    // The list can show the server before its ping has gone out, so the probe is awaited
    // separately; without it the shutdown might come before the round has begun.
    const auto probed = steady::now() + 5s;
    while (silent.probes() == 0 && steady::now() < probed)
        std::this_thread::sleep_for(2ms);
    // Twice the listening time, so that the message about missing local servers is in the log
    // before the shutdown.
    std::this_thread::sleep_for(400ms);

    const auto start = steady::now();
    ping_shutdown();
    EXPECT_LT(steady::now() - start, 1s);
    // The interrupted round is not taken for a timeout: there is no second probe, and the log does
    // not say that servers failed to reply.
    EXPECT_EQ(silent.probes(), 1);
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "No local servers found"), 1u);
    EXPECT_EQ(occurrences(log, "Some servers did not reply"), 0u);
}

TEST(ServerListResult, results_set_pings_append_local_servers_and_restore_the_default_order)
{
    {
        // The lock is held for this block only, as current() takes it again below.
        std::scoped_lock hold(server_list_lock);
        server_list.entries = {server("a", 3, -1), server("b", 1, -1), server("c", 1, -1)};
        for (server_entry& entry : server_list.entries)
            entry.identifier = "vxr://" + entry.name;
        // A column sort of the browser leaves the list out of the default order.
        std::reverse(server_list.entries.begin(), server_list.entries.end());
    }
    // Copies names and pings out under the lock, so the comparisons work on a snapshot and need no
    // lock of their own.
    const auto current = [] {
        std::scoped_lock hold(server_list_lock);
        std::vector<std::string> out;
        for (const server_entry& entry : server_list.entries)
            out.push_back(entry.name + "=" + std::to_string(entry.ping));
        return out;
    };

    // Times come in seconds and are kept as whole milliseconds, rounded up: 0.03125 s is 31.25 ms
    // and gives 32, and 0.015625 s is 15.625 ms and gives 16. Both are powers of two, so the
    // floats are exact. The result also undoes the reversal, with b at -1 ahead of c at 32.
    server_list_result(nullptr, 0.03125f, "vxr://c");
    EXPECT_EQ(current(), (std::vector<std::string>{"a=-1", "b=-1", "c=32"}));
    server_list_result(nullptr, 0.015625f, "vxr://b");
    EXPECT_EQ(current(), (std::vector<std::string>{"a=-1", "b=16", "c=32"}));
    const server_entry local = server("lan", 0, 5, "LAN");
    // A non-null entry is a local server and is added instead of looked up; its country LAN puts
    // it first although it has no players.
    server_list_result(&local, 0.005f, "vxr://16777343:32887");
    EXPECT_EQ(current(), (std::vector<std::string>{"lan=5", "a=-1", "b=16", "c=32"}));
    // A result for an identifier that is not in the list changes nothing, as when the list was
    // replaced while a ping was under way.
    server_list_result(nullptr, 0.5f, "vxr://unknown");
    EXPECT_EQ(current(), (std::vector<std::string>{"lan=5", "a=-1", "b=16", "c=32"}));

    std::scoped_lock hold(server_list_lock);
    // The list is global, and tests that wait for a number of entries must not find these.
    server_list.entries.clear();
}

} // namespace
