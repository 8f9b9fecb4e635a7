/*
 * Serialises events to JSON and writes them to the process log. ToJson emits its fields in a fixed
 * order. The timestamp goes through rfc3339_nanos and is inserted as an already-quoted raw value.
 */
#include "sistem/ZorvanDosya/process_events.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/process/log.hpp"
#include "platform/value/date_text.hpp"
#include "platform/value/json.hpp"

namespace zorvan::sistem::ZorvanDosya {

namespace {

// RFC 3339 in UTC with the fraction to the nanosecond, trailing zeros
// dropped ("2024-01-02T03:04:05.6789Z", "2024-01-02T03:04:05Z").
std::string rfc3339_nanos(std::chrono::system_clock::time_point moment) {
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  // Moments before 1970 are floored toward the earlier second. For example, -1 ns becomes second
  // -1 with fraction 999999999.
  if (fraction < 0) {
    seconds -= 1;
    fraction += 1'000'000'000;
  }
  std::string text = platform::value::format_rfc3339_millis(seconds * 1000);
  // The milliseconds passed are a multiple of 1000, so the five characters cut are the zero
  // millisecond suffix.
  text.resize(text.size() - 5);  // drop ".000Z"
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    std::string fraction_text = digits;
    while (fraction_text.back() == '0') fraction_text.pop_back();
    text += fraction_text;
  }
  text.push_back('Z');
  return text;
}

}  // namespace

std::string ProcessEvent::ToJson() const {
  std::string out;
  platform::value::JsonObjectWriter object(out);
  object.field("id", ID).field("type", Type).field("message", Message).field("progress", Progress);
  std::string timestamp;
  platform::value::append_json_string(timestamp, rfc3339_nanos(Timestamp));
  object.raw_field("timestamp", timestamp);
  if (!Data.empty()) object.field("data", Data);
  if (Error) object.field("error", *Error);
  object.field("file_id", FileID).field("process_step", ProcessStep);
  object.close();
  return out;
}

std::optional<std::string> DefaultEventHandler(std::shared_ptr<const ProcessEvent> event) {
  const char* level = "INFO";
  // Only ERROR and WARNING get their own levels; every other type logs as INFO.
  if (event->Type == EventError)
    level = "ERROR";
  else if (event->Type == EventWarning)
    level = "WARN";
  char progress[400];  // room for the largest double in fixed notation
  // Progress is logged with one decimal, so 62.47 appears as 62.5%.
  std::snprintf(progress, sizeof progress, "%.1f", event->Progress);
  platform::process::log_line("[" + std::string(level) + "] [" + event->FileID.hex() + "] [" + event->ProcessStep +
                              "] " + event->Message + " (Progress: " + progress + "%)");
  if (event->Error) platform::process::log_line("[ERROR] " + *event->Error);
  return std::nullopt;
}

}  // namespace zorvan::sistem::ZorvanDosya
