/*
 * Writes log lines to standard error and, once one is open, to a log file. A call passes the level
 * test, then for limited sites the rate test, and only then is its text formatted, escaped and
 * written. log_lock guards the file handle and keeps both outputs in the same order, while
 * rate_lock separately guards the counters of the call sites. Escaping and time conversion happen
 * before log_lock is taken, so threads wait for each other only during the writes themselves.
 */
#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <unistd.h>

int log_level = LOG_INFO;

namespace {

std::mutex log_lock;
FILE* log_file = nullptr;

constexpr const char* level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// ANSI equivalents of the console attributes: bright green, bright cyan, bright green,
// dark yellow, bright red, bright red.
constexpr const char* level_colours[] = {"\x1b[92m", "\x1b[96m", "\x1b[92m", "\x1b[33m", "\x1b[91m", "\x1b[91m"};
constexpr const char* colour_white = "\x1b[97m";
constexpr const char* colour_grey = "\x1b[90m";
constexpr const char* colour_reset = "\x1b[0m";

bool stderr_is_terminal()
{
    // Asked once, on the first line written; redirecting standard error later does not change the
    // choice.
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    return terminal;
}

// --- escaping ---

// The length of the valid UTF-8 sequence of two to four bytes at the start of text, or 0:
// overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length)
        return 0;
    // Keeps the payload bits of the lead byte: five for length 2, four for 3, three for 4. For E2
    // 82 AC this gives 2, then 0x82, then 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Indexed by length; the first two entries are only padding. C0 80 decodes to 0, which is
    // below 0x80, and so is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

void append_escaped(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\\':
        out += "\\\\";
        return;
    }
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// C1 controls (U+0080 to U+009F) are escaped too: some terminals take U+009B as the start
// of a control sequence, just as ESC [.
bool is_c1_control(std::string_view sequence)
{
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; from C2 A0 on the characters are printable.
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) < 0xA0;
}

std::string escape_message(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A backslash is doubled so that no text can pass for one of the escapes.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        // A length of 0 covers both ASCII that needs an escape and invalid UTF-8. Either way one
        // byte is escaped below and the scan resumes at the next, so a broken sequence cannot
        // swallow valid text after it.
        const std::size_t length = c >= 0x80 ? utf8_sequence_length(text.substr(i)) : 0;
        const std::string_view sequence = text.substr(i, length);
        if (length > 0 && !is_c1_control(sequence)) {
            out.append(sequence);
            i += length;
            continue;
        }
        // A C1 control goes out as its two bytes, anything else not printable byte by byte.
        const std::size_t escaped = std::max<std::size_t>(length, 1);
        for (std::size_t k = 0; k < escaped; k++)
            append_escaped(out, static_cast<unsigned char>(text[i + k]));
        i += escaped;
    }
    return out;
}

std::string format_message(const char* format, va_list args)
{
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list measure;
    va_copy(measure, args);
    const int size = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // Covers an empty result as well as a formatting error, which vsnprintf reports as a negative
    // size.
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// --- writing ---

void write_console(const tm& now, int level, const char* file, int line, const std::string& message)
{
    char stamp[16];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &now);
    const char* name = level_names[level];
    // Aligns the columns: the fifth character of INFO and WARN is the terminator, so they get two
    // spaces, and the five-letter names get one.
    const char* pad = name[4] ? " " : "  ";
    if (stderr_is_terminal())
        fprintf(stderr, "%s%s %s%s%s%s%s:%d: %s%s\n", colour_white, stamp, level_colours[level], name, pad,
                colour_grey, file, line, colour_reset, message.c_str());
    else
        fprintf(stderr, "%s %s%s%s:%d: %s\n", stamp, name, pad, file, line, message.c_str());
}

void write_file(const tm& now, int level, const char* file, int line, const std::string& message)
{
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    fprintf(log_file, "%s %-5s %s:%d: %s\n", stamp, level_names[level], file, line, message.c_str());
    // Flushed per line, so that what was logged is not left in the stdio buffer if the process
    // dies abruptly.
    fflush(log_file);
}

bool level_shown(int level)
{
    // The upper bound also keeps the level within level_names and level_colours, which are indexed
    // without a further check.
    return level >= log_level && level <= LOG_FATAL;
}

void write_line(int level, const char* file, int line, std::string_view text)
{
    const std::string message = escape_message(text);
    const time_t seconds = time(nullptr);
    tm now{};
    localtime_r(&seconds, &now);

    std::scoped_lock hold(log_lock);
    write_console(now, level, file, line, message);
    if (log_file)
        write_file(now, level, file, line, message);
}

// --- rate limit ---

std::mutex rate_lock;

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::atomic<double (*)()> rate_clock = steady_seconds;

// Decides whether the site writes this call; when it does, held_back is the number of lines
// it held back since its last written line.
bool rate_admit(log_rate_site& site, unsigned long long& held_back)
{
    const double now = rate_clock.load()();
    std::scoped_lock hold(rate_lock);
    // Silence is measured from the last call, written or not, so a site that keeps calling never
    // counts as quiet.
    const bool quiet = now - site.last_call >= LOG_SUMMARY_SECONDS;
    site.last_call = now;
    // The burst is renewed only if nothing is waiting to be reported. Otherwise the line goes out
    // through the elapsed-time test below and carries the count.
    if (quiet && site.suppressed == 0)
        site.passed = 0;
    held_back = site.suppressed;
    // With calls at 10.0, 10.1, 10.2, 10.3 and 10.4 the burst is used up. Calls at 10.5 and 11.0
    // are held back, being less than a second after 10.4, and one at 11.5 is written with
    // held_back 2. The count in passed stops at LOG_BURST_LINES, so it cannot overflow.
    if (site.passed < LOG_BURST_LINES || now - site.last_line >= LOG_SUMMARY_SECONDS) {
        site.passed = std::min(site.passed + 1, LOG_BURST_LINES);
        site.suppressed = 0;
        site.last_line = now;
        return true;
    }
    site.suppressed++;
    return false;
}

} // namespace

bool log_open_file(const char* path)
{
    std::scoped_lock hold(log_lock);
    if (log_file)
        fclose(log_file);
    // The previous file is already closed here. If the open fails, log_file is null and lines go
    // to the console alone.
    log_file = fopen(path, "a");
    return log_file != nullptr;
}

void log_write(int level, const char* file, int line, const char* format, ...)
{
    if (!level_shown(level))
        return;
    va_list args;
    va_start(args, format);
    const std::string text = format_message(format, args);
    va_end(args);
    write_line(level, file, line, text);
}

void log_write_limited(log_rate_site& site, int level, const char* file, int line, const char* format, ...)
{
    if (!level_shown(level))
        return;
    unsigned long long held_back = 0;
    // Runs before formatting, so a held-back line costs no string work. Calls below the log level
    // have already returned and do not touch the site's counters.
    if (!rate_admit(site, held_back))
        return;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    if (held_back > 0)
        text += " (" + std::to_string(held_back) + " more like this suppressed)";
    write_line(level, file, line, text);
}

void log_set_clock(double (*seconds)())
{
    rate_clock = seconds ? seconds : steady_seconds;
}

void log_memory_failure(const char* function, int line)
{
    log_fatal("Critical error: memory allocation failed (%s:%d)", function, line);
    std::exit(1);
}

void log_install_new_handler()
{
    std::set_new_handler([] { log_memory_failure("operator new", 0); });
}
