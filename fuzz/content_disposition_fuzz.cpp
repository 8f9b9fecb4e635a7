// Arbitrary bytes as a part's Content-Disposition header: the parameter
// parser must never crash, and what it gives back must keep its promises:
// lower-case keys holding no ";", values without outer quotes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sistem/ZorvanDosya/content_disposition.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : zorvan::sistem::ZorvanDosya::parseContentDisposition(header)) {
    if (key.find(';') != std::string_view::npos || value.find(';') != std::string_view::npos) std::abort();
    for (char c : key)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (!value.empty() && (value.front() == '"' || value.back() == '"')) std::abort();
  }
  return 0;
}
