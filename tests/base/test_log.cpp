/*
 * Checks what the logger writes: the form of a line, the escaping of unsafe bytes and the rate
 * limit of the _net calls. The tests log through the real macros or functions, then read the log
 * file back and compare its text. LogCapture prepares the file and a fake clock before each of its
 * tests, so the limit is tested without waiting. The limit is kept per call site, which is why the
 * tests share complain where they need one site and log elsewhere where they need another.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The log is still open when this runs, so the tests rely on each line having reached the file by
// the time the log call returns.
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
    // Lines left from an earlier run would break the match of the whole text below.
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
    // regex_match has to cover the entire text, so a third line or a different order fails too.
    // INFO is padded to the five characters of ERROR, hence its two spaces.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}


// Each test writes to a log file of its own and reads the rate limit's time from a counter
// that the test advances, in whole milliseconds so that no rounding decides a case.
class LogCapture : public ::testing::Test {
protected:
    static inline long long now_ms = 0;  // only ever advances: the call sites outlive a test
    std::string path;

    static double fake_seconds() { return static_cast<double>(now_ms) / 1000.0; }

    void SetUp() override
    {
        path = ::testing::TempDir() + "log_capture_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(path.c_str());
        ASSERT_TRUE(log_open_file(path.c_str()));
        // An hour is far more than the limit's one second, so a call site that an earlier test
        // used up starts this one with a full burst.
        now_ms += 3600 * 1000;
        log_set_clock(fake_seconds);
    }
    void TearDown() override { log_set_clock(nullptr); }

    // The message part of each line of the file, after "file:line: ".
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        std::istringstream lines(read_all(path));
        // The first ": " ends the location, as the colons in the time and before the line number
        // have no space after them. One inside the message comes later and is kept.
        for (std::string line; std::getline(lines, line);)
            out.push_back(line.substr(line.find(": ") + 2));
        return out;
    }
};

TEST_F(LogCapture, control_characters_and_broken_utf8_are_escaped_in_the_file_and_on_stderr)
{
    // Valid UTF-8 passes unchanged, while a broken sequence is escaped byte by byte, so the
    // overlong c0 af becomes \xc0\xaf. Some literals are split because a hex escape takes in every
    // hex digit that follows: "\x9f" "e" would otherwise read as one number.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"hi\n18:00:00 ERROR forged.cpp:1: line", "hi\\n18:00:00 ERROR forged.cpp:1: line"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"tab\there", "tab\\there"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"\x01\x1f del\x7f", "\\x01\\x1f del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae \xc2\xa0nbsp",
         "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae \xc2\xa0nbsp"},
        // U+009B is a one-character CSI on some terminals.
        {"c1 \xc2\x9b" "31m \xc2\x85", "c1 \\xc2\\x9b31m \\xc2\\x85"},
        {"bad \xff\xfe lead", "bad \\xff\\xfe lead"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past max \xf4\x90\x80\x80", "past max \\xf4\\x90\\x80\\x80"},
        // A typed backslash must not read as one of the escapes above.
        {"typed \\n not a newline", "typed \\\\n not a newline"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases)
        log_info("%s", c.text);
    const std::string console = ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = messages();
    // A newline written raw would add a line, so the count must hold before lines and cases are
    // paired by index.
    ASSERT_EQ(lines.size(), std::size(cases));
    std::istringstream console_lines(console);
    for (std::size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(cases[i].written);
        EXPECT_EQ(lines[i], cases[i].written);
        std::string console_line;
        ASSERT_TRUE(std::getline(console_lines, console_line));
        EXPECT_EQ(console_line.substr(console_line.find(": ") + 2), cases[i].written);
    }
}

// Keeps the log call at one place in the source, so that all callers share one limit whatever id
// they pass.
void complain(int id)
{
    log_error_net("Invalid packet id %i, length: %i", id, 3);
}

// The count in a line the limit wrote after holding lines back, 0 for a plain line.
unsigned long long held_back_count(const std::string& message)
{
    constexpr std::string_view suffix = " more like this suppressed)";
    const std::size_t open = message.rfind(" (");
    // Both parts are needed, since a message may contain a bracket of its own; rfind takes the
    // last one.
    if (!message.ends_with(suffix) || open == std::string::npos)
        return 0;
    // Skips the space and the bracket; stoull then stops at the space after the digits, so " (999
    // more like this suppressed)" gives 999.
    return std::stoull(message.substr(open + 2));
}

TEST_F(LogCapture, a_flood_from_one_call_site_gives_a_burst_then_one_counted_line_a_second)
{
    constexpr int FLOOD = 10000;
    ::testing::internal::CaptureStderr();
    // One call per millisecond makes 10000 calls last ten seconds, from 0 to 9999 ms after the
    // start.
    for (int i = 0; i < FLOOD; i++, now_ms++)
        complain(200);
    // The last stretch of the flood still has lines held back; the next call after the pause has
    // to report them, though its own id differs.
    now_ms += 1000;
    complain(201);
    ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = messages();
    // Ten seconds of flood: the burst, one line per second, and the one after the pause.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(LOG_BURST_LINES + 9 + 1));
    // Lines written plus lines reported as held back must equal the calls made, 10000 and the one
    // after the pause, so none is lost or counted twice.
    unsigned long long total = lines.size();
    for (std::size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(lines[i].starts_with(i + 1 < lines.size() ? "Invalid packet id 200, length: 3"
                                                              : "Invalid packet id 201, length: 3"));
        // Burst lines carry no count and every later line does, including the last.
        EXPECT_EQ(held_back_count(lines[i]) > 0, i >= static_cast<std::size_t>(LOG_BURST_LINES));
        total += held_back_count(lines[i]);
    }
    EXPECT_EQ(total, static_cast<unsigned long long>(FLOOD + 1));
}

TEST_F(LogCapture, a_site_quiet_for_a_second_starts_a_fresh_burst_and_sites_are_limited_apart)
{
    for (int i = 0; i < LOG_BURST_LINES; i++)
        complain(1);
    // The site in complain has just used up its burst; under a shared limit this line would be
    // held back.
    log_warn_net("other site");
    // Exactly one burst was written and nothing held back, so the next burst must come out whole
    // and without a count.
    now_ms += 1000;
    for (int i = 0; i < LOG_BURST_LINES; i++)
        complain(2);
    const std::vector<std::string> lines = messages();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * LOG_BURST_LINES + 1));
    for (const std::string& line : lines)
        EXPECT_EQ(held_back_count(line), 0u) << line;
    EXPECT_EQ(lines[LOG_BURST_LINES], "other site");
}

} // namespace
