#pragma once

#include <string_view>

namespace zorvan::platform::process {

// The process log: one line on standard error, prefixed with date and
// time, written with a single call so lines from threads and workers never
// interleave, and never left sitting in a buffer.
void log_line(std::string_view text);

// A line on standard output without prefix, written the same way.
void out_line(std::string_view text);

// Text on standard output exactly as given (no newline added), in one write.
void out_text(std::string_view text);

}  // namespace zorvan::platform::process
