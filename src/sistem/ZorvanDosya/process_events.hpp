#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/value.hpp"

namespace zorvan::sistem::ZorvanDosya {

using EventType = std::string;

inline constexpr const char* EventStarted = "STARTED";
inline constexpr const char* EventProgress = "PROGRESS";
inline constexpr const char* EventCompleted = "COMPLETED";
inline constexpr const char* EventWarning = "WARNING";
inline constexpr const char* EventError = "ERROR";
inline constexpr const char* EventCancelled = "CANCELLED";
inline constexpr const char* EventFileDetected = "FILE_DETECTED";
inline constexpr const char* EventCompressionStart = "COMPRESSION_START";
inline constexpr const char* EventCompressionEnd = "COMPRESSION_END";
inline constexpr const char* EventThumbnailStart = "THUMBNAIL_START";
inline constexpr const char* EventThumbnailEnd = "THUMBNAIL_END";
inline constexpr const char* EventGridFSSave = "GRIDFS_SAVE";
inline constexpr const char* EventCleanup = "CLEANUP";

inline constexpr const char* StepSave = "SAVE";
inline constexpr const char* StepProcess = "PROCESS";
inline constexpr const char* StepCompression = "COMPRESSION";
inline constexpr const char* StepThumbnail = "THUMBNAIL";
inline constexpr const char* StepGridFSSave = "GRIDFS_SAVE";
inline constexpr const char* StepThumbGridFSSave = "THUMB_GRIDFS_SAVE";
inline constexpr const char* StepCleanup = "CLEANUP";
inline constexpr const char* StepFullPipeline = "FULL_PIPELINE";

// One report from a media stage about a file.
struct ProcessEvent {
  std::string ID;  // creation moment, nanoseconds since 1970-01-01 UTC, decimal
  EventType Type;
  std::string Message;
  double Progress = 0;  // of the current step, normally 0 to 100
  std::chrono::system_clock::time_point Timestamp;
  platform::value::Map Data;         // step-specific details
  std::optional<std::string> Error;  // the failure the event reports
  platform::value::ObjectId FileID;
  std::string ProcessStep;

  // "data" is left out when empty, "error" when absent. Throws
  // platform::value::JsonWriteError for a progress that is not finite.
  std::string ToJson() const;
};

// Returns an error text when it could not handle the event.
using EventHandler = std::function<std::optional<std::string>(std::shared_ptr<const ProcessEvent>)>;

// Writes the event to the process log: one line, plus one for its error.
std::optional<std::string> DefaultEventHandler(std::shared_ptr<const ProcessEvent> event);

}  // namespace zorvan::sistem::ZorvanDosya
