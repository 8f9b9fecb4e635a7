/*
 * Converts between Map and Value and libbson documents. Writing recurses through append_value,
 * with append_child opening and closing nested documents and arrays; reading walks a bson_iter_t
 * through read_document, read_array and read_value. Both directions pass a nesting depth down and
 * refuse it at the same limit, and report failures as BsonError.
 */
#include "platform/value/bson.hpp"

#include <climits>
#include <cstring>

namespace zorvan::platform::value {
namespace {

// Nesting beyond this is refused both ways, so a document we write can
// always be read back and reading never exhausts the stack.
constexpr int kMaxBsonDepth = 200;

[[noreturn]] void throw_too_large() { throw BsonError("bson: document too large"); }

// Rejects keys that cannot be stored: a NUL byte would cut the key short, and the length must fit
// the int the append calls take.
int checked_key_length(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) throw BsonError("bson: key contains a NUL byte");
  if (key.size() > INT_MAX) throw_too_large();
  return static_cast<int>(key.size());
}

void append_value(bson_t* doc, std::string_view key, const Value& v, int depth);

// Writes a list or map as a child document, closing the child even when an
// element fails so the parent stays consistent.
template <typename WriteChildren>
void append_child(bson_t* doc, std::string_view key, bool as_array, int depth, WriteChildren write_children) {
  if (depth >= kMaxBsonDepth) throw BsonError("bson: nesting deeper than " + std::to_string(kMaxBsonDepth));
  const int key_length = checked_key_length(key);
  bson_t child;
  bool opened = as_array ? bson_append_array_begin(doc, key.data(), key_length, &child)
                         : bson_append_document_begin(doc, key.data(), key_length, &child);
  if (!opened) throw_too_large();
  try {
    write_children(&child);
  } catch (...) {
    // Closing the child keeps the parent usable; this close's result is ignored since the
    // exception already reports the failure.
    as_array ? bson_append_array_end(doc, &child) : bson_append_document_end(doc, &child);
    throw;
  }
  bool closed = as_array ? bson_append_array_end(doc, &child) : bson_append_document_end(doc, &child);
  if (!closed) throw_too_large();
}

void append_value(bson_t* doc, std::string_view key, const Value& v, int depth) {
  const char* k = key.data();
  // A false return from any append is reported as too large after the switch.
  bool ok = true;
  switch (v.kind()) {
    case Value::Kind::null:
      ok = bson_append_null(doc, k, checked_key_length(key));
      break;
    case Value::Kind::boolean:
      ok = bson_append_bool(doc, k, checked_key_length(key), v.as_bool());
      break;
    case Value::Kind::int64:
      ok = bson_append_int64(doc, k, checked_key_length(key), v.as_int());
      break;
    case Value::Kind::double_:
      ok = bson_append_double(doc, k, checked_key_length(key), v.as_double());
      break;
    case Value::Kind::string: {
      const std::string& s = v.as_string();
      if (s.size() >= INT_MAX) throw_too_large();
      ok = bson_append_utf8(doc, k, checked_key_length(key), s.data(), static_cast<int>(s.size()));
      break;
    }
    case Value::Kind::list:
      append_child(doc, key, true, depth, [&](bson_t* child) {
        std::uint32_t index = 0;
        for (const auto& item : v.as_list()) {
          char buf[16];
          const char* index_key;
          // Array elements are keyed by their decimal index, 0, 1, 2 and so on, as BSON arrays
          // require.
          std::size_t length = bson_uint32_to_string(index++, &index_key, buf, sizeof buf);
          append_value(child, std::string_view(index_key, length), item, depth + 1);
        }
      });
      // Lists and maps return here because append_child throws on its own failures.
      return;
    case Value::Kind::map:
      append_child(doc, key, false, depth, [&](bson_t* child) {
        for (const auto& [child_key, child_value] : v.as_map()) append_value(child, child_key, child_value, depth + 1);
      });
      return;
    case Value::Kind::object_id: {
      bson_oid_t oid;
      std::memcpy(oid.bytes, v.as_object_id().bytes.data(), sizeof oid.bytes);
      ok = bson_append_oid(doc, k, checked_key_length(key), &oid);
      break;
    }
    case Value::Kind::date:
      ok = bson_append_date_time(doc, k, checked_key_length(key), v.as_date().millis);
      break;
    case Value::Kind::binary: {
      const Binary& b = v.as_binary();
      if (b.bytes.size() >= INT_MAX) throw_too_large();
      ok = bson_append_binary(doc, k, checked_key_length(key), static_cast<bson_subtype_t>(b.subtype),
                              reinterpret_cast<const std::uint8_t*>(b.bytes.data()),
                              static_cast<std::uint32_t>(b.bytes.size()));
      break;
    }
  }
  if (!ok) throw_too_large();
}

[[noreturn]] void throw_corrupt() { throw BsonError("bson: corrupt document"); }

Map read_document(bson_iter_t* it, int depth);
List read_array(bson_iter_t* it, int depth);

// Depth counts the documents or arrays enclosing the value; each recursion adds one, so the
// top-level document's fields are at 0.
Value read_value(const bson_iter_t* it, int depth) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE:
      return bson_iter_double(it);
    case BSON_TYPE_UTF8: {
      std::uint32_t length = 0;
      const char* s = bson_iter_utf8(it, &length);
      return std::string(s, length);
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      if (depth >= kMaxBsonDepth) throw BsonError("bson: nesting deeper than " + std::to_string(kMaxBsonDepth));
      bson_iter_t child;
      if (!bson_iter_recurse(it, &child)) throw_corrupt();
      // The parent iterator's type picks the reader for the child, so arrays come back as List and
      // documents as Map.
      if (bson_iter_type(it) == BSON_TYPE_ARRAY) return read_array(&child, depth + 1);
      return read_document(&child, depth + 1);
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      std::uint32_t length = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(it, &subtype, &length, &data);
      // A null data pointer is accepted only for an empty payload, which becomes an empty string.
      if (data == nullptr && length != 0) throw_corrupt();
      return Binary{std::string(reinterpret_cast<const char*>(data), length), static_cast<std::uint8_t>(subtype)};
    }
    case BSON_TYPE_OID: {
      ObjectId id;
      std::memcpy(id.bytes.data(), bson_iter_oid(it)->bytes, id.bytes.size());
      return id;
    }
    case BSON_TYPE_BOOL:
      return bson_iter_bool(it);
    case BSON_TYPE_DATE_TIME:
      return DateTime{bson_iter_date_time(it)};
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(it, &options);
      // Worked: pattern "a+" with options "i" becomes "/a+/i"; a missing pattern or options reads
      // as empty.
      return "/" + std::string(pattern ? pattern : "") + "/" + (options ? options : "");
    }
    case BSON_TYPE_INT32:
      return static_cast<std::int64_t>(bson_iter_int32(it));
    case BSON_TYPE_TIMESTAMP: {
      std::uint32_t seconds = 0, increment = 0;
      bson_iter_timestamp(it, &seconds, &increment);
      // The increment is dropped and seconds become milliseconds: seconds 5 and increment 3 give a
      // DateTime of 5000.
      return DateTime{static_cast<std::int64_t>(seconds) * 1000};
    }
    case BSON_TYPE_INT64:
      return bson_iter_int64(it);
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      if (!bson_iter_decimal128(it, &dec)) throw_corrupt();
      char text[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, text);
      return std::string(text);
    }
    default:  // undefined, code, symbol, DB pointer, min/max key
      return Value();
  }
}

Map read_document(bson_iter_t* it, int depth) {
  Map m;
  while (bson_iter_next(it)) m.set(std::string(bson_iter_key(it), bson_iter_key_len(it)), read_value(it, depth));
  // A nonzero err_off means iteration stopped at malformed bytes rather than at the end, so a
  // truncated document is refused instead of read partly.
  if (it->err_off != 0) throw_corrupt();
  return m;
}

List read_array(bson_iter_t* it, int depth) {
  List list;
  while (bson_iter_next(it)) list.push_back(read_value(it, depth));
  if (it->err_off != 0) throw_corrupt();
  return list;
}

}  // namespace

BsonPtr to_bson(const Map& m) {
  bson_t* doc = bson_new();  // kept raw: unique_ptr drops bson_t's alignment from get()
  // The owner takes the document before any append so it is destroyed if an append throws.
  BsonPtr owner(doc);
  for (const auto& [key, value] : m) append_value(doc, key, value, 0);
  return owner;
}

// Starts at depth 0 whatever the document's own nesting, so the limit counts only from this value.
void append_bson(bson_t* doc, std::string_view key, const Value& v) { append_value(doc, key, v, 0); }

Map from_bson(const bson_t* doc) {
  bson_iter_t it;
  // A null pointer or a document whose header fails to validate is reported as corrupt.
  if (doc == nullptr || !bson_iter_init(&it, doc)) throw_corrupt();
  return read_document(&it, 0);
}

}  // namespace zorvan::platform::value
