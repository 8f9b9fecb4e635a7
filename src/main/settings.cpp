/*
 * Reads the settings from environment variables. Empty or unset values become defaults, and
 * malformed numbers become a std::runtime_error naming the variable and its text. Every number
 * must be parsed whole and fall within its range.
 */
#include "main/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace zorvan::main {

namespace {

// An unset variable and one set to empty both read as "", so both take the fallback.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long parse_count(const char* name, long fallback, long max) {
  std::string text = env(name);
  if (text.empty()) return fallback;
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters such as "12x" leave end short of the text's end, and values outside the
  // range are rejected: isci_sayisi=300 throws because its maximum is 256.
  if (ec != std::errc{} || end != text.data() + text.size() || v < 0 || v > max)
    throw std::runtime_error(std::string("setting ") + name + " must be a whole number from 0 to " +
                             std::to_string(max) + ", not \"" + text + "\"");
  return v;
}

}  // namespace

unsigned short parse_port(const std::string& text) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "65536" parses cleanly but is above 65535, so it throws here.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v > 65535)
    throw std::runtime_error("port_as_string must be a TCP port number, not \"" + text + "\"");
  return static_cast<unsigned short>(v);
}

Settings read_settings() {
  Settings s;
  s.app_name = env("uyg_adi");
  s.port = env("port_as_string");
  s.workers = static_cast<int>(parse_count("isci_sayisi", 0, 256));
  s.pool_threads = static_cast<std::size_t>(parse_count("is_havuzu_boyutu", 16, 1024));
  // An explicit 0 is replaced as well, since parse_count accepts it: is_havuzu_boyutu=0 yields 16
  // threads.
  if (s.pool_threads == 0) s.pool_threads = 16;
  return s;
}

}  // namespace zorvan::main
