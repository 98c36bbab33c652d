#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

std::atomic<unsigned> temp_counter{0};

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        return;
    }
    // Beside the target, so that the rename stays on one file system; the name is unique
    // to this process and call, and O_EXCL never reuses another's file.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_path_ = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(temp_counter++);
        fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        temp_path_.clear();
    }
}

AtomicFile::~AtomicFile() {
    if (!done_) {
        commit(false);
    }
}

bool AtomicFile::write(const std::string& text) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0 && !failed_;
}

bool AtomicFile::commit(bool written) {
    done_ = true;
    bool ok = written && !failed_ && !temp_path_.empty();
    if (fd_ >= 0) {
        // A full disk may only show when the data reaches it.
        ok = ::fsync(fd_) == 0 && ok;
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
    }
    if (temp_path_.empty()) {
        return false;
    }
    if (ok && std::rename(temp_path_.c_str(), path_.c_str()) == 0) {
        return true;
    }
    std::remove(temp_path_.c_str());
    return false;
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    AtomicFile file(path);
    return file.ok() && file.write(text) && file.commit();
}
