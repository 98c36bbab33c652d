// Replacing a file so that it is always either the old file or the whole new one: the
// new text goes to a temporary file beside the target and is renamed over it only once
// it was written and closed without error.
#pragma once

#include <string>

class AtomicFile {
public:
    // Creates the temporary file beside path; ok() tells whether that worked.
    explicit AtomicFile(std::string path);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary file unless commit() put it in place.
    ~AtomicFile();

    bool ok() const { return fd_ >= 0; }
    // The open temporary file, for writers with a stream of their own over a duplicate
    // of it (gzdopen(dup(...))); they close their stream before commit().
    int descriptor() const { return fd_; }
    // Writes all of text to the temporary file; false on any failure.
    bool write(const std::string& text);
    // Flushes and closes the temporary file and renames it over the target. False, with the target untouched
    // and the temporary file gone, when any step failed or `written` is false.
    bool commit(bool written = true);

private:
    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    bool failed_ = false;
    bool done_ = false;
};

// The whole file replaced by text; false (old file untouched) on failure.
bool write_file_atomically(const std::string& path, const std::string& text);
