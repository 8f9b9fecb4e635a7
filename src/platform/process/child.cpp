/*
 * Starts a program with posix_spawnp, with standard input from /dev/null and standard output and
 * error on two pipes, then waits for it. run_child reads both pipes in one poll loop until both
 * close, streams output to a sink and keeps standard error as a bounded head and tail. It then
 * reaps the child and records its exit code or signal. An exception from the sink or on_started is
 * held until the child has been reaped and then rethrown; a poll failure closes the read ends,
 * reaps the child and rethrows. The second overload collects output into a string cut at a byte
 * limit.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

extern char** environ;

namespace zorvan::platform::process {
namespace {

// Owns one descriptor, closed on destruction or reset; -1 means none, and a move leaves the source
// at -1.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Pipe make_pipe() {
  int fds[2];
  // Both ends get O_CLOEXEC in the same call that creates them.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  Pipe p;
  p.read_end = Fd(fds[0]);
  p.write_end = Fd(fds[1]);
  return p;
}

// Owns a posix_spawn_file_actions_t; an init failure throws with the returned code.
class FileActions {
 public:
  FileActions() {
    if (int rc = posix_spawn_file_actions_init(&fa_); rc != 0)
      throw_errno(rc, "posix_spawn_file_actions_init");
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Appends what fits below limit and flags truncation; e.g. with limit 10, a size of 8 and n of 5,
// two bytes go in and truncated becomes true.
void append_bounded(std::string& dst, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
  std::size_t room = dst.size() < limit ? limit - dst.size() : 0;
  if (n > room) truncated = true;
  dst.append(data, n < room ? n : room);
}

// Keeps the first and the last half of a bounded text.
class HeadAndTail {
 public:
  // An odd limit gives the extra byte to the tail, e.g. 5 splits into a head of 2 and a tail of 3.
  explicit HeadAndTail(std::size_t limit) : head_limit_(limit / 2), tail_limit_(limit - limit / 2) {}

  void append(const char* data, std::size_t n) {
    // Bytes fill the head first, and only what overflows it reaches the tail.
    std::size_t to_head = head_.size() < head_limit_ ? std::min(n, head_limit_ - head_.size()) : 0;
    head_.append(data, to_head);
    data += to_head;
    n -= to_head;
    if (n == 0) return;
    tail_.append(data, n);
    // Trimmed in steps, so each byte is moved a bounded number of times.
    if (tail_.size() > 2 * tail_limit_ + 4096) trim_tail();
  }

  // E.g. limit 10 and 25 bytes in keep bytes 0 to 4 and 20 to 24, with a marker reporting 15 left
  // out between them.
  void finish(std::string& out, bool& truncated) {
    trim_tail();
    truncated = dropped_ > 0;
    out = std::move(head_);
    if (truncated) out += "\n[... " + std::to_string(dropped_) + " bytes left out ...]\n";
    out += tail_;
  }

 private:
  void trim_tail() {
    if (tail_.size() <= tail_limit_) return;
    std::size_t cut = tail_.size() - tail_limit_;
    dropped_ += cut;
    tail_.erase(0, cut);
  }

  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;
  std::size_t dropped_ = 0;
};

// Reads both pipes until both reach end of file. Standard output goes to
// `on_out`; once that throws it is not called again and the exception is
// kept for the caller.
void drain(int out_fd, int err_fd, const OutputSink& on_out, HeadAndTail& err, std::exception_ptr& sink_error) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<char, 65536> buf;
  int open_count = 2;
  while (open_count > 0) {
    // Blocks without a timeout until a watched pipe is readable or closed; an interrupted poll is
    // retried.
    int rc = ::poll(fds.data(), fds.size(), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Each ready pipe is read once per round, up to 64 KiB.
      ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      // End of file, or a read error other than EINTR, stops watching that pipe.
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      const auto size = static_cast<std::size_t>(n);
      // Index 1 is standard error; after the sink has thrown, standard output is still read to its
      // end but discarded, so the child is not left blocked on a full pipe.
      if (i == 1) {
        err.append(buf.data(), size);
      } else if (!sink_error) {
        try {
          on_out(std::string_view(buf.data(), size));
        } catch (...) {
          sink_error = std::current_exception();
        }
      }
    }
  }
}

// Retries waitpid on EINTR; any other failure throws.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "waitpid");
  }
  return status;
}

// A signal death uses the 128 + N convention, e.g. SIGKILL (9) gives 137; a status that is neither
// an exit nor a signal gives -1.
void set_exit(ChildResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.exit_code = 128 + r.signal;
  } else {
    r.exit_code = -1;
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const OutputSink& on_output,
                      std::size_t max_err, const std::function<void()>& on_started) {
  // argv is the program name, then the arguments, then a null terminator; the pointers borrow
  // strings that outlive the spawn call.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  try {
    out = make_pipe();
    err = make_pipe();
  } catch (const std::system_error& e) {
    // Pipe creation failures are reported as PipeError with the same error code.
    throw PipeError(e.code(), "pipe");
  }

  FileActions fa;
  // The pipe ends carry O_CLOEXEC, so only the dup2'd copies reach the child.
  int rc = posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(fa.get(), out.write_end.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(fa.get(), err.write_end.get(), STDERR_FILENO);
  // Any failed file action throws before anything is spawned.
  if (rc != 0) throw_errno(rc, "posix_spawn_file_actions");

  pid_t pid = -1;
  // posix_spawnp searches PATH for the program, and its failure comes back as the return code, not
  // through errno.
  rc = ::posix_spawnp(&pid, program.c_str(), fa.get(), nullptr, argv.data(), environ);
  if (rc != 0) throw_errno(rc, "cannot start program '" + program + "'");

  // Our copies of the write ends must go, or the reads never see EOF.
  out.write_end.reset();
  err.write_end.reset();

  ChildResult r;
  HeadAndTail err_text(max_err);
  std::exception_ptr sink_error;
  // on_started runs after the spawn and before draining; if it throws, its exception is held like
  // a sink error, so the sink is never called but output is still drained.
  if (on_started) {
    try {
      on_started();
    } catch (...) {
      sink_error = std::current_exception();
    }
  }
  try {
    drain(out.read_end.get(), err.read_end.get(), on_output, err_text, sink_error);
  } catch (...) {
    // Closing the read ends first means a child still writing gets SIGPIPE rather than blocking,
    // so the wait below can finish.
    out.read_end.reset();
    err.read_end.reset();
    wait_status(pid);  // reap; the child dies of SIGPIPE if still writing
    throw;
  }
  // Exit status and standard error are recorded before a held exception is rethrown, in which case
  // this result is discarded.
  set_exit(r, wait_status(pid));
  err_text.finish(r.err, r.err_truncated);
  if (sink_error) std::rethrow_exception(sink_error);
  return r;
}

// Collects standard output into a string of at most max_output bytes, setting out_truncated when
// more arrived.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args, std::size_t max_output,
                      std::size_t max_err) {
  std::string out;
  bool out_truncated = false;
  ChildResult r = run_child(
      program, args,
      [&](std::string_view piece) { append_bounded(out, piece.data(), piece.size(), max_output, out_truncated); },
      max_err);
  r.out = std::move(out);
  r.out_truncated = out_truncated;
  return r;
}

// A signal takes precedence over the exit code, e.g. "signal 9" rather than "exit status 137".
std::string exit_description(const ChildResult& result) {
  if (result.signal != 0) return "signal " + std::to_string(result.signal);
  return "exit status " + std::to_string(result.exit_code);
}

}  // namespace zorvan::platform::process
