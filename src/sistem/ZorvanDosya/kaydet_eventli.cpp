/*
 * Wraps the save step in STARTED, COMPLETED or ERROR events and chains every stage into one
 * pipeline. A failed or throwing save is reported as an event and never propagated. As a result,
 * TumIslemleriYapEventli runs processing, both GridFS saves and cleanup in that order regardless
 * of the save's outcome.
 */
#include "sistem/ZorvanDosya/eventli.hpp"
#include "sistem/ZorvanDosya/stage_guard.hpp"

namespace zorvan::sistem::ZorvanDosya {

ZorvanDosya& KaydetEventli(ZorvanDosya& d) {
  guarded_stage(d, StepSave, "Panic during save: ", [&] {
    emitEvent(d, EventStarted, "File save process started", StepSave, std::nullopt, 0);
    if (auto error = Kaydet(d)) {
      emitEvent(d, EventError, "Save failed, continuing...", StepSave, std::nullopt, 100, error);
    } else {
      emitEvent(d, EventCompleted, "File save completed", StepSave, std::nullopt, 100);
    }
  });
  return d;
}

ZorvanDosya& TumIslemleriYapEventli(ZorvanDosya& d, const platform::value::Map& metadata,
                                    platform::value::Map* thumbMetadata) {
  emitEvent(d, EventStarted, "Starting full processing pipeline", StepFullPipeline, std::nullopt, 0);
  KaydetEventli(d);
  IsleEventli(d);
  KaydetGridFsEventli(d, metadata);
  KaydetThumbGridFsEventli(d, thumbMetadata);
  TemizleEventli(d);
  return d;
}

}  // namespace zorvan::sistem::ZorvanDosya
