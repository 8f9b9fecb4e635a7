#pragma once

#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "sistem/ZorvanDosya/ffmpeg.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

// The media stages that report through events instead of failing. Each one
// runs whatever came before, reports its own outcome, turns an exception
// inside it into an ERROR event, and returns the record so stages chain.

ZorvanDosya& KaydetEventli(ZorvanDosya& dosya);
// A failed compression stores the uncompressed copy instead.
ZorvanDosya& IsleEventli(ZorvanDosya& dosya);
CompressResult compressWithFFmpegEventli(ZorvanDosya& dosya, const std::string& input, const std::string& output);
std::optional<std::string> generateThumbnailEventli(ZorvanDosya& dosya);
ZorvanDosya& KaydetGridFsEventli(ZorvanDosya& dosya, const platform::value::Map& metadata);
// Adds the thumbnail keys to `metadata` (when given) in place, and records
// the outcome as metadata.thumb_id on the main file.
ZorvanDosya& KaydetThumbGridFsEventli(ZorvanDosya& dosya, platform::value::Map* metadata);
ZorvanDosya& TemizleEventli(ZorvanDosya& dosya);

// Save, process, store, store the thumbnail, clean up: every stage runs.
ZorvanDosya& TumIslemleriYapEventli(ZorvanDosya& dosya, const platform::value::Map& metadata,
                                    platform::value::Map* thumbMetadata);

}  // namespace zorvan::sistem::ZorvanDosya
