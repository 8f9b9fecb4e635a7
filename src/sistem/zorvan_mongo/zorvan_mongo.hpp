#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mongo/client.hpp"
#include "platform/web/app.hpp"
#include "sistem/zorvan_mongo/session.hpp"

namespace zorvan::sistem::zorvan_mongo {

// Every collection lives in this database.
inline constexpr const char* kVeritabani = "zorvan";
inline constexpr const char* kSessionCollection = "go_sessions";
// The request local that holds the request's Session.
inline constexpr const char* kSessionLocal = "session";

// Connects the shared client, registers the session middleware, opens the
// session store and registers the session test route, in that order.
// Throws when the database cannot be used; start-up stops then.
void Init(platform::web::App& app);

// The shared client (valid after Init).
const platform::mongo::Client& Client();
// Sets the shared client without the web app, for tools and tests; its
// database then stands in for kVeritabani.
void UseClient(platform::mongo::Client client);
SessionStore& GetSession();
// The request's session as the session middleware left it; null before it
// ran or when it found none.
std::shared_ptr<Session> SessionOf(platform::web::Ctx& ctx);

// Stores the value's JSON text as bytes under the key and saves the
// session. Gives the error text, or nothing.
std::optional<std::string> SetSessionData(Session& session, const std::string& key, const Value& value);

struct SessionData {
  Value value;
  std::optional<std::string> error;
};
// The value stored under the key, decoded from its JSON text.
SessionData GetSessionData(const Session& session, std::string_view key);

}  // namespace zorvan::sistem::zorvan_mongo
