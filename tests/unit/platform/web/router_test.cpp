// The router and the middleware chain, driven through App::handle without
// any network: RoutePattern, groups, ordering, next(), locals, the default
// error handler and middleware::recover / static_files resolution.

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web/app.hpp"
#include "platform/web/ctx.hpp"
#include "platform/web/middleware/recover.hpp"
#include "platform/web/middleware/static_files.hpp"
#include "platform/web/request.hpp"
#include "platform/web/response.hpp"
#include "platform/web/route_pattern.hpp"
#include "test_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace zorvan::platform::web;

// Builds a Request the way the transport would. Both the method string and the verb parsed from it
// are filled, so the two agree. set_target splits the query off the path. Content-Type is set only
// when one is given, so an empty content_type leaves the header absent, which the form-value tests
// rely on.
Request make(std::string method, std::string target, std::string body = {}, std::string content_type = {}) {
  Request r;
  r.method = method;
  r.verb = http::string_to_verb(method);
  r.set_target(std::move(target));
  if (!content_type.empty()) r.headers.set(http::field::content_type, content_type);
  r.set_body(std::move(body));
  return r;
}

// Runs a bodiless request through App::handle synchronously, with no network. Every routing test
// reads the returned Response directly.
Response call(const App& app, std::string method, std::string target) {
  Request r = make(std::move(method), std::move(target));
  return app.handle(r);
}

// Yields "<not text>" when the body is not text, for example a FileBody from static_files. A
// comparison with expected text then fails visibly instead of dereferencing a null pointer.
std::string text_of(const Response& r) { return r.text() ? *r.text() : std::string("<not text>"); }

// Captures text by value, so the handler outlives the argument. Returning std::nullopt means no
// error and no call to next(), so this handler ends the chain.
Handler reply(std::string text) {
  return [text](Ctx& c) -> Result {
    c.res().send(text);
    return std::nullopt;
  };
}

// ---------------------------------------------------------------- RoutePattern

bool matches(std::string_view pattern, std::string_view path, Params* out = nullptr) {
  // Matches into a fresh Params and then copies it to out, so callers see only this match's
  // parameters. out may be null when a test checks only the boolean.
  Params p;
  bool ok = RoutePattern(pattern).match(path, p);
  if (out) *out = p;
  return ok;
}

// Scans linearly and returns the first entry with that key. "<absent>" tells a missing name apart
// from an empty value, which the wildcard tests expect as "".
std::string param(const Params& p, std::string_view name) {
  for (const auto& [k, v] : p)
    if (k == name) return v;
  return "<absent>";
}

// Literal segments must cover the whole path. "/a/b" rejects "/a/bc" (no partial segment) and
// "/a/b/c" (no extra segment), and the root pattern accepts only "/".
TEST(RoutePatternTest, LiteralMatchesWholePathOnly) {
  EXPECT_TRUE(matches("/a/b", "/a/b"));
  EXPECT_FALSE(matches("/a/b", "/a/bc"));
  EXPECT_FALSE(matches("/a/b", "/a"));
  EXPECT_FALSE(matches("/a/b", "/a/b/c"));
  EXPECT_TRUE(matches("/", "/"));
  EXPECT_FALSE(matches("/", "/x"));
}

// Case is ignored on both sides, including literal text that has full stops inside one segment.
TEST(RoutePatternTest, CaseInsensitive) {
  EXPECT_TRUE(matches("/Users/List", "/users/list"));
  EXPECT_TRUE(matches("/users/list", "/USERS/LIST"));
  EXPECT_TRUE(matches("/zorvan.cmd.Zorvan.sistem", "/ZORVAN.CMD.ZORVAN.SISTEM"));
}

// A trailing slash is dropped from the pattern's text, but "/" stays "/" because trimming never
// empties a path.
TEST(RoutePatternTest, TrailingSlashIgnoredOnBothSides) {
  EXPECT_TRUE(matches("/a/b", "/a/b/"));
  EXPECT_TRUE(matches("/a/b/", "/a/b"));
  EXPECT_TRUE(matches("/a/b/", "/a/b/"));
  EXPECT_EQ(RoutePattern("/a/b/").text(), "/a/b");
  EXPECT_EQ(RoutePattern("/").text(), "/");
}

// A parameter takes characters up to the next slash and needs at least one. So "/users/" fails,
// and "/users/42/extra" fails because no pattern part is left for the extra segment.
TEST(RoutePatternTest, ParameterEndsAtSlash) {
  Params p;
  ASSERT_TRUE(matches("/users/:id", "/users/42", &p));
  EXPECT_EQ(param(p, "id"), "42");
  ASSERT_TRUE(matches("/users/:id/posts/:post", "/users/7/posts/abc", &p));
  EXPECT_EQ(param(p, "id"), "7");
  EXPECT_EQ(param(p, "post"), "abc");
  EXPECT_FALSE(matches("/users/:id", "/users/42/extra"));
  EXPECT_FALSE(matches("/users/:id", "/users"));
  EXPECT_FALSE(matches("/users/:id", "/users/"));  // at least one character
}

// Parameters here sit inside one segment, between full stops. Literal parts compare
// case-insensitively, while the captured value keeps the request's case ("AbCdEf"). The value also
// stops at a full stop, so "5f.x" fails, and an empty value between two full stops fails.
TEST(RoutePatternTest, ParameterBetweenFullStopsKeepsItsCase) {
  Params p;
  ASSERT_TRUE(matches("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim",
                      "/zorvan.cmd.zorvan.sistem.dosyalar.5f1e0c.resim", &p));
  EXPECT_EQ(param(p, "id"), "5f1e0c");

  ASSERT_TRUE(matches("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim",
                      "/ZORVAN.cmd.zorvan.SISTEM.dosyalar.AbCdEf.RESIM", &p));
  EXPECT_EQ(param(p, "id"), "AbCdEf");

  EXPECT_FALSE(matches("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim", "/zorvan.cmd.zorvan.sistem.dosyalar..resim"));
  EXPECT_FALSE(matches("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim", "/zorvan.cmd.zorvan.sistem.dosyalar.5f.x.resim"));
  EXPECT_FALSE(matches("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim", "/zorvan.cmd.zorvan.sistem.dosyalar.5f/1.resim"));
}

// With ":name.:ext", "Report.PDF" splits at the full stop into "Report" and "PDF", both keeping
// their case.
TEST(RoutePatternTest, TwoParametersSeparatedByFullStop) {
  Params p;
  ASSERT_TRUE(matches("/f/:name.:ext", "/f/Report.PDF", &p));
  EXPECT_EQ(param(p, "name"), "Report");
  EXPECT_EQ(param(p, "ext"), "PDF");
}

// The wildcard captures everything after the prefix, slashes included, and keeps its case. It also
// matches the bare prefix, with or without a trailing slash, giving "". The prefix must end at a
// segment boundary, so "/staticx" fails.
TEST(RoutePatternTest, WildcardTakesTheRest) {
  Params p;
  ASSERT_TRUE(matches("/static/*", "/static/css/site.css", &p));
  EXPECT_EQ(param(p, "*"), "css/site.css");
  ASSERT_TRUE(matches("/static/*", "/static/a", &p));
  EXPECT_EQ(param(p, "*"), "a");
  ASSERT_TRUE(matches("/static/*", "/static", &p));
  EXPECT_EQ(param(p, "*"), "");
  ASSERT_TRUE(matches("/static/*", "/static/", &p));
  EXPECT_EQ(param(p, "*"), "");
  ASSERT_TRUE(matches("/STATIC/*", "/static/Keep/Case.TXT", &p));
  EXPECT_EQ(param(p, "*"), "Keep/Case.TXT");
  EXPECT_FALSE(matches("/static/*", "/staticx"));
  EXPECT_FALSE(matches("/static/*", "/other/static/a"));
}

// Params starts with a stale entry, and ":id" would capture "5" before the "/x" segment fails. The
// test expects match to leave Params empty after any failure, so no partial or stale values
// survive.
TEST(RoutePatternTest, FailedMatchLeavesNoParameters) {
  Params p{{"stale", "x"}};
  EXPECT_FALSE(RoutePattern("/users/:id/x").match("/users/5/y", p));
  EXPECT_TRUE(p.empty());
}

// Every trailing slash is removed ("/a/b//" becomes "/a/b"), but "/" and "" both become "/", so
// the result is never empty.
TEST(RoutePatternTest, TrimTrailingSlash) {
  EXPECT_EQ(trim_trailing_slash("/a/b/"), "/a/b");
  EXPECT_EQ(trim_trailing_slash("/a/b//"), "/a/b");
  EXPECT_EQ(trim_trailing_slash("/"), "/");
  EXPECT_EQ(trim_trailing_slash(""), "/");
  EXPECT_EQ(trim_trailing_slash("/a"), "/a");
}

// Matches only whole segments, ignoring case and a trailing slash on the prefix. "/apiv2" is not
// under "/api", while an empty or root prefix covers every path.
TEST(RoutePatternTest, PathHasPrefixAtSlashBoundary) {
  EXPECT_TRUE(path_has_prefix("/api", "/api"));
  EXPECT_TRUE(path_has_prefix("/api/", "/api"));
  EXPECT_TRUE(path_has_prefix("/api/users", "/api"));
  EXPECT_TRUE(path_has_prefix("/API/users", "/api"));
  EXPECT_TRUE(path_has_prefix("/api/users", "/Api/"));
  EXPECT_FALSE(path_has_prefix("/apiv2", "/api"));
  EXPECT_FALSE(path_has_prefix("/ap", "/api"));
  EXPECT_TRUE(path_has_prefix("/anything", "/"));
  EXPECT_TRUE(path_has_prefix("/anything", ""));
}

// ---------------------------------------------------------------- App routing

TEST(AppRoutingTest, MethodAndPathSelectTheRoute) {
  // Four routes share two paths, and each request is chosen by both method and path. The PUT
  // handler reads ":id" through c.param.
  App app;
  app.get("/items", reply("list"));
  app.post("/items", reply("create"));
  app.add("PUT", "/items/:id", [](Ctx& c) -> Result {
    c.res().send("put " + c.param("id"));
    return std::nullopt;
  });
  app.add("DELETE", "/items/:id", reply("delete"));

  EXPECT_EQ(text_of(call(app, "GET", "/items")), "list");
  EXPECT_EQ(text_of(call(app, "POST", "/items")), "create");
  EXPECT_EQ(text_of(call(app, "PUT", "/items/9")), "put 9");
  EXPECT_EQ(text_of(call(app, "DELETE", "/items/9")), "delete");
  EXPECT_EQ(call(app, "GET", "/items").status, 200);
}

// set_target strips "?x=1" before matching, so the query never affects which route is chosen.
TEST(AppRoutingTest, MatchingIsCaseInsensitiveAndIgnoresTrailingSlashAndQuery) {
  App app;
  app.get("/Hello/World", reply("hi"));
  EXPECT_EQ(text_of(call(app, "GET", "/hello/world")), "hi");
  EXPECT_EQ(text_of(call(app, "GET", "/HELLO/WORLD/")), "hi");
  EXPECT_EQ(text_of(call(app, "GET", "/hello/world?x=1")), "hi");
}

// The id keeps the request's case: "5F1E0C" is echoed unchanged even though the literal parts
// ignore case.
TEST(AppRoutingTest, DottedParameterRouteAsTheApplicationUsesIt) {
  App app;
  app.get("/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim", [](Ctx& c) -> Result {
    c.res().send("image " + c.param("id"));
    return std::nullopt;
  });
  auto r = call(app, "GET", "/zorvan.cmd.zorvan.sistem.dosyalar.5f1e0c.resim");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text_of(r), "image 5f1e0c");
  EXPECT_EQ(text_of(call(app, "GET", "/zorvan.cmd.zorvan.sistem.dosyalar.5F1E0C.resim")), "image 5F1E0C");
}

// c.route() gives the registered pattern text, not the request path. c.params() holds exactly the
// two captured names.
TEST(AppRoutingTest, ParamsAndRouteVisibleToHandler) {
  App app;
  std::string route;
  Params params;
  app.get("/a/:x/b/:y", [&](Ctx& c) -> Result {
    route = c.route();
    params = c.params();
    return std::nullopt;
  });
  call(app, "GET", "/a/1/b/2");
  EXPECT_EQ(route, "/a/:x/b/:y");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(param(params, "x"), "1");
  EXPECT_EQ(param(params, "y"), "2");
}

// Asking for an unknown parameter returns "" rather than failing. The handler overwrites "unset",
// which proves it ran.
TEST(AppRoutingTest, MissingParamIsEmpty) {
  App app;
  std::string missing = "unset";
  app.get("/p/:id", [&](Ctx& c) -> Result {
    missing = c.param("nope");
    return std::nullopt;
  });
  call(app, "GET", "/p/1");
  EXPECT_EQ(missing, "");
}

// "/files" with no tail still reaches the wildcard route, with an empty "*" value, giving "[]".
TEST(AppRoutingTest, WildcardTailParam) {
  App app;
  app.get("/files/*", [](Ctx& c) -> Result {
    c.res().send("[" + c.param("*") + "]");
    return std::nullopt;
  });
  EXPECT_EQ(text_of(call(app, "GET", "/files/a/b/c.txt")), "[a/b/c.txt]");
  EXPECT_EQ(text_of(call(app, "GET", "/files")), "[]");
}

// all() is stored with an empty method (see RoutesListsLayersInOrder). Each of the seven methods,
// HEAD included, reaches it with status 200 and its own method name.
TEST(AppRoutingTest, AllAnswersAnyMethod) {
  App app;
  app.all("/any", [](Ctx& c) -> Result {
    c.res().send("any " + c.req().method);
    return std::nullopt;
  });
  for (std::string m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    auto r = call(app, m, "/any");
    EXPECT_EQ(r.status, 200) << m;
    EXPECT_EQ(text_of(r), "any " + m);
  }
}

// A GET route also answers HEAD. The Response still carries the body at this level.
TEST(AppRoutingTest, GetRouteAlsoAnswersHead) {
  App app;
  app.get("/g", reply("body"));
  auto r = call(app, "HEAD", "/g");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text_of(r), "body");  // the transport leaves the body out
}

// The HEAD-to-GET fallback covers only GET routes. A path known only for POST answers HEAD with
// 405.
TEST(AppRoutingTest, HeadDoesNotReachPostOnlyRoute) {
  App app;
  app.post("/p", reply("post"));
  EXPECT_EQ(call(app, "HEAD", "/p").status, 405);
}

// The 404 text is built from the method and the path with its query dropped ("?q=1" is gone), sent
// as UTF-8 plain text.
TEST(AppRoutingTest, NoRouteGives404WithPlainText) {
  App app;
  app.get("/exists", reply("x"));
  auto r = call(app, "GET", "/nope/here?q=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r), "Cannot GET /nope/here");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");

  auto p = call(app, "POST", "/missing");
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(text_of(p), "Cannot POST /missing");
}

TEST(AppRoutingTest, EmptyAppGives404) {
  App app;
  auto r = call(app, "GET", "/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r), "Cannot GET /");
}

// The answer is 405 rather than 404 when the path matches a route registered for another method.
// This uses the same case and trailing-slash rules ("/ONLY-GET/" counts). "/only-post" is still
// 404 because ":id" needs a value.
TEST(AppRoutingTest, OtherMethodOnlyGives405) {
  App app;
  app.get("/only-get", reply("x"));
  app.post("/only-post/:id", reply("y"));
  auto r = call(app, "POST", "/only-get");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(call(app, "DELETE", "/ONLY-GET/").status, 405);
  EXPECT_EQ(call(app, "GET", "/only-post/3").status, 405);
  EXPECT_EQ(call(app, "GET", "/only-post").status, 404);
}

// Routes are tried in registration order. "/x/:id" comes first, so it also catches "/x/special",
// and c.next() then moves on to the next route that matches. The log shows the parameter route ran
// for both requests and the literal route only for the second.
TEST(AppRoutingTest, FirstMatchingRouteWinsAndCanPassOn) {
  App app;
  std::vector<std::string> seen;
  app.get("/x/:id", [&](Ctx& c) -> Result {
    seen.push_back("param");
    if (c.param("id") == "special") return c.next();
    c.res().send("param route");
    return std::nullopt;
  });
  app.get("/x/special", [&](Ctx& c) -> Result {
    seen.push_back("literal");
    c.res().send("literal route");
    return std::nullopt;
  });
  EXPECT_EQ(text_of(call(app, "GET", "/x/1")), "param route");
  EXPECT_EQ(text_of(call(app, "GET", "/x/special")), "literal route");
  EXPECT_EQ(seen, (std::vector<std::string>{"param", "param", "literal"}));
}

// fail builds an error whose status is 500 when none is given. The default handler writes its
// message as plain text with that status.
TEST(AppRoutingTest, HandlerErrorStatusAndMessage) {
  App app;
  app.get("/teapot", [](Ctx&) -> Result { return fail("short and stout", 418); });
  app.get("/plain-fail", [](Ctx&) -> Result { return fail("went wrong"); });
  auto r = call(app, "GET", "/teapot");
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(text_of(r), "short and stout");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  auto p = call(app, "GET", "/plain-fail");
  EXPECT_EQ(p.status, 500);
  EXPECT_EQ(text_of(p), "went wrong");
}

// routes() lists layers in registration order. use() entries are flagged as middleware, all() has
// an empty method, trailing slashes are trimmed ("/b/" becomes "/b") and group prefixes are joined
// ("/g/c"). There are four entries, so a group without middleware adds no layer.
TEST(AppRoutingTest, RoutesListsLayersInOrder) {
  App app;
  app.use("/api", reply("m"));
  app.get("/a", reply("a"));
  app.all("/b/", reply("b"));
  auto g = app.group("/g");
  g.post("/c", reply("c"));
  auto routes = app.routes();
  ASSERT_EQ(routes.size(), 4u);
  EXPECT_TRUE(routes[0].middleware);
  EXPECT_EQ(routes[0].path, "/api");
  EXPECT_EQ(routes[1].method, "GET");
  EXPECT_EQ(routes[1].path, "/a");
  EXPECT_EQ(routes[2].method, "");
  EXPECT_EQ(routes[2].path, "/b");
  EXPECT_EQ(routes[3].method, "POST");
  EXPECT_EQ(routes[3].path, "/g/c");
}

// ---------------------------------------------------------------- groups

TEST(AppGroupTest, GroupPrefixesItsRoutes) {
  // "/" inside the group maps to the group root "/api". "/users" without the prefix matches
  // nothing.
  App app;
  auto api = app.group("/api");
  api.get("/users", reply("users"));
  api.get("/", reply("api root"));
  api.get("/users/:id", [](Ctx& c) -> Result {
    c.res().send("user " + c.param("id"));
    return std::nullopt;
  });
  EXPECT_EQ(text_of(call(app, "GET", "/api/users")), "users");
  EXPECT_EQ(text_of(call(app, "GET", "/API/Users/")), "users");
  EXPECT_EQ(text_of(call(app, "GET", "/api")), "api root");
  EXPECT_EQ(text_of(call(app, "GET", "/api/users/Ab1")), "user Ab1");
  EXPECT_EQ(call(app, "GET", "/users").status, 404);
}

// Prefixes join with exactly one slash, whatever slashes each part carries: "/api/" + "v1" +
// "/admin/" + "/stats" gives "/api/v1/admin/stats".
TEST(AppGroupTest, NestedGroupsJoinPrefixes) {
  App app;
  auto api = app.group("/api/");
  auto v1 = api.group("v1");
  auto admin = v1.group("/admin/");
  admin.get("/stats", reply("stats"));
  v1.post("items", reply("items"));
  EXPECT_EQ(text_of(call(app, "GET", "/api/v1/admin/stats")), "stats");
  EXPECT_EQ(text_of(call(app, "POST", "/api/v1/items")), "items");
}

TEST(AppGroupTest, GroupMiddlewareRunsOnlyUnderItsPrefix) {
  App app;
  std::vector<std::string> log;
  // Makes a logging middleware that always calls next(). It captures log by reference, so log must
  // outlive every request made here.
  auto mw = [&](std::string name) -> Handler {
    return [&log, name](Ctx& c) -> Result {
      log.push_back(name);
      return c.next();
    };
  };
  // A group's middleware runs in list order before its routes. A nested group runs its parent's
  // middleware first, then its own. "/apix" shares letters with "/api" but not the segment, so no
  // group middleware runs for it.
  auto api = app.group("/api", {mw("api-1"), mw("api-2")});
  api.get("/x", reply("api x"));
  auto admin = api.group("/admin", {mw("admin")});
  admin.get("/y", reply("admin y"));
  app.get("/apix", reply("apix"));
  app.get("/other", reply("other"));

  EXPECT_EQ(text_of(call(app, "GET", "/api/x")), "api x");
  EXPECT_EQ(log, (std::vector<std::string>{"api-1", "api-2"}));
  log.clear();
  EXPECT_EQ(text_of(call(app, "GET", "/api/admin/y")), "admin y");
  EXPECT_EQ(log, (std::vector<std::string>{"api-1", "api-2", "admin"}));
  log.clear();
  EXPECT_EQ(text_of(call(app, "GET", "/apix")), "apix");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(text_of(call(app, "GET", "/other")), "other");
  EXPECT_TRUE(log.empty());
}

// g.use scopes the middleware to the group prefix. A header set before next() stays on the
// response, and a route outside the group gets none, since header() reads "" when the header is
// absent.
TEST(AppGroupTest, GroupUseAddsMiddlewareForPrefix) {
  App app;
  auto g = app.group("/g");
  g.use([](Ctx& c) -> Result {
    c.res().set_header("X-Group", "yes");
    return c.next();
  });
  g.get("/a", reply("a"));
  app.get("/b", reply("b"));
  EXPECT_EQ(call(app, "GET", "/g/a").header("X-Group"), "yes");
  EXPECT_EQ(call(app, "GET", "/b").header("X-Group"), "");
}

// ---------------------------------------------------------------- middleware

TEST(AppMiddlewareTest, RunInRegistrationOrderBeforeRoutes) {
  // use() with no path and use("/") both apply to every path and run in registration order.
  // Middleware added after the route is never reached, because the route ends the chain without
  // calling next().
  App app;
  std::vector<std::string> log;
  app.use([&](Ctx& c) -> Result {
    log.push_back("first");
    return c.next();
  });
  app.use("/", [&](Ctx& c) -> Result {
    log.push_back("second");
    return c.next();
  });
  app.get("/r", [&](Ctx& c) -> Result {
    log.push_back("route");
    c.res().send("ok");
    return std::nullopt;
  });
  app.use([&](Ctx& c) -> Result {
    log.push_back("after-route");  // never reached: the route does not call next()
    return c.next();
  });
  EXPECT_EQ(text_of(call(app, "GET", "/r")), "ok");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "route"}));
}

// The middleware logs the request path as sent, keeping its case and trailing slash. The catch-all
// route lets all eight requests succeed; only the four under "/admin" at a segment boundary reach
// the middleware.
TEST(AppMiddlewareTest, PrefixMatchesAtSlashBoundaryCaseInsensitively) {
  App app;
  std::vector<std::string> log;
  app.use("/admin", [&](Ctx& c) -> Result {
    log.push_back(c.req().path);
    return c.next();
  });
  app.all("/*", reply("end"));
  for (std::string p : {"/admin", "/admin/", "/ADMIN/users", "/Admin/a/b"}) call(app, "GET", p);
  for (std::string p : {"/administrator", "/adm", "/x/admin", "/"}) call(app, "GET", p);
  EXPECT_EQ(log, (std::vector<std::string>{"/admin", "/admin/", "/ADMIN/users", "/Admin/a/b"}));
}

// Returning an error without calling next() stops the chain. The route never runs and the error
// handler writes the 401.
TEST(AppMiddlewareTest, MiddlewareCanAnswerWithoutCallingNext) {
  App app;
  bool reached = false;
  app.use("/secret", [](Ctx& c) -> Result { return fail("Unauthorized", 401); });
  app.get("/secret/data", [&](Ctx&) -> Result {
    reached = true;
    return std::nullopt;
  });
  auto r = call(app, "GET", "/secret/data");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(text_of(r), "Unauthorized");
  EXPECT_FALSE(reached);
}

// next() runs the rest of the chain and returns its Result, so code after it can edit the finished
// body. The inner middleware wraps first ("[body]"), then the outer one ("<[body]>"). The outer
// one returns early on error, so its wrapping and header apply only on success.
TEST(AppMiddlewareTest, NextLetsMiddlewareWrapTheBody) {
  App app;
  app.use([](Ctx& c) -> Result {
    auto result = c.next();
    if (result) return result;
    if (auto* t = c.res().text()) *t = "<" + *t + ">";
    c.res().set_header("X-Wrapped", "1");
    return std::nullopt;
  });
  app.use([](Ctx& c) -> Result {
    auto result = c.next();
    if (auto* t = c.res().text()) *t = "[" + *t + "]";
    return result;
  });
  app.get("/w", reply("body"));
  auto r = call(app, "GET", "/w");
  EXPECT_EQ(text_of(r), "<[body]>");
  EXPECT_EQ(r.header("X-Wrapped"), "1");
}

// For "/missing", next() hands the 404 error back to the middleware before anything writes it. On
// success it returns no value.
TEST(AppMiddlewareTest, NextReturnsTheErrorOfTheRest) {
  App app;
  std::optional<Error> seen;
  app.use([&](Ctx& c) -> Result {
    auto result = c.next();
    seen = result;
    return result;
  });
  app.get("/x", reply("x"));
  auto r = call(app, "GET", "/missing");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->status, 404);
  EXPECT_EQ(r.status, 404);
  seen.reset();
  call(app, "GET", "/x");
  EXPECT_FALSE(seen.has_value());
}

// Because the 404 comes back through next() before it is rendered, a middleware can swap it for a
// page. Here it sets status 200, sends the body and returns no error, so the client gets the
// fallback page.
TEST(AppMiddlewareTest, MiddlewareCanTurnAnErrorIntoAnAnswer) {
  App app;
  app.use([](Ctx& c) -> Result {
    auto result = c.next();
    if (result && result->status == 404) {
      c.res().status = 200;
      c.res().send("fallback page");
      return std::nullopt;
    }
    return result;
  });
  auto r = call(app, "GET", "/spa/route");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text_of(r), "fallback page");
}

// c.route() is empty while middleware runs, even though this request later matches "/r/:id".
TEST(AppMiddlewareTest, RouteIsEmptyInMiddleware) {
  App app;
  std::string in_mw = "unset";
  app.use([&](Ctx& c) -> Result {
    in_mw = c.route();
    return c.next();
  });
  app.get("/r/:id", reply("r"));
  call(app, "GET", "/r/1");
  EXPECT_EQ(in_mw, "");
}

// A non-string type stored in locals, to show that values of any such type can be read back with
// their own type.
struct User {
  std::string name;
  int level = 0;
};

// Locals are keyed by name. local_as<T> gives a pointer only when the stored type matches T, so
// the literal 7 is stored as int and must be read as int.
TEST(AppMiddlewareTest, LocalsCarryValuesFromMiddlewareToHandler) {
  App app;
  app.use([](Ctx& c) -> Result {
    c.set_local("user", User{"ayse", 3});
    c.set_local("request_id", std::string("r-1"));
    c.set_local("count", 7);
    return c.next();
  });
  std::string report;
  app.get("/me", [&](Ctx& c) -> Result {
    User* u = c.local_as<User>("user");
    std::string* id = c.local_as<std::string>("request_id");
    int* count = c.local_as<int>("count");
    // Any missing local is reported in the text checked below, instead of dereferencing a null
    // pointer.
    if (!u || !id || !count) {
      report = "missing local";
      return std::nullopt;
    }
    report = u->name + "/" + std::to_string(u->level) + "/" + *id + "/" + std::to_string(*count);
    // Wrong type or missing name: nullptr rather than a throw.
    EXPECT_EQ(c.local_as<int>("user"), nullptr);
    EXPECT_EQ(c.local_as<User>("nobody"), nullptr);
    EXPECT_NE(c.local("user"), nullptr);
    EXPECT_EQ(c.local("nobody"), nullptr);
    c.erase_local("user");
    EXPECT_EQ(c.local_as<User>("user"), nullptr);
    return std::nullopt;
  });
  call(app, "GET", "/me");
  EXPECT_EQ(report, "ayse/3/r-1/7");
}

// Each request gets a new Ctx with empty locals, so the middleware never sees "n" from the
// previous request. The counter lives outside the app, which is why the body goes from "1" to "2".
TEST(AppMiddlewareTest, LocalsArePerRequest) {
  App app;
  int requests = 0;
  bool saw_previous = false;
  app.use([&](Ctx& c) -> Result {
    if (c.local_as<int>("n")) saw_previous = true;
    c.set_local("n", ++requests);
    return c.next();
  });
  app.get("/", [](Ctx& c) -> Result {
    // The middleware always sets "n" before next(), so this pointer is non-null on this route.
    c.res().send(std::to_string(*c.local_as<int>("n")));
    return std::nullopt;
  });
  EXPECT_EQ(text_of(call(app, "GET", "/")), "1");
  EXPECT_EQ(text_of(call(app, "GET", "/")), "2");
  EXPECT_FALSE(saw_previous);
}

// ---------------------------------------------------------------- errors

TEST(AppErrorTest, DefaultErrorHandlerWritesPlainText) {
  // Builds a Ctx by hand to call the static default handler directly. A JSON type is set first to
  // show that the handler replaces Content-Type with plain text.
  Request req = make("GET", "/");
  Response res;
  App app;
  Ctx ctx(req, res, app);
  res.set_type("application/json");
  App::default_error_handler(ctx, Error{422, "bad input"});
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(text_of(res), "bad input");
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
}

// The custom handler receives every error, including the router's own 404 for "/y".
TEST(AppErrorTest, CustomErrorHandlerIsUsed) {
  App app;
  app.set_error_handler([](Ctx& c, const Error& e) {
    c.res().status = e.status;
    c.res().send_json("{\"error\":\"" + e.message + "\"}");
  });
  app.get("/x", [](Ctx&) -> Result { return fail("nope", 403); });
  auto r = call(app, "GET", "/x");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(text_of(r), "{\"error\":\"nope\"}");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(call(app, "GET", "/y").status, 404);
}

// When the custom error handler throws, App falls back to the default handler, so the client still
// gets the plain 404 text.
TEST(AppErrorTest, ThrowingErrorHandlerFallsBackToDefault) {
  App app;
  app.set_error_handler([](Ctx&, const Error&) { throw std::runtime_error("handler broke"); });
  auto r = call(app, "GET", "/missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r), "Cannot GET /missing");
}

// Even without recover, App::handle catches exceptions from handlers. A std::exception gives 500
// with its what() text, and a thrown int still gives 500.
TEST(AppErrorTest, ExceptionWithoutRecoverStillAnswers500) {
  App app;
  app.get("/boom", [](Ctx&) -> Result { throw std::runtime_error("boom"); });
  app.get("/int", [](Ctx&) -> Result { throw 42; });
  auto r = call(app, "GET", "/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r), "boom");
  EXPECT_EQ(call(app, "GET", "/int").status, 500);
}

// recover turns exceptions thrown below it into 500 errors whose plain-text body is what().
TEST(RecoverTest, RuntimeErrorBecomes500WithItsMessage) {
  App app;
  app.use(middleware::recover());
  app.get("/boom", [](Ctx&) -> Result { throw std::runtime_error("boom"); });
  auto r = call(app, "GET", "/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r), "boom");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
}

// A thrown string literal is caught as const char*, and its text becomes the message.
TEST(RecoverTest, ConstCharThrowBecomes500WithItsText) {
  App app;
  app.use(middleware::recover());
  app.get("/boom", [](Ctx&) -> Result { throw "boom"; });
  auto r = call(app, "GET", "/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r), "boom");
}

// Any other thrown type gets the fixed message "unknown error".
TEST(RecoverTest, OtherThrowBecomes500) {
  App app;
  app.use(middleware::recover());
  app.get("/boom", [](Ctx&) -> Result { throw 42; });
  auto r = call(app, "GET", "/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r), "unknown error");
}

// recover is registered first, so it wraps everything after it. It catches the logic_error from
// the second middleware before the route is reached.
TEST(RecoverTest, ThrowFromLaterMiddlewareIsCaught) {
  App app;
  app.use(middleware::recover());
  app.use([](Ctx&) -> Result { throw std::logic_error("middleware failed"); });
  app.get("/", reply("never"));
  auto r = call(app, "GET", "/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r), "middleware failed");
}

// After a caught exception the app keeps serving. Errors that are not exceptions, such as the 404
// for "/missing", pass through recover unchanged.
TEST(RecoverTest, NormalRequestsPassThroughAndAppKeepsWorking) {
  App app;
  app.use(middleware::recover());
  app.get("/boom", [](Ctx&) -> Result { throw std::runtime_error("boom"); });
  app.get("/ok", reply("fine"));
  EXPECT_EQ(call(app, "GET", "/boom").status, 500);
  auto r = call(app, "GET", "/ok");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text_of(r), "fine");
  EXPECT_EQ(call(app, "GET", "/missing").status, 404);
}

// ---------------------------------------------------------------- form values

TEST(FormValueTest, QueryThenUrlEncodedBodyThenMultipart) {
  // form_value looks first in the query, then in a url-encoded body, then in multipart values.
  // Values are decoded after splitting at "=": "a+b%21" becomes "a b!" and "x%3Dy" becomes "x=y".
  // query_value reads only the query, so "b" is absent there.
  Request r = make("POST", "/f?a=from-query&sp=a+b%21", "a=from-body&b=from-body&e=x%3Dy",
                   "application/x-www-form-urlencoded; charset=utf-8");
  MultipartForm form;
  form.values = {{"a", "from-multipart"}, {"b", "from-multipart"}, {"c", "from-multipart"}};
  r.set_multipart(std::move(form));

  EXPECT_EQ(r.form_value("a"), "from-query");
  EXPECT_EQ(r.form_value("b"), "from-body");
  EXPECT_EQ(r.form_value("c"), "from-multipart");
  EXPECT_EQ(r.form_value("sp"), "a b!");
  EXPECT_EQ(r.form_value("e"), "x=y");
  EXPECT_EQ(r.form_value("missing"), "");
  EXPECT_EQ(r.query_value("a"), std::optional<std::string>("from-query"));
  EXPECT_EQ(r.query_value("b"), std::nullopt);
}

// The body is read as a form only when Content-Type is url-encoded, compared case-insensitively. A
// text/plain body is ignored.
TEST(FormValueTest, BodyIsOnlyReadAsFormWhenUrlEncoded) {
  Request r = make("POST", "/f", "a=1", "text/plain");
  EXPECT_EQ(r.form_value("a"), "");
  Request u = make("POST", "/f", "a=1", "Application/X-WWW-Form-Urlencoded");
  EXPECT_EQ(u.form_value("a"), "1");
}

// A query key with an empty value ("a=") or with no "=" at all ("flag") still counts as present.
// It hides the body's value, giving "".
TEST(FormValueTest, EmptyQueryValueStillWins) {
  Request r = make("POST", "/f?a=&flag", "a=body&flag=body", "application/x-www-form-urlencoded");
  EXPECT_EQ(r.form_value("a"), "");
  EXPECT_EQ(r.query_value("flag"), std::optional<std::string>(""));
  EXPECT_EQ(r.form_value("flag"), "");
}

// set_target splits at "?". Without one, the query is empty.
TEST(RequestTest, TargetSplitsIntoPathAndQuery) {
  Request r;
  r.set_target("/a/b?x=1&y=2");
  EXPECT_EQ(r.path, "/a/b");
  EXPECT_EQ(r.query, "x=1&y=2");
  r.set_target("/plain");
  EXPECT_EQ(r.path, "/plain");
  EXPECT_EQ(r.query, "");
}

// ---------------------------------------------------------------- static files (without a network)

class StaticFilesAppTest : public ::testing::Test {
 protected:
  // root_ holds hello.txt and sub/index.html, while "secret" sits one level above root_. Any path
  // that escapes the root would reach it, which the refusal tests check.
  void SetUp() override {
    root_ = dir_.path() / "www";
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "hello.txt") << "hello";
    std::ofstream(root_ / "sub" / "index.html") << "<h1>sub</h1>";
    std::ofstream(dir_.path() / "secret") << "top secret";
  }
  zorvan::platform::web::testing::TempDir dir_;
  fs::path root_;
};

// resolve_below percent-decodes the tail ("%20" becomes a space, but "+" stays literal) and
// collapses "." segments. It refuses any tail that would climb above root, whether spelled as
// "..", percent-encoded, with a backslash, or one holding a NUL byte or a drive-style colon.
TEST_F(StaticFilesAppTest, ResolveBelowStaysUnderRoot) {
  auto below = [&](std::string_view tail) -> std::string {
    auto p = middleware::resolve_below(root_, tail);
    return p ? p->lexically_relative(root_).generic_string() : std::string("<refused>");
  };
  EXPECT_EQ(below("hello.txt"), "hello.txt");
  EXPECT_EQ(below("sub/./index.html"), "sub/index.html");
  EXPECT_EQ(below("a%20b.txt"), "a b.txt");
  EXPECT_EQ(below("a+b.txt"), "a+b.txt");
  EXPECT_EQ(below("../secret"), "<refused>");
  EXPECT_EQ(below("sub/../../secret"), "<refused>");
  EXPECT_EQ(below("%2e%2e/secret"), "<refused>");
  EXPECT_EQ(below("%2E%2E%2Fsecret"), "<refused>");
  EXPECT_EQ(below("..%2fsecret"), "<refused>");
  EXPECT_EQ(below("..\\secret"), "<refused>");
  EXPECT_EQ(below("..%5csecret"), "<refused>");
  EXPECT_EQ(below("a%00b"), "<refused>");
  EXPECT_EQ(below("c:secret"), "<refused>");
}

TEST_F(StaticFilesAppTest, ServesFileAndIndexPassesOnOtherwise) {
  App app;
  app.get("/static/*", middleware::static_files(root_, {.prefix = "/static"}));
  app.get("/static/generated.txt", reply("generated"));

  auto file = call(app, "GET", "/static/hello.txt");
  EXPECT_EQ(file.status, 200);
  auto* fb = std::get_if<FileBody>(&file.body);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->path.string(), (root_ / "hello.txt").string());
  EXPECT_EQ(fb->offset, 0u);
  EXPECT_EQ(fb->length, 5u);
  EXPECT_EQ(file.header("Content-Type"), "text/plain; charset=utf-8");

  auto index = call(app, "GET", "/static/sub/");
  auto* ib = std::get_if<FileBody>(&index.body);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->path.string(), (root_ / "sub" / "index.html").string());
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");

  EXPECT_EQ(text_of(call(app, "GET", "/static/generated.txt")), "generated");
  EXPECT_EQ(call(app, "GET", "/static/missing.txt").status, 404);
  EXPECT_EQ(call(app, "GET", "/static").status, 404);  // root has no index.html
  EXPECT_EQ(call(app, "GET", "/static/../secret").status, 404);
  EXPECT_EQ(call(app, "GET", "/static/%2e%2e/secret").status, 404);
  EXPECT_EQ(call(app, "GET", "/static/%2e%2e%2fsecret").status, 404);
}

// As the application registers it: a middleware for every path, files
// named by the whole path below the root.
TEST_F(StaticFilesAppTest, GlobalMiddlewareServesFromRootAndPassesOn) {
  // Without a prefix, the whole request path names the file below root. GET and HEAD are served;
  // other methods and unknown files pass on to the routes or to the 404.
  App app;
  app.use(middleware::static_files(root_));
  app.get("/api/x", reply("api"));
  app.post("/hello.txt", reply("posted"));

  auto file = call(app, "GET", "/hello.txt");
  auto* fb = std::get_if<FileBody>(&file.body);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->path.string(), (root_ / "hello.txt").string());
  auto head = call(app, "HEAD", "/hello.txt");
  EXPECT_NE(std::get_if<FileBody>(&head.body), nullptr);
  auto index = call(app, "GET", "/sub");
  auto* ib = std::get_if<FileBody>(&index.body);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->path.string(), (root_ / "sub" / "index.html").string());

  EXPECT_EQ(text_of(call(app, "GET", "/api/x")), "api");
  EXPECT_EQ(text_of(call(app, "POST", "/hello.txt")), "posted");  // other methods pass on
  EXPECT_EQ(call(app, "GET", "/missing.txt").status, 404);
  EXPECT_EQ(call(app, "GET", "/").status, 404);  // root has no index.html
  EXPECT_EQ(call(app, "GET", "/../secret").status, 404);
  EXPECT_EQ(call(app, "GET", "/sub/../../secret").status, 404);
  EXPECT_EQ(call(app, "GET", "/%2e%2e/secret").status, 404);
}

TEST_F(StaticFilesAppTest, MiddlewareUnderPrefix) {
  App app;
  // The use() path and the prefix option are the same, and the prefix is removed before resolving,
  // so "/assets/hello.txt" maps to root_/hello.txt. The prefix matches case-insensitively and only
  // at a segment boundary, so "/assetshello.txt" is not served.
  app.use("/assets", middleware::static_files(root_, {.prefix = "/assets"}));
  auto file = call(app, "GET", "/assets/hello.txt");
  auto* fb = std::get_if<FileBody>(&file.body);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->path.string(), (root_ / "hello.txt").string());
  auto upper = call(app, "GET", "/ASSETS/hello.txt");
  EXPECT_NE(std::get_if<FileBody>(&upper.body), nullptr);
  EXPECT_EQ(call(app, "GET", "/hello.txt").status, 404);
  EXPECT_EQ(call(app, "GET", "/assetshello.txt").status, 404);
  EXPECT_EQ(call(app, "GET", "/assets/../secret").status, 404);
}

}  // namespace
