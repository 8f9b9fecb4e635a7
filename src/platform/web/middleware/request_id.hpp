#pragma once

#include <string>

#include "platform/web/app.hpp"

namespace zorvan::platform::web::middleware {

// The local under which the request identifier is kept.
inline constexpr const char* kRequestIdLocal = "requestid";

// Echoes the client's X-Request-ID, or makes a new UUID when it sent none,
// on the response and in the request's locals.
Handler request_id();

// A random version-4 UUID in its 36-character text form.
std::string new_uuid();

}  // namespace zorvan::platform::web::middleware
