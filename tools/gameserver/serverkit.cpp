/*
 * Hooks a callback into an ENet host so that bare probe datagrams are answered before ENet parses
 * them, and wraps libdeflate for map bytes. Registering a host stores its reply function in a
 * locked table, which the callback searches by host for each LAN probe. The compression and
 * checksum helpers share no state with this.
 */
#include "serverkit.h"

#include <map>
#include <mutex>
#include <string_view>

#include <enet/enet.h>
#include <libdeflate.h>

namespace {

// A level of 6 compresses a generated map in well under a second.
constexpr int COMPRESSION_LEVEL = 6;

constexpr std::string_view PING_PROBE = "HELLO";
constexpr std::string_view PING_ANSWER = "HI";
constexpr std::string_view LAN_PROBE = "HELLOLAN";

std::mutex answers_lock;
std::map<ENetHost*, std::function<std::string()>> answers;  // guarded by answers_lock

int ENET_CALLBACK intercept_datagram(ENetHost* host, ENetEvent*)
{
    const std::string_view data(reinterpret_cast<const char*>(host->receivedData), host->receivedDataLength);
    std::string reply;
    // The whole datagram must match, so the 8-byte LAN probe is not taken for the 5-byte ping.
    if (data == PING_PROBE) {
        reply = PING_ANSWER;
    } else if (data == LAN_PROBE) {
        std::function<std::string()> lan_reply;
        {
            const std::scoped_lock hold(answers_lock);
            const auto found = answers.find(host);
            if (found == answers.end())
                return 0;
            // Copied so that the call below runs without the lock; a reply function that registers
            // or forgets a host would otherwise deadlock.
            lan_reply = found->second;
        }
        reply = lan_reply();
    } else {
        return 0;
    }
    ENetBuffer buffer{.data = reply.data(), .dataLength = reply.size()};
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    // 1 tells ENet the datagram is consumed; 0 lets it parse the data as its own protocol.
    return 1;
}

}  // namespace

void serverkit_answer_queries(ENetHost* host, std::function<std::string()> lan_reply)
{
    {
        const std::scoped_lock hold(answers_lock);
        answers[host] = std::move(lan_reply);
    }
    host->intercept = intercept_datagram;
}

// The callback stays installed: later LAN probes fall through to ENet, while pings are still
// answered.
void serverkit_forget_host(ENetHost* host)
{
    const std::scoped_lock hold(answers_lock);
    answers.erase(host);
}

std::vector<uint8_t> serverkit_zlib_compress(const std::vector<uint8_t>& data)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(COMPRESSION_LEVEL);
    if (!c)
        return {};
    // Sized for the worst case so compression cannot run out of room, then cut to the bytes
    // written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t serverkit_map_crc(const std::vector<uint8_t>& vxl)
{
    return libdeflate_crc32(0, vxl.data(), vxl.size());
}
