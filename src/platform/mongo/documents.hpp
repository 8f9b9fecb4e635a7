#pragma once

// Conversions between the value model and driver documents, reporting
// failures as mongo::Error; used inside the mongo wrappers only.

#include <mongoc/mongoc.h>

#include <string_view>

#include "platform/value/bson.hpp"
#include "platform/value/value.hpp"

namespace zorvan::platform::mongo::detail {

value::BsonPtr to_document(const value::Map& map, std::string_view operation);
// Appends under `key`; throws mongo::Error for a value BSON cannot hold.
void append(bson_t* doc, std::string_view key, const value::Value& v, std::string_view operation);
// A list as a BSON array under `key` ("0", "1", ...), without copying it.
void append_array(bson_t* doc, std::string_view key, const value::List& list, std::string_view operation);

// A value in the driver's form, e.g. a file id; valid while this object lives.
class DriverValue {
 public:
  DriverValue(const value::Value& v, std::string_view operation);
  const bson_value_t* get() const { return &view_; }

 private:
  value::BsonPtr holder_;
  bson_value_t view_{};
};

}  // namespace zorvan::platform::mongo::detail
