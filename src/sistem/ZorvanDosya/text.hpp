#pragma once

#include <string>
#include <string_view>

// Small text helpers for the outside formats this package reads (headers,
// program output), all ASCII-only on purpose: those formats are.
namespace zorvan::sistem::ZorvanDosya::text {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return r;
}

}  // namespace zorvan::sistem::ZorvanDosya::text
