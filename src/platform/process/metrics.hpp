#pragma once

#include <cstdint>

namespace zorvan::platform::process {

// Figures of this process and of the machine, from /proc.
struct Metrics {
  double process_cpu = 0;            // percent of one processor, since the previous sample
  std::uint64_t process_ram = 0;     // resident bytes
  std::uint64_t process_conns = 0;   // open TCP connections of this process
  double os_cpu = 0;                 // percent of all processors, since the previous sample
  std::uint64_t os_ram = 0;          // used bytes (total less available)
  std::uint64_t os_total_ram = 0;
  double os_load_avg = 0;            // one-minute load average
  std::uint64_t os_conns = 0;        // established TCP connections on the machine
};

// Takes a sample. CPU figures compare with the previous call's sample;
// calls closer than a second apart give the previous figures again, so
// many pages polling at once cost little.
Metrics sample_metrics();

}  // namespace zorvan::platform::process
