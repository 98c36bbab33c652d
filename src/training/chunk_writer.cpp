#include "training/chunk_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/atomic_file.h"
#include "core/console.h"

namespace {

const char* const GZIP_ERROR = "Error in gzip output";

// Writes all of text to an open gzip file; false when any part is refused.
bool write_all(gzFile file, const std::string& text) {
    // gzwrite takes an unsigned length, so very large buffers go in pieces.
    constexpr std::size_t PIECE = 1u << 30;
    std::size_t done = 0;
    while (done < text.size()) {
        const auto len = static_cast<unsigned>(std::min(PIECE, text.size() - done));
        const int written = gzwrite(file, text.data() + done, len);
        if (written <= 0 || static_cast<unsigned>(written) != len) {
            return false;
        }
        done += len;
    }
    return true;
}

}  // namespace

ChunkWriter::ChunkWriter(std::string base_name) : base_name_(std::move(base_name)) {}

ChunkWriter::~ChunkWriter() {
    try {
        flush();
    } catch (const std::exception& e) {
        diag_printf("%s: %s\n", chunk_name(chunk_index_).c_str(), e.what());
    }
}

std::string ChunkWriter::chunk_name(unsigned index) const {
    return base_name_ + "." + std::to_string(index) + ".gz";
}

void ChunkWriter::append_game(const std::string& text) {
    buffer_ += text;
    games_in_buffer_++;
    if (games_in_buffer_ >= GAMES_PER_CHUNK) {
        flush();
    }
}

void ChunkWriter::flush() {
    // Nothing to write is not an error: a final flush right after a full chunk, or
    // a dump of an empty log, must neither fail nor leave an empty file behind.
    if (buffer_.empty()) {
        games_in_buffer_ = 0;
        return;
    }
    const std::string name = chunk_name(chunk_index_);
    // A failed write must not leave a damaged chunk, nor destroy one of an earlier run.
    AtomicFile chunk(name);
    const int fd = chunk.ok() ? ::dup(chunk.descriptor()) : -1;
    gzFile file = fd >= 0 ? gzdopen(fd, "wb9") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error(GZIP_ERROR);
    }
    if (!write_all(file, buffer_)) {
        gzclose(file);
        throw std::runtime_error(GZIP_ERROR);
    }
    diag_printf("Writing chunk %u\n", chunk_index_);
    // Compressed data still pending is written by the close; losing it must not
    // pass for a written chunk.
    if (gzclose(file) != Z_OK || !chunk.commit()) {
        throw std::runtime_error(GZIP_ERROR);
    }
    buffer_.clear();
    chunk_index_++;
    games_in_buffer_ = 0;
}
