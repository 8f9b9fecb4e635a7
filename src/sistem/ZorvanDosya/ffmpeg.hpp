#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child.hpp"
#include "platform/value/value.hpp"
#include "sistem/ZorvanDosya/progress_text.hpp"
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

// The media duration that `probe` (always "ffprobe") reports for the file.
Seconds getDuration(const std::string& path, const std::string& probe);

// --- Shared by the plain and the event-reporting stages ---

// One compression run of ffmpeg with its progress output cut into lines.
struct FFmpegRun {
  platform::process::ChildResult result;
  std::optional<std::string> startError;   // the run's error text when ffmpeg never ran
  std::optional<std::string> readFailure;  // the progress output could not be read on
};
// Runs ffmpeg; `on_started` runs once it has started, `on_line` for each
// progress line.
FFmpegRun runFFmpeg(const std::vector<std::string>& args, const std::function<void(std::string_view)>& on_line,
                    const std::function<void()>& on_started);

// Gives the record a new ThumbId and ThumbPath and tries to make that
// picture; the caller keeps or drops the outcome.
struct ThumbnailAttempt {
  std::optional<std::string> runError;  // ffmpeg could not run or failed
  std::string errText;                  // ffmpeg's standard error
  bool fileMade = false;
};
ThumbnailAttempt attemptThumbnail(ZorvanDosya& dosya);
// Back to "no thumbnail": zero ThumbId, empty ThumbPath.
void dropThumbnail(ZorvanDosya& dosya);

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

}  // namespace zorvan::sistem::ZorvanDosya
