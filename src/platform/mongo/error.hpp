#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorvan::platform::mongo {

// Every failure of a database operation: the driver's error domain and code
// (for server errors, the server's code) and the driver's or server's message.
// what() also names the operation, for logs.
class Error : public std::runtime_error {
 public:
  Error(std::uint32_t domain, std::uint32_t code, std::string message, std::string_view operation);

  std::uint32_t domain() const { return domain_; }
  std::uint32_t code() const { return code_; }
  // The message as the driver or the server wrote it, without the operation.
  const std::string& message() const { return message_; }
  // The step that failed, as the caller named it ("upload", "open bucket").
  const std::string& operation() const { return operation_; }

  // A unique index rejected the write (E11000).
  bool is_duplicate_key() const;
  // No server could be reached within the server selection timeout.
  bool is_unreachable() const;

 private:
  std::uint32_t domain_;
  std::uint32_t code_;
  std::string message_;
  std::string operation_;
};

// True for the server's duplicate key codes in a server-reported domain.
bool is_duplicate_key(std::uint32_t domain, std::uint32_t code);

[[noreturn]] void throw_error(const bson_error_t& error, std::string_view operation);

}  // namespace zorvan::platform::mongo
