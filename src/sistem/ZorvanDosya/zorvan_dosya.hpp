#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/value.hpp"
#include "platform/web/multipart_form.hpp"

namespace zorvan::sistem::ZorvanDosya {

class ProcessController;

// One uploaded file on its way through the media stages: saved to a
// temporary file, processed, stored and cleaned up. A plain value; copies
// share the uploaded part and the controller.
struct ZorvanDosya {
  std::shared_ptr<const platform::web::FilePart> File;  // the uploaded part; null only in a broken record
  platform::value::ObjectId Id;       // the identifier the file is stored under
  platform::value::ObjectId ThumbId;  // zero while there is no thumbnail
  std::string Path;           // the client's file name (final element), then the temporary copy's path
  std::string ProcessedPath;  // the file that goes to storage
  std::string ThumbPath;
  std::string MimeType;
  bool Saved = false;
  bool Processed = false;
  bool ThumbGenerated = false;
  // Shared by copies of the record, so every stage reports to one place.
  std::shared_ptr<ProcessController> controller;
  bool eventEnabled = false;
};

// The last element of a client's file name: nothing before the final "/"
// or "\", so a name can never lead out of the temporary folder.
std::string final_element(std::string_view name);

// True for a file directly inside one of the folders the save writes to.
// Before the save, Path holds the client's file name, which must never be
// read or removed as a file of the server's own folder.
bool isTemporaryPath(std::string_view path);

// Saves the upload into a temporary file under "./ffmpeg/files" (or
// "./temp") named by the record's Id and file name, and detects its type.
// Gives the error text, or nothing.
std::optional<std::string> Kaydet(ZorvanDosya& dosya);
std::optional<std::string> kaydetInternal(ZorvanDosya& dosya);

inline constexpr const char* NotSavedError = "file is not saved";

// True when the record's MimeType begins with "video/".
bool isVideo(const ZorvanDosya& dosya);

// Compresses the saved copy into ProcessedPath and, for a video, makes a
// thumbnail. A failed compression, or a record that was never saved, leaves
// the record as it was and gives the error text.
std::optional<std::string> Isle(ZorvanDosya& dosya);
// A still one second into ProcessedPath, for a video record. The outcome
// is left in ThumbId, ThumbPath and ThumbGenerated.
void generateThumbnail(ZorvanDosya& dosya);

}  // namespace zorvan::sistem::ZorvanDosya
