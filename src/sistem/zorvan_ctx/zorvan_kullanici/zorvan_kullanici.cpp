#include "sistem/zorvan_ctx/zorvan_kullanici/zorvan_kullanici.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_kullanici {

std::optional<ZorvanKullanici> Yeni(const std::string& id) {
  // Loading the user document comes with the accounts package.
  (void)id;
  return std::nullopt;
}

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_kullanici
