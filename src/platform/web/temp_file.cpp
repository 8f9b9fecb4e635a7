/*
 * Keeps a private temporary file behind a descriptor and an in-memory write buffer. create makes
 * the file under a random name, append gathers bytes and writes them through write_all once the
 * buffer would overflow, and close_for_writing flushes and releases the descriptor so the content
 * can be read back by path. The destructor closes any open descriptor without flushing and unlinks
 * the path, so the file goes away with its last shared owner.
 */
#include "platform/web/temp_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace zorvan::platform::web {

namespace {

// Large enough to turn many small appends into few syscalls.
constexpr std::size_t kWriteBufferBytes = 64 * 1024;
constexpr const char* kNamePattern = "zorvan-upload-XXXXXX";

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::shared_ptr<TempFile> TempFile::create(const std::filesystem::path& dir) {
    std::filesystem::path base = dir;
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) throw std::runtime_error("cannot find the temporary directory: " + ec.message());
    }

    // mkostemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer and the final name is read back from it.
    std::string pattern = (base / kNamePattern).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file exclusively with mode 0600.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        throw std::runtime_error("cannot create a temporary file in " + base.string() + ": " +
                                 errno_text(err));
    }
    std::filesystem::path path(name.data());
    // If constructing the owner throws, the descriptor and the file just made are released so
    // nothing is left behind.
    try {
        return std::shared_ptr<TempFile>(new TempFile(path, fd));
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
}

TempFile::TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

TempFile::~TempFile() {
    // Unflushed data is irrelevant: the file is going away.
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

void TempFile::append(std::string_view data) {
    if (fd_ < 0) throw std::logic_error("temporary file " + path_.string() + " is closed for writing");
    // The buffer never grows past kWriteBufferBytes. With 60 KiB buffered, a 10 KiB append flushes
    // first and is then buffered, while a 100 KiB append flushes and goes straight to the file.
    if (buffer_.size() + data.size() > kWriteBufferBytes) {
        flush();
        if (data.size() >= kWriteBufferBytes) {
            write_all(data);
            size_ += data.size();
            return;
        }
    }
    buffer_.append(data);
    size_ += data.size();
}

void TempFile::close_for_writing() {
    if (fd_ < 0) return;
    flush();
    // fd_ is cleared before close, so a failed close is not retried and the destructor does not
    // close it again; later appends then throw logic_error. A flush that throws leaves the
    // descriptor open.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        throw std::runtime_error("cannot close temporary file " + path_.string() + ": " + errno_text(err));
    }
}

void TempFile::flush() {
    if (buffer_.empty()) return;
    write_all(buffer_);
    buffer_.clear();
}

void TempFile::write_all(std::string_view data) {
    // Loops because write may take only part of the data, and retries a write interrupted by a
    // signal.
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            throw std::runtime_error("cannot write temporary file " + path_.string() + ": " + errno_text(err));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace zorvan::platform::web
