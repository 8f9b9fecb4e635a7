#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/ctx.hpp"
#include "platform/web/error.hpp"
#include "platform/web/route_pattern.hpp"

namespace zorvan::platform::web {

using Handler = std::function<Result(Ctx&)>;
using ErrorHandler = std::function<void(Ctx&, const Error&)>;

class App;

// Routes and middleware under a common path prefix.
class Group {
 public:
  Group(App& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}

  Group group(std::string_view prefix, std::vector<Handler> middleware = {});
  void use(Handler middleware);
  void add(std::string_view method, std::string_view path, Handler handler);
  void get(std::string_view path, Handler h) { add("GET", path, std::move(h)); }
  void post(std::string_view path, Handler h) { add("POST", path, std::move(h)); }
  void put(std::string_view path, Handler h) { add("PUT", path, std::move(h)); }
  void del(std::string_view path, Handler h) { add("DELETE", path, std::move(h)); }
  void all(std::string_view path, Handler h) { add("", path, std::move(h)); }
  const std::string& prefix() const { return prefix_; }

 private:
  App& app_;
  std::string prefix_;
};

struct RouteInfo {
  std::string method;  // "" for any method
  std::string path;
  bool middleware = false;
};

// The application: an ordered list of middleware and routes. A request
// runs every layer that matches it, in registration order, for as long as
// each calls next().
class App {
 public:
  explicit App(std::string name = "app");

  void use(Handler middleware) { use("/", std::move(middleware)); }
  void use(std::string_view prefix, Handler middleware);
  void add(std::string_view method, std::string_view path, Handler handler);
  void get(std::string_view path, Handler h) { add("GET", path, std::move(h)); }
  void post(std::string_view path, Handler h) { add("POST", path, std::move(h)); }
  void all(std::string_view path, Handler h) { add("", path, std::move(h)); }
  Group group(std::string_view prefix, std::vector<Handler> middleware = {});

  void set_error_handler(ErrorHandler handler) { error_handler_ = std::move(handler); }

  // Runs the chain for one request and returns the finished answer. Never
  // throws: whatever escapes the chain goes through the error handler.
  Response handle(Request& request) const;

  std::vector<RouteInfo> routes() const;
  const std::string& name() const { return name_; }

  // The plain-text answer an error gets unless the application says otherwise.
  static void default_error_handler(Ctx& ctx, const Error& error);

 private:
  friend class Ctx;
  struct Layer {
    bool middleware = false;
    std::string method;  // "" for any
    std::string prefix;  // middleware only
    RoutePattern pattern;
    Handler handler;
  };

  std::string name_;
  std::vector<Layer> layers_;
  ErrorHandler error_handler_ = &App::default_error_handler;
};

}  // namespace zorvan::platform::web
