/*
 * Moves media files into GridFS and removes the temporary copies. saveToGridFS picks the bucket
 * from the metadata, checks its name, opens the file and uploads it under the caller's id, turning
 * each failure into a StoredId with error text; KaydetGridFs wraps that as a status-500 result.
 * DeleteFromGridfs removes by id from the default bucket, and TemizleDosyalar deletes the record's
 * leftover files.
 */
#include "sistem/ZorvanDosya/gridfs.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "platform/mongo/error.hpp"
#include "platform/mongo/gridfs_bucket.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace fs = std::filesystem;
namespace mongo = platform::mongo;
using platform::value::Map;
using platform::value::ObjectId;

namespace {

std::string stored_name(const std::string& path) {
  std::string name = final_element(path);
  constexpr std::string_view tag = "-processed";
  // Every occurrence is removed. Searching again from the same position works because erase shifts
  // the rest left, so "a-processed.mp4" is stored as "a.mp4".
  for (auto at = name.find(tag); at != std::string::npos; at = name.find(tag, at)) name.erase(at, tag.size());
  return name;
}

bool present(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

}  // namespace

std::string bucketFor(const Map* metadata) {
  if (metadata) {
    const auto* named = metadata->find(kBucketKey);
    // A missing key, a non-text value or an empty text all fall back to the default bucket.
    if (named && named->is_string() && !named->as_string().empty()) return named->as_string();
  }
  return kDefaultBucket;
}

// The driver takes names as C strings, so an embedded NUL would silently
// pick another bucket; "$" is not allowed in collection names.
bool usableBucketName(const std::string& name) {
  return name.find('\0') == std::string::npos && name.find('$') == std::string::npos;
}

StoredId saveToGridFS(const std::string& path, const Map* metadata, const ObjectId& id) {
  const std::string bucket_name = bucketFor(metadata);
  const std::string bucket_failed = "GridFS Bucket oluşturulamadı: ";
  // A rejected name answers the zero id, like a failure to open the bucket; every other failure
  // keeps `id`.
  if (!usableBucketName(bucket_name)) return {ObjectId(), bucket_failed + "invalid bucket name"};

  std::ifstream file(path, std::ios::binary);
  if (!file) return {id, "dosya açılamadı: open " + path + ": " + std::strerror(errno)};

  mongo::UploadOptions options;
  options.id = id;
  if (metadata) options.metadata = *metadata;
  try {
    // The bucket is opened on each call. The driver error's operation tells an open failure apart
    // from an upload-stream or write failure.
    mongo::GridFsBucket bucket(zorvan_mongo::Client(), bucket_name);
    bucket.upload(stored_name(path), file, options);
  } catch (const mongo::Error& e) {
    if (e.operation() == mongo::kOpenBucket) return {ObjectId(), bucket_failed + e.what()};
    if (e.operation() == mongo::kOpenUploadStream) return {id, "upload stream oluşturulamadı: " + std::string(e.what())};
    return {id, "dosya GridFS'ye yazılamadı: " + std::string(e.what())};
  } catch (const std::exception& e) {
    return {id, "dosya GridFS'ye yazılamadı: " + std::string(e.what())};
  }
  return {id, std::nullopt};
}

platform::web::Result KaydetGridFs(const ZorvanDosya& dosya, const Map& metadata) {
  StoredId stored = saveToGridFS(dosya.ProcessedPath, &metadata, dosya.Id);
  if (stored.error) return platform::web::Error{500, "Error saving to GridFS: " + *stored.error};
  return std::nullopt;
}

platform::web::Result DeleteFromGridfs(const ObjectId& id) {
  try {
    mongo::GridFsBucket bucket(zorvan_mongo::Client(), kDefaultBucket);
    // Only the default bucket is searched, whichever bucket the file was saved to.
    if (!bucket.remove(id)) return platform::web::Error{500, "GridFS: file " + id.hex() + " not found"};
  } catch (const mongo::Error& e) {
    if (e.operation() == mongo::kOpenBucket)
      return platform::web::Error{500, "GridFS Bucket oluşturulamadı: " + std::string(e.what())};
    return platform::web::Error{500, e.what()};
  }
  return std::nullopt;
}

std::optional<std::string> TemizleDosyalar(const ZorvanDosya& dosya) {
  std::error_code ignored;
  for (const std::string* path : {&dosya.Path, &dosya.ProcessedPath, &dosya.ThumbPath}) {
    // A record without a thumbnail has an empty ThumbPath, which is skipped. Removal errors are
    // ignored, so visiting the same path twice is harmless; Path and ProcessedPath are the same
    // after a failed eventli compression.
    if (path == &dosya.ThumbPath && path->empty()) continue;
    if (isTemporaryPath(*path) && present(*path)) fs::remove(*path, ignored);
  }
  return std::nullopt;
}

}  // namespace zorvan::sistem::ZorvanDosya
