/*
 * Runs a one-client game server whose work happens inside poll(), on the calling thread. poll()
 * hands ENet events to the state struct, then runs the opening steps that remain, then the
 * scenario events that are due, and flushes the result. The opening is a queue of step names that
 * can stall on the map step until the client answers or a timeout passes; the scenario clock
 * starts once that queue is first empty. start() must have succeeded before poll() is called.
 */
#include "testserver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <enet/enet.h>

#include "protocol/packets.h"
#include "serverkit.h"

namespace {

constexpr uint32_t WRONG_PROTOCOL = 3;
// How long the map step waits for the client's PacketMapCached before sending the chunks.
constexpr double MAP_CACHED_WAIT = 5.0;

// Two lowercase digits per byte with no separator, so {0x0A, 0xFF} gives "0aff".
std::string hex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

// Rolling hills, one span per column: grass on top of a few dirt layers, solid below.
std::vector<uint8_t> testserver_hills_map(unsigned seed)
{
    std::vector<uint8_t> vxl;
    const double phase = seed * 0.7;
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
            // The waves add at most 14 either way, so h stays within 20 to 48. The clamp below
            // keeps at least one coloured layer for any height: a top of 62 would give min(3, 1) =
            // 1.
            const double h = 34 + 10 * std::sin(x / 37.0 + phase) * std::cos(y / 29.0 - phase) +
                             4 * std::sin((x + y) / 11.0);
            const int top = std::clamp(int(h), 1, 62);
            const int coloured = std::min(3, 63 - top);
            // Span header: 0 marks the column's last span, then come the first and last coloured
            // z, both inclusive. A top of 34 gives 0, 34, 36, 0 and three colours, 16 bytes in
            // all. Columns carry no index, so the reader relies on x running fastest within y.
            vxl.insert(vxl.end(), {0, uint8_t(top), uint8_t(top + coloured - 1), 0});
            for (int z = 0; z < coloured; z++) {
                // At most 20 * 2 + 15 = 55, so none of the subtractions below wraps around in a
                // byte. Colours are stored blue, green, red.
                const uint8_t shade = uint8_t(20 * z + (x * 7 + y * 13) % 16);
                if (z == 0)
                    vxl.insert(vxl.end(), {uint8_t(40 + shade), uint8_t(150 - shade), uint8_t(60), 0x7F});
                else
                    vxl.insert(vxl.end(), {uint8_t(40), uint8_t(80 - shade / 2), uint8_t(120 - shade), 0x7F});
            }
        }
    }
    return vxl;
}

struct testserver::state {
    testserver_options options;
    ENetHost* host = nullptr;
    ENetPeer* client = nullptr;
    std::FILE* log = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Keeps growing across clients; a new connection does not clear it.
    std::vector<std::vector<uint8_t>> received;
    std::vector<uint8_t> compressed_map;

    // Progress of the opening and the scenario for the current client.
    bool waiting_for_cached = false;
    double waiting_since = 0;
    // Negative until the opening has run out of steps, which also holds the scenario back.
    double scenario_start = -1;
    std::size_t next_event = 0;
    std::vector<std::string> pending;  // steps still to run: the opening, or a resent map

    double now() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    // Does nothing without a log file. Each line is flushed at once, so the log can be read while
    // the server runs.
    void log_line(const char* format, auto... args)
    {
        if (!log)
            return;
        std::fprintf(log, "%.3f ", now());
        std::fprintf(log, format, args...);
        std::fputc('\n', log);
        std::fflush(log);
    }

    // Drops the packet when nobody is connected. ENet copies the bytes, so the caller's vector may
    // go away; one reliable channel keeps packets in sending order.
    void send(const std::vector<uint8_t>& packet)
    {
        if (!client)
            return;
        ENetPacket* p = enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(client, 0, p);
    }

    template <class T>
    void send_message(const T& message)
    {
        send(packet_encode(message));
    }

    // The size announced is that of the compressed data, while the checksum covers the
    // uncompressed map. Only the long form starts the wait for the client's answer.
    void send_map_start()
    {
        packet_map_start start;
        start.size = uint32_t(compressed_map.size());
        log_line("- map %zu %08x", compressed_map.size(), serverkit_map_crc(options.map_vxl));
        if (options.long_map_start) {
            start.has_crc = true;
            start.crc = serverkit_map_crc(options.map_vxl);
            start.name = options.map_name;
            waiting_for_cached = true;
            waiting_since = now();
        }
        send_message(start);
    }

    void send_map_chunks()
    {
        // A chunk size of 0 would never advance the loop, hence the minimum of 1. With 8192, a
        // 20000-byte map goes out as 8192, 8192 and 3616 bytes.
        const std::size_t size = std::max<std::size_t>(options.chunk_size, 1);
        for (std::size_t at = 0; at < compressed_map.size(); at += size) {
            const std::size_t n = std::min(size, compressed_map.size() - at);
            send_message(packet_map_chunk{.data = std::span(compressed_map).subspan(at, n)});
        }
    }

    void send_state()
    {
        packet_state_data s;
        s.player = options.player_id;
        s.fog = {128, 232, 255};
        s.team_color = {{{44, 117, 179}, {137, 179, 44}}};
        s.team_name = {"Blue", "Green"};
        s.mode = options.mode;
        if (s.mode == MODE_CTF) {
            s.ctf.capture_limit = 10;
            const auto& at = options.ctf_positions;
            s.ctf.intel[0].position = {at[0][0], at[0][1], at[0][2]};
            s.ctf.intel[1].position = {at[1][0], at[1][1], at[1][2]};
            s.ctf.base[0] = {at[2][0], at[2][1], at[2][2]};
            s.ctf.base[1] = {at[3][0], at[3][1], at[3][2]};
        } else {
            s.tc.count = 4;
            // Centres lie at x = 64, 192, 320 and 448; the first two belong to teams 0 and 1, the
            // others to neither.
            for (int i = 0; i < 4; i++)
                s.tc.territories[i] = {{64.0f + 128 * i, 256, 40}, uint8_t(i < 2 ? i : TEAM_SPECTATOR)};
        }
        // The extra 1 is the id byte, which state_length leaves out: 100 gives a 101-byte packet.
        // Padding only lengthens, so a smaller value leaves the packet whole.
        std::vector<uint8_t> packet = packet_encode(s);
        if (packet.size() < options.state_length + 1)
            packet.resize(options.state_length + 1, 0);
        send(packet);
    }

    // Runs the pending steps in order; the map step pauses after a long map start until the
    // client says whether it has the map cached.
    void run_steps()
    {
        // No answer in time counts as "not cached". This is noticed only when poll() comes round
        // again.
        if (waiting_for_cached && now() - waiting_since >= MAP_CACHED_WAIT) {
            waiting_for_cached = false;
            send_map_chunks();
        }
        while (!waiting_for_cached && !pending.empty()) {
            const std::string step = pending.front();
            pending.erase(pending.begin());
            run_step(step);
        }
        // The test for a negative start keeps a map resent by the scenario from restarting the
        // scenario's clock.
        if (!waiting_for_cached && pending.empty() && scenario_start < 0)
            scenario_start = now();
    }

    // A name that matches no branch is skipped silently.
    void run_step(const std::string& step)
    {
        if (step == "version") {
            send_message(packet_version_query{});
        } else if (step == "extensions") {
            packet_extensions ext;
            for (const auto& [id, version] : options.extensions)
                ext.extensions.push_back({id, version});
            send_message(ext);
        } else if (step == "challenge") {
            send_message(packet_challenge{.data = options.challenge});
        } else if (step == "map") {
            send_map_start();
            if (!waiting_for_cached)
                send_map_chunks();
        } else if (step == "state") {
            send_state();
        }
    }

    void on_map_cached(uint8_t cached)
    {
        // An answer that comes unasked or after the timeout is ignored, so the chunks are not sent
        // twice.
        if (!waiting_for_cached)
            return;
        waiting_for_cached = false;
        if (!cached)
            send_map_chunks();
    }

    // Events go out in list order, and one that is not yet due holds back those behind it: times
    // 1, 3, 2 send the last at 3. Several overdue events go out in one call.
    void run_scenario()
    {
        const auto& events = options.scenario;
        while (scenario_start >= 0 && next_event < events.size() &&
               now() - scenario_start >= events[next_event].time) {
            const scenario_event& e = events[next_event++];
            if (e.disconnect) {
                log_line("- disconnecting %u", e.reason);
                // Packets already queued are delivered before the disconnect. The client pointer
                // stays set until ENet reports the disconnect event.
                enet_peer_disconnect_later(client, e.reason);
                return;
            }
            if (e.resend_map) {
                pending = {"map", "state"};
                run_steps();
                continue;
            }
            send(e.packet);
        }
    }

    void on_connect(ENetPeer* peer)
    {
        log_line("- connect %u", peer->eventData);
        const bool wrong_version = peer->eventData != options.accepted_version;
        // The connect data carries the client's protocol version. When several grounds apply, an
        // occupied server (4) wins over a wrong version, which wins over refuse_code.
        if (client || wrong_version || options.refuse_code) {
            const uint32_t reason = wrong_version ? WRONG_PROTOCOL : options.refuse_code;
            log_line("- refusing %u", client ? 4u : reason);
            enet_peer_disconnect_later(peer, client ? 4u : reason);
            return;
        }
        client = peer;
        pending = options.opening;
        // The previous client may have left halfway through its opening or scenario, so its
        // progress is reset before the first step runs.
        waiting_for_cached = false;
        scenario_start = -1;
        next_event = 0;
        run_steps();
    }

    void on_receive(const ENetEvent& event)
    {
        const std::span<const uint8_t> bytes(event.packet->data, event.packet->dataLength);
        if (bytes.empty())
            return;
        received.emplace_back(bytes.begin(), bytes.end());
        const std::string_view name = packet_name(bytes[0], true);
        log_line("%u %s %s", bytes[0], name.empty() ? "unknown" : std::string(name).c_str(),
                 hex(bytes.subspan(1)).c_str());
        // The length check guards bytes[1], as a packet may consist of the id alone.
        if (bytes[0] == PACKET_MAP_CACHED && bytes.size() >= 2)
            on_map_cached(bytes[1]);
    }
};

testserver::testserver() : s_(std::make_unique<state>()) {}

testserver::~testserver()
{
    if (s_->host) {
        // Must come before the host is destroyed, while the pointer is still valid.
        serverkit_forget_host(s_->host);
        enet_host_destroy(s_->host);
    }
    if (s_->log)
        std::fclose(s_->log);
}

bool testserver::start(testserver_options options)
{
    // Initialised once per process and shared by all servers; a failure is remembered too.
    static const bool enet_ready = enet_initialize() == 0;
    if (!enet_ready)
        return false;
    s_->options = std::move(options);
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(s_->options.port);
    // Room for a second peer, so that a client that arrives while one plays is refused
    // with a reason rather than not answered at all.
    s_->host = enet_host_create(&address, 2, 1, 0, 0);
    if (!s_->host)
        return false;
    // The client has to enable the same compressor, or neither side can read the other's packets.
    enet_host_compress_with_range_coder(s_->host);
    serverkit_answer_queries(s_->host, [reply = s_->options.lan_reply] { return reply; });
    // If the file cannot be opened, the server still starts and log_line() stays silent.
    if (!s_->options.log_path.empty())
        s_->log = std::fopen(s_->options.log_path.c_str(), "w");
    s_->compressed_map = serverkit_zlib_compress(s_->options.map_vxl);
    return true;
}

// With options.port at 0 this is how a test learns the port actually bound; 0 means there is no
// host.
int testserver::port() const
{
    return s_->host ? s_->host->address.port : 0;
}

bool testserver::client_connected() const
{
    return s_->client != nullptr;
}

const std::vector<std::vector<uint8_t>>& testserver::received() const
{
    return s_->received;
}

// Counts from the object's construction, on the same clock that stamps the log lines.
double testserver::now() const
{
    return s_->now();
}

void testserver::poll(int timeout_ms)
{
    ENetEvent event;
    int wait = timeout_ms;
    while (enet_host_service(s_->host, &event, wait) > 0) {
        // Only the first call may block; the following ones just drain events that are already
        // waiting.
        wait = 0;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            s_->on_connect(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            // A refused peer can still send until its disconnect completes. Its packets are
            // ignored but must be destroyed all the same.
            if (event.peer == s_->client)
                s_->on_receive(event);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            s_->log_line("- disconnect %u", event.data);
            // A refused peer leaving must not clear the client that is playing.
            if (event.peer == s_->client)
                s_->client = nullptr;
            break;
        default:
            break;
        }
    }
    if (s_->client) {
        // Steps run first, so an opening that ends here lets events at time 0 go out in the same
        // call.
        s_->run_steps();
        s_->run_scenario();
    }
    // Sends what was queued above now instead of at the next poll().
    enet_host_flush(s_->host);
}
