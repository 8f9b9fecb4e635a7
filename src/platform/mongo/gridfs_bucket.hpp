#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mongo/client.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/handles.hpp"
#include "platform/value/value.hpp"

namespace zorvan::platform::mongo {

// Error::operation() of failures in opening the bucket or the upload
// stream; such failures happen before anything is written.
inline constexpr const char* kOpenBucket = "open bucket";
inline constexpr const char* kOpenUploadStream = "open upload stream";

struct UploadOptions {
  Map metadata;                   // stored as the file's "metadata" when not empty
  std::optional<ObjectId> id;     // generated when absent
  std::int32_t chunk_size = 255 * 1024;  // 1 byte to 15 MiB
};

// Fills `buffer` with up to `capacity` bytes and returns how many; 0 ends
// the file. May throw: the upload is then abandoned and the exception passes.
using UploadReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// An open file of a bucket, read front to back. Holds a pooled connection
// until destroyed, so read it promptly.
class Download {
 public:
  Download(Download&&) noexcept = default;
  Download& operator=(Download&& other) noexcept;

  // Fills up to `capacity` bytes; fewer only at the end; 0 once the file is
  // read. Throws mongo::Error, e.g. for a missing or malformed chunk.
  std::size_t read(char* buffer, std::size_t capacity);

  const Value& id() const { return id_; }
  std::int64_t length() const { return length_; }
  const std::string& filename() const { return filename_; }
  const Map& metadata() const { return metadata_; }  // empty when it has none
  const Map& file_document() const { return file_; }  // the files collection's entry

 private:
  friend class GridFsBucket;
  Download(ClientLease lease, detail::DatabasePtr database, detail::BucketPtr bucket, detail::StreamPtr stream,
           Map file);

  // Declared in the order they are made; destroyed in reverse.
  ClientLease lease_;
  detail::DatabasePtr database_;
  detail::BucketPtr bucket_;
  detail::StreamPtr stream_;
  Map file_;
  Value id_;
  std::int64_t length_ = 0;
  std::string filename_;
  Map metadata_;
};

// Files stored in chunks: the collections <bucket>.files and <bucket>.chunks
// of a database. Cheap to copy; usable from several threads. Throws
// mongo::Error.
class GridFsBucket {
 public:
  GridFsBucket(Client client, std::string bucket_name = "fs");
  GridFsBucket(Client client, std::string database_name, std::string bucket_name);

  // Streams the input into a new file; returns its id. A file is either
  // stored whole or, after any failure, not at all. An id already in use
  // fails with is_duplicate_key() and leaves that file as it was.
  ObjectId upload(std::string_view filename, std::istream& in, const UploadOptions& options = {}) const;
  ObjectId upload(std::string_view filename, const UploadReader& read, const UploadOptions& options = {}) const;

  // nullopt when no file has this id.
  std::optional<Download> open_download(const Value& id) const;
  // False when no file has this id.
  bool remove(const Value& id) const;
  // Entries of the files collection.
  std::vector<Map> find(const Map& filter, const FindOptions& options = {}) const;

 private:
  bool id_in_use(const ClientLease& lease, const Value& id) const;

  Client client_;
  std::string database_;
  std::string bucket_;
};

}  // namespace zorvan::platform::mongo
