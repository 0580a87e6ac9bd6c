// The program's log: one line per call to standard error (coloured when it is a
// terminal) and to the day's log file. Any thread may log; log_lock keeps lines whole.
// Owns the open log file and the state of the rate-limited call sites.
#pragma once

#include <cstdio>

enum log_levels { LOG_TRACE = 0, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL };

extern int log_level;

// Opens the file that log lines are appended to from now on; false when it cannot be opened.
bool log_open_file(const char* path);

// The formatted message may carry text from a server or a file: control characters and
// bytes that are not valid UTF-8 are written as escapes (\n, \x1b), so that a message can
// neither start a forged line nor drive the terminal. Printable UTF-8 is written as it is.
void log_write(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// One call site whose lines a peer can repeat at will. The first LOG_BURST_LINES lines pass;
// after that the site writes at most one line per LOG_SUMMARY_SECONDS, with the count of
// lines it held back since its last line. A site that stays silent for that long starts
// over with a fresh burst.
constexpr int LOG_BURST_LINES = 5;
constexpr double LOG_SUMMARY_SECONDS = 1.0;

struct log_rate_site {
    int passed = 0;
    unsigned long long suppressed = 0;
    double last_call = 0.0;
    double last_line = 0.0;
};

void log_write_limited(log_rate_site& site, int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The clock the rate limit reads, in seconds; nullptr restores the steady clock. For tests.
void log_set_clock(double (*seconds)());

// Logs FATAL "Critical error: memory allocation failed (%s:%d)" and exits with code 1.
[[noreturn]] void log_memory_failure(const char* function, int line);

// Makes a failed operator new follow the memory-failure convention above.
void log_install_new_handler();

#define log_trace(...) log_write(LOG_TRACE, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_write(LOG_DEBUG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_info(...) log_write(LOG_INFO, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_write(LOG_WARN, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_error(...) log_write(LOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_write(LOG_FATAL, __FILE_NAME__, __LINE__, __VA_ARGS__)

// For complaints about what the network sent: each call site is limited on its own.
#define log_warn_net(...)                                                                                     \
    do {                                                                                                       \
        static log_rate_site log_site_;                                                                        \
        log_write_limited(log_site_, LOG_WARN, __FILE_NAME__, __LINE__, __VA_ARGS__);                          \
    } while (0)
#define log_error_net(...)                                                                                    \
    do {                                                                                                       \
        static log_rate_site log_site_;                                                                        \
        log_write_limited(log_site_, LOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__);                         \
    } while (0)
