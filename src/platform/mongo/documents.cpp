/*
 * Wraps the value-to-BSON conversions so that a value::BsonError becomes a mongo::Error in the
 * BSON domain, labelled with the caller's operation name.
 */
#include "platform/mongo/documents.hpp"

#include <string>

#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo::detail {

namespace {

[[noreturn]] void throw_bson(const value::BsonError& e, std::string_view operation) {
  throw Error(MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, e.what(), operation);
}

}  // namespace

value::BsonPtr to_document(const value::Map& map, std::string_view operation) {
  try {
    return value::to_bson(map);
  } catch (const value::BsonError& e) {
    throw_bson(e, operation);
  }
}

void append(bson_t* doc, std::string_view key, const value::Value& v, std::string_view operation) {
  try {
    value::append_bson(doc, key, v);
  } catch (const value::BsonError& e) {
    throw_bson(e, operation);
  }
}

void append_array(bson_t* doc, std::string_view key, const value::List& list, std::string_view operation) {
  bson_t array;
  if (!bson_append_array_begin(doc, key.data(), static_cast<int>(key.size()), &array)) {
    throw Error(MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, "document too large", operation);
  }
  // If an element fails, the array is still closed before rethrowing, so the parent document is
  // not left with an open child.
  try {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // BSON arrays key elements by their decimal index, so the third element goes under "2".
      append(&array, std::to_string(i), list[i], operation);
    }
  } catch (...) {
    bson_append_array_end(doc, &array);
    throw;
  }
  bson_append_array_end(doc, &array);
}

DriverValue::DriverValue(const value::Value& v, std::string_view operation) : holder_(bson_new()) {
  // The value is stored as the only field "v" of a private document, and its driver view is then
  // taken from that field.
  append(holder_.get(), "v", v, operation);
  bson_iter_t it;
  // When the field is not found, view_ keeps its zero-initialised state.
  if (bson_iter_init_find(&it, holder_.get(), "v")) {
    // Points into holder_ for strings and documents; holder_ lives as long.
    view_ = *bson_iter_value(&it);
  }
}

}  // namespace zorvan::platform::mongo::detail
