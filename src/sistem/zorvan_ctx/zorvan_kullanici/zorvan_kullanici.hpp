#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_kullanici {

// The logged-in user.
struct ZorvanKullanici {
  platform::value::ObjectId Id;
  std::string Isim;
  std::string SoyIsim;
  std::vector<std::string> Yetkiler;
};

// The user with this identifier, or nothing.
std::optional<ZorvanKullanici> Yeni(const std::string& id);

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_kullanici
