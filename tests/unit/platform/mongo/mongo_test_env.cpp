/*
 * Supplies the shared MongoDB server for the live tests. On first use, test_server either takes a
 * URI from the environment or starts an embedded server through a shell script, and records
 * whether the server is ready, unavailable or failed. When an embedded server starts, a forked
 * watchdog waits on a pipe and stops the server and deletes its directory once the pipe closes: at
 * the end of the test program through a global gtest environment, or when the process exits.
 * MongoTest::SetUp skips or fails according to that state and opens a client on a database unique
 * to the test, which TearDown drops.
 */
#include "mongo_test_env.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/value/value.hpp"

namespace zorvan::platform::mongo::test {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_script() {
  const fs::path relative = fs::path("tools") / "embedded-mongo.sh";
  // This file lives in tests/unit/platform/mongo of the checkout.
  fs::path from_source = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / ".." / relative;
  std::error_code ec;
  // weakly_canonical resolves the ".." parts; if the checkout is elsewhere the search falls back
  // to walking up from the working directory.
  if (fs::exists(from_source, ec)) return fs::weakly_canonical(from_source, ec);
  for (fs::path dir = fs::current_path(ec); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / relative, ec)) return dir / relative;
    // The parent of the root is the root itself, so the walk stops there.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

bool java_available() {
  const char* java = std::getenv("JAVA");
  std::string name = java && *java ? java : "java";
  // A name with a slash is a path and is checked directly; a bare name is looked up in each PATH
  // directory.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty PATH entries are skipped rather than treated as the current directory.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its exit status, output (with errors) into `output`.
int run(const std::string& command, std::string& output) {
  // Errors are folded into the output so a failed start can report what the script printed.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) output.append(buf.data(), n);
  // pclose gives the command's wait status, so 0 means it exited successfully.
  return pclose(pipe);
}

// The embedded server, stopped by a watchdog process as soon as this
// program ends, however it ends: the watchdog waits for the end of a pipe
// only this program holds open.
class EmbeddedServer {
 public:
  TestServer start() {
    // A URI in the environment takes precedence, and no server is started.
    if (const char* uri = std::getenv("ZORVAN_TEST_MONGO_URI"); uri && *uri) {
      return {TestServer::State::ready, uri, {}};
    }
    std::optional<fs::path> script = find_script();
    if (!script) {
      // Unavailable makes tests skip; failed, below, makes them fail.
      return {TestServer::State::unavailable, {}, "tools/embedded-mongo.sh not found and ZORVAN_TEST_MONGO_URI unset"};
    }
    if (!java_available()) {
      return {TestServer::State::unavailable, {}, "java not found and ZORVAN_TEST_MONGO_URI unset"};
    }
    std::string dir_template = (fs::temp_directory_path() / "zorvan-mongo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    if (mkdtemp(dir_template.data()) == nullptr) {
      return {TestServer::State::failed, {}, "cannot create a temporary directory"};
    }
    dir_ = dir_template;
    script_ = script->string();
    pid_file_ = dir_ + "/server.pid";
    const std::string port_file = dir_ + "/server.port";
    std::string output;
    // Port 0 leaves the choice of port to the script, which writes the chosen port to the port
    // file.
    int status = run("bash " + shell_quoted(script_) + " start --memory --port 0 --pid-file " + shell_quoted(pid_file_) +
                         " --port-file " + shell_quoted(port_file) + " --log " + shell_quoted(dir_ + "/server.log") +
                         " </dev/null",
                     output);
    if (status != 0) {
      // No watchdog exists yet, so the directory is removed here.
      fs::remove_all(dir_);
      return {TestServer::State::failed, {}, "embedded server did not start:\n" + output};
    }
    // The watchdog is started only after a successful start, so it always has a server to stop.
    start_watchdog();
    std::string port;
    std::ifstream(port_file) >> port;
    // Short selection timeout: a broken server fails a test instead of stalling it.
    return {TestServer::State::ready, "mongodb://127.0.0.1:" + port + "/?serverSelectionTimeoutMS=5000", {}};
  }

  // Lets the watchdog stop the server; the program does not wait for it.
  void stop() {
    if (watchdog_pipe_ >= 0) {
      // Closing the last write end gives the watchdog end-of-file, which triggers the stop.
      close(watchdog_pipe_);
      watchdog_pipe_ = -1;
    }
  }

 private:
  void start_watchdog() {
    int fds[2];
    // O_CLOEXEC keeps the write end out of processes started later through exec, whose copy would
    // hold the pipe open and delay the end-of-file indefinitely; if the pipe cannot be made, no
    // watchdog runs.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Everything the child needs is prepared before fork: it may only make
    // async-signal-safe calls.
    std::string stop_and_clean = "bash \"$1\" stop --pid-file \"$2\" >/dev/null 2>&1; rm -rf \"$3\"";
    // The script, pid file and directory reach the shell as $1 to $3 with "watchdog" as $0, so
    // they need no quoting.
    std::vector<std::string> args = {"/bin/sh", "-c", stop_and_clean, "watchdog", script_, pid_file_, dir_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
      // The child closes its copy of the write end, so only the parent keeps the pipe open.
      close(fds[1]);
      if (null_fd >= 0) {
        // Off the test's output, so whoever reads it is not kept waiting.
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      char c;
      // read returns 0 on end-of-file; an interrupted read is retried, and any other result ends
      // the wait.
      while (read(fds[0], &c, 1) != 0) {
        if (errno != EINTR) break;
      }
      execv(argv[0], argv.data());
      // Reached only if execv fails.
      _exit(127);
    }
    if (null_fd >= 0) close(null_fd);
    close(fds[0]);
    // If the fork failed there is no watchdog, so the write end is closed and stop has nothing to
    // do.
    watchdog_pipe_ = pid > 0 ? fds[1] : (close(fds[1]), -1);
  }

  std::string dir_;
  std::string script_;
  std::string pid_file_;
  int watchdog_pipe_ = -1;
};

EmbeddedServer& embedded_server() {
  // A function-local static, so the same instance serves start and stop.
  static EmbeddedServer server;
  return server;
}

class StopEmbeddedServer : public ::testing::Environment {
 public:
  void TearDown() override { embedded_server().stop(); }
};

// gtest takes ownership of the environment and runs its TearDown after all tests.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new StopEmbeddedServer);

}  // namespace

const TestServer& test_server() {
  static std::once_flag once;
  static TestServer server;
  // call_once starts the server once even if several threads ask at the same time; the result,
  // failures included, is cached for every later test.
  std::call_once(once, [] { server = embedded_server().start(); });
  return server;
}

void MongoTest::SetUp() {
  const TestServer& server = test_server();
  // GTEST_SKIP and GTEST_FAIL return from SetUp and leave client_ empty, so the test body does not
  // run.
  if (server.state == TestServer::State::unavailable) GTEST_SKIP() << "no MongoDB for tests: " << server.reason;
  if (server.state == TestServer::State::failed) GTEST_FAIL() << server.reason;
  // A fresh ObjectId in the name gives each test a database no other test uses.
  client_.emplace(server.uri, "zorvan_test_" + value::ObjectId::generate().hex());
}

void MongoTest::TearDown() {
  // Nothing to drop if SetUp stopped before opening a client.
  if (!client_) return;
  try {
    client_->run_command({{"dropDatabase", 1}});
  } catch (const std::exception& e) {
    // A failed drop is recorded as a test failure rather than thrown out of TearDown.
    ADD_FAILURE() << "dropping the test database failed: " << e.what();
  }
}

}  // namespace zorvan::platform::mongo::test
