// The commands that need no board: protocol identity, quitting, command lists.
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/version.h"
#include "gtp/gtp_engine.h"

GtpReply GtpEngine::cmd_protocol_version(GameHistory&, const GtpCommand&) {
    return GtpReply::ok("2");
}

GtpReply GtpEngine::cmd_name(GameHistory&, const GtpCommand&) {
    return GtpReply::ok(PROGRAM_NAME);
}

GtpReply GtpEngine::cmd_version(GameHistory&, const GtpCommand&) {
    return GtpReply::ok(PROGRAM_VERSION);
}

GtpReply GtpEngine::cmd_quit(GameHistory&, const GtpCommand&) {
    finished_ = true;
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_known_command(GameHistory&, const GtpCommand& cmd) {
    std::istringstream stream(cmd.text);
    std::string name;
    // The command word and the name share one variable, so with no name the
    // command word itself is looked up.
    stream >> name;
    stream >> name;
    for (const CommandEntry& entry : COMMANDS) {
        if (entry.advertised && name == entry.name) {
            return GtpReply::ok("true");
        }
    }
    return GtpReply::ok("false");
}

GtpReply GtpEngine::cmd_list_commands(GameHistory&, const GtpCommand&) {
    std::string list;
    for (const CommandEntry& entry : COMMANDS) {
        if (!entry.advertised) {
            continue;
        }
        if (!list.empty()) {
            list += "\n";
        }
        list += entry.name;
    }
    return GtpReply::ok(list);
}
