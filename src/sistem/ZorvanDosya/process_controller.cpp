/*
 * Implements the per-record controller: status reads and writes under its shared mutex, event
 * recording with a bounded history, handler dispatch to background tasks, and the cancel and pause
 * check used between units of work. emitEvent does nothing until EnableEvents has both attached a
 * controller and set eventEnabled.
 */
#include "sistem/ZorvanDosya/process_controller.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process/background.hpp"
#include "platform/process/log.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace {

constexpr auto kPausePollInterval = std::chrono::milliseconds(100);

// Logs a returned error or any exception, so nothing a handler throws leaves the background task.
void call_handler(const EventHandler& handler, const std::shared_ptr<const ProcessEvent>& event) {
  try {
    if (auto error = handler(event)) platform::process::log_line("Event handler error: " + *error);
  } catch (const std::exception& e) {
    platform::process::log_line(std::string("Event handler panic: ") + e.what());
  } catch (...) {
    platform::process::log_line("Event handler panic: unknown exception");
  }
}

}  // namespace

std::string ProcessController::Status() const {
  std::shared_lock lock(mu);
  return status;
}

void ProcessController::SetStatus(std::string newStatus) {
  std::unique_lock lock(mu);
  status = std::move(newStatus);
}

std::vector<std::shared_ptr<const ProcessEvent>> ProcessController::History() const {
  std::shared_lock lock(mu);
  return {events.begin(), events.end()};
}

std::shared_ptr<ProcessController> NewProcessController() { return std::make_shared<ProcessController>(); }

ZorvanDosya& EnableEvents(ZorvanDosya& record) {
  if (!record.controller) record.controller = NewProcessController();
  record.eventEnabled = true;
  return record;
}

ZorvanDosya& AddEventHandler(ZorvanDosya& record, EventHandler handler) {
  if (!record.controller) EnableEvents(record);
  std::unique_lock lock(record.controller->mu);
  record.controller->eventHandlers.push_back(std::move(handler));
  return record;
}

void emitEvent(const ZorvanDosya& record, const EventType& type, const std::string& message,
               const std::string& step, std::optional<platform::value::Map> data, double progress,
               std::optional<std::string> error) {
  if (!record.eventEnabled || !record.controller) return;

  auto event = std::make_shared<ProcessEvent>();
  event->Timestamp = std::chrono::system_clock::now();
  event->ID = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(event->Timestamp.time_since_epoch()).count());
  event->Type = type;
  event->Message = message;
  event->Progress = progress;
  if (data) event->Data = std::move(*data);
  event->Error = std::move(error);
  event->FileID = record.Id;
  event->ProcessStep = step;
  std::shared_ptr<const ProcessEvent> shared = std::move(event);

  ProcessController& controller = *record.controller;
  std::unique_lock lock(controller.mu);
  // Oldest events are dropped until there is room for one more. With maxEvents 1000 and 1000
  // stored, one is removed before the push. A maxEvents of 0 still keeps the newest event.
  while (!controller.events.empty() && controller.events.size() >= controller.maxEvents)
    controller.events.pop_front();
  controller.events.push_back(shared);
  for (const EventHandler& handler : controller.eventHandlers)
    platform::process::run_in_background([handler, shared] { call_handler(handler, shared); });
}

std::optional<std::string> checkContinue(const ZorvanDosya& record) {
  if (!record.controller) return std::nullopt;
  const ProcessController& controller = *record.controller;
  // The cancel flag is read only here, once per call; after that, only the status string is
  // polled.
  if (controller.cancelled()) return OperationCancelledError;
  for (;;) {
    std::string status = controller.Status();
    // While the status is PAUSED, this sleeps in 100 ms steps. Any status other than PAUSED or
    // CANCELLED lets the caller continue.
    if (status == StatusPaused) {
      std::this_thread::sleep_for(kPausePollInterval);
      continue;
    }
    if (status == StatusCancelled) return OperationCancelledError;
    return std::nullopt;
  }
}

}  // namespace zorvan::sistem::ZorvanDosya
