// Arbitrary bytes as ffmpeg's progress output: splitting must never crash or
// keep more than a line's worth, must give the same lines in any chunking,
// and every time it finds must be a part of its line.
// Byte 0 seeds the chunk sizes; the rest is the output.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sistem/ZorvanDosya/progress_text.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;

struct Split {
  std::vector<std::string> lines;
  bool failed = false;
};

Split split(std::string_view data, std::size_t chunk) {
  Split out;
  LineSplitter s;
  auto collect = [&](std::string_view line) {
    if (line.size() > LineSplitter::kMaxLine) std::abort();
    out.lines.emplace_back(line);
  };
  while (!data.empty()) {
    std::size_t n = chunk < data.size() ? chunk : data.size();
    s.feed(data.substr(0, n), collect);
    data.remove_prefix(n);
  }
  s.finish(collect);
  out.failed = s.failure().has_value();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Split whole = split(text, text.size() + 1);
  Split pieces = split(text, chunk);
  if (whole.lines != pieces.lines || whole.failed != pieces.failed) std::abort();

  for (const std::string& line : whole.lines) {
    auto time = progressTime(line);
    if (!time) continue;
    if (time->data() < line.data() || time->data() + time->size() > line.data() + line.size()) std::abort();
    Seconds s = parseTime(*time);
    if (!s.error && !(s.value >= 0)) std::abort();
  }
  parseSeconds(text);
  return 0;
}
