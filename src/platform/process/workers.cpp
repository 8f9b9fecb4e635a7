/*
 * Runs this executable as several workers under a supervising first process, and lets each worker
 * notice when that process disappears. remember_arguments must be called before run_workers, since
 * spawn_worker builds each worker's argv from the stored arguments; the marker variable carries
 * the first process's id to is_worker and watch_first_process. run_workers blocks its signals,
 * spawns, then waits and stops every worker once one ends or a stop signal arrives.
 */
#include "platform/process/workers.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "platform/process/log.hpp"

extern char** environ;

namespace zorvan::platform::process {

namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

pid_t spawn_worker(const std::string& marker) {
  std::vector<char*> argv;
  for (auto& a : arguments()) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::string prefix = std::string(kWorkerMarker) + "=";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env_storage.emplace_back(*e);
  }
  env_storage.push_back(prefix + marker);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // run_workers blocks SIGCHLD, SIGINT, SIGTERM and SIGHUP before spawning, and a spawned child
  // inherits that mask; clearing it lets workers receive those signals normally.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log_line(std::string("starting a worker failed: ") + std::strerror(rc));
    return -1;
  }
  return pid;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // Worked: a worker killed by SIGKILL (9) gives 137; any other status gives 1.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Sends SIGTERM to all first, then reaps each in turn against one shared five-second deadline,
// polling every 20 ms; one still running after it is killed with SIGKILL and waited for. Each
// entry becomes -1 once reaped.
void stop_all(std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    if (p > 0) kill(p, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (pid_t& p : pids) {
    while (p > 0) {
      int st = 0;
      pid_t r = waitpid(p, &st, WNOHANG);
      if (r == p || (r < 0 && errno == ECHILD)) {
        p = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
        p = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace

void remember_arguments(int argc, char** argv) {
  arguments().assign(argv, argv + argc);
}

bool is_worker() {
  const char* v = std::getenv(kWorkerMarker);
  return v && *v;
}

int logical_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int run_workers(int count, const std::function<void(const std::vector<pid_t>&)>& started) {
  // Signals are taken synchronously so no handler races the bookkeeping.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGHUP);
  // Blocking must precede the spawns: a worker that ends before sigwaitinfo is reached leaves
  // SIGCHLD pending instead of being discarded.
  sigprocmask(SIG_BLOCK, &wanted, nullptr);

  std::string marker = std::to_string(getpid());
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t p = spawn_worker(marker);
    if (p < 0) {
      stop_all(pids);
      return 1;
    }
    pids.push_back(p);
  }
  started(pids);

  for (;;) {
    siginfo_t info{};
    int sig = sigwaitinfo(&wanted, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      stop_all(pids);
      return 1;
    }
    if (sig != SIGCHLD) {
      stop_all(pids);
      return 0;
    }
    // A SIGCHLD that matches no worker leaves the loop waiting; only the first ended worker found
    // decides the status.
    for (pid_t& p : pids) {
      int st = 0;
      if (p > 0 && waitpid(p, &st, WNOHANG) == p) {
        int code = status_of(st);
        log_line("worker " + std::to_string(p) + " ended with status " + std::to_string(code));
        p = -1;
        stop_all(pids);
        return code;
      }
    }
  }
}

void watch_first_process(boost::asio::io_context& io, std::function<void()> before_exit) {
  const char* v = std::getenv(kWorkerMarker);
  pid_t first = v ? static_cast<pid_t>(std::atol(v)) : getppid();
  auto timer = std::make_shared<boost::asio::steady_timer>(io);
  auto check = std::make_shared<std::function<void()>>();
  *check = [timer, check, first, before_exit = std::move(before_exit)] {
    if (getppid() != first) {
      log_line("first process is gone; worker exits");
      if (before_exit) before_exit();
      // _Exit skips destructors and atexit handlers, so before_exit is the only tidying done.
      std::_Exit(1);
    }
    timer->expires_after(std::chrono::milliseconds(250));
    timer->async_wait([check](const boost::system::error_code& ec) {
      if (!ec) (*check)();
    });
  };
  (*check)();
}

}  // namespace zorvan::platform::process
