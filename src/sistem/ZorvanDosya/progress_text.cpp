/*
 * Parses ffmpeg's textual progress. It splits a byte stream into lines, finds the "time=" value in
 * a line, and converts clock texts or plain-second texts to seconds. Parse failures come back as
 * Seconds with value 0 and an error message built by invalid. LineSplitter keeps a partial line
 * between feed calls, so finish must be called once the stream ends to receive a last line with no
 * line end.
 */
#include "sistem/ZorvanDosya/progress_text.hpp"

#include <cctype>
#include <charconv>
#include <vector>

#include "sistem/ZorvanDosya/text.hpp"

namespace zorvan::sistem::ZorvanDosya {
namespace {

using text::trim;

std::string invalid(std::string_view what, std::string_view text) {
  return "geçersiz " + std::string(what) + ": \"" + std::string(text) + "\"";
}

std::optional<long long> whole_number(std::string_view text) {
  // from_chars rejects a leading '+', so it is dropped first, and "+12" gives 12. The whole text
  // must be consumed, so "12a" and an empty text give no value.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<double> decimal_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

// Length of a run of ASCII digits at the start of `s`.
std::size_t digits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// Length of \d+:\d+:\d+\.\d+ at the start of `s`, or 0.
std::size_t clock_text(std::string_view s) {
  std::size_t at = 0;
  for (char sep : {':', ':', '.'}) {
    std::size_t n = digits(s.substr(at));
    // Each digit run must be followed by its own separator. "00:01:02.50 bitrate" yields 11, while
    // "00:01:02" yields 0 because no fractional part follows. Checking at + n against the size
    // keeps the separator read in range.
    if (n == 0 || at + n >= s.size() || s[at + n] != sep) return 0;
    at += n + 1;
  }
  std::size_t n = digits(s.substr(at));
  return n == 0 ? 0 : at + n;
}

}  // namespace

Seconds parseSeconds(std::string_view text) {
  text = trim(text);
  auto seconds = decimal_number(text);
  if (!seconds) return {0, invalid("süre", text)};
  return {*seconds, std::nullopt};
}

std::optional<std::string_view> progressTime(std::string_view line) {
  constexpr std::string_view key = "time=";
  // Every occurrence is tried, so "time=N/A time=00:00:01.00" still finds the second one;
  // "out_time=" matches as well. The result is a view into line and is valid only while line is.
  for (auto at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    std::string_view rest = line.substr(at + key.size());
    if (std::size_t n = clock_text(rest)) return rest.substr(0, n);
  }
  return std::nullopt;
}

Seconds parseTime(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // "1:02:03,5" splits into three parts. The comma becomes a point, giving 3600 + 120 + 3.5 =
  // 3723.5. Hours and minutes must be whole numbers.
  if (parts.size() != 3) return {0, "geçersiz zaman formatı"};
  auto hours = whole_number(parts[0]);
  if (!hours) return {0, invalid("saat", parts[0])};
  auto minutes = whole_number(parts[1]);
  if (!minutes) return {0, invalid("dakika", parts[1])};
  std::string sec(parts[2]);
  if (auto comma = sec.find(','); comma != std::string::npos) sec[comma] = '.';
  auto seconds = decimal_number(sec);
  if (!seconds) return {0, invalid("saniye", sec)};
  return {static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *seconds, std::nullopt};
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line) {
  while (!failure_ && !bytes.empty()) {
    auto nl = bytes.find('\n');
    std::string_view piece = bytes.substr(0, nl);
    // The limit is checked before looking for the newline, so a complete line over 64 KiB also
    // fails, while exactly 64 KiB is accepted. Once failure_ is set, the loop never runs again.
    if (pending_.size() + piece.size() > kMaxLine) {
      failure_ = "a progress line is longer than 64 KiB";
      pending_.clear();
      return;
    }
    if (nl == std::string_view::npos) {
      pending_.append(piece);
      return;
    }
    bytes.remove_prefix(nl + 1);
    // With nothing pending, the line is handed out as a view into bytes, without a copy. Feeding
    // "ab" and then "c\r\nd" gives "abc" and keeps "d" pending. A bare newline gives an empty
    // line, and only one trailing '\r' is removed.
    if (pending_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      on_line(piece);
    } else {
      pending_.append(piece);
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
    }
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  if (failure_ || pending_.empty()) return;
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  on_line(line);
}

}  // namespace zorvan::sistem::ZorvanDosya
