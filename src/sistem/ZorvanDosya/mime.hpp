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

// What ffprobe printed for "-show_entries `entries`" (values only, one per
// line), or why it printed nothing.
struct ProbeOutput {
  std::string out;
  std::optional<std::string> error;
};
ProbeOutput probeEntries(const std::string& program, const std::string& entries, const std::string& path);

// Known extensions answer directly; anything else is probed with ffprobe.
MimeResult detectMimeType(const std::string& path);

bool isVideo(std::string_view mime);

}  // namespace zorvan::sistem::ZorvanDosya
