/*
 * Keeps HTTP sessions in a MongoDB collection, keyed by a UUID carried in a cookie.
 * SessionStore::Load reads the Cookie header, looks up the document and decodes its BSON payload,
 * or hands out a new session with a new id. Session::Save calls back into the store's private
 * Store to upsert the whole map with a new expiry, then rewrites the response's Set-Cookie
 * headers. Expiry is enforced both by a TTL index on "exp" and by a check at load time.
 */
#include "sistem/zorvan_mongo/session.hpp"

#include <cctype>
#include <ctime>
#include <vector>

#include "platform/mongo/error.hpp"
#include "platform/value/bson.hpp"
#include "platform/web/middleware/request_id.hpp"

namespace zorvan::sistem::zorvan_mongo {

namespace value = platform::value;
using Clock = std::chrono::system_clock;

namespace {

value::DateTime to_date(Clock::time_point t) {
  // Milliseconds since the Unix epoch, the unit DateTime holds.
  return value::DateTime{std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()};
}

std::string http_date(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  // gmtime_r gives UTC, so the epoch becomes "Thu, 01 Jan 1970 00:00:00 GMT".
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Identifiers are our own UUIDs; anything else in the cookie names no session.
bool plausible_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // The 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, hex digits of either case everywhere
    // else.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    // With no further ';' this is the last pair; the empty rest ends the loop.
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    auto eq = pair.find('=');
    // Pairs without '=' are skipped rather than ending the search.
    if (eq == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // Names compare case-sensitively, and the first match wins.
    if (key != name) continue;
    std::string_view v = pair.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ')) v.remove_suffix(1);
    // One pair of surrounding quotes is removed: "\"abc\"" gives abc, while a lone '"' stays.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

std::string session_cookie(const SessionConfig& config, const std::string& id, Clock::time_point expires) {
  // Max-Age comes from the configured lifetime, 86400 by default, and Expires carries the same
  // moment as a date.
  return config.cookie_name + "=" + id + "; Path=/; Max-Age=" + std::to_string(config.lifetime.count()) +
         "; Expires=" + http_date(expires) + "; Secure; HttpOnly; SameSite=Lax";
}

std::string encode_session_data(const Map& data) {
  auto doc = value::to_bson(data);
  // The string takes a copy of the doc->len BSON bytes.
  return std::string(reinterpret_cast<const char*>(bson_get_data(doc.get())), doc->len);
}

Map decode_session_data(std::string_view bytes) {
  bson_t doc;
  // The static document reads the bytes in place, so they must outlive from_bson; invalid BSON
  // throws instead of giving an empty map.
  if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
      !bson_validate(&doc, BSON_VALIDATE_NONE, nullptr))
    throw SessionLoadError("session data could not be decoded");
  return value::from_bson(&doc);
}

std::optional<std::string> Session::Save() {
  auto expires = Clock::now() + store_.Config().lifetime;
  try {
    store_.Store(*this, expires);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Cleared only after the write succeeded; on failure no cookie is sent and the session stays
  // fresh.
  fresh_ = false;
  // One sid cookie per answer, however often the session was saved.
  auto& headers = response_.headers;
  std::vector<std::string> others;
  // Other cookies are collected, every Set-Cookie is erased and the others are re-added, so
  // earlier sid cookies from repeated saves are dropped.
  auto [first, last] = headers.equal_range("Set-Cookie");
  for (auto it = first; it != last; ++it) {
    std::string v(it->value());
    if (v.rfind(store_.Config().cookie_name + "=", 0) != 0) others.push_back(std::move(v));
  }
  headers.erase("Set-Cookie");
  for (auto& o : others) headers.insert("Set-Cookie", o);
  headers.insert("Set-Cookie", session_cookie(store_.Config(), id_, expires));
  return std::nullopt;
}

SessionStore::SessionStore(platform::mongo::Collection collection, SessionConfig config)
    : collection_(std::move(collection)), config_(std::move(config)) {}

void SessionStore::EnsureIndexes() const {
  platform::mongo::IndexOptions ttl;
  // With an offset of 0, MongoDB removes a document once the time in its "exp" has passed.
  ttl.expire_after_seconds = 0;
  collection_.create_index(Map{{"exp", 1}}, ttl);
  platform::mongo::IndexOptions unique;
  unique.unique = true;
  // A unique key makes the upsert by key match at most one document.
  collection_.create_index(Map{{"key", 1}}, unique);
}

std::shared_ptr<Session> SessionStore::Load(std::string_view cookie_header, platform::web::Response& response) {
  std::string id = cookie_value(cookie_header, config_.cookie_name);
  // An implausible or absent id skips the database and falls through to a new session.
  if (plausible_id(id)) {
    std::optional<Map> doc;
    try {
      doc = collection_.find_one(Map{{"key", id}});
    } catch (const std::exception& e) {
      throw SessionLoadError(std::string("session could not be loaded: ") + e.what());
    }
    if (doc) {
      const Value* exp = doc->find("exp");
      const Value* data = doc->find("value");
      // The database's expiry sweep may lag; an expired document is no session.
      bool alive = exp && exp->is_date() && exp->as_date() > to_date(Clock::now());
      if (alive) {
        // An alive document with an unusable payload throws instead of silently starting a new
        // session.
        if (!data || !data->is_binary()) throw SessionLoadError("session data could not be decoded");
        return std::make_shared<Session>(*this, response, id, decode_session_data(data->as_binary().bytes), false);
      }
    }
  }
  // A new session is not stored until Save; new_uuid supplies an id that plausible_id accepts on
  // later requests.
  return std::make_shared<Session>(*this, response, platform::web::middleware::new_uuid(), Map{}, true);
}

void SessionStore::Store(const Session& session, Clock::time_point expires) {
  Map doc{{"key", session.ID()},
          {"value", value::Binary{encode_session_data(session.Data()), 0}},
          {"exp", to_date(expires)}};
  // Upsert: the first save inserts the document and later saves replace all three fields.
  collection_.replace_one(Map{{"key", session.ID()}}, doc, true);
}

}  // namespace zorvan::sistem::zorvan_mongo
