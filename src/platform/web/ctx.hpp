#pragma once

#include <any>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/web/error.hpp"
#include "platform/web/request.hpp"
#include "platform/web/response.hpp"
#include "platform/web/route_pattern.hpp"

namespace zorvan::platform::web {

class App;

// What a middleware or handler works on: the request, the answer being
// built, the route's parameters and the per-request named values.
class Ctx {
 public:
  Ctx(Request& request, Response& response, const App& app);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  Request& req() { return request_; }
  const Request& req() const { return request_; }
  Response& res() { return response_; }

  // Runs the rest of the chain and returns its result; a middleware that
  // wants to work after the handlers calls this and then carries on.
  Result next();

  // Route parameter by name ("" when absent); "*" is the wildcard tail.
  std::string param(std::string_view name) const;
  const Params& params() const { return params_; }
  // Pattern of the route that is running, "" in middleware.
  const std::string& route() const { return route_; }

  void set_local(const std::string& name, std::any value) { locals_[name] = std::move(value); }
  const std::any* local(const std::string& name) const;
  template <class T>
  T* local_as(const std::string& name) {
    auto it = locals_.find(name);
    return it == locals_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  void erase_local(const std::string& name) { locals_.erase(name); }

 private:
  Request& request_;
  Response& response_;
  const App& app_;
  std::size_t next_layer_ = 0;
  bool method_mismatch_ = false;
  Params params_;
  std::string route_;
  std::unordered_map<std::string, std::any> locals_;
};

}  // namespace zorvan::platform::web
