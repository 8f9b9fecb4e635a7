/*
 * Builds each output line whole in one string and passes it to write_all, which resumes after
 * partial writes until every byte is written.
 */
#include "platform/process/log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

namespace zorvan::platform::process {

namespace {

void write_all(int fd, std::string_view s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // On an error or a zero-byte write the rest of the text is dropped without notice.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void log_line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // Local time; the 20-character prefix with its trailing space fits the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(text);
  line.push_back('\n');
  write_all(STDERR_FILENO, line);
}

void out_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_all(STDOUT_FILENO, line);
}

void out_text(std::string_view text) { write_all(STDOUT_FILENO, text); }

}  // namespace zorvan::platform::process
