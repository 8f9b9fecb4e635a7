/*
 * Builds the what() text of mongo::Error and classifies errors by the driver's domain and code.
 */
#include "platform/mongo/error.hpp"

#include <mongoc/mongoc.h>

namespace zorvan::platform::mongo {

namespace {

// E.g. operation "upload", message "x", domain 1 and code 2 give "mongo: upload: x (domain 1, code
// 2)"; an empty message reads "unknown error".
std::string describe(std::string_view operation, const std::string& message, std::uint32_t domain,
                     std::uint32_t code) {
  std::string text = "mongo: ";
  text.append(operation);
  text += ": ";
  text += message.empty() ? "unknown error" : message;
  text += " (domain " + std::to_string(domain) + ", code " + std::to_string(code) + ")";
  return text;
}

}  // namespace

Error::Error(std::uint32_t domain, std::uint32_t code, std::string message, std::string_view operation)
    : std::runtime_error(describe(operation, message, domain, code)),
      domain_(domain),
      code_(code),
      message_(std::move(message)),
      operation_(operation) {}

bool is_duplicate_key(std::uint32_t domain, std::uint32_t code) {
  // Client-side domains use small codes of their own; only server-reported
  // codes mean E11000. 11001 is the old code for the same error.
  bool from_server = domain == MONGOC_ERROR_SERVER || domain == MONGOC_ERROR_COMMAND ||
                     domain == MONGOC_ERROR_QUERY || domain == MONGOC_ERROR_WRITE_CONCERN;
  return from_server && (code == 11000 || code == 11001);
}

bool Error::is_duplicate_key() const { return mongo::is_duplicate_key(domain_, code_); }

// Only the server selection domain counts, whatever the code.
bool Error::is_unreachable() const { return domain_ == MONGOC_ERROR_SERVER_SELECTION; }

// Copies the driver's domain, code and message text into an Error and throws it.
void throw_error(const bson_error_t& error, std::string_view operation) {
  throw Error(error.domain, error.code, error.message, operation);
}

}  // namespace zorvan::platform::mongo
