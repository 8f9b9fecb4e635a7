#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
