#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/value/value.hpp"
#include "sistem/ZorvanDosya/process_events.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya {

inline constexpr const char* StatusRunning = "RUNNING";
inline constexpr const char* StatusPaused = "PAUSED";
inline constexpr const char* StatusCancelled = "CANCELLED";

inline constexpr const char* OperationCancelledError = "operation cancelled";

// Tracks one file's processing: its status, who listens to its events and
// the most recent of them. Shared by all copies of the record.
class ProcessController {
 public:
  mutable std::shared_mutex mu;  // guards status, eventHandlers and events
  std::string status = StatusRunning;
  std::vector<EventHandler> eventHandlers;                   // in registration order
  std::deque<std::shared_ptr<const ProcessEvent>> events;  // oldest first
  std::size_t maxEvents = 1000;

  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  std::string Status() const;
  void SetStatus(std::string newStatus);
  // A copy of the recorded events, oldest first.
  std::vector<std::shared_ptr<const ProcessEvent>> History() const;

 private:
  std::atomic<bool> cancelled_{false};
};

std::shared_ptr<ProcessController> NewProcessController();

// Attaches a controller when the record has none and switches events on.
ZorvanDosya& EnableEvents(ZorvanDosya& record);

// Attaches a controller (switching events on) when the record has none,
// then appends the handler.
ZorvanDosya& AddEventHandler(ZorvanDosya& record, EventHandler handler);

// Records the event and hands it to every handler on the background pool,
// without waiting for them. Does nothing unless events are on.
void emitEvent(const ZorvanDosya& record, const EventType& type, const std::string& message,
               const std::string& step, std::optional<platform::value::Map> data = std::nullopt,
               double progress = 0, std::optional<std::string> error = std::nullopt);

// An error once the processing is cancelled; waits while it is paused.
std::optional<std::string> checkContinue(const ZorvanDosya& record);

}  // namespace zorvan::sistem::ZorvanDosya
