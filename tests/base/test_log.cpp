#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Log, file_lines_carry_time_padded_level_and_location_and_skip_levels_below_threshold)
{
    const std::string path = ::testing::TempDir() + "log_test.log";
    std::remove(path.c_str());
    ASSERT_TRUE(log_open_file(path.c_str()));

    log_trace("hidden %d", 1);
    log_debug("hidden %d", 2);
    log_info("Game started!");
    log_error("bad %s", "thing");

    const std::string text = read_all(path);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  test_log\.cpp:\d+: Game started!\n)"
                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR test_log\.cpp:\d+: bad thing\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

} // namespace
