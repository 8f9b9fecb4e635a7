// The yardstick for the layer benchmark: a bare Beast HTTPS keep-alive
// server on one network thread that answers GET /ping -> "pong" inline,
// with no routing, middleware or thread pool.
//
//   zorvan_bench_bare_server --cert FILE --key FILE --port N

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// A tcp_stream whose deadline passes cancels the pending operation and closes the socket. Only the
// handshake and each read re-arm it, so the write that follows a read runs under the deadline set
// before that read.
constexpr auto kReadTimeout = std::chrono::seconds(30);

// One Session per accepted connection. Each pending handler captures a shared_ptr to it, so when a
// handler returns without starting another operation, the last reference drops and the Session and
// its stream are destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The TLS context is held by reference and must outlive every session; main keeps it alive
  // across io.run().
  Session(tcp::socket&& socket, ssl::context& tls) : stream_(std::move(socket), tls) {}

  void start() {
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    // shared_from_this requires the Session to already be owned by a shared_ptr, which the
    // Listener's make_shared provides. A failed handshake simply ends the chain and frees the
    // session.
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    // Clears the previous exchange's headers and body. buffer_ is not cleared, because bytes read
    // past the last request belong to the next one.
    request_ = {};
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) return close();
    // Only an exact GET of "/ping" matches: "/ping?x=1" or a HEAD request gets 404.
    bool found = request_.method() == http::verb::get && request_.target() == "/ping";
    response_ = {};
    response_.result(found ? http::status::ok : http::status::not_found);
    // Echoing the version answers an HTTP/1.0 client in 1.0. The request's keep_alive is true for
    // 1.1 unless it says "Connection: close", and for 1.0 only with "Connection: keep-alive".
    response_.version(request_.version());
    response_.set(http::field::content_type, "text/plain");
    response_.keep_alive(request_.keep_alive());
    response_.body() = found ? "pong" : "not found";
    // Sets Content-Length from the body: 4 for "pong", 9 for "not found".
    response_.prepare_payload();
    // response_ is a member, not a local, because it must stay alive until the asynchronous write
    // completes.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->response_.keep_alive()) return self->close();
      self->read();
    });
  }

  // Closes only the TCP socket, with no TLS shutdown; a close error is dropped because the session
  // ends either way.
  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

class Listener {
 public:
  // Any failure in open, bind or listen (a port in use, for example) throws out of the constructor
  // into main's catch. Port 0 lets the system choose; port() reports the port actually bound.
  Listener(net::io_context& io, ssl::context& tls, tcp::endpoint endpoint) : io_(io), tls_(tls), acceptor_(io) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    // Each connection runs on its own strand of io_. The lambda captures this, so the Listener
    // must outlive io.run(), which it does in main.
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        // Same as the layer, so neither side pays Nagle's delay.
        socket.set_option(tcp::no_delay(true), ec);
        // The session starts even when setting no_delay failed; that error overwrites ec and is
        // not checked.
        std::make_shared<Session>(std::move(socket), tls_)->start();
      }
      // Re-arms after every outcome, so one failed accept does not stop the server from accepting.
      accept();
    });
  }

 private:
  net::io_context& io_;
  ssl::context& tls_;
  tcp::acceptor acceptor_;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: zorvan_bench_bare_server --cert FILE --key FILE --port N\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key;
  unsigned short port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    // Every option takes a value; an option left last without one, or an unknown option, exits
    // with status 2. atoi turns non-digits into 0 (an OS-chosen port), and the cast wraps, so
    // 70000 becomes 4464.
    const char* value = argv[++i];
    if (arg == "--cert") cert = value;
    else if (arg == "--key") key = value;
    else if (arg == "--port") port = static_cast<unsigned short>(std::atoi(value));
    else usage();
  }
  // The port is optional; without it the default 0 applies.
  if (cert.empty() || key.empty()) usage();

  try {
    // The same protocol floor as the layer's make_tls_context.
    ssl::context tls(ssl::context::tls_server);
    // Excluding SSLv2, SSLv3, TLS 1.0 and 1.1 leaves TLS 1.2 as the oldest accepted version.
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    tls.use_certificate_chain_file(cert);
    tls.use_private_key_file(key, ssl::context::pem);

    net::io_context io{1};
    Listener listener(io, tls, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    listener.accept();

    net::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping io makes io.run() return; sessions still in flight are abandoned, not drained.
    signals.async_wait([&io](const beast::error_code&, int) { io.stop(); });

    // Printing the bound port rather than the argument makes --port 0 usable.
    std::printf("bare server listening on 127.0.0.1:%u\n", listener.port());
    std::fflush(stdout);
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare server: %s\n", e.what());
    return 1;
  }
  return 0;
}
