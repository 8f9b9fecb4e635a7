/*
 * Runs the two GridFS storing stages under guarded_stage and reports each step through emitEvent.
 * A failed main-file store is an ERROR event. A failed thumbnail store is only a WARNING that also
 * clears ThumbId and ThumbGenerated. Once a thumbnail store has been tried, whatever its outcome,
 * record_thumb_id writes the resulting id into the main file's entry.
 */
#include <exception>

#include "platform/mongo/collection.hpp"
#include "sistem/ZorvanDosya/eventli.hpp"
#include "sistem/ZorvanDosya/gridfs.hpp"
#include "sistem/ZorvanDosya/stage_guard.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::ZorvanDosya {

using platform::value::Map;
using platform::value::ObjectId;

namespace {

// Points the main file's entry at its thumbnail (or at the zero id after a
// failed store). The main file may be missing; nothing depends on this.
void record_thumb_id(const ZorvanDosya& d, const std::string& bucket) {
  // No update is tried for a name the driver would misread, and any driver exception is swallowed.
  if (!usableBucketName(bucket)) return;
  try {
    platform::mongo::Collection files(zorvan_mongo::Client(), bucket + ".files");
    files.update_one(Map{{"_id", d.Id}}, Map{{"$set", Map{{"metadata.thumb_id", d.ThumbId}}}});
  } catch (const std::exception&) {
  }
}

}  // namespace

ZorvanDosya& KaydetGridFsEventli(ZorvanDosya& d, const Map& metadata) {
  guarded_stage(d, StepGridFSSave, "Panic during GridFS save: ", [&] {
    emitEvent(d, EventGridFSSave, "Starting GridFS save", StepGridFSSave, std::nullopt, 0);
    StoredId stored = saveToGridFS(d.ProcessedPath, &metadata, d.Id);
    if (stored.error) {
      emitEvent(d, EventError, "Error saving to GridFS", StepGridFSSave, std::nullopt, 100, stored.error);
    } else {
      emitEvent(d, EventCompleted, "GridFS save completed", StepGridFSSave, Map{{"file_id", d.Id.hex()}}, 100);
    }
  });
  return d;
}

ZorvanDosya& KaydetThumbGridFsEventli(ZorvanDosya& d, Map* metadata) {
  guarded_stage(d, StepThumbGridFSSave, "Panic during thumbnail GridFS save: ", [&] {
    if (!d.ThumbGenerated || d.ThumbPath.empty()) {
      emitEvent(d, EventWarning, "No thumbnail to save", StepThumbGridFSSave, std::nullopt, 0);
      return;
    }
    emitEvent(d, EventGridFSSave, "Starting thumbnail GridFS save", StepThumbGridFSSave, std::nullopt, 0);
    Map own;
    // With a caller's map, the thumbnail keys are written into it and stay visible after the
    // stage; otherwise a local map is used.
    Map& meta = metadata ? *metadata : own;
    meta.set("type", "thumbnail");
    meta.set("parent_file_id", d.Id);
    meta.set("mime_type", "image/jpeg");

    StoredId stored = saveToGridFS(d.ThumbPath, &meta, d.ThumbId);
    if (stored.error) {
      emitEvent(d, EventWarning, "Error saving thumbnail to GridFS", StepThumbGridFSSave, std::nullopt, 100,
                stored.error);
      // Reset before record_thumb_id, so that the main entry gets the zero id rather than an id
      // with no stored file.
      d.ThumbId = ObjectId();
      d.ThumbGenerated = false;
    } else {
      emitEvent(d, EventCompleted, "Thumbnail GridFS save completed", StepThumbGridFSSave,
                Map{{"thumb_id", d.ThumbId}}, 100);
    }
    // The update targets the bucket chosen from the thumbnail's metadata, so the main file is
    // looked up there.
    record_thumb_id(d, bucketFor(&meta));
  });
  return d;
}

}  // namespace zorvan::sistem::ZorvanDosya
