#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/process/child.hpp"
#include "platform/process/log.hpp"
#include "sistem/ZorvanDosya/ffmpeg.hpp"
#include "sistem/ZorvanDosya/mime.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace process = platform::process;

CompressResult compressWithFFmpeg(const std::string& input, const std::string& output) {
  MimeResult mime = detectMimeType(input);
  if (mime.error) return {{}, "MIME türü tespit edilemedi: " + *mime.error};

  double duration = 0;
  LineSplitter lines;
  auto print_progress = [&](std::string_view line) {
    if (duration <= 0) return;
    auto time = progressTime(line);
    if (!time) return;
    Seconds at = parseTime(*time);
    if (at.error) return;
    char text[48];
    std::snprintf(text, sizeof text, "İlerleme: %d%%\r", static_cast<int>(at.value / duration * 100));
    process::out_text(text);
  };

  process::ChildResult result;
  try {
    result = process::run_child(
        kFFmpeg, compressionArguments(mime.type, input, output),
        [&](std::string_view bytes) { lines.feed(bytes, print_progress); }, process::kDefaultMaxErr,
        // The probe runs once ffmpeg has started; a failure only costs the progress.
        [&] { duration = getDuration(input, kFFprobe).value; });
  } catch (const process::PipeError& e) {
    return {mime.type, "StdoutPipe oluşturulamadı: " + std::string(e.what())};
  } catch (const std::exception& e) {
    return {mime.type, "FFmpeg başlatılamadı: " + std::string(e.what()) + " - "};
  }
  lines.finish(print_progress);
  if (lines.failure()) process::log_line("Error reading FFmpeg stdout: " + *lines.failure());
  if (result.exit_code != 0)
    return {mime.type, "FFmpeg işlem hatası: " + process::exit_description(result) + " - " + result.err};
  return {mime.type, std::nullopt};
}

std::optional<std::string> Isle(ZorvanDosya& d) {
  if (!d.Saved) return NotSavedError;
  const std::string output = outputPath(d);
  CompressResult compressed = compressWithFFmpeg(d.Path, output);
  if (compressed.error) return compressed.error;
  d.Processed = true;
  d.ProcessedPath = output;
  d.MimeType = compressed.mimeType;
  if (isVideo(d) && d.ThumbId.is_zero()) generateThumbnail(d);
  return std::nullopt;
}

void generateThumbnail(ZorvanDosya& d) {
  if (!isVideo(d)) return;
  d.ThumbId = platform::value::ObjectId::generate();
  d.ThumbPath = thumbnailPath(d.ThumbId);
  bool made = false;
  try {
    process::ChildResult r = process::run_child(kFFmpeg, thumbnailArguments(d.ProcessedPath, d.ThumbPath));
    std::error_code ec;
    made = r.exit_code == 0 && std::filesystem::exists(d.ThumbPath, ec);
  } catch (const std::exception&) {
    made = false;
  }
  if (made) {
    d.ThumbGenerated = true;
  } else {
    d.ThumbId = platform::value::ObjectId();
    d.ThumbPath.clear();
  }
}

}  // namespace zorvan::sistem::ZorvanDosya
