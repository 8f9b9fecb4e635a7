#pragma once

#include <optional>
#include <string>

namespace zorvan::platform::web {

// An error a handler or middleware hands back up the chain. The status is
// what the default error handler answers with; 500 unless the error knows
// better (404 for no route, 405, 413, ...).
struct Error {
  int status = 500;
  std::string message;
};

// nullopt means success, like a nil error.
using Result = std::optional<Error>;

inline Result fail(std::string message, int status = 500) {
  return Error{status, std::move(message)};
}

}  // namespace zorvan::platform::web
