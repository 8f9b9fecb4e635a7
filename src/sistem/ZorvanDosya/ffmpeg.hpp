#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

inline constexpr const char* kFFmpeg = "ffmpeg";
inline constexpr const char* kFFprobe = "ffprobe";

struct CompressResult {
  std::string mimeType;  // the input's detected type, also on most failures
  std::optional<std::string> error;
};

// Re-encodes a picture, video or sound file with ffmpeg, printing its
// progress on standard output. Answers the input's detected MIME type.
CompressResult compressWithFFmpeg(const std::string& input, const std::string& output);

struct Seconds {
  double value = 0;
  std::optional<std::string> error;
};

// The media duration that `probe` (always "ffprobe") reports for the file.
Seconds getDuration(const std::string& path, const std::string& probe);
// "hours:minutes:seconds" with a decimal point or comma in the seconds.
Seconds parseTime(std::string_view text);

// --- Shared by the plain and the event-reporting stages ---

// ffmpeg's arguments for a file of this type, "-progress pipe:1" included.
std::vector<std::string> compressionArguments(std::string_view mimeType, const std::string& input,
                                              const std::string& output);
// ffmpeg's arguments for a still one second into the video.
std::vector<std::string> thumbnailArguments(const std::string& video, const std::string& picture);

// The compressed copy's path: the temporary path followed by the extension
// of the client's file name.
std::string outputPath(const ZorvanDosya& dosya);
// "ffmpeg/files/<24 hex digits>_thumb.jpg".
std::string thumbnailPath(const platform::value::ObjectId& id);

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
