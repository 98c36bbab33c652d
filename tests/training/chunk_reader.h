// An independent reader of training chunks for the tests: the file is decompressed
// by the system's gzip program and the text is cut into records the way a training
// program reads them, checking every line's shape on the way.
#pragma once

#include <string>
#include <vector>

struct ChunkRecord {
    std::vector<std::string> planes;  // 16 lines of 91 characters
    int white_to_move = -1;
    std::vector<double> probs;
    int result = 0;
};

// The decompressed text of a gzip file (empty and a test failure when unreadable).
std::string gunzip_file(const std::string& path);

// Cuts the text into 19-line records; adds a test failure for any malformed line.
std::vector<ChunkRecord> parse_records(const std::string& text);

// Bit i of a recorded plane line, decoded independently of the writer.
bool record_bit(const std::string& line, int i);

bool file_exists(const std::string& path);
