#include "protocol/address.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace {

constexpr std::string_view SCHEME = "vxr://";
constexpr long PORT_MAX = 65535;

// The public list and the LAN answers write IPv4 hosts as one number in network order,
// so its lowest byte is the first octet.
std::string dotted_from_number(std::string_view host)
{
    const auto number = static_cast<uint32_t>(std::strtoull(std::string(host).c_str(), nullptr, 10));
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%i.%i.%i.%i", int(number & 0xFF), int(number >> 8 & 0xFF),
                  int(number >> 16 & 0xFF), int(number >> 24 & 0xFF));
    return dotted;
}

}  // namespace

bool address_parse(std::string_view text, server_address& out)
{
    const std::size_t scheme = text.find(SCHEME);
    if (scheme == std::string_view::npos)
        return false;
    const std::string_view rest = text.substr(scheme + SCHEME.size());
    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.size() > HOST_TEXT_MAX) {
        log_error("Server host is longer than %zu characters", HOST_TEXT_MAX);
        return false;
    }
    // Digits up to the first other character, as atoi reads them; strtol saturates where
    // atoi would overflow, and the range check then refuses it.
    long port = DEFAULT_PORT;
    if (colon != std::string_view::npos)
        port = std::strtol(std::string(rest.substr(colon + 1)).c_str(), nullptr, 10);
    if (port < 0 || port > PORT_MAX) {
        log_error("Server port %ld is outside 0 to %ld", port, PORT_MAX);
        return false;
    }
    out.port = static_cast<int>(port);
    out.host = host.find('.') != std::string_view::npos ? std::string(host) : dotted_from_number(host);
    return true;
}
