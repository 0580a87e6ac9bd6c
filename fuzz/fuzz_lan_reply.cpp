// Feeds one datagram as a local server's answer to discovery (and as a ping answer), and a
// parsed entry through the default sort beside the kinds of entry the list holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/log.h"
#include "services/ping.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ping_reply_matches(std::span<const uint8_t>(data, size));
    std::optional<server_entry> entry = lan_answer_parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entry)
        return 0;
    const uint8_t octets[4] = {127, 0, 0, 1};
    entry->identifier = identifier_from_ipv4(octets, 32887);
    server_entry listed;
    listed.name = "listed";
    listed.players_current = 3;
    std::vector<server_entry> entries = {listed, *entry, listed, *entry};
    server_list_sort_default(entries);
    return 0;
}
