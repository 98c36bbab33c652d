/*
 * Starts child processes on pipes, feeds them input while collecting their output, and prepares
 * directories in which the engine can start without tuning. start_child does the fork and exec and
 * leaves the parent's pipe ends to its caller; run_process builds on it with a poll loop and a
 * deadline, then closes the pipes and reaps the child. Scratch directories are named after the
 * test process and receive a tuning file when they are made. A separate helper forks without exec
 * to run a function under a file size limit.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "opencl/cl_context.h"
#include "opencl/gemm_tuner.h"

namespace {

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The environment of a child. Under AddressSanitizer, LeakSanitizer's exit-time scan of a
// process whose OpenCL driver threads are still winding down crashes at random ("Tracer caught
// signal 11") after the case itself has passed, so the sanitizer stage names other options in
// RAVELIN_CHILD_ASAN_OPTIONS for every child that may start OpenCL (one without --cpu-only).
std::vector<std::string> child_environment(const std::vector<std::string>& argv) {
    std::vector<std::string> env;
    const char* replacement = std::getenv("RAVELIN_CHILD_ASAN_OPTIONS");
    const bool device = std::find(argv.begin(), argv.end(), "--cpu-only") == argv.end();
    const bool replace = replacement != nullptr && device;
    for (char** e = environ; *e != nullptr; ++e) {
        // The inherited entry is left out rather than followed by a second one, because a lookup
        // by name usually stops at the first match.
        if (!(replace && std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)) {
            env.emplace_back(*e);
        }
    }
    if (replace) {
        env.push_back(std::string("ASAN_OPTIONS=") + replacement);
    }
    return env;
}

}  // namespace

ChildPipes start_child(const std::vector<std::string>& argv, const std::string& working_dir, bool pipe_errors,
                       const std::string& stderr_path) {
    int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
    if (::pipe(in_pipe) || ::pipe(out_pipe) || (pipe_errors && ::pipe(err_pipe))) {
        throw std::runtime_error("pipe failed");
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is built before the fork: the parent may have other threads.
    const std::vector<std::string> env_text = child_environment(argv);
    // These arrays only point into argv and env_text, which must stay alive until the fork; the
    // null at the end of each is what execve requires.
    std::vector<char*> args, env;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const auto& e : env_text) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        if (pipe_errors) {
            ::dup2(err_pipe[1], 2);
        } else if (!stderr_path.empty()) {
            // Opened before the chdir below, so a relative stderr_path is resolved in the caller's
            // directory, while a relative argv[0] is resolved in working_dir.
            const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                ::dup2(err, 2);
                ::close(err);
            }
        }
        // The duplicates on 0, 1 and 2 remain. If the child kept in_pipe[1], it would hold its own
        // input open and never read end of file. Pipes that were not made are -1 and skipped.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // Exit codes 126 and 127 tell a failed chdir from a failed exec. _exit skips the exit
        // handlers and stdio buffers copied from the parent.
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // As long as the parent held a write end, its reads from that pipe could never reach end of
    // file.
    if (pipe_errors) {
        ::close(err_pipe[1]);
    }
    ChildPipes child;
    child.pid = pid;
    child.to_child = in_pipe[1];
    child.from_child = out_pipe[0];
    child.errors_from_child = err_pipe[0];
    return child;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& given_dir, double timeout_seconds) {
    // The engine tunes its device when its directory has no tuning file, which takes
    // minutes; without a directory of its own it runs in one made for this process.
    std::string working_dir = given_dir;
    if (working_dir.empty() && !argv.empty() && argv[0] == ravelin_binary()) {
        // Static, so the directory is made once per process; another scratch_dir call with this
        // name would empty it.
        static const std::string engine_dir = scratch_dir("engine");
        working_dir = engine_dir;
    }
    const ChildPipes child = start_child(argv, working_dir, true);
    const pid_t pid = child.pid;
    const int out_fd = child.from_child;
    const int err_fd = child.errors_from_child;
    // With blocking pipes both sides could stall for good: the child on a full output pipe, the
    // parent on a full input pipe.
    set_nonblocking(child.to_child);
    set_nonblocking(out_fd);
    set_nonblocking(err_fd);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = child.to_child;
    // Closing at once gives the child end of file instead of an endless wait for input.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    char buffer[65536];
    while (out_open || err_open) {
        // On timeout the child is killed and the output so far is kept; the exit code becomes 128
        // + 9 = 137. The 100 ms limit on poll makes this check run even when the child is silent.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_open)
            fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        ::poll(fds, static_cast<nfds_t>(n), 100);
        for (int i = 0; i < n; i++) {
            if (fds[i].fd == in_fd && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // An error other than a full pipe, such as EPIPE from a child that stopped
                // reading, counts the input as sent so that the pipe is closed. SIGPIPE is
                // ignored, so the write returns the error instead of ending the tests.
                if (w < 0 && errno != EAGAIN)
                    written = input.size();
                if (written >= input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
            } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                // One read per pass is enough, since poll reports the stream again while data
                // remains. Zero means end of file; EAGAIN leaves the stream open.
                const ssize_t r = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (r > 0) {
                    (fds[i].fd == out_fd ? result.out : result.err)
                        .append(buffer, static_cast<std::size_t>(r));
                } else if (r == 0 || errno != EAGAIN) {
                    (fds[i].fd == out_fd ? out_open : err_open) = false;
                }
            }
        }
    }
    // Still open when the child closed its outputs before taking all the input, or was killed.
    if (in_fd >= 0)
        ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string ravelin_binary() {
    return RAVELIN_BINARY;
}

std::string scratch_dir(const std::string& name) {
    namespace fs = std::filesystem;
    // The pid keeps test cases that ctest runs side by side out of each other's way.
    const fs::path dir =
        fs::path(RAVELIN_BUILD_DIR) / "test-scratch" / (name + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same pid, or an earlier call with the same name,
    // left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_test_tuning_file(dir.string());
    return dir.string();
}

std::string test_network() {
    return RAVELIN_TEST_NET;
}

void write_test_tuning_file(const std::string& dir) {
    // Opened before the devices are listed, so without an OpenCL platform the file still exists,
    // but empty.
    std::ofstream out(std::filesystem::path(dir) / TUNING_FILE_NAME);
    std::vector<cl::Platform> platforms;
    try {
        cl::Platform::get(&platforms);
    } catch (const cl::Error&) {
        return;
    }
    for (const auto& platform : platforms) {
        std::vector<cl::Device> devices;
        try {
            platform.getDevices(CL_DEVICE_TYPE_ALL, &devices);
        } catch (const cl::Error&) {
            continue;
        }
        for (const auto& device : devices) {
            ClContext cl;
            cl.device = device;
            // One board, and the batches of up to 16 boards that engines started by tests form.
            for (int channels = 8; channels <= 512; channels += 8) {
                const auto size = std::to_string(channels);
                for (int boards = 1; boards <= 16; boards++) {
                    // Each device gets 64 channel counts times 16 batch sizes, 1024 lines; 3
                    // boards at 8 channels start with "0;XgemmBatched;8;300;8;16;".
                    out << "0;XgemmBatched;" << size << ";" << 100 * boards << ";" << size << ";16;"
                        << TEST_TUNING << ";" << cl.device_key() << "\n";
                }
            }
        }
    }
}

int run_with_file_size_limit(std::size_t bytes, const std::function<int()>& body) {
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, in the child only, so the test process can go on
        // writing. The child ends through _exit, so body must flush its own stdio output, and only
        // the low 8 bits of its result come back.
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
