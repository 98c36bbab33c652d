#include "core/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/errors.h"

std::FILE* log_file = nullptr;
std::mutex log_mutex;

namespace {

std::atomic<bool> quiet_diagnostics{false};
std::string log_path;

}  // namespace

void set_diagnostics_quiet(bool quiet) {
    quiet_diagnostics.store(quiet);
}

bool diagnostics_quiet() {
    return quiet_diagnostics.load(std::memory_order_relaxed);
}

void diag_printf(const char* format, ...) {
    if (diagnostics_quiet()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        va_start(args, format);
        std::vfprintf(log_file, format, args);
        va_end(args);
    }
}

namespace {

// Every write to standard output goes through here: one piece under one lock, so that
// a reply and a line of an analysis stream never cut into each other.
std::mutex output_mutex;

void write_output(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(output_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fwrite(text.data(), 1, text.size(), log_file);
    }
}

RAVELIN_PRINTF(1, 0) std::string format_text(const char* format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();
    return text;
}

std::string reply_head(const char* prefix, int id) {
    std::string head(prefix);
    if (id != -1) {
        head += std::to_string(id);
    }
    return head;
}

// An empty line ends a reply, so the text itself must hold none: a controller would
// read what follows it as the next reply. Its own final line ends are dropped too.
std::string reply_body(const std::string& text) {
    std::string body;
    body.reserve(text.size());
    for (const char c : text) {
        if (c == '\n' && !body.empty() && body.back() == '\n') {
            continue;
        }
        body.push_back(c);
    }
    while (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    return body;
}

}  // namespace

void gtp_reply(const char* prefix, int id, const char* format, std::va_list arguments) {
    write_output(reply_head(prefix, id) + " " + reply_body(format_text(format, arguments)) + "\n\n");
}

void gtp_stream_begin(int id) {
    write_output(reply_head("=", id) + "\n");
}

void gtp_stream_line(const std::string& line) {
    write_output(line + "\n");
}

void gtp_stream_end() {
    write_output("\n");
}

void gtp_success(int id, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gtp_reply("=", id, format, args);
    va_end(args);
}

void gtp_failure(int id, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    gtp_reply("?", id, format, args);
    va_end(args);
}

void open_log_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (log_file) {
        std::fclose(log_file);
    }
    log_path = path;
    log_file = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "a");
}

void log_input_line(const char* line) {
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fprintf(log_file, ">>%s\n", line);
    }
}

void reopen_log_file() {
    if (log_file) {
        const std::string path = log_path;
        open_log_file(path);
    }
}

void make_console_unbuffered() {
    std::cout.setf(std::ios::unitbuf);
    std::cerr.setf(std::ios::unitbuf);
    std::cin.setf(std::ios::unitbuf);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Unbuffered stdin keeps every unread byte in the kernel, where the readiness
    // test below can see it.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

void wait_for_stdin_data() {
    pollfd pfd{};
    pfd.fd = STDIN_FILENO;
    pfd.events = POLLIN;
    // A hang-up or an error ends the wait too; the next read then finds the end of input.
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
}

namespace {

[[noreturn]] void controller_gone() {
    diag_printf("Nothing at other end - exiting\n");
    throw ProgramExit(1);
}

enum class StdinState { empty, data, ended, failed };

// One look at standard input, so that callers asking "data or ended?" cannot see
// the input close between two separate looks.
StdinState stdin_state() {
    pollfd pfd{};
    pfd.fd = STDIN_FILENO;
    pfd.events = POLLIN;
    const int ready = ::poll(&pfd, 1, 0);
    if (ready < 0) {
        return StdinState::failed;
    }
    if (ready == 0) {
        return StdinState::empty;
    }
    if (pfd.revents & POLLNVAL) {
        return StdinState::ended;
    }
    int waiting = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
        return StdinState::data;  // readable, but this kind of input cannot count its bytes
    }
    // Readable (or hung up) with nothing to read: the writer has closed its end.
    return waiting > 0 ? StdinState::data : StdinState::ended;
}

}  // namespace

bool stdin_has_data() {
    const StdinState state = stdin_state();
    if (state == StdinState::ended || state == StdinState::failed) {
        controller_gone();
    }
    return state == StdinState::data;
}

bool stdin_at_end() {
    return stdin_state() == StdinState::ended;
}

bool stdin_has_data_or_ended() {
    const StdinState state = stdin_state();
    if (state == StdinState::failed) {
        controller_gone();
    }
    return state != StdinState::empty;
}
