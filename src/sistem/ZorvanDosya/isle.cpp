/*
 * Runs the plain processing stage. It detects the MIME type, re-encodes the saved upload with
 * ffmpeg and records the result, then makes a thumbnail for a video that has none. Errors come
 * back as text and leave the record unchanged.
 */
#include <cstdio>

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
  // duration is filled by the on_started callback, so lines that arrive before the probe finishes
  // print nothing. At 30 of 120 seconds this prints 25%, and the '\r' keeps rewriting one console
  // line.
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

  // The probe runs once ffmpeg has started; a failure only costs the progress.
  FFmpegRun run = runFFmpeg(compressionArguments(mime.type, input, output), print_progress,
                            [&] { duration = getDuration(input, kFFprobe).value; });
  if (run.startError) return {mime.type, run.startError};
  // A read failure is only logged; the exit code still decides the outcome.
  if (run.readFailure) process::log_line("Error reading FFmpeg stdout: " + *run.readFailure);
  const process::ChildResult& result = run.result;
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
  // Skipped when ThumbId is already set, so a repeated call does not make another thumbnail.
  if (isVideo(d) && d.ThumbId.is_zero()) generateThumbnail(d);
  return std::nullopt;
}

void generateThumbnail(ZorvanDosya& d) {
  if (!isVideo(d)) return;
  if (attemptThumbnail(d).fileMade) {
    d.ThumbGenerated = true;
  } else {
    dropThumbnail(d);
  }
}

}  // namespace zorvan::sistem::ZorvanDosya
