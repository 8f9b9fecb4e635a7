#pragma once

// Small helpers for the web layer's tests: a server on a background thread,
// a raw TCP client that sends exact bytes and parses answers with Beast's
// parser, and a WebSocket client whose every step has a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/web/app.hpp"
#include "platform/web/server.hpp"

namespace zorvan::platform::web::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

using HttpResponse = http::response<http::string_body>;

// Options for a plain-text test server on a free loopback port.
inline ServerOptions test_options() {
  ServerOptions o;
  o.address = "127.0.0.1";
  o.port = 0;
  o.reuse_port = false;
  o.pool_threads = 4;
  return o;
}

// A Server listening on 127.0.0.1 with its network thread running; stopped
// and joined on destruction. The App must outlive it.
class TestServer {
 public:
  explicit TestServer(const App& app, ServerOptions options = test_options())
      : server_(app, nullptr, std::move(options)) {
    server_.listen();
    thread_ = std::thread([this] {
      // An exception out of run() would end the whole test program; keep it
      // so the test can report that the network thread died.
      try {
        server_.run();
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        died_ = e.what();
      } catch (...) {
        std::lock_guard lock(mutex_);
        died_ = "unknown exception";
      }
    });
  }
  ~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return server_.port(); }
  Server& server() { return server_; }

  // The exception that ended the network thread, or "" while it runs.
  std::string died() const {
    std::lock_guard lock(mutex_);
    return died_;
  }

 private:
  Server server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string died_;
};

// A private temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "web-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A blocking POSIX TCP client with deadlines on every read, so a test that
// goes wrong fails instead of hanging.
class RawClient {
 public:
  explicit RawClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error(std::string("connect() failed: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends every byte; false when the connection is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Reads one answer. `head` tells the parser the request was HEAD (no body
  // follows). nullopt on a timeout, a closed connection or unparsable bytes;
  // error() then says which.
  std::optional<HttpResponse> read_response(bool head = false,
                                            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (!pending_.empty()) {
        beast::error_code ec;
        std::size_t used = parser.put(net::buffer(pending_.data(), pending_.size()), ec);
        pending_.erase(0, used);
        if (ec && ec != http::error::need_more) {
          error_ = "parse error: " + ec.message();
          return std::nullopt;
        }
        if (parser.is_done()) return parser.release();
        if (used > 0 && !ec) continue;
      }
      int got = receive(deadline);
      if (got == 0) {
        if (!parser.got_some()) {
          if (error_.empty()) error_ = "connection closed without an answer";
          return std::nullopt;
        }
        beast::error_code ec;
        parser.put_eof(ec);
        if (!ec && parser.is_done()) return parser.release();
        if (error_.empty()) error_ = "connection closed before a whole answer";
        return std::nullopt;
      }
      if (got < 0) return std::nullopt;
    }
  }

  // Reads whatever arrives until the server closes the connection (true) or
  // the time runs out (false). The bytes are in `out`.
  bool read_until_closed(std::string& out, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int got = receive(deadline);
      out += pending_;
      pending_.clear();
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }

  // Waits briefly and returns whatever bytes arrived meanwhile.
  std::string read_available(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (receive(deadline) > 0) {
    }
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }

  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

 private:
  // >0: bytes appended to pending_; 0: the peer closed (or reset); -1: timeout.
  int receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "timed out";
        return -1;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        error_ = "timed out";
        return -1;
      }
      char buf[64 * 1024];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::string("recv: ") + std::strerror(errno);
        return 0;  // reset counts as closed
      }
      if (n == 0) return 0;
      pending_.append(buf, static_cast<std::size_t>(n));
      return static_cast<int>(n);
    }
  }

  int fd_ = -1;
  std::string pending_;
  std::string error_;
};

// "METHOD target HTTP/1.1" with a Host header, the given extra header lines
// (each ending in CRLF) and, when there is a body, its Content-Length.
inline std::string make_request(std::string_view method, std::string_view target, std::string_view extra_headers = {},
                                std::string_view body = {}) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n");
  out.append(extra_headers);
  if (!body.empty() || method == "POST" || method == "PUT") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// A header's value, or "" when the answer has none.
inline std::string header(const HttpResponse& r, std::string_view name) {
  auto it = r.find(name);
  return it == r.end() ? std::string{} : std::string(it->value());
}

// One request on a new connection; the answer or nullopt.
inline std::optional<HttpResponse> fetch(unsigned short port, const std::string& raw_request, bool head = false) {
  RawClient c(port);
  if (!c.send(raw_request)) return std::nullopt;
  return c.read_response(head);
}

// A body in chunked transfer coding, one chunk per piece, plus the last chunk.
inline std::string chunked(std::initializer_list<std::string_view> pieces) {
  std::string out;
  char size[32];
  for (auto p : pieces) {
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    out.append(size).append(p).append("\r\n");
  }
  out += "0\r\n\r\n";
  return out;
}

// Deterministic bytes that are not all alike, so a shifted or truncated copy shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

// A WebSocket client on its own io_context; every step runs with a deadline
// and the socket is closed when it passes.
class WsClient {
 public:
  WsClient() : ws_(io_) {}

  // Connects to 127.0.0.1:port and performs the handshake for `target`.
  beast::error_code connect(unsigned short port, const std::string& target) {
    net::ip::tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    auto ec = run([&](auto handler) { beast::get_lowest_layer(ws_).async_connect(ep, handler); });
    if (ec) return ec;
    return run([&](auto handler) {
      ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), target, handler);
    });
  }

  beast::error_code write(const std::string& message, bool binary = false) {
    ws_.binary(binary);
    return run([&](auto handler) { ws_.async_write(net::buffer(message), handler); });
  }

  // The next message, or nullopt (error in last_error()).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    last_error_ = run([&](auto handler) { ws_.async_read(buffer, handler); });
    if (last_error_) return std::nullopt;
    last_binary_ = ws_.got_binary();
    return beast::buffers_to_string(buffer.data());
  }

  beast::error_code close() {
    return run([&](auto handler) { ws_.async_close(websocket::close_code::normal, handler); });
  }

  bool last_binary() const { return last_binary_; }
  const beast::error_code& last_error() const { return last_error_; }
  const websocket::response_type& handshake_response() const { return response_; }

 private:
  template <class Start>
  beast::error_code run(Start start, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      io_.restart();
      io_.run();
      return net::error::timed_out;
    }
    return *result;
  }

  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  beast::error_code last_error_;
  bool last_binary_ = false;
};

}  // namespace zorvan::platform::web::testing
