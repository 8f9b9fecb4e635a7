#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvan::platform::process {

struct ChildResult {
  int exit_code = 0;  // 128 + signal number when killed by a signal
  int signal = 0;     // the signal that ended the child, or 0
  std::string out;
  std::string err;
  bool err_truncated = false;
  bool out_truncated = false;
};

inline constexpr std::size_t kDefaultMaxOutput = 16u * 1024u * 1024u;
inline constexpr std::size_t kDefaultMaxErr = 64u * 1024u;

// Receives standard output as it arrives, in pieces of any size.
using OutputSink = std::function<void(std::string_view)>;

// The pipes to the child could not be made; nothing was started.
class PipeError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// Runs `program` (looked up through PATH) with `args`, never through a shell.
// stdin is /dev/null; stdout and stderr are drained together so the child can
// never block on a full pipe. Bytes past the bounds are dropped: stdout keeps
// its beginning; stderr keeps its first and last halves of `max_err` with a
// note of what was left out between them, since a failing program says why
// at the end. Throws PipeError, or std::system_error when the program cannot
// be started.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      std::size_t max_output = kDefaultMaxOutput, std::size_t max_err = kDefaultMaxErr);

// The same, handing stdout to `on_output` instead of keeping it, and calling
// `on_started` (when given) once the child runs, before any output is read.
// When either throws, the child is still drained and reaped, then the
// exception passes on.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const OutputSink& on_output,
                      std::size_t max_err = kDefaultMaxErr, const std::function<void()>& on_started = {});

// "exit status 1" or "signal 9": how the child ended, for messages.
std::string exit_description(const ChildResult& result);

}  // namespace zorvan::platform::process
