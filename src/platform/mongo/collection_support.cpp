/*
 * Helpers shared by the Collection operations: they build error descriptions and throw, turn
 * FindOptions into a BSON options document, and read counts from command replies.
 */
#include "platform/mongo/collection_support.hpp"

#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo::detail {

std::string describe(std::string_view operation, const Collection& collection) {
  return std::string(operation) + " on " + collection.database_name() + "." + collection.name();
}

void fail(const bson_error_t& error, std::string_view operation, const Collection& collection) {
  throw_error(error, describe(operation, collection));
}

value::BsonPtr find_options(const FindOptions& options, std::string_view op) {
  value::BsonPtr opts(bson_new());
  // Only options that are set get appended, so a default FindOptions gives an empty document. A
  // limit or skip of 0 or less is left out.
  if (!options.sort.empty()) append(opts.get(), "sort", options.sort, op);
  if (!options.projection.empty()) append(opts.get(), "projection", options.projection, op);
  if (options.limit > 0) BSON_APPEND_INT64(opts.get(), "limit", options.limit);
  if (options.skip > 0) BSON_APPEND_INT64(opts.get(), "skip", options.skip);
  return opts;
}

std::int64_t count_field(const Map& reply, std::string_view key) {
  const Value* v = reply.find(key);
  // The number is truncated to int64, so 3.0 gives 3. A missing or non-numeric field gives 0.
  return v != nullptr && v->is_number() ? static_cast<std::int64_t>(v->as_number()) : 0;
}

}  // namespace zorvan::platform::mongo::detail
