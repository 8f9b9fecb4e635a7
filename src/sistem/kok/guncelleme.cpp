#include <fstream>
#include <sstream>

#include "platform/value/json.hpp"
#include "sistem/kok/kok.hpp"

namespace zorvan::sistem::kok {

namespace web = platform::web;

web::Result zorvan_sistem_bilgi_guncelleme(web::Ctx& ctx) {
  // Read on every request, so the operator can replace the file at any time.
  std::ifstream file(kGuncellemeDosyasi, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) return web::Error{500, "Dosya okuma hatası"};
  auto bilgi = platform::value::parse_json(text.str());
  if (!bilgi || !bilgi->is_map()) return web::Error{500, "JSON çözme hatası"};
  ctx.res().send_json(platform::value::to_json(*bilgi));
  return std::nullopt;
}

}  // namespace zorvan::sistem::kok
