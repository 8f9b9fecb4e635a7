/*
 * Sets up the process-wide MongoDB client and the session store, and gives handlers session
 * helpers. Init must run before requests are served: it connects the shared client, installs
 * middleware that loads each request's Session into the request locals, builds the store that
 * middleware reads, and adds a test route. SetSessionData and GetSessionData keep values as JSON
 * text inside Binary.
 */
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/process/log.hpp"
#include "platform/value/format.hpp"
#include "platform/value/json.hpp"

namespace zorvan::sistem::zorvan_mongo {

namespace value = platform::value;
namespace web = platform::web;

namespace {

// Written once during start-up, read-only afterwards.
std::optional<platform::mongo::Client> g_client;
// Null until setSessionMotor runs; session_middleware dereferences it on every request.
std::unique_ptr<SessionStore> g_store;

std::string mongo_uri() {
  const char* v = std::getenv("mongo_uri");
  // An unset variable gives an empty URI.
  return v ? v : "";
}

void setSessionMotor() {
  // The store has a client of its own, checked with a ping before use.
  platform::mongo::Client store_client(mongo_uri(), kVeritabani);
  // The ping makes an unreachable database throw during start-up.
  store_client.ping();
  g_store = std::make_unique<SessionStore>(platform::mongo::Collection(store_client, kSessionCollection),
                                           SessionConfig{});
  g_store->EnsureIndexes();
}

web::Result session_middleware(web::Ctx& ctx) {
  std::shared_ptr<Session> session;
  try {
    session = g_store->Load(ctx.req().header("Cookie"), ctx.res());
  } catch (const SessionLoadError& e) {
    platform::process::log_line(e.what());
    // A bare throw keeps the exception's own type for the recovery layer.
    throw;  // answered as a plain-text 500 by the recovery layer
  }
  // Stored as a shared_ptr, so every handler of the request sees the same Session.
  ctx.set_local(kSessionLocal, session);
  return ctx.next();
}

void setRoutes(web::App& app) {
  app.get("/zorvanmongo", [](web::Ctx& ctx) -> web::Result {
    // Saves {"Test": "Deneme"} under "test" as JSON bytes; the save's error is ignored and the
    // answer is true either way.
    if (auto session = SessionOf(ctx)) SetSessionData(*session, "test", value::Map{{"Test", "Deneme"}});
    ctx.res().send_json("true");
    return std::nullopt;
  });
}

}  // namespace

void Init(web::App& app) {
  g_client.emplace(mongo_uri(), kVeritabani);
  // g_store is only read when a request arrives, so registering before the store exists is fine.
  app.use(session_middleware);
  setSessionMotor();
  setRoutes(app);
}

const platform::mongo::Client& Client() {
  if (!g_client) throw std::logic_error("database client used before start-up connected it");
  return *g_client;
}

void UseClient(platform::mongo::Client client) { g_client = std::move(client); }

SessionStore& GetSession() { return *g_store; }

std::shared_ptr<Session> SessionOf(web::Ctx& ctx) {
  auto* session = ctx.local_as<std::shared_ptr<Session>>(kSessionLocal);
  // A missing local, or one of another type, gives null.
  return session ? *session : nullptr;
}

std::optional<std::string> SetSessionData(Session& session, const std::string& key, const Value& v) {
  std::string json;
  try {
    json = value::to_json(v);
  } catch (const std::exception& e) {
    return std::string("failed to marshal value: ") + e.what();
  }
  session.Set(key, value::Binary{std::move(json), 0});
  // Save also sets the session cookie on the response.
  if (auto error = session.Save()) return "failed to save session: " + *error;
  return std::nullopt;
}

SessionData GetSessionData(const Session& session, std::string_view key) {
  const Value* stored = session.Get(key);
  if (!stored) return {nullptr, "no value found for key: " + std::string(key)};
  // Values not written by SetSessionData, such as plain texts, are refused with their type name.
  if (!stored->is_binary()) return {nullptr, "expected []byte, got " + value::type_name(*stored)};
  std::string error;
  auto decoded = value::parse_json(stored->as_binary().bytes, &error);
  if (!decoded) return {nullptr, "failed to unmarshal session data: " + error};
  return {std::move(*decoded), std::nullopt};
}

}  // namespace zorvan::sistem::zorvan_mongo
