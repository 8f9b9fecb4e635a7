#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value/value.hpp"

namespace zorvan::platform::value {

// Nesting deeper than this is refused: outside input must not exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 256;

// Parses JSON text. Integers that fit in 64 bits become int64, all other
// numbers double. On failure returns nullopt and sets *error to a short
// English reason (with the byte offset).
std::optional<Value> parse_json(std::string_view text, std::string* error = nullptr,
                                std::size_t max_depth = kJsonMaxDepth);

// Thrown when a value cannot be expressed in JSON (NaN or an infinity).
struct JsonWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes compact JSON. Map keys come out in ascending byte order; ObjectIds
// as 24-digit hexadecimal texts; dates as RFC 3339 in UTC with milliseconds
// ("2024-01-02T03:04:05.678Z"); binary as standard base64 text; doubles in
// their shortest form (exponent form below 1e-6 and from 1e21 on). Invalid
// UTF-8 in texts is replaced by U+FFFD. Throws JsonWriteError.
std::string to_json(const Value& v);

// For records whose fields have a declared order: writes an object's
// members one at a time.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  JsonObjectWriter& field(std::string_view key, const Value& v);
  // Inserts text that already is valid JSON.
  JsonObjectWriter& raw_field(std::string_view key, std::string_view json);
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

// Appends the JSON form of a text (with quotes) to out.
void append_json_string(std::string& out, std::string_view s);

}  // namespace zorvan::platform::value
