/*
 * Implements Collection's read operations on top of the driver. find, find_one and aggregate
 * gather documents by passing a visitor to walk_find or walk_aggregate. Those build the BSON
 * request, take a pooled connection through detail::Target and walk the cursor, and the visitor's
 * bool decides whether the walk continues. count and distinct make their own driver calls on a
 * Target. Failures are thrown through the detail helpers and labelled like "count on
 * db.collection".
 */
#include "platform/mongo/collection.hpp"

#include "platform/mongo/collection_support.hpp"
#include "platform/mongo/cursor.hpp"
#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo {

Collection::Collection(Client client, std::string collection_name)
    : client_(std::move(client)), collection_(std::move(collection_name)) {
  // The two-argument form uses the client's own database name.
  database_ = client_.database_name();
}

Collection::Collection(Client client, std::string database_name, std::string collection_name)
    : client_(std::move(client)), database_(std::move(database_name)), collection_(std::move(collection_name)) {}

std::vector<Map> Collection::find(const Map& filter, const FindOptions& options) const {
  std::vector<Map> out;
  walk_find(filter, options, [&](Map&& doc) {
    out.push_back(std::move(doc));
    return true;
  });
  return out;
}

std::optional<Map> Collection::find_one(const Map& filter, const FindOptions& options) const {
  FindOptions one = options;
  // A limit of 1 asks the server for a single document, and the visitor returning false ends the
  // walk after it.
  one.limit = 1;
  std::optional<Map> found;
  walk_find(filter, one, [&](Map&& doc) {
    found = std::move(doc);
    return false;
  });
  return found;
}

std::vector<Map> Collection::aggregate(const List& pipeline) const {
  std::vector<Map> out;
  walk_aggregate(pipeline, [&](Map&& doc) {
    out.push_back(std::move(doc));
    return true;
  });
  return out;
}

void Collection::walk_find(const Map& filter, const FindOptions& options, const Visitor& visit) const {
  constexpr std::string_view op = "find";
  value::BsonPtr query = detail::to_document(filter, op);
  value::BsonPtr opts = detail::find_options(options, op);
  detail::Target target(client_, database_, collection_);
  // Nothing is checked here. walk_cursor is handed the description used to label any failure it
  // reports.
  detail::CursorPtr cursor(mongoc_collection_find_with_opts(target.get(), query.get(), opts.get(), nullptr));
  detail::walk_cursor(cursor.get(), visit, detail::describe(op, *this));
}

void Collection::walk_aggregate(const List& stages, const Visitor& visit) const {
  constexpr std::string_view op = "aggregate";
  // The stages are wrapped under a "pipeline" key, the document shape passed to
  // mongoc_collection_aggregate.
  value::BsonPtr pipeline(bson_new());
  detail::append_array(pipeline.get(), "pipeline", stages, op);
  detail::Target target(client_, database_, collection_);
  detail::CursorPtr cursor(
      mongoc_collection_aggregate(target.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
  detail::walk_cursor(cursor.get(), visit, detail::describe(op, *this));
}

std::int64_t Collection::count(const Map& filter) const {
  constexpr std::string_view op = "count";
  value::BsonPtr query = detail::to_document(filter, op);
  detail::Target target(client_, database_, collection_);
  bson_error_t error;
  std::int64_t n =
      mongoc_collection_count_documents(target.get(), query.get(), nullptr, nullptr, nullptr, &error);
  // A negative count means the call failed and filled in error.
  if (n < 0) detail::fail(error, op, *this);
  return n;
}

List Collection::distinct(std::string_view field, const Map& filter) const {
  constexpr std::string_view op = "distinct";
  value::BsonPtr cmd(bson_new());
  BSON_APPEND_UTF8(cmd.get(), "distinct", collection_.c_str());
  // The length 3 is that of "key". The field is passed with its size because a string_view need
  // not end in a null.
  bson_append_utf8(cmd.get(), "key", 3, field.data(), static_cast<int>(field.size()));
  detail::append(cmd.get(), "query", filter, op);
  detail::Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_read_command_with_opts(target.get(), cmd.get(), nullptr, nullptr, reply.get(),
                                                &error)) {
    detail::fail(error, op, *this);
  }
  Map result = value::from_bson(reply.get());
  Value* values = result.find("values");
  // A reply with no list under "values" yields an empty list instead of an error.
  return values != nullptr && values->is_list() ? std::move(values->as_list()) : List{};
}

}  // namespace zorvan::platform::mongo
