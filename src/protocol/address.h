// Server addresses as the browser, the command line and the public list write them:
// "vxr://" host [":" port]. Pure code, any thread; owns nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr int DEFAULT_PORT = 32887;
constexpr std::size_t HOST_TEXT_MAX = 31;  // the host buffer holds 32 bytes

struct server_address {
    std::string host;
    int port = DEFAULT_PORT;
};

// "vxr://" host [":" port], the scheme anywhere in the text (the command line keeps a
// leading dash). A host with a "." is used as written; otherwise it is a 32-bit number
// whose lowest byte is the first part of the dotted address. False without the scheme,
// with a host longer than HOST_TEXT_MAX or a port outside 0..65535.
bool address_parse(std::string_view text, server_address& out);
