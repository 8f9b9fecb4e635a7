#include "platform/web/middleware/request_id.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace zorvan::platform::web::middleware {

std::string new_uuid() {
  // One generator per thread: it is not safe to share, and seeding is costly.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

Handler request_id() {
  return [](Ctx& ctx) -> Result {
    std::string id = ctx.req().header("X-Request-ID");
    if (id.empty()) id = new_uuid();
    ctx.res().set_header("X-Request-ID", id);
    ctx.set_local(kRequestIdLocal, id);
    return ctx.next();
  };
}

}  // namespace zorvan::platform::web::middleware
