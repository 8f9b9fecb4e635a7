#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorvan::platform::process {

struct ChildResult {
  int exit_code = 0;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  bool err_truncated = false;
  bool out_truncated = false;
};

inline constexpr std::size_t kDefaultMaxOutput = 16u * 1024u * 1024u;
inline constexpr std::size_t kDefaultMaxErr = 64u * 1024u;

// Runs `program` (looked up through PATH) with `args`, never through a shell.
// stdin is /dev/null; stdout and stderr are drained together so the child can
// never block on a full pipe. Bytes past the bounds are read and dropped.
// Throws std::system_error when the program cannot be started.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args, std::size_t max_output = kDefaultMaxOutput, std::size_t max_err = kDefaultMaxErr);

}  // namespace zorvan::platform::process
