// The program's log: one line per call to standard error (coloured when it is a
// terminal) and to the day's log file. Any thread may log; log_lock keeps lines whole.
// Owns the open log file.
#pragma once

#include <cstdio>

enum log_levels { LOG_TRACE = 0, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL };

extern int log_level;

// Opens the file that log lines are appended to from now on; false when it cannot be opened.
bool log_open_file(const char* path);

void log_write(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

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
