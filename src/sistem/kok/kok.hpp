#pragma once

#include "platform/web/app.hpp"

namespace zorvan::sistem::kok {

// Mounts the root of the HTTP surface: static files, "/", the metrics page
// and the command group "/qapiv1" with its cross-origin policy.
void KokRouting(platform::web::App& app);

// Sets the three headers that keep browsers and proxies from caching.
platform::web::Result NoCacheMiddleware(platform::web::Ctx& ctx);

// The metrics page and its JSON figures.
platform::web::Result metrics(platform::web::Ctx& ctx);

// GET "/": the session's "test" value.
platform::web::Result kok_isleyici(platform::web::Ctx& ctx);

// The desktop application's update information, kept by the operator.
inline constexpr const char* kGuncellemeDosyasi = "./sistem/kok/flutter_guncelleme.json";
platform::web::Result zorvan_sistem_bilgi_guncelleme(platform::web::Ctx& ctx);

// A smoke test of the command path: saves and compresses the first
// uploaded file, if any, and answers an empty envelope.
platform::web::Result zorvan_sistem_test(platform::web::Ctx& ctx);

}  // namespace zorvan::sistem::kok
