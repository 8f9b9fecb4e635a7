#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan::sistem::ZorvanDosya {

// Reading ffmpeg's progress output: pure text handling, no processes.

struct Seconds {
  double value = 0;
  std::optional<std::string> error;
};

// "hours:minutes:seconds" with a decimal point or comma in the seconds.
Seconds parseTime(std::string_view text);
// A decimal number of seconds, white space around it allowed.
Seconds parseSeconds(std::string_view text);

// The time text of the first "time=H:M:S.F" in a progress line.
std::optional<std::string_view> progressTime(std::string_view line);

// Cuts a byte stream into lines without their line ends. A line longer than
// the limit is a failure: it is reported once and everything after it is
// ignored, though the stream may still be fed to its end.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  // Hands over a last line that had no line end.
  void finish(const std::function<void(std::string_view)>& on_line);
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::string pending_;
  std::optional<std::string> failure_;
};

}  // namespace zorvan::sistem::ZorvanDosya
