#include "sgf/sgf_reader.h"

#include <fstream>
#include <streambuf>

#include "core/console.h"
#include "sgf/sgf_record.h"

namespace {

constexpr long REPORTED_TAG_ERRORS = 3;

bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
bool is_letter(int c) {
    return is_upper(c) || (c >= 'a' && c <= 'z');
}

// Counts the nodes of one tree as the parser makes them and refuses trees past the limits.
class TreeBudget {
public:
    void add_node(std::size_t depth) {
        nodes_++;
        depth_total_ += depth;
        if (nodes_ > MAX_SGF_NODES || depth_total_ > MAX_SGF_DEPTH_TOTAL) {
            throw SgfError(SgfMessage::TOO_LARGE);
        }
    }

private:
    std::size_t nodes_ = 1;  // the node the parse starts in
    std::size_t depth_total_ = 0;
};

}  // namespace

void SgfStream::skip_whitespace() {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) {
        pos_++;
    }
}

std::vector<std::string> SgfReader::split_games(std::istream& in, std::size_t stop_after, bool* opened) {
    using Traits = std::streambuf::traits_type;
    std::vector<std::string> games;
    if (opened != nullptr) {
        *opened = false;
    }
    std::streambuf* source = in.rdbuf();
    std::string buffer;
    long depth = 0;
    bool in_value = false;
    int line = 0;
    long tag_errors = 0;

    const auto next = [&]() -> int {
        const int c = source->sbumpc();
        if (c == Traits::eof()) {
            in.setstate(std::ios::eofbit);
            return -1;
        }
        if (c == '\n') {
            line++;
        }
        return c;
    };

    while (source != nullptr && games.size() <= stop_after) {
        const int c = next();
        if (c < 0) {
            break;
        }
        buffer.push_back(static_cast<char>(c));
        if (c == '\\') {
            const int escaped = next();
            if (escaped >= 0) {
                buffer.push_back(static_cast<char>(escaped));
            }
            continue;
        }
        if (in_value) {
            if (c == ']') {
                in_value = false;
            }
            continue;
        }
        switch (c) {
            case '(':
                if (depth == 0) {
                    // The game text starts after the byte that opens the root node.
                    int skipped = next();
                    while (skipped >= 0 && is_space(skipped)) {
                        skipped = next();
                    }
                    if (skipped == ';' && opened != nullptr) {
                        *opened = true;
                    }
                    buffer.clear();
                }
                depth++;
                break;
            case ')':
                depth--;
                if (depth == 0) {
                    games.push_back(buffer);
                }
                break;
            case '[':
                in_value = true;
                break;
            case ']':
                // A binary file holds hundreds of these: name a few, then count them.
                if (++tag_errors <= REPORTED_TAG_ERRORS) {
                    diag_printf("Tag error on line %d\n", line);
                }
                break;
            default:
                break;
        }
    }
    if (tag_errors > REPORTED_TAG_ERRORS) {
        diag_printf("%ld tag errors in all.\n", tag_errors);
    }
    if (games.empty()) {
        // A file whose closing parenthesis is missing still yields its game.
        games.push_back(std::move(buffer));
    }
    return games;
}

std::vector<std::string> SgfReader::split_file(const std::string& file_name, std::size_t stop_after,
                                               bool* opened) {
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        throw SgfError(SgfMessage::OPEN_FAILED);
    }
    return split_games(in, stop_after, opened);
}

std::string SgfReader::first_game_of_file(const std::string& file_name) {
    bool opened = false;
    std::vector<std::string> games = split_file(file_name, 0, &opened);
    if (!opened) {
        throw SgfError(SgfMessage::NO_GAME);
    }
    return std::move(games.front());
}

std::string SgfReader::read_property_name(SgfStream& in) {
    std::string name;
    while (true) {
        in.skip_whitespace();
        const int c = in.peek();
        if (!is_letter(c)) {
            return name;
        }
        name.push_back(static_cast<char>(in.get()));
    }
}

bool SgfReader::read_property_value(SgfStream& in, std::string& out) {
    in.skip_whitespace();
    if (in.peek() != '[') {
        return false;
    }
    in.get();
    out.clear();
    while (true) {
        int c = in.get();
        if (c == SgfStream::END || c == ']') {
            return true;
        }
        if (c == '\\') {
            c = in.get();
            if (c == SgfStream::END) {
                return true;
            }
        }
        out.push_back(static_cast<char>(c));
    }
}

// The grammar is that of a recursive descent in which "(" opens a variation parsed by
// a nested call and ";" moves the current call on to a new child. The nested calls
// live on an explicit stack so that deep nesting cannot exhaust the call stack.
void SgfReader::parse_tree(SgfStream& in, SgfRecord& node) {
    struct Frame {
        SgfRecord* node;
        std::size_t depth;
        bool split_here;
    };
    std::vector<Frame> frames{{&node, 0, false}};
    TreeBudget budget;
    std::string name;
    std::string value;
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const int c = in.get_skipping_whitespace();
        if (c == SgfStream::END) {
            return;
        }
        if (is_upper(c)) {
            in.unget();
            name = read_property_name(in);
            while (read_property_value(in, value)) {
                frame.node->add_property(name, value);
            }
        } else if (c == '(') {
            const int opener = in.get_skipping_whitespace();
            if (opener != ';' && opener != SgfStream::END) {
                in.unget();
            }
            frame.split_here = true;
            const std::size_t depth = frame.depth + 1;
            budget.add_node(depth);
            SgfRecord& child = frame.node->new_child();
            frames.push_back({&child, depth, false});
        } else if (c == ')') {
            if (frame.split_here) {
                // The variation that began here has ended; another one may follow.
                frame.split_here = false;
            } else {
                // This closes the variation the enclosing level opened; it reads it again.
                in.unget();
                frames.pop_back();
            }
        } else if (c == ';') {
            frame.depth++;
            budget.add_node(frame.depth);
            frame.node = &frame.node->new_child();
        }
    }
}
