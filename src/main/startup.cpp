/*
 * Loads zorvan.env.json into the environment, reads the settings, builds the app and then
 * branches. A worker serves HTTPS on its own hand-off socket. The first process checks the
 * certificate, runs the workers, prints a banner with their pids and routes, and removes the
 * socket folder once they return. Socket folders are named after the first process's pid, which
 * workers read from the worker marker variable. Any exception is logged and gives exit status 1.
 */
#include "main/startup.hpp"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <sstream>

#include "main/app_setup.hpp"
#include "main/env_file.hpp"
#include "main/settings.hpp"
#include "platform/process/log.hpp"
#include "platform/process/workers.hpp"
#include "platform/web/server.hpp"

namespace zorvan::main {

namespace process = platform::process;
namespace web = platform::web;

namespace {

constexpr const char* kEnvFile = "zorvan.env.json";
constexpr const char* kCertFile = "cert/server.crt";
constexpr const char* kKeyFile = "cert/server.key";

std::string route_table(const web::App& app) {
  std::ostringstream out;
  for (const auto& r : app.routes()) {
    // Middleware prints as USE and a route with no method as ALL. Names are padded to 8 columns,
    // so "GET" gets 5 spaces; names of 8 or more characters get one.
    std::string method = r.middleware ? "USE" : (r.method.empty() ? "ALL" : r.method);
    out << "  " << method << std::string(method.size() < 8 ? 8 - method.size() : 1, ' ') << r.path << "\n";
  }
  return out.str();
}

void print_banner(const web::App& app, const std::string& port, const std::vector<pid_t>& pids) {
  std::ostringstream out;
  out << "┌─────────────────────────────────────────────\n";
  out << "│ " << app.name() << "\n";
  out << "│ https://0.0.0.0:" << port << "\n";
  out << "│ first process " << getpid() << ", workers";
  for (pid_t p : pids) out << " " << p;
  out << "\n└─────────────────────────────────────────────\n";
  out << route_table(app);
  std::string text = out.str();
  // Removes the newline left after the last line.
  text.pop_back();
  process::out_line(text);
}

// The workers' local sockets, one folder per first process.
std::filesystem::path socket_dir(pid_t first) {
  return std::filesystem::temp_directory_path() / ("zorvan-" + std::to_string(first));
}

std::filesystem::path hand_off_socket(pid_t first, pid_t self) {
  auto dir = socket_dir(first);
  std::filesystem::create_directories(dir);
  // Replace mode leaves the folder open only to its owner, whatever bits an existing folder or the
  // umask gave it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  return dir / (std::to_string(self) + ".sock");
}

int serve(const web::App& app, const Settings& settings, unsigned short port) {
  auto tls = web::make_tls_context(kCertFile, kKeyFile);
  web::ServerOptions options;
  options.port = port;
  options.pool_threads = settings.pool_threads;
  const char* first = std::getenv(process::kWorkerMarker);
  // The folder comes from the marker's pid and the file from this worker's pid, for example
  // zorvan-4100/4102.sock under the temp directory.
  options.hand_off_socket = hand_off_socket(static_cast<pid_t>(std::atol(first)), getpid());
  web::Server server(app, tls, options);
  server.listen();
  // A first process that was killed cannot remove the socket folder; the
  // last worker to go does (removing a folder fails while it holds files).
  process::watch_first_process(server.io(), [socket = options.hand_off_socket] {
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
    std::filesystem::remove(socket.parent_path(), ignored);
  });
  server.run();
  return 1;  // the network thread only returns when something stopped it
}

}  // namespace

int start() {
  try {
    if (auto error = load_env_file(kEnvFile)) {
      process::log_line(*error);
      return 1;
    }
    Settings settings = read_settings();
    unsigned short port = parse_port(settings.port);
    auto app = build_app(settings.app_name);

    // Workers end here. Only the first process goes on to start workers.
    if (process::is_worker()) return serve(*app, settings, port);

    // The first process serves nothing, but a certificate that cannot be
    // loaded should stop it here rather than in every worker.
    web::make_tls_context(kCertFile, kKeyFile);
    // An isci_sayisi of 0 means one worker per logical processor.
    int count = settings.workers > 0 ? settings.workers : process::logical_processors();
    int status =
        process::run_workers(count, [&](const std::vector<pid_t>& pids) { print_banner(*app, settings.port, pids); });
    std::error_code ignored;
    // Clears the folder named after this process's pid after the workers are done. Removal errors
    // are ignored.
    std::filesystem::remove_all(socket_dir(getpid()), ignored);
    return status;
  } catch (const std::exception& e) {
    process::log_line(e.what());
    return 1;
  }
}

}  // namespace zorvan::main
