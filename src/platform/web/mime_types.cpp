/*
 * Picks a content type from a file name's extension by a linear search of a fixed table, falling
 * back to application/octet-stream.
 */
#include "platform/web/mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace zorvan::platform::web {

std::string mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"map", "application/json"},
      {"gltf", "model/gltf+json"},
  }};
  auto dot = file_name.rfind('.');
  // The extension follows the last dot, but only when that dot comes after the last slash or
  // backslash: "a.b/readme" has none, "archive.tar.gz" gives the unlisted "gz", and ".bashrc"
  // gives "bashrc".
  auto slash = file_name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  // Lower-casing lets "LOGO.PNG" match "png"; a name ending in a dot yields an empty extension and
  // the default.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace zorvan::platform::web
