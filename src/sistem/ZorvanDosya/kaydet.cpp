/*
 * Copies an uploaded file's stream into a per-record file in a local media folder, then detects
 * its MIME type and marks the record saved. kaydetInternal checks the record, opens the source,
 * picks the folder with temp_folder, rewrites d.Path to the new file, copies in 5 MiB chunks and
 * probes the result. Each phase emits a progress event between 10 and 90. checkContinue runs
 * before every chunk, so a pause waits there and a cancel returns the cancellation text.
 * isTemporaryPath recognises the files this step creates, and the cleanup stage relies on it.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sistem/ZorvanDosya/mime.hpp"
#include "sistem/ZorvanDosya/process_controller.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace fs = std::filesystem;
using platform::value::Map;

namespace {

constexpr std::size_t kCopyBuffer = 5 * 1024 * 1024;

void progress(const ZorvanDosya& d, const std::string& message, double at) {
  emitEvent(d, EventProgress, message, StepSave, std::nullopt, at);
}

const fs::path kMediaFolder = "ffmpeg/files";
const fs::path kFallbackFolder = "temp";

// "./ffmpeg/files", created when missing; "./temp" when that cannot be made.
fs::path temp_folder() {
  const fs::path main = kMediaFolder;
  std::error_code ec;
  fs::file_status st = fs::status(main, ec);
  // Any status other than not_found returns the main folder without creating it, including a
  // failed status lookup. Only a missing folder is created.
  if (st.type() != fs::file_type::not_found) return main;
  // create_directories returns false when the folder already appeared in the meantime, and the
  // is_directory check still accepts that folder.
  if (fs::create_directories(main, ec) || fs::is_directory(main, ec)) return main;
  const fs::path fallback = kFallbackFolder;
  fs::create_directories(fallback, ec);
  return fallback;
}

}  // namespace

std::string final_element(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  // Both separator kinds count, so "up/a\\b.mp4" gives "b.mp4", and a name ending in a separator
  // gives an empty string.
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool isTemporaryPath(std::string_view path) {
  fs::path p = fs::path(path).lexically_normal();
  // Normalising first lets "./ffmpeg/files/x.mp4" match. "ffmpeg/files/sub/x.mp4" does not match,
  // because only direct children of the two folders count.
  return p.has_filename() && (p.parent_path() == kMediaFolder || p.parent_path() == kFallbackFolder);
}

std::optional<std::string> Kaydet(ZorvanDosya& dosya) { return kaydetInternal(dosya); }

std::optional<std::string> kaydetInternal(ZorvanDosya& d) {
  if (!d.File) return "file is nil";
  if (d.Path.empty()) return "path is empty";

  progress(d, "Opening file", 10);
  std::unique_ptr<std::istream> in;
  try {
    in = d.File->open();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }

  progress(d, "Creating temp directory", 20);
  fs::path folder = temp_folder();

  progress(d, "Creating temp file", 30);
  // The identifier in front keeps every name inside the folder and unique.
  d.Path = (folder / (d.Id.hex() + final_element(d.Path))).lexically_normal().string();
  // From here on d.Path names the new file, even if opening or copying fails below.
  std::ofstream out(d.Path, std::ios::binary | std::ios::trunc);
  if (!out) return "open " + d.Path + ": " + std::strerror(errno);

  progress(d, "Copying file data", 40);
  const auto declared = static_cast<std::int64_t>(d.File->size);
  std::vector<char> buffer(kCopyBuffer);
  std::int64_t copied = 0;
  double last_progress = 40;
  for (;;) {
    if (auto stop = checkContinue(d)) {
      emitEvent(d, EventCancelled, "File copy cancelled", StepSave, std::nullopt, last_progress, stop);
      return stop;
    }
    // A short last read sets both eofbit and failbit, which is why eof is tested before the stream
    // state further down.
    in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize n = in->gcount();
    if (n > 0) {
      out.write(buffer.data(), n);
      if (!out) {
        std::string why = std::strerror(errno);
        emitEvent(d, EventWarning, "Error writing to temp file", StepSave, std::nullopt, 0, why);
        // A copy with a hole must never be taken for the upload.
        return "write " + d.Path + ": " + why;
      }
      copied += n;
      // Copying fills the 40 to 80 range. With 10 MiB declared and 5 MiB copied, the value is 40 +
      // 40 × 0.5 = 60. A declared size of 0 keeps it at 40.
      last_progress = declared > 0 ? 40.0 + 40.0 * static_cast<double>(copied) / static_cast<double>(declared) : 40;
      emitEvent(d, EventProgress, "Copied " + std::to_string(copied) + "/" + std::to_string(declared) + " bytes",
                StepSave, Map{{"bytes_copied", copied}, {"total_bytes", declared}}, last_progress);
    }
    if (in->eof()) break;
    if (!*in) {
      emitEvent(d, EventWarning, "Error reading file", StepSave, std::nullopt, 0, "reading the upload failed");
      return "reading the upload failed";
    }
  }
  // Closing flushes the buffered tail, so ffprobe sees the whole file.
  out.close();

  progress(d, "Detecting MIME type", 85);
  MimeResult mime = detectMimeType(d.Path);
  // A detection failure only warns. The record still gets application/octet-stream and is marked
  // saved.
  if (mime.error) {
    emitEvent(d, EventWarning, "Error detecting MIME type", StepSave, std::nullopt, 85, mime.error);
    mime.type = "application/octet-stream";
  }
  d.MimeType = mime.type;
  d.Saved = true;
  emitEvent(d, EventFileDetected, "File detected as " + d.MimeType, StepSave,
            Map{{"mime_type", d.MimeType}, {"file_size", copied}}, 90);
  return std::nullopt;
}

}  // namespace zorvan::sistem::ZorvanDosya
