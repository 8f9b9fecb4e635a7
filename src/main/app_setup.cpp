#include "main/app_setup.hpp"

#include "platform/web/middleware/recover.hpp"
#include "sistem/kok/kok.hpp"
#include "sistem/zorvan_ctx/zorvan_ctx.hpp"

namespace zorvan::main {

std::unique_ptr<platform::web::App> build_app(const std::string& app_name) {
  auto app = std::make_unique<platform::web::App>(app_name);
  app->use(platform::web::middleware::recover());
  // Order matters: middleware and routes run in registration order.
  sistem::zorvan_ctx::Ayarla(*app);  // request chain, database client, sessions
  // The socket server, the tenant's routes and the data routes join here as
  // their packages arrive.
  sistem::kok::KokRouting(*app);
  return app;
}

}  // namespace zorvan::main
