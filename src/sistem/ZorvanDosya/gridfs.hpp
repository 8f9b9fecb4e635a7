#pragma once

#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "platform/web/error.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

// Files go to this bucket unless their metadata names another under
// kBucketKey.
inline constexpr const char* kDefaultBucket = "go_files";
inline constexpr const char* kBucketKey = "koleksiyon";

// The bucket named by the metadata's kBucketKey when that is a non-empty
// text, else kDefaultBucket.
std::string bucketFor(const platform::value::Map* metadata);
// False for names the driver would misread: an embedded NUL or a "$".
bool usableBucketName(const std::string& name);

struct StoredId {
  platform::value::ObjectId id;  // zero when the bucket could not be opened
  std::optional<std::string> error;
};

// Streams the file at `path` into GridFS under `id`, named by its final
// path element without "-processed", with `metadata` (may be null) as the
// file's metadata. A store that fails leaves no file behind.
StoredId saveToGridFS(const std::string& path, const platform::value::Map* metadata,
                      const platform::value::ObjectId& id);

// Stores ProcessedPath under Id; a failure is a status-500 error.
platform::web::Result KaydetGridFs(const ZorvanDosya& dosya, const platform::value::Map& metadata);

// Removes a file of the default bucket; an unknown id is an error.
platform::web::Result DeleteFromGridfs(const platform::value::ObjectId& id);

// Removes the record's temporary files that exist (nothing outside the
// temporary folders); never fails.
std::optional<std::string> TemizleDosyalar(const ZorvanDosya& dosya);

}  // namespace zorvan::sistem::ZorvanDosya
