#include "protocol/address.h"

#include <gtest/gtest.h>

namespace {

TEST(Address, parse_rules)
{
    struct row {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const row rows[] = {
        {"vxr://16777343", true, "127.0.0.1", 32887},
        {"vxr://16777343:32888", true, "127.0.0.1", 32888},
        {"vxr://10.0.0.1:1234", true, "10.0.0.1", 1234},
        {"-vxr://example.org", true, "example.org", 32887},
        {"vxr://3232235777", true, "1.1.168.192", 32887},
        {"vxr://aaaaaaaaaaaaaaaaaaaaaaaaaaa.org", true, "aaaaaaaaaaaaaaaaaaaaaaaaaaa.org", 32887},  // 31
        {"vxr://aaaaaaaaaaaaaaaaaaaaaaaaaaaa.org:1", false, "", 0},                              // 32
        {"10.0.0.1:1234", false, "", 0},
        {"http://10.0.0.1", false, "", 0},
        // A dot after the colon belongs to the port, not the host.
        {"vxr://16777343:32888.5", true, "127.0.0.1", 32888},
        {"vxr://10.0.0.1:0", true, "10.0.0.1", 0},
        {"vxr://10.0.0.1:65535", true, "10.0.0.1", 65535},
        // Ports that do not fit the 16 bits of the wire would wrap to another port.
        {"vxr://10.0.0.1:65536", false, "", 0},
        {"vxr://10.0.0.1:-1", false, "", 0},
        {"vxr://10.0.0.1:99999999999999999999", false, "", 0},
    };
    for (const row& r : rows) {
        server_address a;
        ASSERT_EQ(address_parse(r.text, a), r.ok) << r.text;
        if (!r.ok)
            continue;
        EXPECT_EQ(a.host, r.host) << r.text;
        EXPECT_EQ(a.port, r.port) << r.text;
    }
}

}  // namespace
