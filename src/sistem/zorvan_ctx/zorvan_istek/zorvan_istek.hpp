#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"
#include "sistem/zorvan_map/zorvan_map.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_istek {

// The request as handlers read it.
struct ZorvanIstek {
  std::optional<zorvan_map::ZorvanMap> Json;  // the body when it is an object
  platform::value::List JsonArray;            // the body's elements when it is an array
  platform::value::Value JsonTip;             // "Object", "Array" or "Diğer"
  std::vector<ZorvanDosya::ZorvanDosya> Dosyalar;
  std::string Ip;
  std::string QapiKomut;  // the path without its leading "/qapi"; "" for other paths
};

// Builds the record from the request's locals; also stores "ip_adresi".
ZorvanIstek Yeni(platform::web::Ctx& ctx);

// The client's address: the first entry of X-Forwarded-For or X-Real-IP,
// else the connection's remote address.
std::string client_ip(const platform::web::Request& request);

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_istek
