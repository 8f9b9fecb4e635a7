#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zorvan::platform::web {

// A private temporary file (mode 0600, unpredictable name) that is removed
// when its last owner lets go. Shared so an upload can outlive the parser.
class TempFile {
public:
    // `dir` empty means the system temporary directory.
    // Throws std::runtime_error when the file cannot be created.
    static std::shared_ptr<TempFile> create(const std::filesystem::path& dir = {});

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    // Bytes appended so far, including any still in the write buffer.
    std::uint64_t size() const { return size_; }

    // Buffered; throws std::runtime_error on a write failure (disk full...)
    // and std::logic_error once the file was closed for writing.
    void append(std::string_view data);

    // Flushes and closes the descriptor so the content can be read back by
    // path. Idempotent; throws std::runtime_error when the flush fails.
    void close_for_writing();

    bool open_for_writing() const { return fd_ >= 0; }

private:
    TempFile(std::filesystem::path path, int fd);
    void flush();
    void write_all(std::string_view data);

    std::filesystem::path path_;
    int fd_;
    std::string buffer_;
    std::uint64_t size_ = 0;
};

}  // namespace zorvan::platform::web
