/*
 * Builds the CORS middleware as a closure over its configuration, lower-casing the allowed origins
 * once so each request lower-cases only its own Origin. A request without Origin passes straight
 * on. Other requests get Vary entries plus the common allow and expose headers. Preflights are
 * answered at once without running the rest of the chain.
 */
#include "platform/web/middleware/cors.hpp"

#include <algorithm>
#include <cctype>

namespace zorvan::platform::web::middleware {

namespace {

// Joins with ", ": {"GET", "POST"} gives "GET, POST", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Appends to any Vary already set by earlier handlers, without checking for duplicates: "Accept"
// becomes "Accept, Origin".
void add_vary(Response& res, const std::string& name) {
  std::string vary = res.header("Vary");
  vary = vary.empty() ? name : vary + ", " + name;
  res.set_header("Vary", vary);
}

}  // namespace

Handler cors(CorsConfig config) {
  for (auto& o : config.allow_origins) o = lower(o);
  return [config = std::move(config)](Ctx& ctx) -> Result {
    auto& req = ctx.req();
    auto& res = ctx.res();
    std::string origin = req.header("Origin");
    if (origin.empty()) {
      // Vary: Origin is set even here, since the response would differ if an Origin were sent.
      add_vary(res, "Origin");
      return ctx.next();
    }
    auto common = [&] {
      std::string o = lower(origin);
      if (std::find(config.allow_origins.begin(), config.allow_origins.end(), o) != config.allow_origins.end()) {
        // The client's own spelling is echoed; only the comparison is in lower case.
        res.set_header("Access-Control-Allow-Origin", origin);
        if (config.allow_credentials) res.set_header("Access-Control-Allow-Credentials", "true");
      }
      // Expose-Headers goes out whether or not the origin is allowed.
      if (!config.expose_headers.empty()) res.set_header("Access-Control-Expose-Headers", join(config.expose_headers));
    };
    // A bare OPTIONS without Access-Control-Request-Method is handled as an ordinary request and
    // reaches the routes.
    bool preflight = req.method == "OPTIONS" && !req.header("Access-Control-Request-Method").empty();
    if (!preflight) {
      add_vary(res, "Origin");
      common();
      return ctx.next();
    }
    add_vary(res, "Access-Control-Request-Method");
    add_vary(res, "Access-Control-Request-Headers");
    add_vary(res, "Origin");
    if (config.allow_private_network && req.header("Access-Control-Request-Private-Network") == "true")
      res.set_header("Access-Control-Allow-Private-Network", "true");
    common();
    res.set_header("Access-Control-Allow-Methods", join(config.allow_methods));
    if (!config.allow_headers.empty()) res.set_header("Access-Control-Allow-Headers", join(config.allow_headers));
    if (config.max_age > 0) res.set_header("Access-Control-Max-Age", std::to_string(config.max_age));
    // The preflight ends here with an empty 204; returning without ctx.next() keeps it from later
    // handlers.
    res.status = 204;
    res.body = std::string{};
    return std::nullopt;
  };
}

}  // namespace zorvan::platform::web::middleware
