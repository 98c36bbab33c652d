// Console channels: diagnostics on standard error, GTP replies on standard output,
// both mirrored into the optional log file, plus the non-blocking input test that
// lets a pondering search stop as soon as the controller speaks.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// The open log file (null without one) and the lock around every write to it.
extern std::FILE* log_file;
extern std::mutex log_mutex;

#if defined(__GNUC__)
#define RAVELIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define RAVELIN_PRINTF(fmt, args)
#endif

// Diagnostics are on unless switched off (--quiet, the benchmark's start-up).
void set_diagnostics_quiet(bool quiet);
bool diagnostics_quiet();

// Diagnostic text; silent while diagnostics are off.
void diag_printf(const char* format, ...) RAVELIN_PRINTF(1, 2);

// GTP replies; id -1 means the command carried none. Never silenced.
void gtp_success(int id, const char* format, ...) RAVELIN_PRINTF(2, 3);
void gtp_failure(int id, const char* format, ...) RAVELIN_PRINTF(2, 3);
void gtp_reply(const char* prefix, int id, const char* format, std::va_list arguments) RAVELIN_PRINTF(3, 0);

// A reply written in parts while the engine works (the analysis commands): the head
// "=" with the id and a line end, then whole lines, then the empty line that ends the
// reply. Each call writes one piece under the same lock as every other reply.
void gtp_stream_begin(int id);
void gtp_stream_line(const std::string& line);
void gtp_stream_end();

// Opens the log file for appending (empty path: none); a file that cannot be opened
// leaves logging off.
void open_log_file(const std::string& path);
// Writes the ">>line" echo of one input line.
void log_input_line(const char* line);
// Closes and reopens the log so that everything so far is on disk.
void reopen_log_file();

// Switches standard input, output and error to unbuffered operation.
void make_console_unbuffered();

// True when unread input waits on standard input. Raises ProgramExit (code 1) when
// the other end has gone away.
bool stdin_has_data();
// Blocks until standard input has data or has been closed.
void wait_for_stdin_data();
// True when standard input has ended: the controller closed its end (or the file or
// terminal reached its end) and no unread input is left. Never blocks.
bool stdin_at_end();
// True when unread input waits or standard input has ended, judged from one look so
// that the two cannot be confused; raises ProgramExit (code 1) only when the look fails.
bool stdin_has_data_or_ended();
