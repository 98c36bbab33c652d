/*
 * Talks to a child process over two pipes, one for commands and one for answers. Output is
 * collected in a shared buffer from which read_reply() takes whole GTP replies and read_line()
 * single lines; whatever follows stays there for the next call. ask() and ask_all() pair commands
 * with replies purely by order, so a reply left unread would shift all later ones.
 */
#include "gtp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/process.h"

GtpPeer::GtpPeer(const std::vector<std::string>& argv, const std::string& working_dir,
                 const std::string& stderr_path) {
    const ChildPipes child = start_child(argv, working_dir, false, stderr_path);
    pid_ = child.pid;
    to_child_ = child.to_child;
    from_child_ = child.from_child;
}

GtpPeer::~GtpPeer() {
    if (to_child_ >= 0) {
        // sizeof counts the closing zero byte, so 5 of the 6 bytes are sent.
        const char quit[] = "quit\n";
        (void)!::write(to_child_, quit, sizeof(quit) - 1);
        ::close(to_child_);
    }
    // Closed before the wait: a child still writing into a full pipe then gets an error and does
    // not block forever.
    if (from_child_ >= 0) {
        ::close(from_child_);
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int GtpPeer::close_and_wait() {
    if (to_child_ >= 0) {
        ::close(to_child_);
        // Tells the destructor that this end is already closed, so it neither writes to it nor
        // closes it again.
        to_child_ = -1;
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
        pid_ = -1;
        // A child ended by signal 9 gives 137. With the pid cleared, a second call returns -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
}

GtpPeer::Reply GtpPeer::read_reply() {
    while (true) {
        // The buffer is searched before polling because one read can bring several replies;
        // polling first could wait for output that has already arrived.
        const auto end = buffer_.find("\n\n");
        if (end != std::string::npos) {
            std::string reply = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            const bool ok = !reply.empty() && reply[0] == '=';
            // The text starts after the first space: "= D4 Q16" gives "D4 Q16", and a bare "="
            // gives an empty text.
            const auto space = reply.find(' ');
            return {ok, space == std::string::npos ? std::string() : reply.substr(space + 1)};
        }
        pollfd fd{from_child_, POLLIN, 0};
        if (::poll(&fd, 1, 20000) <= 0) {
            throw std::runtime_error("GTP peer did not answer");
        }
        char chunk[4096];
        const ssize_t n = ::read(from_child_, chunk, sizeof(chunk));
        if (n <= 0) {
            throw std::runtime_error("GTP peer closed its output");
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void GtpPeer::send(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // A pipe may accept only part of the text, so the loop goes on from the first unwritten
        // byte.
        const ssize_t n = ::write(to_child_, text.data() + written, text.size() - written);
        if (n <= 0) {
            throw std::runtime_error("GTP peer closed its input");
        }
        written += static_cast<std::size_t>(n);
    }
}

bool GtpPeer::read_line(std::string& line, int timeout_ms) {
    while (true) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        pollfd fd{from_child_, POLLIN, 0};
        if (::poll(&fd, 1, timeout_ms) <= 0) {
            // A partly received line stays in the buffer, and a later call can complete it.
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(from_child_, chunk, sizeof(chunk));
        if (n <= 0) {
            throw std::runtime_error("GTP peer closed its output");
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<GtpPeer::Reply> GtpPeer::ask_all(const std::vector<std::string>& commands) {
    std::string text;
    for (const auto& c : commands) {
        text += c;
        text += '\n';
    }
    send(text);
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < commands.size(); i++) {
        replies.push_back(read_reply());
    }
    return replies;
}

GtpPeer::Reply GtpPeer::ask(const std::string& command) {
    return ask_all({command}).front();
}

std::vector<std::string> gnugo_command() {
    return {"/usr/games/gnugo", "--mode", "gtp"};
}
