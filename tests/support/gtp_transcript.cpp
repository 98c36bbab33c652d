/*
 * Turns a transcript into a command line, the bytes to send and the replies to expect, and runs
 * the engine on it. Loading reads the file whole and parses it line by line, undoing escapes in
 * input lines on the way. The tree placeholders stay in the parsed transcript and are replaced
 * only when it is run, in arguments and input but not in the expected text.
 */
#include "support/gtp_transcript.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        // A backslash that ends the line has nothing to escape and is kept.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 't') {
            out += '\t';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < s.size() + 1) {
            // "\x41" becomes 'A' (hex 41); i then skips the digits. Text that is not hexadecimal
            // makes stoi throw.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

GtpTranscript parse_transcript(const std::string& text) {
    GtpTranscript t;
    std::istringstream in(text);
    std::string line;
    bool noeol = false;
    while (std::getline(in, line)) {
        // Arguments split at whitespace, so none can contain a space; a second args line adds to
        // the first.
        if (line.rfind("#! args", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string w;
            while (words >> w) t.args.push_back(w);
        } else if (line.rfind("#! exit", 0) == 0) {
            t.exit_code = std::stoi(line.substr(7));
        } else if (line.rfind("#! noeol", 0) == 0) {
            noeol = true;
        } else if (line.rfind("> ", 0) == 0 || line == ">") {
            // A lone ">" sends an empty line.
            t.input += unescape(line.size() > 2 ? line.substr(2) : "") + "\n";
        } else if (line.rfind("#", 0) == 0 && line.rfind("##", 0) != 0) {
            // The directives must be tested before this branch, since they start with a single "#"
            // too.
            continue;
        } else {
            t.expected += (line.rfind("##", 0) == 0 ? line.substr(1) : line) + "\n";
        }
    }
    // Done after the loop, so the directive may stand anywhere in the transcript.
    if (noeol && !t.input.empty())
        t.input.pop_back();
    return t;
}

GtpTranscript load_transcript(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open transcript " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_transcript(ss.str());
}

namespace {

std::string with_trees(std::string text) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@BUILD@", RAVELIN_BUILD_DIR},
                                     {"@SOURCE@", RAVELIN_SOURCE_DIR},
                                     {"@NET@", RAVELIN_TEST_NET}}) {
        // The search resumes behind the inserted value, so a path that contains its own key cannot
        // loop forever.
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
            text.replace(pos, key.size(), value);
        }
    }
    return text;
}

}  // namespace

ProcessResult run_transcript(const GtpTranscript& t, const std::string& working_dir) {
    std::vector<std::string> argv{ravelin_binary()};
    for (const std::string& a : t.args) {
        argv.push_back(with_trees(a));
    }
    return run_process(argv, with_trees(t.input), working_dir);
}

std::vector<std::string> transcript_files(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".gtp")
            files.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting keeps the test order stable.
    std::sort(files.begin(), files.end());
    return files;
}
