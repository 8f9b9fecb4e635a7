/*
 * Builds ffmpeg command lines and runs the child processes shared by the plain and event-reporting
 * media stages. compressionArguments picks the encoding from the MIME type, and runFFmpeg runs it
 * while cutting the progress stream into lines. attemptThumbnail takes a still from the processed
 * copy into a path derived from a fresh ThumbId, and dropThumbnail undoes that. getDuration asks
 * ffprobe for the length that turns progress times into percentages.
 */
#include "sistem/ZorvanDosya/ffmpeg.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/process/child.hpp"
#include "sistem/ZorvanDosya/mime.hpp"

namespace zorvan::sistem::ZorvanDosya {

std::vector<std::string> compressionArguments(std::string_view mimeType, const std::string& input,
                                              const std::string& output) {
  // Only the first five characters decide the branch. "image/png" gives image and "audio/mpeg"
  // gives audio, while anything else, including an empty or "application/..." type, takes the
  // video branch.
  std::string_view kind = mimeType.substr(0, 5);
  std::vector<std::string> args;
  if (kind == "image") {
    args = {"-i", input, "-vcodec", "mjpeg", "-q:v", "5",
            "-vf", "scale='min(1920,iw)':'min(1080,ih)':force_original_aspect_ratio=decrease",
            "-an", "-f", "image2", "-hide_banner", "-nostats", "-loglevel", "quiet", output};
  } else if (kind == "audio") {
    args = {"-i", input, "-vn", "-ar", "44100", "-ac", "2", "-b:a", "96k", "-threads", "8",
            "-hide_banner", "-nostats", "-loglevel", "quiet", output};
  } else {
    // Everything that is neither picture nor sound is treated as video.
    args = {"-i", input, "-c:v", "h264_nvenc", "-preset", "p3", "-rc", "vbr_hq", "-cq", "30", "-b:v", "0",
            "-maxrate", "3000k", "-bufsize", "6000k", "-profile:v", "high", "-level:v", "4.1",
            "-vf", "scale=w=854:h=480:force_original_aspect_ratio=decrease", "-c:a", "aac", "-b:a", "64k",
            "-f", "mp4", "-hide_banner", "-nostats", "-loglevel", "debug", output};
  }
  // Added to every branch so that ffmpeg writes key=value progress lines to standard output, which
  // runFFmpeg reads.
  args.emplace_back("-progress");
  args.emplace_back("pipe:1");
  return args;
}

std::vector<std::string> thumbnailArguments(const std::string& video, const std::string& picture) {
  return {"-i", video, "-ss", "00:00:01", "-vframes", "1", "-vcodec", "mjpeg", "-q:v", "5",
          "-vf", "scale='min(1920,iw)':'min(1080,ih)':force_original_aspect_ratio=decrease",
          "-an", "-f", "image2", "-hide_banner", "-nostats", "-loglevel", "quiet", "-y", picture};
}

FFmpegRun runFFmpeg(const std::vector<std::string>& args, const std::function<void(std::string_view)>& on_line,
                    const std::function<void()>& on_started) {
  FFmpegRun run;
  LineSplitter lines;
  try {
    run.result = platform::process::run_child(
        kFFmpeg, args, [&](std::string_view bytes) { lines.feed(bytes, on_line); }, platform::process::kDefaultMaxErr,
        on_started);
  } catch (const platform::process::PipeError& e) {
    run.startError = "StdoutPipe oluşturulamadı: " + std::string(e.what());
    return run;
  } catch (const std::exception& e) {
    // Nothing ran, so there is no standard error to show.
    run.startError = "FFmpeg başlatılamadı: " + std::string(e.what()) + " - ";
    return run;
  }
  // Passes on a final line that did not end in a newline.
  lines.finish(on_line);
  run.readFailure = lines.failure();
  return run;
}

ThumbnailAttempt attemptThumbnail(ZorvanDosya& d) {
  // The new id and path are set before ffmpeg runs, so after a failure they stay on the record
  // until the caller calls dropThumbnail.
  d.ThumbId = platform::value::ObjectId::generate();
  d.ThumbPath = thumbnailPath(d.ThumbId);
  ThumbnailAttempt attempt;
  try {
    auto r = platform::process::run_child(kFFmpeg, thumbnailArguments(d.ProcessedPath, d.ThumbPath));
    attempt.errText = std::move(r.err);
    if (r.exit_code != 0) attempt.runError = platform::process::exit_description(r);
  } catch (const std::exception& e) {
    attempt.runError = e.what();
  }
  std::error_code ec;
  // A file-system error while checking counts as no file.
  attempt.fileMade = !attempt.runError && std::filesystem::exists(d.ThumbPath, ec);
  return attempt;
}

void dropThumbnail(ZorvanDosya& d) {
  d.ThumbId = platform::value::ObjectId();
  d.ThumbPath.clear();
}

std::string outputPath(const ZorvanDosya& dosya) {
  // Path "/tmp/u1" with client name "a.mov" gives "/tmp/u1.mov"; a name without a dot, or no File,
  // leaves Path unchanged.
  std::string name = dosya.File ? final_element(dosya.File->filename) : std::string();
  auto dot = name.rfind('.');
  return dosya.Path + (dot == std::string::npos ? std::string() : name.substr(dot));
}

std::string thumbnailPath(const platform::value::ObjectId& id) { return "ffmpeg/files/" + id.hex() + "_thumb.jpg"; }

Seconds getDuration(const std::string& path, const std::string& probe) {
  ProbeOutput probed = probeEntries(probe, "format=duration", path);
  if (probed.error) return {0, probed.error};
  return parseSeconds(probed.out);
}

}  // namespace zorvan::sistem::ZorvanDosya
