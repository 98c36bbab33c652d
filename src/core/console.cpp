#include "core/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/settings.h"

std::FILE* log_file = nullptr;
std::mutex log_mutex;

void diag_printf(const char* format, ...) {
    if (Settings.quiet) {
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

void gtp_reply(const char* prefix, int id, const char* format, std::va_list arguments) {
    std::string head(prefix);
    if (id != -1) {
        head += std::to_string(id);
    }
    std::va_list copy;
    va_copy(copy, arguments);
    std::fprintf(stdout, "%s ", head.c_str());
    std::vfprintf(stdout, format, arguments);
    std::fprintf(stdout, "\n\n");
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fprintf(log_file, "%s ", head.c_str());
        std::vfprintf(log_file, format, copy);
        std::fprintf(log_file, "\n\n");
    }
    va_end(copy);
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

void open_log_file() {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (log_file) {
        std::fclose(log_file);
    }
    log_file = Settings.logfile.empty() ? nullptr : std::fopen(Settings.logfile.c_str(), "a");
}

void log_input_line(const char* line) {
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fprintf(log_file, ">>%s\n", line);
    }
}

void reopen_log_file() {
    if (log_file) {
        open_log_file();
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

bool stdin_has_data() {
    pollfd pfd{};
    pfd.fd = STDIN_FILENO;
    pfd.events = POLLIN;
    int ready = ::poll(&pfd, 1, 0);
    if (ready < 0) {
        diag_printf("Nothing at other end - exiting\n");
        std::exit(1);
    }
    if (ready == 0) {
        return false;
    }
    if (pfd.revents & POLLNVAL) {
        diag_printf("Nothing at other end - exiting\n");
        std::exit(1);
    }
    int waiting = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
        return true;  // readable, but this kind of input cannot count its bytes
    }
    if (waiting > 0) {
        return true;
    }
    // Readable (or hung up) with nothing to read: the writer has closed its end.
    diag_printf("Nothing at other end - exiting\n");
    std::exit(1);
}
