#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mongo/collection.hpp"
#include "platform/value/value.hpp"
#include "platform/web/response.hpp"

namespace zorvan::sistem::zorvan_mongo {

using platform::value::Map;
using platform::value::Value;

struct SessionConfig {
  std::chrono::seconds lifetime{24 * 60 * 60};
  std::string cookie_name = "sid";
};

class SessionStore;

// One request's server-side session. Values are texts, null, byte strings
// (Binary) or maps. Nothing is written until Save().
class Session {
 public:
  Session(SessionStore& store, platform::web::Response& response, std::string id, Map data, bool fresh)
      : store_(store), response_(response), id_(std::move(id)), data_(std::move(data)), fresh_(fresh) {}

  const std::string& ID() const { return id_; }
  // True until the session has been stored once.
  bool Fresh() const { return fresh_; }

  const Value* Get(std::string_view key) const { return data_.find(key); }
  void Set(std::string key, Value value) { data_.set(std::move(key), std::move(value)); }
  void Delete(std::string_view key) { data_.erase(key); }
  const Map& Data() const { return data_; }

  // Writes the whole session, moves its expiry to a full lifetime from now
  // and sends the cookie. Gives the storage error's text, or nothing.
  std::optional<std::string> Save();

 private:
  SessionStore& store_;
  platform::web::Response& response_;
  std::string id_;
  Map data_;
  bool fresh_;
};

// Raised when a request's session cannot be loaded; it ends the request
// with a plain-text 500 rather than an envelope.
struct SessionLoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sessions kept in one collection: {key, value (binary), exp (date)}.
class SessionStore {
 public:
  SessionStore(platform::mongo::Collection collection, SessionConfig config);

  // Creates the two indexes: expiry on "exp" and a unique "key".
  void EnsureIndexes() const;

  // The session the request's cookie names when it is stored and not
  // expired; otherwise a new, empty one. Throws SessionLoadError.
  std::shared_ptr<Session> Load(std::string_view cookie_header, platform::web::Response& response);

  const SessionConfig& Config() const { return config_; }

 private:
  friend class Session;
  void Store(const Session& session, std::chrono::system_clock::time_point expires);

  platform::mongo::Collection collection_;
  SessionConfig config_;
};

// The value of one cookie in a Cookie header, or "" when absent.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

// A cookie's Set-Cookie text for a saved session.
std::string session_cookie(const SessionConfig& config, const std::string& id,
                           std::chrono::system_clock::time_point expires);

// Session data as stored in "value" and back: a BSON document, which keeps
// texts, null, byte strings and nested maps exactly.
std::string encode_session_data(const Map& data);
Map decode_session_data(std::string_view bytes);

}  // namespace zorvan::sistem::zorvan_mongo
