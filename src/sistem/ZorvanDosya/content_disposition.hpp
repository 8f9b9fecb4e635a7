#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zorvan::sistem::ZorvanDosya {

// Parameters of a Content-Disposition style header, keys lower-cased.
// Pieces without "=" are skipped; a later key replaces an earlier one.
std::map<std::string, std::string> parseContentDisposition(std::string_view header);

}  // namespace zorvan::sistem::ZorvanDosya
