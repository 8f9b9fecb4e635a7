#pragma once

// Owning handles for the driver's objects; used inside the mongo wrappers only.

#include <mongoc/mongoc.h>

#include <memory>

namespace zorvan::platform::mongo::detail {

template <auto Destroy>
struct DestroyWith {
  template <typename T>
  void operator()(T* p) const {
    Destroy(p);
  }
};

using UriPtr = std::unique_ptr<mongoc_uri_t, DestroyWith<mongoc_uri_destroy>>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DestroyWith<mongoc_database_destroy>>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, DestroyWith<mongoc_collection_destroy>>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, DestroyWith<mongoc_cursor_destroy>>;
using BucketPtr = std::unique_ptr<mongoc_gridfs_bucket_t, DestroyWith<mongoc_gridfs_bucket_destroy>>;
using StreamPtr = std::unique_ptr<mongoc_stream_t, DestroyWith<mongoc_stream_destroy>>;

// A reply document the driver fills in. Starts empty (no allocation), so the
// driver initialising it again leaks nothing; destroyed on every path.
struct Reply {
  bson_t doc;
  Reply() { bson_init(&doc); }
  ~Reply() { bson_destroy(&doc); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  bson_t* get() { return &doc; }
};

}  // namespace zorvan::platform::mongo::detail
