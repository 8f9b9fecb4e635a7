#pragma once

#include "platform/web/app.hpp"

namespace zorvan::platform::web::middleware {

// Turns an exception escaping the rest of the chain into a 500 error that
// carries its message, so one faulty request cannot take the worker down.
Handler recover();

}  // namespace zorvan::platform::web::middleware
