/*
 * Reads figures of this process and the machine from /proc files, turning cumulative CPU tick
 * counters into rates by comparing each sample with the one before. sample_metrics keeps the last
 * counters and last figures in function statics under one mutex, answers calls within a second
 * from that cache, and otherwise reads CPU times, memory, load and TCP connection counts afresh.
 */
#include "platform/process/metrics.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace zorvan::platform::process {

namespace {

// One reading of cumulative counters and the moment it was taken; only the difference between two
// readings means anything.
struct CpuTimes {
  std::uint64_t process_ticks = 0;
  std::uint64_t os_busy = 0;
  std::uint64_t os_total = 0;
  std::chrono::steady_clock::time_point at;
};

CpuTimes read_cpu() {
  CpuTimes t;
  t.at = std::chrono::steady_clock::now();
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name, which may itself hold spaces.
  auto close = line.rfind(')');
  if (close != std::string::npos) {
    // close + 2 skips ") " so the first token is field 3; fields 14 and 15 are user and system
    // time in clock ticks, summed.
    std::istringstream in(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14 || i == 15) t.process_ticks += std::stoull(field);
    }
  }
  std::ifstream all("/proc/stat");
  std::string cpu;
  all >> cpu;
  std::uint64_t v, idle = 0, total = 0;
  // The first line of /proc/stat totals all processors; up to ten counters are summed, and busy
  // time is that total less idle and iowait.
  for (int i = 0; i < 10 && all >> v; ++i) {
    total += v;
    if (i == 3 || i == 4) idle += v;  // idle and iowait
  }
  t.os_total = total;
  t.os_busy = total - idle;
  return t;
}

std::uint64_t meminfo(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t kb;
  std::string unit;
  while (in >> name >> kb) {
    std::getline(in, unit);
    // /proc/meminfo sizes are in kB, so the value is scaled to bytes; a missing key gives 0.
    if (name == key + ":") return kb * 1024;
  }
  return 0;
}

std::uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Collects inode numbers of sockets among this process's open descriptors; they match the inode
// column of /proc/net/tcp.
std::set<std::uint64_t> own_socket_inodes() {
  std::set<std::uint64_t> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      struct stat st{};
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) inodes.insert(st.st_ino);
    }
    closedir(dir);
  }
  return inodes;
}

// Counts established TCP connections, all of them and those of our sockets.
void count_connections(std::uint64_t& mine, std::uint64_t& all) {
  auto inodes = own_socket_inodes();
  mine = all = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retrans, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode)) continue;
      if (state != "01") continue;  // ESTABLISHED
      ++all;
      if (inodes.count(std::stoull(inode))) ++mine;
    }
  }
}

}  // namespace

Metrics sample_metrics() {
  static std::mutex mutex;
  static CpuTimes last;
  static Metrics figures;
  static bool have = false;
  std::lock_guard lock(mutex);
  auto now = std::chrono::steady_clock::now();
  // The cutoff runs from the previous full sample, not the previous call: calls every half second
  // get fresh figures every second.
  if (have && now - last.at < std::chrono::seconds(1)) return figures;

  CpuTimes cur = read_cpu();
  // The first sample has nothing to compare with: rates start at zero.
  if (!have) last = cur;
  double seconds = std::chrono::duration<double>(cur.at - last.at).count();
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  // Worked: 50 ticks at 100 ticks per second over 2 seconds gives 100 * 50 / 100 / 2 = 25 percent
  // of one processor.
  if (seconds > 0 && ticks_per_second > 0)
    figures.process_cpu = 100.0 * static_cast<double>(cur.process_ticks - last.process_ticks) /
                          static_cast<double>(ticks_per_second) / seconds;
  if (cur.os_total > last.os_total)
    figures.os_cpu = 100.0 * static_cast<double>(cur.os_busy - last.os_busy) /
                     static_cast<double>(cur.os_total - last.os_total);
  last = cur;

  figures.process_ram = resident_bytes();
  figures.os_total_ram = meminfo("MemTotal");
  // If MemAvailable is missing it reads as 0, and all memory counts as used.
  figures.os_ram = figures.os_total_ram - meminfo("MemAvailable");
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) figures.os_load_avg = load[0];
  count_connections(figures.process_conns, figures.os_conns);
  have = true;
  return figures;
}

}  // namespace zorvan::platform::process
