#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/mongo/client.hpp"
#include "platform/value/value.hpp"

namespace zorvan::platform::mongo {

using value::List;
using value::Map;
using value::ObjectId;
using value::Value;

struct FindOptions {
  Map sort;
  Map projection;
  std::int64_t limit = 0;  // 0: no limit
  std::int64_t skip = 0;
};

// A query for for_each: a find with its options, or an aggregation pipeline.
struct Find {
  Map filter;
  FindOptions options;
};
struct Aggregate {
  List pipeline;
};

struct UpdateResult {
  std::int64_t matched = 0;
  std::int64_t modified = 0;
  std::optional<Value> upserted_id;  // set when an upsert inserted a document
};

struct IndexOptions {
  bool unique = false;
  std::optional<std::int64_t> expire_after_seconds;  // TTL index
  std::string name;                                   // empty: the server's default name
};

// A named collection of a client's database. Cheap to copy; every operation
// takes a pooled connection for its own duration, so one Collection may be
// used from several threads. All operations throw mongo::Error.
class Collection {
 public:
  Collection(Client client, std::string collection_name);
  Collection(Client client, std::string database_name, std::string collection_name);

  const std::string& name() const { return collection_; }
  const std::string& database_name() const { return database_; }

  // Everything matched, held in memory: bound it with options.limit.
  std::vector<Map> find(const Map& filter, const FindOptions& options = {}) const;
  std::optional<Map> find_one(const Map& filter, const FindOptions& options = {}) const;
  // Everything the pipeline returns, held in memory: bound it with $limit.
  std::vector<Map> aggregate(const List& pipeline) const;

  // Walks a result one document at a time without holding it. The callback
  // returns void, or bool where false stops the walk. The pooled connection
  // stays taken while the callback runs.
  template <typename Query, typename Visit>
  void for_each(const Query& query, Visit&& visit) const {
    using Result = std::invoke_result_t<Visit&, Map&&>;
    auto adapted = [&](Map&& doc) -> bool {
      if constexpr (std::is_same_v<Result, bool>) {
        return visit(std::move(doc));
      } else {
        visit(std::move(doc));
        return true;
      }
    };
    if constexpr (std::is_same_v<Query, Find>) {
      walk_find(query.filter, query.options, adapted);
    } else {
      static_assert(std::is_same_v<Query, Aggregate>, "for_each takes a Find or an Aggregate");
      walk_aggregate(query.pipeline, adapted);
    }
  }

  std::int64_t count(const Map& filter = {}) const;
  List distinct(std::string_view field, const Map& filter = {}) const;

  // The document's _id; one is generated (and placed first) when absent.
  Value insert_one(const Map& document) const;
  // The documents' _ids, in order.
  std::vector<Value> insert_many(const std::vector<Map>& documents) const;

  UpdateResult update_one(const Map& filter, const Map& update, bool upsert = false) const;
  UpdateResult update_many(const Map& filter, const Map& update, bool upsert = false) const;
  UpdateResult replace_one(const Map& filter, const Map& replacement, bool upsert = false) const;

  // The number of documents deleted.
  std::int64_t delete_one(const Map& filter) const;
  std::int64_t delete_many(const Map& filter) const;

  // The index's name. Creating an index that exists with the same options
  // succeeds; with other options it fails.
  std::string create_index(const Map& keys, const IndexOptions& options = {}) const;
  // Drops the collection and its indexes; a missing collection is not an error.
  void drop() const;

 private:
  using Visitor = std::function<bool(Map&&)>;
  // The driver's update and replace calls share one shape.
  using ChangeFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, const bson_t*, bson_t*,
                            bson_error_t*);
  UpdateResult change(ChangeFn fn, std::string_view op, const Map& filter, const Map& document, bool upsert) const;
  // And so do its two delete calls.
  using RemoveFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, bson_t*, bson_error_t*);
  std::int64_t remove(RemoveFn fn, std::string_view op, const Map& filter) const;
  void walk_find(const Map& filter, const FindOptions& options, const Visitor& visit) const;
  void walk_aggregate(const List& pipeline, const Visitor& visit) const;

  Client client_;
  std::string database_;
  std::string collection_;
};

}  // namespace zorvan::platform::mongo
