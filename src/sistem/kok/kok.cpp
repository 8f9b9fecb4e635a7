/*
 * Mounts the root routes and their middleware. Static files from "./statik" are registered ahead
 * of every route, "/" answers with the session's "test" value, "/metrics" takes every method, and
 * the "/qapiv1" command group runs behind a cross-origin policy. That policy is built once, when
 * the routes are mounted, from two environment settings.
 */
#include "sistem/kok/kok.hpp"

#include <cstdlib>

#include "platform/value/json.hpp"
#include "platform/web/middleware/cors.hpp"
#include "platform/web/middleware/static_files.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::kok {

namespace web = platform::web;

namespace {

// An unset variable reads as an empty string, so callers treat unset and empty alike.
std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

web::middleware::CorsConfig qapi_cors() {
  web::middleware::CorsConfig c;
  // Only the origins that are set are allowed; with neither variable set, the origin list stays
  // empty.
  for (const char* key : {"on_yuz_adresi_1", "on_yuz_adresi_2"}) {
    if (auto origin = setting(key); !origin.empty()) c.allow_origins.push_back(origin);
  }
  c.allow_methods = {"GET", "POST", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"};
  c.allow_headers = {"*", "Content-Type", "Authorization", "Mode", "cihaz_kimlik", "cihaz_bilgi", "uygulama",
                     "access-control-allow-origin", "access-control-allow-credentials", "cihaz_tipi", "Content-Type",
                     "X-Requested-With"};
  c.expose_headers = {"*", "Content-Length", "Content-Type", "X-Requested-With"};
  c.allow_credentials = true;
  c.allow_private_network = true;
  return c;
}

}  // namespace

web::Result NoCacheMiddleware(web::Ctx& ctx) {
  // The headers are set before the rest of the chain runs, so a later handler can still overwrite
  // them.
  ctx.res().set_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  ctx.res().set_header("Pragma", "no-cache");
  ctx.res().set_header("Expires", "0");
  return ctx.next();
}

web::Result kok_isleyici(web::Ctx& ctx) {
  platform::value::Value sonuc;
  // With no session, or when reading "test" fails, sonuc stays a default Value, and that is what
  // gets sent.
  if (auto session = zorvan_mongo::SessionOf(ctx)) {
    auto data = zorvan_mongo::GetSessionData(*session, "test");
    if (!data.error) sonuc = std::move(data.value);
  }
  ctx.res().send_json(platform::value::to_json(sonuc));
  return std::nullopt;
}

void KokRouting(web::App& app) {
  app.use(web::middleware::static_files("./statik"));
  app.get("/", kok_isleyici);
  // Any method reaches metrics, which itself answers 405 to anything but GET and HEAD.
  app.all("/metrics", metrics);
  auto qapi = app.group("/qapiv1");
  // The policy covers only the routes of this group, not "/" or "/metrics".
  qapi.use(web::middleware::cors(qapi_cors()));
  qapi.post("/zorvan.cmd.test", zorvan_sistem_test);
  qapi.get("/zorvan.cmd.Zorvan.sistem.windows.guncelleme.bilgi", zorvan_sistem_bilgi_guncelleme);
}

}  // namespace zorvan::sistem::kok
