/*
 * Takes an input line to its reply. handle_line cleans the line, filters out what needs no
 * command, splits off the id and hands the rest to dispatch, which looks up the handler, runs it
 * and writes its reply. Cleaning itself calls split_id, because it must know the command word
 * before it can tell whether file names follow. A handler ends the session through finished_,
 * which handle_line reads only after dispatch returns, so the last reply still goes out.
 */
#include "gtp/gtp_engine.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/console.h"
#include "core/errors.h"

// First match wins, so the order matters: a prefix name must come after every name that
// starts with it. Commands for the console and for tools follow the advertised ones.
const std::array<GtpEngine::CommandEntry, 37> GtpEngine::COMMANDS = {{
    {"protocol_version", Match::Exact, true, &GtpEngine::cmd_protocol_version},
    {"name", Match::Exact, true, &GtpEngine::cmd_name},
    {"version", Match::Exact, true, &GtpEngine::cmd_version},
    {"quit", Match::Exact, true, &GtpEngine::cmd_quit},
    {"known_command", Match::Prefix, true, &GtpEngine::cmd_known_command},
    {"list_commands", Match::Prefix, true, &GtpEngine::cmd_list_commands},
    {"boardsize", Match::Prefix, true, &GtpEngine::cmd_boardsize},
    {"clear_board", Match::Prefix, true, &GtpEngine::cmd_clear_board},
    {"komi", Match::Prefix, true, &GtpEngine::cmd_komi},
    {"play", Match::Prefix, true, &GtpEngine::cmd_play},
    {"genmove", Match::Prefix, true, &GtpEngine::cmd_genmove},
    {"showboard", Match::Prefix, true, &GtpEngine::cmd_showboard},
    {"undo", Match::Prefix, true, &GtpEngine::cmd_undo},
    {"final_score", Match::Prefix, true, &GtpEngine::cmd_final_score},
    {"final_status_list", Match::Prefix, true, &GtpEngine::cmd_final_status_list},
    {"time_settings", Match::Prefix, true, &GtpEngine::cmd_time_settings},
    {"time_left", Match::Prefix, true, &GtpEngine::cmd_time_left},
    {"fixed_handicap", Match::Prefix, true, &GtpEngine::cmd_fixed_handicap},
    {"place_free_handicap", Match::Prefix, true, &GtpEngine::cmd_place_free_handicap},
    {"set_free_handicap", Match::Prefix, true, &GtpEngine::cmd_set_free_handicap},
    {"loadsgf", Match::Prefix, true, &GtpEngine::cmd_loadsgf},
    {"printsgf", Match::Prefix, true, &GtpEngine::cmd_printsgf},
    {"kgs-genmove_cleanup", Match::Prefix, true, &GtpEngine::cmd_kgs_genmove_cleanup},
    {"kgs-time_settings", Match::Prefix, true, &GtpEngine::cmd_kgs_time_settings},
    {"kgs-game_over", Match::Prefix, true, &GtpEngine::cmd_kgs_game_over},
    {"heatmap", Match::Prefix, true, &GtpEngine::cmd_heatmap},
    {"kata-analyze", Match::Prefix, true, &GtpEngine::cmd_kata_analyze},
    {"kata-genmove_analyze", Match::Prefix, true, &GtpEngine::cmd_kata_genmove_analyze},
    {"auto", Match::Word, false, &GtpEngine::cmd_auto},
    {"go", Match::Word, false, &GtpEngine::cmd_go},
    {"kgs-chat", Match::Prefix, false, &GtpEngine::cmd_kgs_chat},
    {"netbench", Match::Prefix, false, &GtpEngine::cmd_netbench},
    {"load_training", Match::Prefix, false, &GtpEngine::cmd_load_training},
    {"save_training", Match::Prefix, false, &GtpEngine::cmd_save_training},
    {"dump_training", Match::Prefix, false, &GtpEngine::cmd_dump_training},
    {"dump_debug", Match::Prefix, false, &GtpEngine::cmd_dump_debug},
    {"dump_supervised", Match::Prefix, false, &GtpEngine::cmd_dump_supervised},
}};

std::string reply_text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the call that
    // formats.
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // The extra byte holds the terminator that vsnprintf writes, and pop_back drops it again: a
    // 7-character reply gets 8 bytes. A formatting error gives a negative length and so an empty
    // text.
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.pop_back();
    return text;
}

// With only a command word the first read by the caller fails, which is how handlers notice a
// missing argument.
std::istringstream GtpCommand::arguments() const {
    std::istringstream stream(text);
    std::string word;
    stream >> word;
    return stream;
}

namespace {

// Commands whose arguments name files: those keep their case (only the command word is
// lower-cased), or "printsgf MyGame.sgf" would write, or overwrite, "mygame.sgf".
constexpr const char* FILE_COMMANDS[] = {"loadsgf",       "printsgf",   "load_training",  "save_training",
                                         "dump_training", "dump_debug", "dump_supervised"};

// Where the arguments of a cleaned, lower-cased line start when its command takes file
// names; 0 when every character is to be lower-cased.
std::size_t file_arguments_start(const std::string& lowered) {
    const GtpCommand cmd = GtpEngine::split_id(lowered);
    // Length of the id and its separator. For "7 printsgf mygame.sgf" this is 2, the word ends at
    // 8 within the text, and 10 is returned: everything from the space before the file name on
    // keeps its case.
    const std::size_t word_start = lowered.size() - cmd.text.size();
    for (const char* keyword : FILE_COMMANDS) {
        // A prefix test, like the table's match for these commands, so a longer word that still
        // runs the command keeps its file names intact too.
        if (cmd.text.rfind(keyword, 0) == 0) {
            const std::size_t word_end = cmd.text.find(' ');
            return word_start + (word_end == std::string::npos ? cmd.text.size() : word_end);
        }
    }
    // No clash with a real position: a match returns at least the length of its keyword.
    return 0;
}

}  // namespace

// Turns "Play\t\tB  D4\r" into "play b d4". A single leading or trailing space survives, and so do
// newlines and bytes above 127.
std::string GtpEngine::clean_line(const std::string& raw) {
    std::string kept;
    kept.reserve(raw.size());
    const auto is_space = [](char c) { return c == ' ' || c == '\n'; };
    for (const char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            c = ' ';
        } else if ((c >= 1 && c <= 8) || (c >= 11 && c <= 31) || c == 127) {
            continue;
        }
        kept.push_back(static_cast<char>(c));
        // Only the first character of a white-space run stays. Looking at the last two is enough,
        // as kept never holds a longer run, and dropped control characters do not break one up.
        const std::size_t n = kept.size();
        if (n >= 2 && is_space(kept[n - 1]) && is_space(kept[n - 2])) {
            kept.pop_back();
        }
    }
    std::string lowered = kept;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Lower-casing changes no lengths, so a position found in lowered is valid in kept as well.
    const std::size_t arguments = file_arguments_start(lowered);
    if (arguments == 0) {
        return lowered;
    }
    return lowered.substr(0, arguments) + kept.substr(arguments);
}

// "12 name" gives id 12 and text "name". A bare "12" gives an empty text, which matches no command
// and is answered as unknown under its id.
GtpCommand GtpEngine::split_id(const std::string& cleaned) {
    GtpCommand cmd;
    if (cleaned.empty() || cleaned[0] < '0' || cleaned[0] > '9') {
        cmd.text = cleaned;
        return cmd;
    }
    std::size_t pos = 0;
    // Wider than int so that one more digit on top of INT_MAX still fits before the clamp.
    long long id = 0;
    while (pos < cleaned.size() && cleaned[pos] >= '0' && cleaned[pos] <= '9') {
        // Ids beyond the int range saturate rather than wrap into the sentinel -1.
        id = std::min<long long>(id * 10 + (cleaned[pos] - '0'), INT_MAX);
        pos++;
    }
    cmd.id = static_cast<int>(id);
    if (pos < cleaned.size()) {
        pos++;  // the one separator character after the id, whatever it is
    }
    cmd.text = cleaned.substr(pos);
    return cmd;
}

bool GtpEngine::handle_line(GameHistory& game, const std::string& line) {
    // Called for its side effect: a searcher that belongs to this game exists before any handler
    // runs. An error here is outside the try in dispatch and reaches the caller.
    searcher(game);
    const std::string cleaned = clean_line(line);
    if (cleaned.empty()) {
        return true;
    }
    // Compared before the id is split off and answered with no reply, so "3 exit" does not end the
    // session but is an unknown command.
    if (cleaned == "exit") {
        finished_ = true;
        return false;
    }
    if (cleaned[0] == '#') {
        return true;
    }
    dispatch(game, split_id(cleaned));
    return !finished_;
}

const GtpEngine::CommandEntry* GtpEngine::find_command(const std::string& text) {
    for (const auto& entry : COMMANDS) {
        const std::size_t length = std::char_traits<char>::length(entry.name);
        // A text shorter than the name never matches, so "pla" does not run play. When the prefix
        // fits and the sizes differ, the text is longer, which makes text[length] a valid read.
        const bool prefix = text.compare(0, length, entry.name) == 0;
        const bool word = prefix && (text.size() == length || text[length] == ' ');
        const bool match = entry.match == Match::Exact  ? text == entry.name
                           : entry.match == Match::Word ? word
                                                        : prefix;
        if (match) {
            return &entry;
        }
    }
    return nullptr;
}

void GtpEngine::dispatch(GameHistory& game, const GtpCommand& cmd) {
    const CommandEntry* entry = find_command(cmd.text);
    GtpReply reply;
    if (entry == nullptr) {
        reply = GtpReply::fail("unknown command");
    } else {
        try {
            reply = (this->*entry->handler)(game, cmd);
        } catch (const ProgramExit&) {
            throw;
        } catch (const std::exception& e) {
            reply = GtpReply::fail(e.what());
        }
    }
    if (!reply.written) {
        if (reply.success) {
            // The text goes in as an argument, not as the format, so a percent sign in a reply or
            // error message is printed as it is.
            gtp_success(cmd.id, "%s", reply.text.c_str());
        } else {
            gtp_failure(cmd.id, "%s", reply.text.c_str());
        }
    }
    // Outside the try: the reply has been written, so an error from here can no longer become one
    // and passes to the caller.
    if (reply.after) {
        reply.after();
    }
}
