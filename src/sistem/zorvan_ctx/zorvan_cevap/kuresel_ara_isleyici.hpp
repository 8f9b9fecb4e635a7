#pragma once

#include <string_view>

#include "platform/web/app.hpp"

namespace zorvan::sistem::zorvan_ctx::zorvan_cevap {

// The request local that holds the request's envelope.
inline constexpr const char* kCevapLocal = "Cevap";

// Whether a request's answer is the JSON envelope: POST commands under
// "/qapi" and "/oruv", except the routes that answer with their own bodies.
// Byte-for-byte prefix tests: letter case counts here.
bool SarmalanirMi(std::string_view method, std::string_view path);

// Runs the rest of the chain, then completes the envelope and writes it as
// the whole body. A handler's error is reported inside the envelope.
platform::web::Result KureselAraIsleyici(platform::web::Ctx& ctx);

}  // namespace zorvan::sistem::zorvan_ctx::zorvan_cevap
