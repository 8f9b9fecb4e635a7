/*
 * Creates indexes and drops the collection. create_index builds a createIndexes command holding
 * one index spec, with key, name and the optional unique and TTL fields. It sends the command as a
 * write command on a pooled connection and returns the name it used. drop treats a collection that
 * does not exist as success.
 */
#include "platform/mongo/collection.hpp"

#include <cstdint>

#include "platform/mongo/collection_support.hpp"
#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo {

namespace {

// Dropping a collection that does not exist: NamespaceNotFound, or only
// the message from servers that send no code.
bool is_namespace_not_found(const bson_error_t& error) {
  return error.domain == MONGOC_ERROR_SERVER &&
         (error.code == 26 || std::string_view(error.message) == "ns not found");
}

}  // namespace

std::string Collection::create_index(const Map& keys, const IndexOptions& options) const {
  constexpr std::string_view op = "create_index";
  // Empty keys are rejected before any round trip to the server.
  if (keys.empty()) {
    throw Error(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "index keys cannot be empty", op);
  }
  value::BsonPtr key_doc = detail::to_document(keys, op);
  std::string name = options.name;
  if (name.empty()) {
    // The name the server and other drivers would give it, e.g. "email_1".
    char* generated = mongoc_collection_keys_to_index_string(key_doc.get());
    // The generated string is driver memory: it is copied into name, then released with bson_free.
    if (generated == nullptr) {
      throw Error(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG,
                  "index keys must map fields to 1, -1 or an index type", op);
    }
    name = generated;
    bson_free(generated);
  }

  value::BsonPtr cmd(bson_new());
  BSON_APPEND_UTF8(cmd.get(), "createIndexes", collection_.c_str());
  bson_t indexes;
  bson_t index;
  BSON_APPEND_ARRAY_BEGIN(cmd.get(), "indexes", &indexes);
  // The array's single element is keyed "0" because BSON arrays are documents keyed by index
  // strings.
  BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &index);
  BSON_APPEND_DOCUMENT(&index, "key", key_doc.get());
  BSON_APPEND_UTF8(&index, "name", name.c_str());
  if (options.unique) BSON_APPEND_BOOL(&index, "unique", true);
  if (options.expire_after_seconds) {
    // int32 where it fits: what servers and their tools write themselves.
    std::int64_t seconds = *options.expire_after_seconds;
    // For example, 3600 is sent as int32 and 3000000000 as int64.
    if (seconds >= INT32_MIN && seconds <= INT32_MAX) {
      BSON_APPEND_INT32(&index, "expireAfterSeconds", static_cast<std::int32_t>(seconds));
    } else {
      BSON_APPEND_INT64(&index, "expireAfterSeconds", seconds);
    }
  }
  // Sub-documents close innermost first, the index before the indexes array, before the command is
  // sent.
  bson_append_document_end(&indexes, &index);
  bson_append_array_end(cmd.get(), &indexes);

  detail::Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_write_command_with_opts(target.get(), cmd.get(), nullptr, nullptr, &error)) {
    detail::fail(error, op, *this);
  }
  return name;
}

void Collection::drop() const {
  detail::Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_drop_with_opts(target.get(), nullptr, &error) &&
      !is_namespace_not_found(error)) {
    // Any other drop failure throws, labelled "drop on db.collection".
    detail::fail(error, "drop", *this);
  }
}

}  // namespace zorvan::platform::mongo
