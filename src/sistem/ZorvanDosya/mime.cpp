/*
 * Chooses a MIME type for a saved file in up to three tries: a fixed extension table, then
 * ffprobe's stream codec types, then ffprobe's container format name. Each ffprobe call goes
 * through probeEntries, which turns a non-zero exit or a thrown exception into an error text
 * instead of output. A probe error stops detection and returns an empty type.
 */
#include "sistem/ZorvanDosya/mime.hpp"

#include <array>
#include <cctype>
#include <exception>
#include <utility>
#include <vector>

#include "platform/process/child.hpp"
#include "sistem/ZorvanDosya/text.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {
namespace {

using text::lower;
using text::trim;

std::string extension_of(std::string_view path) {
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The dot is kept and the case is folded, so "clip.MP4" gives ".mp4". Only the last name is
  // searched, so "a.b/file" gives an empty string.
  return lower(name.substr(dot));
}

std::optional<std::string> type_by_extension(const std::string& ext) {
  static const std::map<std::string, std::string, std::less<>> table{
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},      {".png", "image/png"},
      {".gif", "image/gif"},   {".webp", "image/webp"},      {".mp4", "video/mp4"},
      {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"}, {".mkv", "video/x-matroska"},
      {".webm", "video/webm"}, {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},
  };
  auto it = table.find(ext);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> type_by_streams(std::string_view out) {
  out = trim(out);
  while (true) {
    auto nl = out.find('\n');
    auto line = trim(out.substr(0, nl));
    // Each line is trimmed, and the first line reading audio or video decides. For example,
    // "subtitle\naudio\nvideo" gives audio/mpeg.
    if (line == "audio") return "audio/mpeg";
    if (line == "video") return "video/mp4";
    if (nl == std::string_view::npos) return std::nullopt;
    out.remove_prefix(nl + 1);
  }
}

std::string type_by_format_name(std::string_view out) {
  out = trim(out);
  static const std::array<std::pair<std::string_view, std::string_view>, 9> table{{
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"webp", "image/webp"},
      {"png", "image/png"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"}}};
  // Matching is by substring in table order. For "mov,mp4,m4a", mp4 is tested before mov, so the
  // result is video/mp4. Output matching nothing falls back to application/octet-stream.
  for (const auto& [needle, type] : table)
    if (out.find(needle) != std::string_view::npos) return std::string(type);
  return "application/octet-stream";
}

}  // namespace

MimeResult detectMimeType(const std::string& path) {
  if (auto t = type_by_extension(extension_of(path))) return {*t, std::nullopt};

  auto streams = probeEntries("ffprobe", "stream=codec_type", path);
  if (streams.error)
    return {{}, "ffprobe çalıştırılamadı: " + *streams.error};
  if (auto t = type_by_streams(streams.out)) return {*t, std::nullopt};

  auto format = probeEntries("ffprobe", "format=format_name", path);
  if (format.error)
    return {{}, "ffprobe format_name çalıştırılamadı: " + *format.error};
  return {type_by_format_name(format.out), std::nullopt};
}

ProbeOutput probeEntries(const std::string& program, const std::string& entries, const std::string& path) {
  try {
    auto r = platform::process::run_child(
        program, {"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", path});
    if (r.exit_code != 0) return {{}, platform::process::exit_description(r)};
    return {std::move(r.out), std::nullopt};
  } catch (const std::exception& e) {
    return {{}, std::string(e.what())};
  }
}

bool isVideo(std::string_view mime) {
  // Only a lowercase "video/" prefix counts, so "Video/mp4" gives false.
  return mime.size() >= 6 && mime.substr(0, 6) == "video/";
}

bool isVideo(const ZorvanDosya& dosya) { return isVideo(dosya.MimeType); }

}  // namespace zorvan::sistem::ZorvanDosya
