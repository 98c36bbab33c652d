// A GTP program run as a child process and spoken to command by command over pipes;
// the board tests use GNU Go this way as an independent rules referee.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class GtpPeer {
public:
    // working_dir: where the child runs (empty: here); stderr_path: a file that receives
    // the child's standard error (empty: inherited).
    explicit GtpPeer(const std::vector<std::string>& argv, const std::string& working_dir = "",
                     const std::string& stderr_path = "");
    ~GtpPeer();
    GtpPeer(const GtpPeer&) = delete;
    GtpPeer& operator=(const GtpPeer&) = delete;

    struct Reply {
        bool ok;
        std::string text;  // without the "= " or "? " prefix
    };

    // Sends the commands in one write, then reads one reply per command.
    std::vector<Reply> ask_all(const std::vector<std::string>& commands);
    Reply ask(const std::string& command);

    // For replies that stream: writes text as it is, and reads one line of output
    // (without its line end), waiting at most timeout_ms; false when nothing came.
    void send(const std::string& text);
    bool read_line(std::string& line, int timeout_ms = 20000);

    // Closes the child's input without a quit command and waits for it to end; returns
    // its exit status (128 + signal number when killed).
    int close_and_wait();

private:
    Reply read_reply();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

// The referee's command line: GNU Go in GTP mode.
std::vector<std::string> gnugo_command();
