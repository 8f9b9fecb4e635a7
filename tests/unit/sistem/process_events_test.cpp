/*
 * Exercises the event and control layer attached to a ZorvanDosya record. emitEvent stores each
 * event in the controller's history and hands it to every registered handler as a background task,
 * while checkContinue reads the controller's cancel flag and status. Handlers run asynchronously,
 * so tests count calls through CallCounter and wait for background_tasks_pending to reach zero
 * before looking at results or captured stderr. The last tests pin the default handler's log line
 * format and the JSON form of an event.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process/background.hpp"
#include "sistem/ZorvanDosya/process_controller.hpp"
#include "sistem/ZorvanDosya/process_events.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;
namespace value = zorvan::platform::value;
using namespace std::chrono_literals;

// Upper bound for every wait, long enough that a slow machine does not fail a test that would
// otherwise pass.
constexpr auto kGenerousWait = 10s;

// Counts handler calls so tests can wait for the background tasks.
class CallCounter {
 public:
  // Incrementing under the mutex and then notifying lets wait_for's predicate see every hit.
  void hit() {
    std::lock_guard lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for(int expected) {
    std::unique_lock lock(mu_);
    // Returns false if fewer than expected calls arrive within kGenerousWait; the predicate also
    // absorbs spurious wakeups.
    return changed_.wait_for(lock, kGenerousWait, [&] { return count_ >= expected; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // The handler captures this, so the counter must outlive every background call it receives.
  EventHandler handler() {
    return [this](std::shared_ptr<const ProcessEvent>) -> std::optional<std::string> {
      hit();
      return std::nullopt;
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Waits until every handler task has finished, its logging included.
bool wait_background_idle() {
  auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  // Polls every 5 ms; a counter reaching its target only shows the handler ran, while this also
  // waits for the task's logging to finish.
  while (zorvan::platform::process::background_tasks_pending() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // Restarting the search one past each match counts overlapping occurrences as well.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

ZorvanDosya record_with_id() {
  ZorvanDosya record;
  // Dereferences the parse result, relying on this literal being a valid id.
  record.Id = *value::ObjectId::parse("65a1b2c3d4e5f60718293a4b");
  return record;
}

TEST(ProcessEvents, EmitWithoutControllerOrWithEventsOffDoesNothing) {
  ZorvanDosya without_controller = record_with_id();
  without_controller.eventEnabled = true;
  // With eventEnabled set but no controller, emitting must neither create a controller nor fail.
  emitEvent(without_controller, EventStarted, "ignored", StepSave);
  EXPECT_EQ(without_controller.controller, nullptr);

  CallCounter calls;
  ZorvanDosya switched_off = record_with_id();
  AddEventHandler(switched_off, calls.handler());
  // AddEventHandler turned events on, so switching them off afterwards is what makes this emit
  // skip both history and handlers.
  switched_off.eventEnabled = false;
  emitEvent(switched_off, EventStarted, "ignored", StepSave);
  EXPECT_TRUE(switched_off.controller->History().empty());

  // A later, enabled event is the only one handled.
  switched_off.eventEnabled = true;
  emitEvent(switched_off, EventCompleted, "done", StepSave);
  // Waiting for one call alone could pass before a stray second call arrives; waiting for idle as
  // well lets the count check catch it.
  ASSERT_TRUE(calls.wait_for(1));
  ASSERT_TRUE(wait_background_idle());
  EXPECT_EQ(calls.count(), 1);
  ASSERT_EQ(switched_off.controller->History().size(), 1u);
  EXPECT_EQ(switched_off.controller->History()[0]->Message, "done");
}

TEST(ProcessEvents, EmitFillsTheEventFromTheRecord) {
  ZorvanDosya record = record_with_id();
  EnableEvents(record);
  // Passes data, progress and error so every field of the stored event can be checked.
  emitEvent(record, EventWarning, "slow disk", StepCompression, value::Map{{"size", 12}}, 37.5, "too slow");

  auto history = record.controller->History();
  ASSERT_EQ(history.size(), 1u);
  const ProcessEvent& event = *history[0];
  EXPECT_EQ(event.Type, "WARNING");
  EXPECT_EQ(event.Message, "slow disk");
  EXPECT_EQ(event.ProcessStep, "COMPRESSION");
  EXPECT_EQ(event.Progress, 37.5);
  EXPECT_EQ(event.Data, (value::Map{{"size", 12}}));
  EXPECT_EQ(event.Error, "too slow");
  EXPECT_EQ(event.FileID, record.Id);
  // The event ID is the timestamp's nanosecond count since the epoch, written as decimal text.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(event.Timestamp.time_since_epoch()).count();
  EXPECT_EQ(event.ID, std::to_string(nanos));
}

TEST(ProcessEvents, HistoryKeepsTheMostRecentThousand) {
  ZorvanDosya record = record_with_id();
  EnableEvents(record);
  // 1001 events overflow a 1000-entry history by one, so the oldest, "1", is dropped and the rest
  // keep their order.
  for (int i = 1; i <= 1001; ++i) emitEvent(record, EventProgress, std::to_string(i), StepProcess);

  auto history = record.controller->History();
  ASSERT_EQ(history.size(), 1000u);
  EXPECT_EQ(history.front()->Message, "2");
  EXPECT_EQ(history.back()->Message, "1001");
}

TEST(ProcessEvents, FailingHandlersAreLoggedEveryTimeAndEmittingGoesOn) {
  struct Row {
    const char* name;
    std::function<void()> fail;  // throws, or does nothing when the handler returns an error
    std::optional<std::string> returned;
    std::string expected_line;
  };
  // A thrown std::exception is logged with its what() text, any other thrown value with an empty
  // reason, and a returned error under its own prefix.
  const Row rows[] = {
      {"std exception", [] { throw std::runtime_error("boom"); }, std::nullopt, "Event handler panic: boom"},
      {"other exception", [] { throw 42; }, std::nullopt, "Event handler panic: "},
      {"returned error", [] {}, "nope", "Event handler error: nope"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Waiting first keeps tasks left over from the previous row from writing into this row's
    // captured stderr.
    ASSERT_TRUE(wait_background_idle());
    CallCounter calls;
    ZorvanDosya record = record_with_id();
    AddEventHandler(record, [&](std::shared_ptr<const ProcessEvent>) -> std::optional<std::string> {
      calls.hit();
      row.fail();
      return row.returned;
    });

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) emitEvent(record, EventProgress, "step", StepProcess);
    // Both waits finish before capture stops, so all three log lines are in the captured text.
    bool handled = calls.wait_for(3) && wait_background_idle();
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(handled);
    EXPECT_EQ(occurrences(log, row.expected_line), 3) << log;
    // A failing handler does not stop later emits from being recorded.
    EXPECT_EQ(record.controller->History().size(), 3u);
  }
}

TEST(ProcessEvents, AddEventHandlerAttachesOneSharedController) {
  CallCounter first;
  CallCounter second;
  ZorvanDosya record = record_with_id();
  ASSERT_EQ(record.controller, nullptr);

  // AddEventHandler returns the record it was given, so calls chain. The first call creates the
  // controller, sets eventEnabled and leaves status RUNNING; the second only appends a handler.
  ZorvanDosya& chained = AddEventHandler(AddEventHandler(record, first.handler()), second.handler());
  EXPECT_EQ(&chained, &record);
  ASSERT_NE(record.controller, nullptr);
  EXPECT_TRUE(record.eventEnabled);
  EXPECT_EQ(record.controller->eventHandlers.size(), 2u);
  EXPECT_EQ(record.controller->Status(), "RUNNING");

  emitEvent(record, EventStarted, "go", StepFullPipeline);
  EXPECT_TRUE(first.wait_for(1));
  EXPECT_TRUE(second.wait_for(1));
}

TEST(ProcessEvents, EnableEventsKeepsAnExistingController) {
  ZorvanDosya record = record_with_id();
  // A handler that ignores the event; it only has to exist so the handler count can be checked.
  AddEventHandler(record, [](auto) { return std::nullopt; });
  auto controller = record.controller;
  record.eventEnabled = false;

  EnableEvents(record);
  EXPECT_EQ(record.controller, controller);
  EXPECT_TRUE(record.eventEnabled);
  EXPECT_EQ(record.controller->eventHandlers.size(), 1u);
}

TEST(ProcessEvents, CopiesOfTheRecordShareTheController) {
  CallCounter calls;
  ZorvanDosya original = record_with_id();
  EnableEvents(original);
  // The copy holds the same controller pointer, so handlers, history and cancellation set through
  // either record apply to both.
  ZorvanDosya copy = original;

  AddEventHandler(copy, calls.handler());
  emitEvent(original, EventStarted, "from original", StepSave);
  emitEvent(copy, EventCompleted, "from copy", StepSave);

  EXPECT_TRUE(calls.wait_for(2));
  EXPECT_EQ(original.controller->History().size(), 2u);
  copy.controller->cancel();
  EXPECT_EQ(checkContinue(original), "operation cancelled");
}

TEST(ProcessController, CheckContinueFollowsCancellationAndStatus) {
  struct Row {
    const char* name;
    std::function<void(ZorvanDosya&)> arrange;
    std::optional<std::string> expected;
  };
  // Only the cancel flag or a CANCELLED status stop the run; a status the controller does not
  // name, like STOPPING, lets it continue.
  const Row rows[] = {
      {"no controller", [](ZorvanDosya&) {}, std::nullopt},
      {"new controller", [](ZorvanDosya& r) { EnableEvents(r); }, std::nullopt},
      {"cancelled", [](ZorvanDosya& r) { EnableEvents(r).controller->cancel(); }, "operation cancelled"},
      {"status cancelled", [](ZorvanDosya& r) { EnableEvents(r).controller->SetStatus(StatusCancelled); },
       "operation cancelled"},
      {"unknown status", [](ZorvanDosya& r) { EnableEvents(r).controller->SetStatus("STOPPING"); }, std::nullopt},
  };
  for (const Row& row : rows) {
    ZorvanDosya record = record_with_id();
    row.arrange(record);
    EXPECT_EQ(checkContinue(record), row.expected) << row.name;
  }
}

TEST(ProcessController, PausedBlocksUntilResumed) {
  ZorvanDosya record = record_with_id();
  EnableEvents(record);
  // checkContinue blocks while the status is PAUSED. The resumer sets the flag before switching to
  // RUNNING, so a true flag after the return shows the call waited.
  record.controller->SetStatus(StatusPaused);
  std::atomic<bool> resumed{false};

  std::thread resumer([&] {
    std::this_thread::sleep_for(250ms);
    resumed = true;
    record.controller->SetStatus(StatusRunning);
  });
  auto result = checkContinue(record);
  resumer.join();

  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(resumed);
}

TEST(ProcessController, PausedThenCancelledStops) {
  ZorvanDosya record = record_with_id();
  EnableEvents(record);
  // Cancelling while paused must wake the blocked call and report cancellation, not wait for
  // RUNNING.
  record.controller->SetStatus(StatusPaused);

  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    record.controller->SetStatus(StatusCancelled);
  });
  auto result = checkContinue(record);
  canceller.join();

  EXPECT_EQ(result, "operation cancelled");
}

std::shared_ptr<ProcessEvent> sample_event() {
  auto event = std::make_shared<ProcessEvent>();
  event->ID = "1700000000123456789";
  event->Type = EventProgress;
  event->Message = "copied";
  event->Progress = 42.5;
  // The sub-second nanoseconds let the JSON test check full fractional precision.
  event->Timestamp = std::chrono::system_clock::from_time_t(1700000000) + 123456789ns;
  event->FileID = *value::ObjectId::parse("65a1b2c3d4e5f60718293a4b");
  event->ProcessStep = StepSave;
  return event;
}

// The process log prefixes each line with "YYYY/MM/DD HH:MM:SS ".
std::vector<std::string> log_texts(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start))
    lines.push_back(log.substr(start + 20, end - start - 20));
  return lines;
}

TEST(DefaultEventHandler, WritesOneLineAndOneMoreForAnError) {
  struct Row {
    EventType type;
    double progress;
    std::optional<std::string> error;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {EventProgress, 42.5, std::nullopt, {"[INFO] [65a1b2c3d4e5f60718293a4b] [SAVE] copied (Progress: 42.5%)"}},
      {EventWarning, 100, std::nullopt, {"[WARN] [65a1b2c3d4e5f60718293a4b] [SAVE] copied (Progress: 100.0%)"}},
      {EventError, 0.04, "disk full",
       {"[ERROR] [65a1b2c3d4e5f60718293a4b] [SAVE] copied (Progress: 0.0%)", "[ERROR] disk full"}},
  };
  for (const Row& row : rows) {
    auto event = sample_event();
    event->Type = row.type;
    event->Progress = row.progress;
    event->Error = row.error;
    testing::internal::CaptureStderr();
    auto result = DefaultEventHandler(event);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(log_texts(log), row.lines) << log;
  }
}

TEST(ProcessEventJson, WritesFieldsInOrderAndLeavesOutEmptyOnes) {
  auto event = sample_event();
  // Absent Data and Error are left out entirely, and the fields keep a fixed order.
  EXPECT_EQ(event->ToJson(),
            R"({"id":"1700000000123456789","type":"PROGRESS","message":"copied","progress":42.5,)"
            R"("timestamp":"2023-11-14T22:13:20.123456789Z","file_id":"65a1b2c3d4e5f60718293a4b",)"
            R"("process_step":"SAVE"})");

  event->Data = value::Map{{"width", 640}};
  event->Error = "broken";
  // Trailing zeros of the fraction are dropped, so 500 ms appears as .5.
  event->Timestamp = std::chrono::system_clock::from_time_t(1700000000) + 500ms;
  EXPECT_EQ(event->ToJson(),
            R"({"id":"1700000000123456789","type":"PROGRESS","message":"copied","progress":42.5,)"
            R"("timestamp":"2023-11-14T22:13:20.5Z","data":{"width":640},"error":"broken",)"
            R"("file_id":"65a1b2c3d4e5f60718293a4b","process_step":"SAVE"})");
}

}  // namespace
