#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace zorvan::platform::process {

// Environment variable that marks a worker; its value is the first
// process's id.
inline constexpr const char* kWorkerMarker = "ZORVAN_ISCI";

// Remembers the program's arguments so workers can be started with them.
void remember_arguments(int argc, char** argv);

bool is_worker();

// Logical processors of this machine (at least 1).
int logical_processors();

// In the first process: starts `count` workers (this executable, the same
// arguments and environment, plus the marker), calls `started` with their
// ids, and waits. When any worker ends, or the first process is asked to
// stop, the others are stopped too. Returns the exit status for the first
// process: the ended worker's status (0 when it ended cleanly).
int run_workers(int count, const std::function<void(const std::vector<pid_t>&)>& started);

// In a worker: checks a few times a second that the first process is still
// there, and exits with status 1 as soon as it is not, after `before_exit`
// (when given) has tidied up what the first process no longer will.
void watch_first_process(boost::asio::io_context& io, std::function<void()> before_exit = {});

}  // namespace zorvan::platform::process
