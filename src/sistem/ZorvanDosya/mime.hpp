#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan::sistem::ZorvanDosya {

struct MimeResult {
  std::string type;
  std::optional<std::string> error;  // set when ffprobe could not answer
};

// Parameters of a Content-Disposition style header, keys lower-cased.
// Pieces without "=" are skipped; a later key replaces an earlier one.
std::map<std::string, std::string> parseContentDisposition(std::string_view header);

// Known extensions answer directly; anything else is probed with ffprobe.
MimeResult detectMimeType(const std::string& path);

bool isVideo(std::string_view mime);

}  // namespace zorvan::sistem::ZorvanDosya
