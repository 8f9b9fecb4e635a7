#pragma once

namespace zorvan::main {

// The whole start-up: configuration, application, and then either the
// worker processes (first process) or serving (worker). Returns the
// process's exit status.
int start();

}  // namespace zorvan::main
