#pragma once

#include <memory>
#include <string>

#include "platform/web/app.hpp"

namespace zorvan::main {

// Creates the web application and registers, in order, the panic-recovery
// layer and the set-up steps of every package. Middleware and routes run in
// the order they are registered here.
std::unique_ptr<platform::web::App> build_app(const std::string& app_name);

}  // namespace zorvan::main
