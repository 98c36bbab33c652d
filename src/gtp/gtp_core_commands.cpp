// The commands that need no board: protocol identity, quitting, command lists.
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/version.h"
#include "gtp/gtp_engine.h"

void GtpEngine::cmd_protocol_version(GameHistory&, const GtpCommand& cmd) {
    gtp_success(cmd.id, "2");
}

void GtpEngine::cmd_name(GameHistory&, const GtpCommand& cmd) {
    gtp_success(cmd.id, "%s", PROGRAM_NAME);
}

void GtpEngine::cmd_version(GameHistory&, const GtpCommand& cmd) {
    gtp_success(cmd.id, "%s", PROGRAM_VERSION);
}

void GtpEngine::cmd_quit(GameHistory&, const GtpCommand& cmd) {
    gtp_success(cmd.id, "%s", "");
    finished_ = true;
}

void GtpEngine::cmd_known_command(GameHistory&, const GtpCommand& cmd) {
    std::istringstream stream(cmd.text);
    std::string name;
    // The command word and the name share one variable, so with no name the
    // command word itself is looked up.
    stream >> name;
    stream >> name;
    for (const char* known : GTP_COMMANDS) {
        if (name == known) {
            gtp_success(cmd.id, "true");
            return;
        }
    }
    gtp_success(cmd.id, "false");
}

void GtpEngine::cmd_list_commands(GameHistory&, const GtpCommand& cmd) {
    std::string list;
    for (const char* known : GTP_COMMANDS) {
        if (!list.empty()) {
            list += "\n";
        }
        list += known;
    }
    gtp_success(cmd.id, "%s", list.c_str());
}
