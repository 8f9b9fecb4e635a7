/*
 * Wraps the rest of the chain in a try block, turning std::exception, a thrown C string or
 * anything else into a 500 Error with a message.
 */
#include "platform/web/middleware/recover.hpp"

#include <exception>

namespace zorvan::platform::web::middleware {

Handler recover() {
  return [](Ctx& ctx) -> Result {
    try {
      return ctx.next();
    } catch (const std::exception& e) {
      return Error{500, e.what()};
    } catch (const char* text) {
      return Error{500, text};
    } catch (...) {
      return Error{500, "unknown error"};
    }
  };
}

}  // namespace zorvan::platform::web::middleware
