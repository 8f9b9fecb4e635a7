/*
 * Stores and reads files in a GridFS bucket through libmongoc. Each public call leases a pooled
 * client and opens database and bucket handles that close when it returns; open_download instead
 * hands the lease, handles and stream to a Download so they stay open while it is read. Upload
 * checks the id in both the files and chunks collections, streams chunk-sized reads into the
 * driver's upload stream, and aborts the stream on failure unless the failure was a duplicate key.
 * Driver errors become mongo::Error carrying the step's name, while a missing file gives nullopt
 * or false instead of an exception.
 */
#include "platform/mongo/gridfs_bucket.hpp"

#include <ios>
#include <stdexcept>
#include <string>

#include "platform/mongo/collection_support.hpp"
#include "platform/mongo/cursor.hpp"
#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"
#include "platform/value/bson.hpp"

namespace zorvan::platform::mongo {

namespace {

// The server's code for a duplicate key; an id in use reports the same.
constexpr std::uint32_t kDuplicateKey = 11000;
// A chunk is one document, and documents stop at 16 MiB.
constexpr std::int32_t kMaxChunkSize = 15 * 1024 * 1024;

// Failures name the step "open bucket", whatever the caller was doing.
detail::BucketPtr open_bucket(mongoc_database_t* database, const std::string& name) {
  // The bucket name is the prefix of both collections, <name>.files and <name>.chunks.
  value::BsonPtr opts(bson_new());
  BSON_APPEND_UTF8(opts.get(), "bucketName", name.c_str());
  bson_error_t error;
  detail::BucketPtr bucket(mongoc_gridfs_bucket_new(database, opts.get(), nullptr, &error));
  // A null bucket means the driver filled error, which is thrown under kOpenBucket.
  if (!bucket) throw_error(error, kOpenBucket);
  return bucket;
}

// Asks for at most one matching document with only its _id, and the visitor stops at the first
// hit; a cursor error is thrown under op.
bool has_any(mongoc_client_t* client, const std::string& database, const std::string& collection,
             const bson_t* filter, std::string_view op) {
  detail::CollectionPtr coll(mongoc_client_get_collection(client, database.c_str(), collection.c_str()));
  value::BsonPtr opts(BCON_NEW("limit", BCON_INT64(1), "projection", "{", "_id", BCON_INT32(1), "}"));
  detail::CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter, opts.get(), nullptr));
  bool found = false;
  detail::walk_cursor(
      cursor.get(),
      [&](Map&&) {
        found = true;
        return false;
      },
      op);
  return found;
}

// The driver reports an upload stream's failure on the stream.
[[noreturn]] void throw_stream_error(mongoc_stream_t* stream, std::string_view op) {
  // The stream's own recorded error is preferred; when there is none, a generic GridFS stream
  // error is thrown instead.
  bson_error_t error;
  if (mongoc_gridfs_bucket_stream_error(stream, &error)) throw_error(error, op);
  throw Error(MONGOC_ERROR_GRIDFS, MONGOC_ERROR_GRIDFS_BUCKET_STREAM, "stream failed", op);
}

// True only for a recorded stream error in a server-reported domain with code 11000 or 11001.
bool failed_on_duplicate_key(mongoc_stream_t* stream) {
  bson_error_t error;
  return mongoc_gridfs_bucket_stream_error(stream, &error) && is_duplicate_key(error.domain, error.code);
}

}  // namespace

// Caches fields of the files entry; a missing or mistyped field leaves its default, e.g. a
// non-numeric length stays 0 and missing metadata stays an empty map.
Download::Download(ClientLease lease, detail::DatabasePtr database, detail::BucketPtr bucket,
                   detail::StreamPtr stream, Map file)
    : lease_(std::move(lease)),
      database_(std::move(database)),
      bucket_(std::move(bucket)),
      stream_(std::move(stream)),
      file_(std::move(file)) {
  if (const Value* v = file_.find("_id")) id_ = *v;
  if (const Value* v = file_.find("length"); v != nullptr && v->is_number()) {
    length_ = static_cast<std::int64_t>(v->as_number());
  }
  if (const Value* v = file_.find("filename"); v != nullptr && v->is_string()) filename_ = v->as_string();
  if (const Value* v = file_.find("metadata"); v != nullptr && v->is_map()) metadata_ = v->as_map();
}

Download& Download::operator=(Download&& other) noexcept {
  if (this != &other) {
    // The old stream must go before its connection returns to the pool.
    stream_.reset();
    // Bucket and database handles are dropped as well before the lease is replaced, the same order
    // as destruction.
    bucket_.reset();
    database_.reset();
    lease_ = std::move(other.lease_);
    database_ = std::move(other.database_);
    bucket_ = std::move(other.bucket_);
    stream_ = std::move(other.stream_);
    file_ = std::move(other.file_);
    id_ = std::move(other.id_);
    length_ = other.length_;
    filename_ = std::move(other.filename_);
    metadata_ = std::move(other.metadata_);
  }
  return *this;
}

// A zero capacity returns 0 without touching the stream, so only a positive capacity can signal
// end of file by returning 0.
std::size_t Download::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  // The driver's download stream fills the buffer unless the file ends.
  ssize_t n = mongoc_stream_read(stream_.get(), buffer, capacity, capacity, 0);
  // A negative count is a stream failure; its error is read from the stream and thrown under
  // "download".
  if (n < 0) throw_stream_error(stream_.get(), "download");
  return static_cast<std::size_t>(n);
}

GridFsBucket::GridFsBucket(Client client, std::string bucket_name)
    : client_(std::move(client)), bucket_(std::move(bucket_name)) {
  // Without an explicit database name, the bucket uses the one the client names.
  database_ = client_.database_name();
}

GridFsBucket::GridFsBucket(Client client, std::string database_name, std::string bucket_name)
    : client_(std::move(client)), database_(std::move(database_name)), bucket_(std::move(bucket_name)) {}

// An id counts as in use if it is a files _id or the files_id of any chunk.
bool GridFsBucket::id_in_use(const ClientLease& lease, const Value& id) const {
  constexpr std::string_view op = "upload";
  value::BsonPtr by_id(bson_new());
  detail::append(by_id.get(), "_id", id, op);
  value::BsonPtr by_file(bson_new());
  detail::append(by_file.get(), "files_id", id, op);
  // Chunks without a files entry are an upload in progress or an orphan.
  return has_any(lease.get(), database_, bucket_ + ".files", by_id.get(), op) ||
         has_any(lease.get(), database_, bucket_ + ".chunks", by_file.get(), op);
}

// in.read sets failbit on a short read at the end, which is not treated as an error; only badbit
// throws, and gcount gives the bytes actually read, 0 once the input is exhausted.
ObjectId GridFsBucket::upload(std::string_view filename, std::istream& in, const UploadOptions& options) const {
  return upload(
      filename,
      [&in](char* buffer, std::size_t capacity) -> std::size_t {
        in.read(buffer, static_cast<std::streamsize>(capacity));
        if (in.bad()) throw std::ios_base::failure("reading the file to upload failed");
        return static_cast<std::size_t>(in.gcount());
      },
      options);
}

ObjectId GridFsBucket::upload(std::string_view filename, const UploadReader& read,
                              const UploadOptions& options) const {
  constexpr std::string_view op = "upload";
  // E.g. 0 bytes or 16 MiB is rejected before any connection is leased.
  if (options.chunk_size <= 0 || options.chunk_size > kMaxChunkSize) {
    throw Error(MONGOC_ERROR_GRIDFS, MONGOC_ERROR_COMMAND_INVALID_ARG, "chunk size must be 1 byte to 15 MiB", op);
  }
  // id_value and driver_id hold the same id in the value model and in the driver's form, one for
  // the in-use check and one for opening the stream.
  const ObjectId id = options.id ? *options.id : ObjectId::generate();
  const Value id_value(id);
  detail::DriverValue driver_id(id_value, op);
  value::BsonPtr opts(bson_new());
  BSON_APPEND_INT32(opts.get(), "chunkSizeBytes", options.chunk_size);
  // Empty metadata adds no field, so the files entry then has none.
  if (!options.metadata.empty()) detail::append(opts.get(), "metadata", options.metadata, op);

  ClientLease lease = client_.lease();
  // The check runs before the bucket opens; a match throws a server-domain 11000 Error, so
  // is_duplicate_key() is true for it.
  if (id_in_use(lease, id_value)) {
    throw Error(MONGOC_ERROR_SERVER, kDuplicateKey, "a file with id " + id.hex() + " exists", op);
  }
  detail::DatabasePtr database(mongoc_client_get_database(lease.get(), database_.c_str()));
  detail::BucketPtr bucket = open_bucket(database.get(), bucket_);
  bson_error_t error;
  const std::string name(filename);
  detail::StreamPtr stream(
      mongoc_gridfs_bucket_open_upload_stream_with_id(bucket.get(), driver_id.get(), name.c_str(), opts.get(), &error));
  // The file is written under the chosen id rather than one the driver would pick.
  if (!stream) throw_error(error, kOpenUploadStream);

  // Chunks go out as the driver's buffer fills; the files entry is written
  // on close, which is what makes the file visible.
  try {
    // One chunk-sized buffer is reused for every read; e.g. a 600 KiB input with the default 255
    // KiB chunk and the istream reader gives reads of 255, 255, 90 and 0 KiB.
    std::string buffer(static_cast<std::size_t>(options.chunk_size), '\0');
    for (;;) {
      std::size_t n = read(buffer.data(), buffer.size());
      if (n == 0) break;
      // A count above capacity would make the write read past the buffer, so it is stopped before
      // writing.
      if (n > buffer.size()) throw std::length_error("upload reader returned more than it was given room for");
      // A negative write result is a stream failure, thrown from the stream's recorded error.
      if (mongoc_stream_write(stream.get(), buffer.data(), n, 0) < 0) throw_stream_error(stream.get(), op);
    }
    // A nonzero close is a failure too; the file only becomes visible through a successful close.
    if (mongoc_stream_close(stream.get()) != 0) throw_stream_error(stream.get(), op);
  } catch (...) {
    // A duplicate key means another upload took this id between our check
    // and our first write; the chunks under it are that upload's, so nothing
    // is deleted (the failed stream writes no files entry). Otherwise remove
    // the chunks written so far; the stream then skips the files entry.
    if (!failed_on_duplicate_key(stream.get())) {
      mongoc_gridfs_bucket_abort_upload(stream.get());
    }
    // The original exception passes on unchanged, whether it came from the reader or from the
    // driver.
    throw;
  }
  return id;
}

std::optional<Download> GridFsBucket::open_download(const Value& id) const {
  constexpr std::string_view op = "open_download";
  // filter and driver_id encode the same id, one for the files query and one for opening the
  // stream.
  value::BsonPtr filter(bson_new());
  detail::append(filter.get(), "_id", id, op);
  detail::DriverValue driver_id(id, op);

  ClientLease lease = client_.lease();
  detail::DatabasePtr database(mongoc_client_get_database(lease.get(), database_.c_str()));
  detail::BucketPtr bucket = open_bucket(database.get(), bucket_);

  std::optional<Map> file;
  {
    value::BsonPtr opts(BCON_NEW("limit", BCON_INT64(1)));
    detail::CursorPtr cursor(mongoc_gridfs_bucket_find(bucket.get(), filter.get(), opts.get()));
    detail::walk_cursor(
        cursor.get(),
        [&](Map&& doc) {
          file = std::move(doc);
          return false;
        },
        op);
  }
  if (!file) return std::nullopt;

  bson_error_t error;
  detail::StreamPtr stream(mongoc_gridfs_bucket_open_download_stream(bucket.get(), driver_id.get(), &error));
  if (!stream) {
    // Removed between the two look-ups.
    if (error.domain == MONGOC_ERROR_GRIDFS && error.code == MONGOC_ERROR_GRIDFS_BUCKET_FILE_NOT_FOUND) {
      return std::nullopt;
    }
    throw_error(error, op);
  }
  // The lease and handles move into the Download, so the connection stays out of the pool until
  // the Download is destroyed.
  return Download(std::move(lease), std::move(database), std::move(bucket), std::move(stream), std::move(*file));
}

// Deletes by id through the driver; a not-found error becomes false and any other error is thrown
// under "remove".
bool GridFsBucket::remove(const Value& id) const {
  constexpr std::string_view op = "remove";
  detail::DriverValue driver_id(id, op);
  ClientLease lease = client_.lease();
  detail::DatabasePtr database(mongoc_client_get_database(lease.get(), database_.c_str()));
  detail::BucketPtr bucket = open_bucket(database.get(), bucket_);
  bson_error_t error;
  if (mongoc_gridfs_bucket_delete_by_id(bucket.get(), driver_id.get(), &error)) return true;
  if (error.domain == MONGOC_ERROR_GRIDFS && error.code == MONGOC_ERROR_GRIDFS_BUCKET_FILE_NOT_FOUND) {
    return false;
  }
  throw_error(error, op);
}

// Options come from detail::find_options, and every matching files entry is collected and returned
// at once.
std::vector<Map> GridFsBucket::find(const Map& filter, const FindOptions& options) const {
  constexpr std::string_view op = "find files";
  value::BsonPtr query = detail::to_document(filter, op);
  value::BsonPtr opts = detail::find_options(options, op);
  ClientLease lease = client_.lease();
  detail::DatabasePtr database(mongoc_client_get_database(lease.get(), database_.c_str()));
  detail::BucketPtr bucket = open_bucket(database.get(), bucket_);
  detail::CursorPtr cursor(mongoc_gridfs_bucket_find(bucket.get(), query.get(), opts.get()));
  return detail::collect_cursor(cursor.get(), op);
}

}  // namespace zorvan::platform::mongo
