/*
 * Runs the event-reporting processing stage. IsleEventli does not stop at a failed compression: it
 * stores the uncompressed copy, still tries a thumbnail, and emits started, compression, thumbnail
 * and completed events with progress from 0 to 100. compressWithFFmpegEventli runs ffmpeg through
 * runFFmpeg with a ProgressReporter, which turns progress lines into PROGRESS events once the
 * ffprobe duration is known. generateThumbnailEventli reports why no thumbnail was kept.
 */
#include <algorithm>

#include "platform/process/child.hpp"
#include "sistem/ZorvanDosya/eventli.hpp"
#include "sistem/ZorvanDosya/mime.hpp"
#include "sistem/ZorvanDosya/stage_guard.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace process = platform::process;
using platform::value::Map;

namespace {

// Turns ffmpeg's progress lines into PROGRESS events of the compression.
class ProgressReporter {
 public:
  ProgressReporter(ZorvanDosya& d, double duration) : d_(d), duration_(duration) {}

  void set_duration(double duration) { duration_ = duration; }

  void line(std::string_view text) {
    // silent_ is set after an exception, when checkContinue answers true, or at progress=end, and
    // it is never reset.
    if (silent_) return;
    try {
      report(text);
    } catch (...) {
      // Reading goes on regardless, so ffmpeg is never left blocked.
      silent_ = true;
      std::string why = current_exception_text();
      emitEvent(d_, EventError, "Progress tracking panic: " + why, StepCompression, std::nullopt, 0, why);
    }
  }

 private:
  void report(std::string_view text) {
    if (checkContinue(d_)) {
      silent_ = true;
      return;
    }
    if (text.find("progress=end") != std::string_view::npos) {
      emitEvent(d_, EventProgress, "Compression completed", StepCompression, std::nullopt, 100);
      silent_ = true;
      return;
    }
    // duration_ stays 0 until the on_started probe sets it, and a failed probe leaves it at 0. In
    // that case only the progress=end event can appear.
    if (duration_ <= 0) return;
    auto time = progressTime(text);
    if (!time) return;
    Seconds at = parseTime(*time);
    if (at.error) return;
    // 45 of 90 seconds gives 50. The text is capped at 100, but the event carries the raw value.
    double p = at.value / duration_ * 100;
    int shown = static_cast<int>(std::min(p, 100.0));
    emitEvent(d_, EventProgress, "Compression progress: " + std::to_string(shown) + "%", StepCompression,
              Map{{"current_time", at.value}, {"total_time", duration_}}, p);
  }

  ZorvanDosya& d_;
  double duration_;
  bool silent_ = false;
};

}  // namespace

CompressResult compressWithFFmpegEventli(ZorvanDosya& d, const std::string& input, const std::string& output) {
  MimeResult mime = detectMimeType(input);
  if (mime.error) {
    emitEvent(d, EventWarning, "MIME type detection failed", StepCompression, std::nullopt, 0, mime.error);
    // With this fallback type, compressionArguments takes the video branch, since the type is
    // neither image nor audio.
    mime.type = "application/octet-stream";
  }

  ProgressReporter reporter(d, 0);
  FFmpegRun run = runFFmpeg(
      compressionArguments(mime.type, input, output), [&](std::string_view line) { reporter.line(line); },
      [&] {
        Seconds duration = getDuration(input, kFFprobe);
        if (duration.error)
          emitEvent(d, EventWarning, "Duration could not be determined", StepCompression, std::nullopt, 0,
                    duration.error);
        // Runs after ffmpeg has started. The warning does not stop the run, and a zero duration
        // only silences the progress events.
        reporter.set_duration(duration.value);
      });
  // A start failure returns without an event here; IsleEventli reports it as a failed compression.
  if (run.startError) return {mime.type, run.startError};
  if (run.readFailure)
    emitEvent(d, EventError, "Error reading FFmpeg stdout", StepCompression, std::nullopt, 0, run.readFailure);
  const process::ChildResult& result = run.result;
  if (result.exit_code != 0) {
    // Unlike the plain stage, the error text is only the exit description, without ffmpeg's
    // standard error.
    std::string why = process::exit_description(result);
    emitEvent(d, EventWarning, "FFmpeg process finished with error", StepCompression, std::nullopt, 0, why);
    return {mime.type, why};
  }
  return {mime.type, std::nullopt};
}

std::optional<std::string> generateThumbnailEventli(ZorvanDosya& d) {
  if (!isVideo(d)) return "not a video file";
  ThumbnailAttempt attempt = attemptThumbnail(d);
  if (attempt.runError) {
    emitEvent(d, EventWarning, "Thumbnail generation failed: " + attempt.errText, StepThumbnail, std::nullopt, 0,
              attempt.runError);
    dropThumbnail(d);
    return attempt.runError;
  }
  // Both failure paths reset ThumbId and ThumbPath, so later stages see no thumbnail.
  if (!attempt.fileMade) {
    dropThumbnail(d);
    return "thumbnail file was not created";
  }
  d.ThumbGenerated = true;
  return std::nullopt;
}

ZorvanDosya& IsleEventli(ZorvanDosya& d) {
  guarded_stage(d, StepProcess, "Panic during processing: ", [&] {
    emitEvent(d, EventStarted, "File processing started", StepProcess, std::nullopt, 0);
    emitEvent(d, EventCompressionStart, "Starting compression", StepProcess, std::nullopt, 10);
    const std::string output = outputPath(d);
    // Without a saved copy, Path is only the client's file name.
    CompressResult compressed =
        d.Saved ? compressWithFFmpegEventli(d, d.Path, output) : CompressResult{{}, NotSavedError};
    if (compressed.error) {
      emitEvent(d, EventWarning, "Compression failed, continuing...", StepProcess, std::nullopt, 50,
                compressed.error);
      if (d.Saved) d.ProcessedPath = d.Path;  // the uncompressed copy is stored instead
      d.MimeType = "application/octet-stream";
    } else {
      d.Processed = true;
      d.ProcessedPath = output;
      d.MimeType = compressed.mimeType;
      emitEvent(d, EventCompressionEnd, "Compression completed", StepProcess,
                Map{{"output_file", output}, {"mime_type", d.MimeType}}, 60);
    }
    if (isVideo(d) && d.ThumbId.is_zero()) {
      emitEvent(d, EventThumbnailStart, "Starting thumbnail generation", StepProcess, std::nullopt, 70);
      if (auto error = generateThumbnailEventli(d)) {
        emitEvent(d, EventWarning, "Thumbnail generation failed, continuing...", StepProcess, std::nullopt, 80,
                  error);
      } else {
        emitEvent(d, EventThumbnailEnd, "Thumbnail generation completed", StepProcess,
                  Map{{"thumb_id", d.ThumbId.hex()}, {"thumb_path", d.ThumbPath}}, 90);
      }
    }
    // Emitted even after a failed compression, because the stage went on with the uncompressed
    // copy.
    emitEvent(d, EventCompleted, "File processing completed", StepProcess, std::nullopt, 100);
  });
  return d;
}

}  // namespace zorvan::sistem::ZorvanDosya
