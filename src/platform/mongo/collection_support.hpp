#pragma once

// What the Collection operations share; used inside the mongo wrappers only.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mongo/client.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/handles.hpp"
#include "platform/value/bson.hpp"

namespace zorvan::platform::mongo::detail {

// A pooled connection and the collection on it, for one operation. The
// connection is declared first so it is given back last.
struct Target {
  ClientLease lease;
  CollectionPtr collection;

  Target(const Client& client, const std::string& database, const std::string& name)
      : lease(client.lease()),
        collection(mongoc_client_get_collection(lease.get(), database.c_str(), name.c_str())) {}
  mongoc_collection_t* get() const { return collection.get(); }
};

// "find on zorvan.users", for error messages.
std::string describe(std::string_view operation, const Collection& collection);
[[noreturn]] void fail(const bson_error_t& error, std::string_view operation, const Collection& collection);

value::BsonPtr find_options(const FindOptions& options, std::string_view operation);

// A count from a reply; 0 when absent.
std::int64_t count_field(const Map& reply, std::string_view key);

}  // namespace zorvan::platform::mongo::detail
