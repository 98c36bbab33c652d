// The commands that save, load and dump the recorded training positions, convert
// SGF collections to training chunks, and decline chat. The arguments are judged
// before anything is written, so a missing file name never leaves a stray file.
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/console.h"
#include "gtp/gtp_engine.h"
#include "training/chunk_writer.h"
#include "training/training_log.h"

namespace {

// The reply once the command has run: syntax first, then the command's own error.
GtpReply reply_after_run(const std::istringstream& args, const std::string& error = "") {
    if (args.fail()) {
        return GtpReply::fail("syntax not understood");
    }
    if (!error.empty()) {
        return GtpReply::fail(error);
    }
    return GtpReply::ok();
}

// Destroying a writer flushes it, but a destructor cannot report a failed write;
// flushing here first lets the failure reach the reply.
std::string flush_writer(ChunkWriter& writer) {
    try {
        writer.flush();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// File names keep their case on the command line; the colour word does not need it.
std::string lower_case(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

GtpReply GtpEngine::cmd_load_training(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string file_name;
    if (!(args >> file_name)) {
        return GtpReply::fail("syntax not understood");
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(file_name, ignored)) {
        return GtpReply::fail(reply_text("%s is a directory", file_name.c_str()));
    }
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        diag_printf("Cannot open training file %s; nothing loaded.\n", file_name.c_str());
        return GtpReply::fail(reply_text("cannot open file %s", file_name.c_str()));
    }
    // The steps before a break stay loaded; the reply says how many and where it stopped.
    const TrainingLoadResult result = training_log.load(in);
    if (!result.complete) {
        return GtpReply::fail(result.problem);
    }
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_save_training(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string file_name;
    if (!(args >> file_name)) {
        return GtpReply::fail("syntax not understood");
    }
    const bool saved = training_log.save(file_name);
    return reply_after_run(args, saved ? "" : "cannot write file");
}

GtpReply GtpEngine::cmd_dump_training(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string colour, file_name;
    args >> colour >> file_name;
    Color winner;
    if (args.fail() || !color_from_text(lower_case(colour), winner)) {
        return GtpReply::fail("syntax not understood");
    }
    std::string error;
    {
        ChunkWriter writer(file_name);
        training_log.write_game(winner, writer);
        error = flush_writer(writer);
    }
    return reply_after_run(args, error);
}

GtpReply GtpEngine::cmd_dump_debug(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string file_name;
    if (!(args >> file_name)) {
        return GtpReply::fail("syntax not understood");
    }
    std::string error;
    {
        ChunkWriter writer(file_name);
        training_log.write_debug(writer, params_.search.resignpct, params_.weights);
        error = flush_writer(writer);
    }
    return reply_after_run(args, error);
}

GtpReply GtpEngine::cmd_kgs_chat(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string word;
    while (args >> word) {
    }
    return GtpReply::fail("I'm a go bot, not a chat bot.");
}

GtpReply GtpEngine::cmd_dump_supervised(GameHistory&, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    std::string sgf_name, out_name;
    if (!(args >> sgf_name >> out_name)) {
        return GtpReply::fail("syntax not understood");
    }
    std::string error;
    try {
        convert_collection(sgf_name, out_name);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return reply_after_run(args, error);
}
