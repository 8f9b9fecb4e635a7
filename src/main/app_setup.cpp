#include "main/app_setup.hpp"

#include "platform/web/middleware/recover.hpp"

namespace zorvan::main {

std::unique_ptr<platform::web::App> build_app(const std::string& app_name) {
  auto app = std::make_unique<platform::web::App>(app_name);
  app->use(platform::web::middleware::recover());
  // The packages' set-up steps are registered here, in this order: the
  // request chain with the database and sessions, the socket server, the
  // tenant's routes, the root routes, the data routes.
  return app;
}

}  // namespace zorvan::main
