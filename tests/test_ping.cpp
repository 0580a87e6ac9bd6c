/*
 * Runs the server-list, LAN answer, ping reply, identifier and news parsers on in-memory input,
 * with no network involved. In the JSON cases a broken document gives nothing, while a well-formed
 * array with odd elements still gives them an entry, with defaults where a value has the wrong
 * type. The news input is made here: pixels are encoded as PNG, wrapped in base64 by a local
 * encoder and placed in JSON, so that news_parse has to undo both layers.
 */
#include "ping.h"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <climits>
#include <string>
#include <vector>

namespace {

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

// LAN entries lead, then more players, then lower ping, then name. A ping of -1 sorts as the
// smallest, so the unmeasured server precedes the one at 40. Names compare as unsigned bytes: B is
// 0x42, b is 0x62 and the accented name starts with 0xC3.
TEST(ServerList, default_order_puts_lan_first_then_players_ping_and_name)
{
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
    const std::vector<std::string> expected = {"lan full", "lan empty", "busy unmeasured", "busy near", "busy far",
                                               "B", "b", "\xC3\xA9t\xC3\xA9", "quiet"};
    EXPECT_EQ(names(entries), expected);
}

TEST(ServerList, parse_fills_entries_from_whatever_the_elements_hold)
{
    // The byte order mark at the start has to be skipped. The name inside extra must not replace
    // the outer one, and the four elements that are not objects still take up positions 3 to 6.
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
    ASSERT_EQ(entries.size(), 8u);

    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_EQ(entries[0].identifier, "vxr://16777343:32887");
    EXPECT_EQ(entries[0].map, "hallway");
    EXPECT_EQ(entries[0].game_mode, "ctf");
    EXPECT_EQ(entries[0].country, "DE");
    // Fractions are cut toward zero: 12.9 gives 12 here and -3.7 gives -3 below.
    EXPECT_EQ(entries[0].players_current, 12);
    EXPECT_EQ(entries[0].players_max, 32);

    EXPECT_EQ(entries[1].name, "Missing keys");
    EXPECT_EQ(entries[1].identifier, "");
    EXPECT_EQ(entries[1].players_current, 0);

    const server_entry& mistyped = entries[2];
    EXPECT_EQ(mistyped.name + mistyped.map + mistyped.game_mode + mistyped.country + mistyped.identifier, "");
    EXPECT_EQ(mistyped.players_current, 0);
    EXPECT_EQ(mistyped.players_max, -3);

    for (std::size_t i = 3; i < 7; i++) {
        EXPECT_EQ(entries[i].name, "") << i;
        EXPECT_EQ(entries[i].players_current, 0) << i;
    }

    const server_entry& cut = entries[7];
    // Text is cut to fixed lengths: 31 characters for the name, 20 for the map, 7 for the game
    // mode and 3 for the country. The identifier stays whole at 29.
    EXPECT_EQ(cut.name, "A name that is much longer than");
    EXPECT_EQ(cut.map, "a map name longer th");
    EXPECT_EQ(cut.game_mode, "territo");
    EXPECT_EQ(cut.country, "LAN");
    EXPECT_EQ(cut.identifier, "vxr://123.123.123.123:32887/x");
    // Values outside the int range are clamped; converting 1e20 to int directly would be undefined
    // behaviour.
    EXPECT_EQ(cut.players_current, INT_MAX);
    EXPECT_EQ(cut.players_max, INT_MIN);

    for (const server_entry& entry : entries)
        EXPECT_EQ(entry.ping, -1);
}

TEST(ServerList, documents_that_are_not_an_array_give_no_entries)
{
    // Parsing is whole or nothing: a missing bracket, a trailing comma or a second value after the
    // array discards even the elements that were complete.
    for (const char* document : {"", "[]", "{\"name\":\"x\"}", "\"text\"", "[{\"name\":\"x\"}", "[{\"name\":\"x\"},]",
                                 "\xEF\xBB", "[1] [2]", "\x80\xFF garbage"})
        EXPECT_TRUE(serverlist_parse(document).empty()) << document;
}

TEST(ServerList, hundred_thousand_entries_keep_only_the_cap)
{
    std::string document = "[";
    for (int i = 0; i < 100000; i++)
        document += R"({"name":"s)" + std::to_string(i) + R"(","players_current":1,"identifier":"vxr://1.2.3.4"},)";
    // Overwrites the comma after the last element, which would otherwise make the document invalid
    // and the list empty.
    document.back() = ']';
    const std::vector<server_entry> entries = serverlist_parse(document);
    ASSERT_EQ(entries.size(), SERVER_LIST_MAX);
    EXPECT_EQ(entries.front().name, "s0");
    // The cap keeps the front of the document and drops the rest.
    EXPECT_EQ(entries.back().name, "s" + std::to_string(SERVER_LIST_MAX - 1));
}

TEST(ServerList, lan_answers)
{
    // The answer names a country and an identifier, and neither is taken over: the country becomes
    // LAN and the identifier is left empty.
    const auto full = lan_answer_parse("\xEF\xBB\xBF"
        R"({"name":"Basement server with a long long name","game_mode":"ctf","map":"cellar",)"
        R"("players_current":3,"players_max":16,"country":"US","identifier":"vxr://8.8.8.8"})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->name, "Basement server with a long lon");
    EXPECT_EQ(full->game_mode, "ctf");
    EXPECT_EQ(full->map, "cellar");
    EXPECT_EQ(full->players_current, 3);
    EXPECT_EQ(full->players_max, 16);
    EXPECT_EQ(full->country, "LAN");
    EXPECT_EQ(full->identifier, "");

    // Valid JSON that is not an object still gives an entry, with defaults; the invalid input
    // below gives no value.
    const auto not_object = lan_answer_parse("[1,2,3]");
    ASSERT_TRUE(not_object.has_value());
    EXPECT_EQ(not_object->name, "");
    EXPECT_EQ(not_object->country, "LAN");

    std::string garbage(512, '\0');
    for (std::size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<char>(i * 97 % 256);
    EXPECT_FALSE(lan_answer_parse(garbage).has_value());
    EXPECT_FALSE(lan_answer_parse("{\"name\":\"cut off").has_value());
    EXPECT_FALSE(lan_answer_parse("").has_value());
}

// Matching stops at the first zero byte, so what follows HI and a zero is ignored. A bare H
// passes, while extra characters without a zero, as in HIX, do not. The explicit lengths keep the
// zero byte inside the test strings.
TEST(ServerList, ping_reply_match)
{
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

// A host given as a plain number is an IPv4 address with its first octet in the lowest byte:
// 16777343 is 127 + 1 * 16777216, which gives 127.0.0.1. Without a port 32887 is used, and 70000
// is refused as above 65535. The scheme may stand inside a longer text.
TEST(ServerList, identifier_rules)
{
    struct identifier_case {
        std::string text;
        bool accepted;
        std::string host;
        int port;
    } cases[] = {
        {"vxr://16777343:32887", true, "127.0.0.1", 32887},
        {"vxr://16777343", true, "127.0.0.1", 32887},
        {"vxr://16777343:32888", true, "127.0.0.1", 32888},
        {"vxr://4294967295:1", true, "255.255.255.255", 1},
        {"vxr://10.0.0.1:1234", true, "10.0.0.1", 1234},
        {"vxr://play.example.org", true, "play.example.org", 32887},
        {"join vxr://192.168.1.20:40000 now", true, "192.168.1.20", 40000},
        {"vxr://192.168.1.20:70000", false, "", 0},
        {"vxr://" + std::string(32, '1'), false, "", 0},
        {"http://16777343:32887", false, "", 0},
    };
    for (const identifier_case& c : cases) {
        std::string host;
        int port = 0;
        ASSERT_EQ(identifier_split(c.text, host, port), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(identifier_from_ipv4(loopback, 32887), "vxr://16777343:32887");
    // Unlike the loopback address, this one has four different octets, so a mix-up in their order
    // would show after the round trip.
    const std::uint8_t lan[4] = {192, 168, 1, 20};
    std::string host;
    int port = 0;
    ASSERT_TRUE(identifier_split(identifier_from_ipv4(lan, 40000), host, port));
    EXPECT_EQ(host, "192.168.1.20");
    EXPECT_EQ(port, 40000);
}

std::string base64_encode(const std::vector<unsigned char>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned chunk = 0;
        for (std::size_t k = 0; k < 3; k++)
            chunk = chunk << 8 | (k < n ? bytes[i + k] : 0);
        // n bytes fill n + 1 characters and the rest is padding. For the single byte M, chunk is
        // 0x4D0000, whose top two groups of six bits are 19 and 16, giving TQ and two equals
        // signs.
        for (std::size_t k = 0; k < 4; k++)
            out += k <= n ? alphabet[chunk >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

// Padding is optional on input, since TWE decodes like TWE=, but a line break or a character
// outside the alphabet refuses the whole text. The text +/+/ covers the two highest digit values,
// 62 and 63.
TEST(News, base64_decoding)
{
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
    const std::vector<unsigned char> all = {0, 1, 2, 250, 251, 252, 253, 254, 255, 17};
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64_decode(base64_encode(all), back));
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end()), all);
}

// Fills the pixels with a known pattern, byte i being i * 7 modulo 256, so that single bytes can
// be checked after decoding.
std::string png_base64(unsigned width, unsigned height)
{
    std::vector<unsigned char> rgba(width * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i++)
        rgba[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, rgba, width, height), 0u);
    return base64_encode(png);
}

TEST(News, items_with_images_and_bad_ones)
{
    // The third image has a line break in its base64, written as a JSON escape that the raw string
    // passes on unchanged; the fourth is a real PNG, one pixel taller than the limit.
    const std::string document = "\xEF\xBB\xBF[" R"({"caption":"Tournament","url":"vxr://16777343","tilesize":1.5,)"
                                 R"("color":16711935.9,"image":")" + png_base64(3, 2) + R"("},)"
                                 R"({"caption":"Not a picture","image":"aGVsbG8gd29ybGQ="},)"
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
    EXPECT_EQ(first.color, 16711935);
    EXPECT_EQ(first.image_width, 3u);
    EXPECT_EQ(first.image_height, 2u);
    ASSERT_EQ(first.image_rgba.size(), 3u * 2 * 4);
    // Byte 5 is the green value of the second pixel: 5 * 7 = 35.
    EXPECT_EQ(first.image_rgba[5], 35);

    // A picture that cannot be used leaves its item in place without pixels, and the bare 7
    // becomes an item with no content.
    for (std::size_t i = 1; i < 5; i++) {
        EXPECT_TRUE((*items)[i].image_rgba.empty()) << i;
        EXPECT_EQ((*items)[i].image_width, 0u) << i;
    }
    EXPECT_EQ((*items)[4].caption, "");
    EXPECT_EQ((*items)[5].caption, std::string(NEWS_CAPTION_MAX, 'c'));
    EXPECT_EQ((*items)[5].url, std::string(NEWS_URL_MAX, 'u'));

    // Unlike the server list, news reports an empty array as no value, the same as a document it
    // cannot read.
    for (const char* document : {"[]", "{}", "not json", "[{\"caption\":1}"})
        EXPECT_FALSE(news_parse(document).has_value()) << document;
}

} // namespace
