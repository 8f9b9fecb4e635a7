/*
 * Builds the request record handlers read from values that earlier middleware left in the request
 * locals, and works out the client address. Each local is copied only when present with the
 * expected type, so a missing one leaves the field at its default. The address is also written
 * back as the "ip_adresi" local for later steps.
 */
#include "sistem/zorvan_ctx/zorvan_istek/zorvan_istek.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_istek {

namespace value = platform::value;

namespace {

// Only spaces and tabs are removed; other whitespace stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string client_ip(const platform::web::Request& request) {
  // Taken as the client states it; nothing decides access by this address.
  std::string forwarded = request.header("X-Forwarded-For");
  if (forwarded.empty()) forwarded = request.header("X-Real-IP");
  if (!forwarded.empty()) return std::string(trim(std::string_view(forwarded).substr(0, forwarded.find(','))));
  return request.remote_ip;
}

ZorvanIstek Yeni(platform::web::Ctx& ctx) {
  ZorvanIstek istek;
  if (auto* files = ctx.local_as<std::vector<ZorvanDosya::ZorvanDosya>>("files")) istek.Dosyalar = *files;
  if (auto* json = ctx.local_as<value::Value>("json"); json && json->is_map()) istek.Json = json->as_map();
  if (auto* list = ctx.local_as<value::List>("jsonArray")) istek.JsonArray = *list;
  if (auto* tip = ctx.local_as<std::string>("jsonTip")) istek.JsonTip = *tip;
  istek.Ip = client_ip(ctx.req());
  ctx.set_local("ip_adresi", istek.Ip);
  const std::string& path = ctx.req().path;
  // rfind at position 0 is a prefix test: "/qapi/kullanici" gives "/kullanici".
  if (path.rfind("/qapi", 0) == 0) istek.QapiKomut = path.substr(5);
  return istek;
}

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_istek
