/*
 * Runs a request through one ordered list of layers. The list holds middleware and routes alike,
 * and `use`, `add` and `Group` append to it. `handle` builds a `Ctx` over a fresh `Response` and
 * calls `next`. `next` walks the list from a cursor kept in the `Ctx`, so each layer is visited at
 * most once per request. An `Error`, whether returned or thrown, goes to the error handler, and to
 * the default handler if that one throws. A `Group` holds only a joined prefix and forwards every
 * registration to the `App`.
 */
#include "platform/web/app.hpp"

#include <exception>

namespace zorvan::platform::web {

namespace {

// Joins a group prefix and a route path with exactly one slash between them. For example, if `out`
// is "/api" and the path is "users", a slash is added and the result is "/api/users". An empty
// prefix with the path "/" gives "/".
std::string join_paths(std::string_view prefix, std::string_view path) {
  std::string out(trim_trailing_slash(prefix));
  if (out == "/") out.clear();
  if (path.empty() || path == "/") return out.empty() ? "/" : out;
  if (path.front() != '/' && (out.empty() || out.back() != '/')) out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace

// ---- Ctx ----

Ctx::Ctx(Request& request, Response& response, const App& app)
    : request_(request), response_(response), app_(app) {}

Result Ctx::next() {
  const auto& layers = app_.layers_;
  const std::string& method = request_.method;
  // `next_layer_` persists in the `Ctx`, so a middleware that calls `next` resumes the walk just
  // after itself rather than from the start.
  while (next_layer_ < layers.size()) {
    const App::Layer& layer = layers[next_layer_++];
    if (layer.middleware) {
      // Middleware is selected by path prefix only; the request method is never checked for it.
      if (!path_has_prefix(request_.path, layer.prefix)) continue;
      // Cleared so that `route()` reads "" inside middleware.
      route_.clear();
      return layer.handler(*this);
    }
    // Matching into a local `Params` means a failed match never overwrites the parameters of a
    // route that ran earlier.
    Params params;
    if (!layer.pattern.match(request_.path, params)) continue;
    // An empty method accepts every method, and GET routes also serve HEAD.
    bool method_ok = layer.method.empty() || layer.method == method || (layer.method == "GET" && method == "HEAD");
    if (!method_ok) {
      // Remembered so that when no later route fits, the answer is 405 instead of 404. For
      // example, POST /x with only GET /x registered gives 405.
      method_mismatch_ = true;
      continue;
    }
    params_ = std::move(params);
    route_ = layer.pattern.text();
    return layer.handler(*this);
  }
  if (method_mismatch_) return Error{405, "Method Not Allowed"};
  return Error{404, "Cannot " + method + " " + request_.path};
}

// Linear scan where the first match wins; an absent name and an empty value both give "".
std::string Ctx::param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

const std::any* Ctx::local(const std::string& name) const {
  auto it = locals_.find(name);
  return it == locals_.end() ? nullptr : &it->second;
}

// ---- Group ----

Group Group::group(std::string_view prefix, std::vector<Handler> middleware) {
  Group g(app_, join_paths(prefix_, prefix));
  for (auto& m : middleware) g.use(std::move(m));
  return g;
}

void Group::use(Handler middleware) { app_.use(prefix_, std::move(middleware)); }

void Group::add(std::string_view method, std::string_view path, Handler handler) {
  app_.add(method, join_paths(prefix_, path), std::move(handler));
}

// ---- App ----

App::App(std::string name) : name_(std::move(name)) {}

void App::use(std::string_view prefix, Handler middleware) {
  layers_.push_back(Layer{true, "", std::string(trim_trailing_slash(prefix)), RoutePattern("/"), std::move(middleware)});
}

void App::add(std::string_view method, std::string_view path, Handler handler) {
  layers_.push_back(Layer{false, std::string(method), "", RoutePattern(path), std::move(handler)});
}

Group App::group(std::string_view prefix, std::vector<Handler> middleware) {
  Group g(*this, join_paths("", prefix));
  for (auto& m : middleware) g.use(std::move(m));
  return g;
}

Response App::handle(Request& request) const {
  Response response;
  Ctx ctx(request, response, *this);
  Result result;
  // Handlers call `next` from inside themselves, so this one try block covers every layer of the
  // chain.
  try {
    result = ctx.next();
  } catch (const std::exception& e) {
    result = Error{500, e.what()};
  } catch (...) {
    result = Error{500, "unknown error"};
  }
  // A nullopt result means the handlers have already built the response.
  if (result) {
    try {
      error_handler_(ctx, *result);
    } catch (...) {
      // Reached only when the application's error handler throws; the response may already hold
      // part of its output.
      default_error_handler(ctx, *result);
    }
  }
  return response;
}

void App::default_error_handler(Ctx& ctx, const Error& error) {
  ctx.res().send_text(error.status, error.message);
}

std::vector<RouteInfo> App::routes() const {
  std::vector<RouteInfo> out;
  for (const auto& l : layers_) {
    // Middleware is reported by its prefix and routes by their pattern text.
    out.push_back(RouteInfo{l.method, l.middleware ? l.prefix : l.pattern.text(), l.middleware});
  }
  return out;
}

}  // namespace zorvan::platform::web
