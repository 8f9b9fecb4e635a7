#pragma once

#include <cstddef>
#include <functional>

namespace zorvan::platform::process {

// Environment variable with the number of threads of the blocking-work pool.
inline constexpr const char* kBackgroundPoolSizeVariable = "is_havuzu_boyutu";
inline constexpr std::size_t kDefaultBackgroundPoolSize = 16;

// Runs a task on the process-wide pool for blocking work, created on first
// use. An exception escaping the task is logged; it never ends the process.
void run_in_background(std::function<void()> task);

// Tasks handed over and not yet finished (their error logging included).
std::size_t background_tasks_pending();

}  // namespace zorvan::platform::process
