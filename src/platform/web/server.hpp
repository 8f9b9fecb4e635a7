#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/web/app.hpp"
#include "platform/web/limits.hpp"

namespace zorvan::platform::web {

struct ServerOptions {
  std::string address = "::";  // all interfaces, IPv4 too where the system allows
  unsigned short port = 0;
  bool reuse_port = true;      // several worker processes share the address
  std::size_t pool_threads = 16;
  // Run the chain on the network thread instead of the pool: only for an
  // application whose handlers never block (saves two thread switches per
  // request).
  bool inline_handlers = false;
  Limits limits;
  // Local socket on which this process takes connections handed over by
  // other workers (empty: none).
  std::filesystem::path hand_off_socket;
};

// Loads the PEM certificate chain and key; throws with a readable message.
std::shared_ptr<boost::asio::ssl::context> make_tls_context(const std::filesystem::path& cert_file,
                                                            const std::filesystem::path& key_file);

// The transport: accepts connections on one network thread and runs the
// application's chain on a pool of threads, so a slow handler never holds
// up other connections.
class Server {
 public:
  // tls may be null for a plain-text server (tests and benchmarks).
  Server(const App& app, std::shared_ptr<boost::asio::ssl::context> tls, ServerOptions options);
  ~Server();

  // Binds and starts accepting; throws std::system_error on failure.
  void listen();
  unsigned short port() const { return bound_port_; }

  // Runs the network thread on the caller until stop().
  void run();
  void stop();

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& pool() { return pool_; }
  const ServerOptions& options() const { return options_; }

  struct Impl;

 private:
  const App& app_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  ServerOptions options_;
  boost::asio::io_context io_{1};
  boost::asio::thread_pool pool_;
  unsigned short bound_port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvan::platform::web
