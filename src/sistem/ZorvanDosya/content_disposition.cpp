/*
 * Splits the header on ';' and keeps each trimmed name=value piece, stripping every leading and
 * trailing double quote from the value. For 'form-data; name="f"; filename="a.mp4"' the bare
 * 'form-data' is dropped and name and filename remain.
 */
#include "sistem/ZorvanDosya/content_disposition.hpp"

#include "sistem/ZorvanDosya/text.hpp"

namespace zorvan::sistem::ZorvanDosya {

std::map<std::string, std::string> parseContentDisposition(std::string_view header) {
  std::map<std::string, std::string> params;
  while (true) {
    auto semi = header.find(';');
    auto piece = text::trim(header.substr(0, semi));
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      params[text::lower(piece.substr(0, eq))] = std::string(value);
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return params;
}

}  // namespace zorvan::sistem::ZorvanDosya
