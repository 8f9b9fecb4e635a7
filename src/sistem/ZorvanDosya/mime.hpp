#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sistem/ZorvanDosya/content_disposition.hpp"

namespace zorvan::sistem::ZorvanDosya {

struct MimeResult {
  std::string type;
  std::optional<std::string> error;  // set when ffprobe could not answer
};

// Known extensions answer directly; anything else is probed with ffprobe.
MimeResult detectMimeType(const std::string& path);

bool isVideo(std::string_view mime);

}  // namespace zorvan::sistem::ZorvanDosya
