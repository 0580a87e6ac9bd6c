/*
 * Checks how the client's command-line argument becomes the server address or map path to open, by
 * running a table of arguments through client_argument_target.
 */
#include "app/main.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// The first argument names a server or a map: written whole, or after a dash.
TEST(CommandLine, an_address_or_an_existing_file_is_taken_whole_else_the_dash_goes)
{
    // An empty file will do, but it must exist before the table runs, since an existing path is
    // expected back whole.
    const std::string map = ::testing::TempDir() + "command_line.vxl";
    std::FILE* file = std::fopen(map.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const struct {
        std::string argument;
        std::string target;
    } cases[] = {
        {"vxr://127.0.0.1:32887", "vxr://127.0.0.1:32887"},
        {"-vxr://127.0.0.1:32887", "vxr://127.0.0.1:32887"},
        {map, map},
        {"-" + map, map},
        {"xvxr://host", "vxr://host"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_argument_target(c.argument.c_str()), c.target) << c.argument;
    std::remove(map.c_str());
}

}  // namespace
