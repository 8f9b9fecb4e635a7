#include "platform/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace zorvan::platform::process {
namespace {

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
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  Pipe p;
  p.read_end = Fd(fds[0]);
  p.write_end = Fd(fds[1]);
  return p;
}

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

void append_bounded(std::string& dst, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
  std::size_t room = dst.size() < limit ? limit - dst.size() : 0;
  if (n > room) truncated = true;
  dst.append(data, n < room ? n : room);
}

// Reads both pipes until both reach end of file.
void drain(int out_fd, int err_fd, ChildResult& r, std::size_t max_out, std::size_t max_err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<char, 65536> buf;
  int open_count = 2;
  while (open_count > 0) {
    int rc = ::poll(fds.data(), fds.size(), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      if (i == 0)
        append_bounded(r.out, buf.data(), static_cast<std::size_t>(n), max_out, r.out_truncated);
      else
        append_bounded(r.err, buf.data(), static_cast<std::size_t>(n), max_err, r.err_truncated);
    }
  }
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, std::size_t max_output, std::size_t max_err) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe out = make_pipe();
  Pipe err = make_pipe();

  FileActions fa;
  // The pipe ends carry O_CLOEXEC, so only the dup2'd copies reach the child.
  int rc = posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(fa.get(), out.write_end.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(fa.get(), err.write_end.get(), STDERR_FILENO);
  if (rc != 0) throw_errno(rc, "posix_spawn_file_actions");

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, program.c_str(), fa.get(), nullptr, argv.data(), environ);
  if (rc != 0) throw_errno(rc, "cannot start program '" + program + "'");

  // Our copies of the write ends must go, or the reads never see EOF.
  out.write_end.reset();
  err.write_end.reset();

  ChildResult r;
  try {
    drain(out.read_end.get(), err.read_end.get(), r, max_output, max_err);
  } catch (...) {
    out.read_end.reset();
    err.read_end.reset();
    wait_exit_code(pid);  // reap; the child dies of SIGPIPE if still writing
    throw;
  }
  r.exit_code = wait_exit_code(pid);
  return r;
}

}  // namespace zorvan::platform::process
