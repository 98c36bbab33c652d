// Reading SGF text: cutting a file or stream into the texts of its games, and the
// parser that turns one game text into a tree of SgfRecord nodes.
// Every refusal is an SgfError carrying one of the fixed messages below.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class SgfRecord;

// The fixed messages of the reader's errors.
namespace SgfMessage {
constexpr const char* OPEN_FAILED = "Error opening file";
constexpr const char* NOT_GO = "SGF Game is not a Go game";
constexpr const char* BAD_SIZE = "Board size not supported.";
constexpr const char* ILLEGAL_MOVE = "Illegal move";
constexpr const char* BAD_COORDINATE = "Illegal SGF move";
constexpr const char* NO_BOARD = "Node has 0 sized board";
constexpr const char* NO_GAME = "No SGF game in file";
constexpr const char* BAD_KOMI = "Komi out of range";
constexpr const char* BAD_HANDICAP = "Handicap out of range";
// Trees beyond the limits below would need more memory than any real game record.
constexpr const char* TOO_LARGE = "SGF game tree too large";
}  // namespace SgfMessage

class SgfError : public std::runtime_error {
public:
    explicit SgfError(const char* message) : std::runtime_error(message) {}
};

// Every node carries a full position and every position the hashes of the positions
// before it, so one game tree is bounded by its node count and by the sum of the
// depths of its nodes (the total length of those hash histories).
constexpr std::size_t MAX_SGF_NODES = 20000;
constexpr std::size_t MAX_SGF_DEPTH_TOTAL = 4000000;

// A game text being parsed: a cursor over bytes that can put back what it read.
class SgfStream {
public:
    static constexpr int END = -1;

    explicit SgfStream(std::string_view text) : text_(text) {}

    // The next byte as 0..255, or END.
    int get() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : END; }
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : END; }
    // Puts back the byte read last (after a get that returned END there is nothing to put back).
    void unget() {
        if (pos_ > 0)
            pos_--;
    }
    void skip_whitespace();
    // get() after skip_whitespace().
    int get_skipping_whitespace() {
        skip_whitespace();
        return get();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

namespace SgfReader {

// Cuts the stream into game texts, each starting with the first property of its root
// node and ending with the game's closing parenthesis. Reading stops once more than
// stop_after games are cut (0: the first game only). When given, `opened` tells whether
// any game opened with "(;", as every real SGF game does.
std::vector<std::string> split_games(std::istream& in, std::size_t stop_after, bool* opened = nullptr);
std::vector<std::string> split_file(const std::string& file_name, std::size_t stop_after,
                                    bool* opened = nullptr);
// Raises NO_GAME for a file without one (empty, junk or binary).
std::string first_game_of_file(const std::string& file_name);

// Fills node and its descendants from one game text. The parser keeps its own stack,
// so nesting depth costs heap, not call stack.
void parse_tree(SgfStream& in, SgfRecord& node);

std::string read_property_name(SgfStream& in);
bool read_property_value(SgfStream& in, std::string& out);

}  // namespace SgfReader
