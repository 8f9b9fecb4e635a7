#pragma once

#include <string>
#include <vector>

#include "platform/web/app.hpp"

namespace zorvan::platform::web::middleware {

struct CorsConfig {
  std::vector<std::string> allow_origins;  // compared in lower case
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;
  std::vector<std::string> expose_headers;
  bool allow_credentials = false;
  bool allow_private_network = false;
  int max_age = 0;  // seconds; 0 sends no Access-Control-Max-Age
};

// Cross-origin policy after the Fetch standard: preflights are answered
// at once with 204; other requests get the common headers and go on. An
// origin that is not allowed gets no Access-Control-Allow-Origin.
Handler cors(CorsConfig config);

}  // namespace zorvan::platform::web::middleware
