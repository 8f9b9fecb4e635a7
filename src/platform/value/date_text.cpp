/*
 * Formats milliseconds since the Unix epoch as an RFC 3339 UTC timestamp with milliseconds,
 * splitting them into a day count, turned into a calendar date by civil_from_days, and a time of
 * day.
 */
#include "platform/value/date_text.hpp"

#include <cstdio>

namespace zorvan::platform::value {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01, valid for the
// whole int64 millisecond range.
CivilDate civil_from_days(std::int64_t days) {
  // Counts days from a year starting 1 March, so the leap day falls last, in 400-year eras of
  // 146097 days. Worked: day 0 gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306,
  // month 1, day 1, year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  // Subtracting 146096 for negative z makes the division round down instead of toward zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;  // March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string format_rfc3339_millis(std::int64_t millis_since_epoch) {
  std::int64_t days = millis_since_epoch / kMillisPerDay;
  std::int64_t millis_of_day = millis_since_epoch % kMillisPerDay;
  // Worked: -1 ms gives days 0 and -1 ms, corrected to day -1 and 86399999 ms, so
  // 1969-12-31T23:59:59.999Z.
  if (millis_of_day < 0) {
    days -= 1;
    millis_of_day += kMillisPerDay;
  }
  const CivilDate date = civil_from_days(days);
  const auto hour = static_cast<int>(millis_of_day / 3'600'000);
  const auto minute = static_cast<int>(millis_of_day / 60'000 % 60);
  const auto second = static_cast<int>(millis_of_day / 1000 % 60);
  const auto milli = static_cast<int>(millis_of_day % 1000);

  char year[32];
  // Negative years and years past 9999 carry a sign; the rest are padded to four digits.
  if (date.year < 0)
    std::snprintf(year, sizeof year, "-%04lld", static_cast<long long>(-date.year));
  else if (date.year > 9999)
    std::snprintf(year, sizeof year, "+%lld", static_cast<long long>(date.year));
  else
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  char rest[40];
  std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d.%03dZ", date.month, date.day, hour, minute, second,
                milli);
  return std::string(year) + rest;
}

}  // namespace zorvan::platform::value
