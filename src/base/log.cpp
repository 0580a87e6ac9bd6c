#include "base/log.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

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
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    return terminal;
}

void write_console(const tm& now, int level, const char* file, int line, const char* format, va_list args)
{
    char stamp[16];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &now);
    const char* name = level_names[level];
    const char* pad = name[4] ? " " : "  ";
    if (stderr_is_terminal())
        fprintf(stderr, "%s%s %s%s%s%s%s:%d: %s", colour_white, stamp, level_colours[level], name, pad, colour_grey,
                file, line, colour_reset);
    else
        fprintf(stderr, "%s %s%s%s:%d: ", stamp, name, pad, file, line);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void write_file(const tm& now, int level, const char* file, int line, const char* format, va_list args)
{
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    fprintf(log_file, "%s %-5s %s:%d: ", stamp, level_names[level], file, line);
    vfprintf(log_file, format, args);
    fputc('\n', log_file);
    fflush(log_file);
}

} // namespace

bool log_open_file(const char* path)
{
    std::scoped_lock hold(log_lock);
    log_file = fopen(path, "a");
    return log_file != nullptr;
}

void log_write(int level, const char* file, int line, const char* format, ...)
{
    if (level < log_level || level > LOG_FATAL)
        return;
    const time_t seconds = time(nullptr);
    tm now{};
    localtime_r(&seconds, &now);

    std::scoped_lock hold(log_lock);
    va_list args;
    va_start(args, format);
    write_console(now, level, file, line, format, args);
    va_end(args);
    if (log_file) {
        va_start(args, format);
        write_file(now, level, file, line, format, args);
        va_end(args);
    }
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
