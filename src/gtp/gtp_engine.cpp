#include "gtp/gtp_engine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/console.h"
#include "core/errors.h"

const std::array<const char*, 28> GTP_COMMANDS = {
    "protocol_version", "name", "version", "quit", "known_command", "list_commands",
    "boardsize", "clear_board", "komi", "play", "genmove", "showboard", "undo",
    "final_score", "final_status_list", "time_settings", "time_left", "fixed_handicap",
    "place_free_handicap", "set_free_handicap", "loadsgf", "printsgf",
    "kgs-genmove_cleanup", "kgs-time_settings", "kgs-game_over", "heatmap",
    "kata-analyze", "kata-genmove_analyze"};

// First match wins, so the order matters: a prefix keyword must come after every keyword
// that starts with it, and prefix matches let arguments follow the keyword.
const std::array<GtpEngine::DispatchEntry, 37> GtpEngine::DISPATCH_TABLE = {{
    {"protocol_version", true, &GtpEngine::cmd_protocol_version},
    {"name", true, &GtpEngine::cmd_name},
    {"version", true, &GtpEngine::cmd_version},
    {"quit", true, &GtpEngine::cmd_quit},
    {"known_command", false, &GtpEngine::cmd_known_command},
    {"list_commands", false, &GtpEngine::cmd_list_commands},
    {"boardsize", false, &GtpEngine::cmd_boardsize},
    {"clear_board", false, &GtpEngine::cmd_clear_board},
    {"komi", false, &GtpEngine::cmd_komi},
    {"play", false, &GtpEngine::cmd_play},
    {"genmove", false, &GtpEngine::cmd_genmove},
    {"kgs-genmove_cleanup", false, &GtpEngine::cmd_kgs_genmove_cleanup},
    {"undo", false, &GtpEngine::cmd_undo},
    {"showboard", false, &GtpEngine::cmd_showboard},
    {"final_score", false, &GtpEngine::cmd_final_score},
    {"final_status_list", false, &GtpEngine::cmd_final_status_list},
    {"time_settings", false, &GtpEngine::cmd_time_settings},
    {"time_left", false, &GtpEngine::cmd_time_left},
    {"auto", false, &GtpEngine::cmd_auto, true},
    {"go", false, &GtpEngine::cmd_go, true},
    {"heatmap", false, &GtpEngine::cmd_heatmap},
    {"fixed_handicap", false, &GtpEngine::cmd_fixed_handicap},
    {"place_free_handicap", false, &GtpEngine::cmd_place_free_handicap},
    {"set_free_handicap", false, &GtpEngine::cmd_set_free_handicap},
    {"loadsgf", false, &GtpEngine::cmd_loadsgf},
    {"kgs-chat", false, &GtpEngine::cmd_kgs_chat},
    {"kgs-game_over", false, &GtpEngine::cmd_kgs_game_over},
    {"kgs-time_settings", false, &GtpEngine::cmd_kgs_time_settings},
    {"netbench", false, &GtpEngine::cmd_netbench},
    {"printsgf", false, &GtpEngine::cmd_printsgf},
    {"load_training", false, &GtpEngine::cmd_load_training},
    {"save_training", false, &GtpEngine::cmd_save_training},
    {"dump_training", false, &GtpEngine::cmd_dump_training},
    {"dump_debug", false, &GtpEngine::cmd_dump_debug},
    {"dump_supervised", false, &GtpEngine::cmd_dump_supervised},
    {"kata-analyze", false, &GtpEngine::cmd_kata_analyze},
    {"kata-genmove_analyze", false, &GtpEngine::cmd_kata_genmove_analyze},
}};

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
    const std::size_t word_start = lowered.size() - cmd.text.size();
    for (const char* keyword : FILE_COMMANDS) {
        if (cmd.text.rfind(keyword, 0) == 0) {
            const std::size_t word_end = cmd.text.find(' ');
            return word_start + (word_end == std::string::npos ? cmd.text.size() : word_end);
        }
    }
    return 0;
}

}  // namespace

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
    const std::size_t arguments = file_arguments_start(lowered);
    if (arguments == 0) {
        return lowered;
    }
    return lowered.substr(0, arguments) + kept.substr(arguments);
}

GtpCommand GtpEngine::split_id(const std::string& cleaned) {
    GtpCommand cmd;
    if (cleaned.empty() || cleaned[0] < '0' || cleaned[0] > '9') {
        cmd.text = cleaned;
        return cmd;
    }
    std::size_t pos = 0;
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
    searcher(game);
    const std::string cleaned = clean_line(line);
    if (cleaned.empty()) {
        return true;
    }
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

const GtpEngine::DispatchEntry* GtpEngine::find_command(const std::string& text) {
    for (const auto& entry : DISPATCH_TABLE) {
        const std::size_t length = std::char_traits<char>::length(entry.keyword);
        const bool prefix = text.compare(0, length, entry.keyword) == 0;
        const bool word = prefix && (text.size() == length || text[length] == ' ');
        const bool match = entry.exact ? text == entry.keyword : entry.whole_word ? word : prefix;
        if (match) {
            return &entry;
        }
    }
    return nullptr;
}

void GtpEngine::dispatch(GameHistory& game, const GtpCommand& cmd) {
    const DispatchEntry* entry = find_command(cmd.text);
    if (entry == nullptr || entry->handler == nullptr) {
        gtp_failure(cmd.id, "unknown command");
        return;
    }
    try {
        (this->*entry->handler)(game, cmd);
    } catch (const ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        gtp_failure(cmd.id, "%s", e.what());
    }
}
