/*
 * Removes the record's original, processed and thumbnail files, emitting an event for each removal
 * and a final count. Only paths accepted by isTemporaryPath are touched. Other paths are counted
 * in the total but never deleted.
 */
#include <filesystem>
#include <system_error>

#include "sistem/ZorvanDosya/eventli.hpp"
#include "sistem/ZorvanDosya/stage_guard.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace fs = std::filesystem;
using platform::value::Map;

namespace {

struct Removal {
  // This is a reference. Each Removal is a temporary built inside the call to remove, so the
  // record's string outlives it.
  const std::string& path;
  const char* cleaned;
  const char* failed;
  double progress;
};

}  // namespace

ZorvanDosya& TemizleEventli(ZorvanDosya& d) {
  guarded_stage(d, StepCleanup, "Panic during cleanup: ", [&] {
    emitEvent(d, EventCleanup, "Starting file cleanup", StepCleanup, std::nullopt, 0);
    std::int64_t cleaned = 0;
    std::int64_t total = 0;
    auto remove = [&](const Removal& r) {
      ++total;
      // Only the stages' own files; anything else counts as already gone.
      if (!isTemporaryPath(r.path)) return;
      std::error_code ec;
      (void)fs::status(r.path, ec);
      // Any error from status ends this path's attempt without a warning.
      if (ec) return;  // already gone: counted, not cleaned
      if (fs::remove(r.path, ec) && !ec) {
        emitEvent(d, EventProgress, r.cleaned, StepCleanup, Map{{"file", r.path}}, r.progress);
        ++cleaned;
      } else {
        // If remove returns false without an error, there was nothing left to delete.
        std::string why = ec ? ec.message() : "the file vanished before it could be removed";
        emitEvent(d, EventWarning, r.failed, StepCleanup, std::nullopt, r.progress, why);
      }
    };
    if (!d.Path.empty()) remove({d.Path, "Original file cleaned", "Failed to remove original file", 33});
    // A processed path equal to the original is skipped so one file is not counted twice. With
    // Path equal to ProcessedPath plus a thumbnail, total is 2.
    if (!d.ProcessedPath.empty() && d.ProcessedPath != d.Path)
      remove({d.ProcessedPath, "Processed file cleaned", "Failed to remove processed file", 66});
    if (!d.ThumbPath.empty()) remove({d.ThumbPath, "Thumbnail file cleaned", "Failed to remove thumbnail file", 100});
    emitEvent(d, EventCompleted,
              "Cleanup completed: " + std::to_string(cleaned) + "/" + std::to_string(total) + " files cleaned",
              StepCleanup, Map{{"cleaned_files", cleaned}, {"total_files", total}}, 100);
  });
  return d;
}

}  // namespace zorvan::sistem::ZorvanDosya
