#pragma once

#include <map>
#include <optional>
#include <string_view>

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {

// Status code -> reason text: the standard HTTP codes the system answers
// with, plus its own (460-499 and 600-605). Built once, never changed.
const std::map<int, std::string_view>& durumMesajlari();

// The text for a code, nullopt for a code not in the table.
std::optional<std::string_view> durumMesaji(int kod);

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
