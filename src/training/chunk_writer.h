// Writes training records as numbered gzip chunk files: games are collected in a
// buffer and every 32 games become one file base.N.gz, so a training program can
// shuffle whole chunks without ever seeing half a game.
#pragma once

#include <cstddef>
#include <string>

class ChunkWriter {
public:
    static constexpr unsigned GAMES_PER_CHUNK = 32;

    explicit ChunkWriter(std::string base_name);
    // Writes whatever is still buffered; a failure here is reported as a diagnostic,
    // since a destructor cannot raise. Call flush() first to see the error.
    ~ChunkWriter();

    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Adds the text of one whole game; the 32nd game since the last flush writes a chunk.
    void append_game(const std::string& text);

    // Writes the buffer as the next chunk file. An empty buffer writes nothing.
    // Raises std::runtime_error("Error in gzip output") when the file cannot be
    // written; the buffer and the chunk index are then left as they were.
    void flush();

    // The file name chunk number index gets.
    std::string chunk_name(unsigned index) const;

    unsigned games_in_buffer() const { return games_in_buffer_; }
    unsigned chunk_index() const { return chunk_index_; }
    const std::string& buffer() const { return buffer_; }
    const std::string& base_name() const { return base_name_; }

private:
    unsigned games_in_buffer_ = 0;
    unsigned chunk_index_ = 0;
    std::string buffer_;
    std::string base_name_;
};
