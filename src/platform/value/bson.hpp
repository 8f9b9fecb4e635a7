#pragma once

#include <bson/bson.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value/value.hpp"

namespace zorvan::platform::value {

struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
// An owned BSON document.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // bson_t's alignment; pointers are unaffected
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;
#pragma GCC diagnostic pop

// Thrown for a value BSON cannot hold (e.g. a key with a NUL byte).
struct BsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A map as a BSON document, keys in the map's order. Throws BsonError.
BsonPtr to_bson(const Map& m);
// Appends one value under a key to a document being built.
void append_bson(bson_t* doc, std::string_view key, const Value& v);

// A BSON document as a map, keys in document order. int32 becomes int64;
// decimal128 becomes its text; regular expressions become "/pattern/flags";
// timestamps become dates; other rare types become null.
Map from_bson(const bson_t* doc);

}  // namespace zorvan::platform::value
