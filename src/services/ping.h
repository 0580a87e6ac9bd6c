// Server-list services behind the browser: the list of game servers (public list document
// and local-network answers), the news strip and the version notice, fetched over HTTP and
// completed on the main thread; the ping and local-discovery threads, which report into
// the list. server_list is shared under server_list_lock; all else is main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t SERVER_NAME_MAX = 31;
constexpr std::size_t SERVER_MAP_MAX = 20;
constexpr std::size_t SERVER_MODE_MAX = 7;
constexpr std::size_t SERVER_IDENTIFIER_MAX = 31;
constexpr std::size_t SERVER_COUNTRY_MAX = 3;
// The browser draws every entry each frame and the ping thread probes each one; the public
// list holds a few hundred, so anything past this is a broken or hostile document.
constexpr std::size_t SERVER_LIST_MAX = 16384;

constexpr std::size_t NEWS_CAPTION_MAX = 64;
constexpr std::size_t NEWS_URL_MAX = 128;
// News images are the browser's icons 32 + i, and icon 63 is taken, so 31 items at most.
constexpr std::size_t NEWS_MAX_ITEMS = 31;
// A tile is a fraction of the window; a bigger image would only be scaled down, and
// refusing it bounds what a small compressed image can expand to (4 MiB each).
constexpr unsigned NEWS_IMAGE_MAX_SIDE = 1024;

struct server_entry {
    int players_current = 0;  // shown as "-" when negative
    int players_max = 0;
    std::string name;
    std::string map;
    std::string game_mode;
    int ping = -1;  // milliseconds, -1 = not measured
    std::string identifier;  // "vxr://" host [":" port]
    std::string country;     // two-letter code, or "LAN" for servers found on the local network
};

struct server_list_record {
    std::vector<server_entry> entries;
    int total_players = 0;
};

extern server_list_record server_list;
// Guards server_list: the entries, their count and every sort of them.
extern std::mutex server_list_lock;

// The default order: "LAN" entries first, then players descending, ping ascending, name
// ascending (byte comparison).
void server_list_sort_default(std::vector<server_entry>& entries);

// The public list document: a JSON array of server objects, a UTF-8 byte order mark
// allowed. Anything that is not a valid JSON array gives no entries; at most
// SERVER_LIST_MAX are kept. Every entry has ping -1.
std::vector<server_entry> serverlist_parse(std::string_view body);

// A local-network answer (a JSON object in one datagram) without address and ping; none
// when it is not valid JSON.
std::optional<server_entry> lan_answer_parse(std::string_view datagram);

// A ping answer is "HI" followed by a NUL, compared over at most three bytes, so "HI",
// "HI" + NUL + anything and a lone "H" match.
bool ping_reply_matches(std::span<const std::uint8_t> datagram);

// "vxr://%u:%u" for an IPv4 address given as its four octets in network order.
std::string identifier_from_ipv4(const std::uint8_t octets[4], int port);

struct news_item {
    std::string caption;  // at most NEWS_CAPTION_MAX characters
    std::string url;      // at most NEWS_URL_MAX characters
    float tilesize = 0.0f;
    int color = 0;  // red in the lowest byte, then green, then blue
    // The decoded image as 8-bit RGBA rows, empty when the item has none, it did not
    // decode or news_take_images has taken it.
    std::vector<std::uint8_t> image_rgba{};
    unsigned image_width = 0;
    unsigned image_height = 0;
};

extern std::vector<news_item> news_items;
extern bool news_loaded;
extern bool version_outdated;

// The news document: a JSON array of news objects whose "image" is Base64 PNG data. None
// when the document is not a non-empty array; at most NEWS_MAX_ITEMS items.
std::optional<std::vector<news_item>> news_parse(std::string_view body);

// The pixels of a news item's image, handed to the browser, which makes the tile's texture.
struct news_image {
    std::size_t item;  // index into news_items
    std::vector<std::uint8_t> rgba;
    unsigned width;
    unsigned height;
};

// Moves every decoded image out of news_items (in item order), so that the pixels live on
// only in the textures made from them; a second call gives none.
std::vector<news_image> news_take_images();

// Standard Base64 without line breaks; "=" is skipped wherever it appears. False on any
// other character outside the alphabet.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

// --- services: requests, results, threads ---

// How the threads report: an entry found on the local network (appended), or none with the
// identifier of a server that answered a ping after the given seconds.
using server_result_fn = void (*)(const server_entry* entry, float seconds, std::string_view identifier);

// The callback of both threads: appends the entry, or sets ping = ceil(seconds * 1000) on
// the first entry with that identifier; then restores the default order. Takes
// server_list_lock.
void server_list_result(const server_entry* entry, float seconds, std::string_view identifier);

// How long the threads listen for answers.
struct ping_timing {
    double round_seconds = 2.5;  // per ping round, from the end of sending
    double lan_seconds = 8.0;    // for local answers, from the broadcast
};

// Starts the ping and the local-discovery thread with their sockets; ENet must be
// initialised. Each thread then sleeps on its job queue.
void ping_init(const ping_timing& timing = {});

// Empties both job queues, hands each thread its quit job (a job in progress is cut short)
// and waits for both to end.
void ping_shutdown();

// The browser's init and Refresh button: drops jobs not yet started, empties the list and
// the version flag, starts the local discovery and the list, version and (until loaded
// once) news requests. Leaving a game first is the browser's part.
void serverlist_refresh();

// Polls the live requests, news, version and server list in this order, and completes the
// finished ones: a failed list is fetched again a second later; a loaded list goes to the
// ping thread. Called by the browser once per frame.
void serverlist_poll();

// Why the list could not be had ("host not found", "HTTP 503", ...) while it is retried;
// empty when it came or has not failed since the last refresh.
std::string_view serverlist_failure();

// True while the server list is being fetched or waits to be asked for again (the browser
// offers Refresh only otherwise).
bool serverlist_fetching();
