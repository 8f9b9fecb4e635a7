#include "platform/mongo/collection.hpp"

#include <cstdint>
#include <string>

#include "platform/mongo/cursor.hpp"
#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"
#include "platform/mongo/handles.hpp"
#include "platform/value/bson.hpp"

namespace zorvan::platform::mongo {

namespace {

// Dropping a collection that does not exist: NamespaceNotFound, or only
// the message from servers that send no code.
bool is_namespace_not_found(const bson_error_t& error) {
  return error.domain == MONGOC_ERROR_SERVER &&
         (error.code == 26 || std::string_view(error.message) == "ns not found");
}

// A pooled connection and the collection on it, for one operation. The
// connection is declared first so it is given back last.
struct Target {
  ClientLease lease;
  detail::CollectionPtr collection;

  Target(const Client& client, const std::string& database, const std::string& name)
      : lease(client.lease()),
        collection(mongoc_client_get_collection(lease.get(), database.c_str(), name.c_str())) {}
  mongoc_collection_t* get() const { return collection.get(); }
};

std::int64_t int_field(const Map& reply, std::string_view key) {
  const Value* v = reply.find(key);
  return v != nullptr && v->is_number() ? static_cast<std::int64_t>(v->as_number()) : 0;
}

value::BsonPtr find_options(const FindOptions& options, std::string_view op) {
  value::BsonPtr opts(bson_new());
  if (!options.sort.empty()) detail::append(opts.get(), "sort", options.sort, op);
  if (!options.projection.empty()) detail::append(opts.get(), "projection", options.projection, op);
  if (options.limit > 0) BSON_APPEND_INT64(opts.get(), "limit", options.limit);
  if (options.skip > 0) BSON_APPEND_INT64(opts.get(), "skip", options.skip);
  return opts;
}

value::BsonPtr upsert_option(bool upsert) {
  value::BsonPtr opts(bson_new());
  BSON_APPEND_BOOL(opts.get(), "upsert", upsert);
  return opts;
}

UpdateResult update_result(const bson_t* reply_doc) {
  Map reply = value::from_bson(reply_doc);
  UpdateResult result;
  result.matched = int_field(reply, "matchedCount");
  result.modified = int_field(reply, "modifiedCount");
  if (Value* id = reply.find("upsertedId")) {
    result.upserted_id = std::move(*id);
  }
  return result;
}

[[noreturn]] void fail(const bson_error_t& error, std::string_view op, const Collection& c) {
  throw_error(error, std::string(op) + " on " + c.database_name() + "." + c.name());
}

}  // namespace

Collection::Collection(Client client, std::string collection_name)
    : client_(std::move(client)), collection_(std::move(collection_name)) {
  database_ = client_.database_name();
}

Collection::Collection(Client client, std::string database_name, std::string collection_name)
    : client_(std::move(client)), database_(std::move(database_name)), collection_(std::move(collection_name)) {}

std::vector<Map> Collection::find(const Map& filter, const FindOptions& options) const {
  std::vector<Map> out;
  walk(Find{filter, options}, [&](Map&& doc) {
    out.push_back(std::move(doc));
    return true;
  });
  return out;
}

std::optional<Map> Collection::find_one(const Map& filter, const FindOptions& options) const {
  FindOptions one = options;
  one.limit = 1;
  std::optional<Map> found;
  walk(Find{filter, one}, [&](Map&& doc) {
    found = std::move(doc);
    return false;
  });
  return found;
}

std::vector<Map> Collection::aggregate(const List& pipeline) const {
  std::vector<Map> out;
  walk(Aggregate{pipeline}, [&](Map&& doc) {
    out.push_back(std::move(doc));
    return true;
  });
  return out;
}

void Collection::walk(const Find& query, const Visitor& visit) const {
  constexpr std::string_view op = "find";
  value::BsonPtr filter = detail::to_document(query.filter, op);
  value::BsonPtr opts = find_options(query.options, op);
  Target target(client_, database_, collection_);
  detail::CursorPtr cursor(mongoc_collection_find_with_opts(target.get(), filter.get(), opts.get(), nullptr));
  detail::walk_cursor(cursor.get(), visit, std::string(op) + " on " + database_ + "." + collection_);
}

void Collection::walk(const Aggregate& query, const Visitor& visit) const {
  constexpr std::string_view op = "aggregate";
  value::BsonPtr pipeline(bson_new());
  detail::append_array(pipeline.get(), "pipeline", query.pipeline, op);
  Target target(client_, database_, collection_);
  detail::CursorPtr cursor(
      mongoc_collection_aggregate(target.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
  detail::walk_cursor(cursor.get(), visit, std::string(op) + " on " + database_ + "." + collection_);
}

std::int64_t Collection::count(const Map& filter) const {
  constexpr std::string_view op = "count";
  value::BsonPtr query = detail::to_document(filter, op);
  Target target(client_, database_, collection_);
  bson_error_t error;
  std::int64_t n =
      mongoc_collection_count_documents(target.get(), query.get(), nullptr, nullptr, nullptr, &error);
  if (n < 0) fail(error, op, *this);
  return n;
}

List Collection::distinct(std::string_view field, const Map& filter) const {
  constexpr std::string_view op = "distinct";
  value::BsonPtr cmd(bson_new());
  BSON_APPEND_UTF8(cmd.get(), "distinct", collection_.c_str());
  bson_append_utf8(cmd.get(), "key", 3, field.data(), static_cast<int>(field.size()));
  detail::append(cmd.get(), "query", filter, op);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_read_command_with_opts(target.get(), cmd.get(), nullptr, nullptr, reply.get(),
                                                &error)) {
    fail(error, op, *this);
  }
  Map result = value::from_bson(reply.get());
  Value* values = result.find("values");
  return values != nullptr && values->is_list() ? std::move(values->as_list()) : List{};
}

Value Collection::insert_one(const Map& document) const {
  constexpr std::string_view op = "insert_one";
  Value id;
  value::BsonPtr doc;
  if (const Value* existing = document.find("_id")) {
    id = *existing;
    doc = detail::to_document(document, op);
  } else {
    id = ObjectId::generate();
    doc.reset(bson_new());
    detail::append(doc.get(), "_id", id, op);
    for (const auto& [key, v] : document) detail::append(doc.get(), key, v, op);
  }
  Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_insert_one(target.get(), doc.get(), nullptr, nullptr, &error)) {
    fail(error, op, *this);
  }
  return id;
}

std::vector<Value> Collection::insert_many(const std::vector<Map>& documents) const {
  constexpr std::string_view op = "insert_many";
  std::vector<Value> ids;
  if (documents.empty()) return ids;
  std::vector<value::BsonPtr> docs;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // bson_t's alignment; pointers are unaffected
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  ids.reserve(documents.size());
  docs.reserve(documents.size());
  pointers.reserve(documents.size());
  for (const Map& document : documents) {
    if (const Value* existing = document.find("_id")) {
      ids.push_back(*existing);
      docs.push_back(detail::to_document(document, op));
    } else {
      ids.emplace_back(ObjectId::generate());
      value::BsonPtr doc(bson_new());
      detail::append(doc.get(), "_id", ids.back(), op);
      for (const auto& [key, v] : document) detail::append(doc.get(), key, v, op);
      docs.push_back(std::move(doc));
    }
    pointers.push_back(docs.back().get());
  }
  Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_insert_many(target.get(), pointers.data(), pointers.size(), nullptr, nullptr,
                                     &error)) {
    fail(error, op, *this);
  }
  return ids;
}

UpdateResult Collection::update_one(const Map& filter, const Map& update, bool upsert) const {
  constexpr std::string_view op = "update_one";
  value::BsonPtr selector = detail::to_document(filter, op);
  value::BsonPtr change = detail::to_document(update, op);
  value::BsonPtr opts = upsert_option(upsert);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_update_one(target.get(), selector.get(), change.get(), opts.get(), reply.get(),
                                    &error)) {
    fail(error, op, *this);
  }
  return update_result(reply.get());
}

UpdateResult Collection::update_many(const Map& filter, const Map& update, bool upsert) const {
  constexpr std::string_view op = "update_many";
  value::BsonPtr selector = detail::to_document(filter, op);
  value::BsonPtr change = detail::to_document(update, op);
  value::BsonPtr opts = upsert_option(upsert);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_update_many(target.get(), selector.get(), change.get(), opts.get(), reply.get(),
                                     &error)) {
    fail(error, op, *this);
  }
  return update_result(reply.get());
}

UpdateResult Collection::replace_one(const Map& filter, const Map& replacement, bool upsert) const {
  constexpr std::string_view op = "replace_one";
  value::BsonPtr selector = detail::to_document(filter, op);
  value::BsonPtr doc = detail::to_document(replacement, op);
  value::BsonPtr opts = upsert_option(upsert);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_replace_one(target.get(), selector.get(), doc.get(), opts.get(), reply.get(),
                                     &error)) {
    fail(error, op, *this);
  }
  return update_result(reply.get());
}

std::int64_t Collection::delete_one(const Map& filter) const {
  constexpr std::string_view op = "delete_one";
  value::BsonPtr selector = detail::to_document(filter, op);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_delete_one(target.get(), selector.get(), nullptr, reply.get(), &error)) {
    fail(error, op, *this);
  }
  return int_field(value::from_bson(reply.get()), "deletedCount");
}

std::int64_t Collection::delete_many(const Map& filter) const {
  constexpr std::string_view op = "delete_many";
  value::BsonPtr selector = detail::to_document(filter, op);
  Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_delete_many(target.get(), selector.get(), nullptr, reply.get(), &error)) {
    fail(error, op, *this);
  }
  return int_field(value::from_bson(reply.get()), "deletedCount");
}

std::string Collection::create_index(const Map& keys, const IndexOptions& options) const {
  constexpr std::string_view op = "create_index";
  if (keys.empty()) {
    throw Error(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "index keys cannot be empty", op);
  }
  value::BsonPtr key_doc = detail::to_document(keys, op);
  std::string name = options.name;
  if (name.empty()) {
    // The name the server and other drivers would give it, e.g. "email_1".
    char* generated = mongoc_collection_keys_to_index_string(key_doc.get());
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
  BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &index);
  BSON_APPEND_DOCUMENT(&index, "key", key_doc.get());
  BSON_APPEND_UTF8(&index, "name", name.c_str());
  if (options.unique) BSON_APPEND_BOOL(&index, "unique", true);
  if (options.expire_after_seconds) {
    // int32 where it fits: what servers and their tools write themselves.
    std::int64_t seconds = *options.expire_after_seconds;
    if (seconds >= INT32_MIN && seconds <= INT32_MAX) {
      BSON_APPEND_INT32(&index, "expireAfterSeconds", static_cast<std::int32_t>(seconds));
    } else {
      BSON_APPEND_INT64(&index, "expireAfterSeconds", seconds);
    }
  }
  bson_append_document_end(&indexes, &index);
  bson_append_array_end(cmd.get(), &indexes);

  Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_write_command_with_opts(target.get(), cmd.get(), nullptr, nullptr, &error)) {
    fail(error, op, *this);
  }
  return name;
}

void Collection::drop() const {
  Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_drop_with_opts(target.get(), nullptr, &error) &&
      !is_namespace_not_found(error)) {
    fail(error, "drop", *this);
  }
}

}  // namespace zorvan::platform::mongo
