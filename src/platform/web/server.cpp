/*
 * Runs the listening side of the web server and the hand-off of connections between workers.
 * Server::listen binds the TCP acceptor and, when configured, a local socket, then starts an
 * accept loop on each; run drives io_ until it is stopped. Each TCP connection becomes an
 * HttpSession over TLS or plain TCP. A handed-off request is written as a "HANDOFF ip port" line
 * plus an HTTP/1.1 request, which HandOffReceiver on the receiving side splits apart again.
 */
#include "platform/process/log.hpp"
#include "platform/web/server.hpp"

#include <cstdio>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/streambuf.hpp>

#include "platform/web/internal/http_session.hpp"

namespace zorvan::platform::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using local_socket = net::local::stream_protocol;
using namespace internal;

namespace internal {

namespace {

std::string boundary_of(const Request& request) {
  return multipart_boundary(request.header("Content-Type")).value_or("");
}

// Quotes and line breaks in a field name are percent-encoded, as browsers do.
std::string quoted_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    // For example, a field named a"b is written as a%22b, so the name cannot end the quoted
    // parameter early.
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

std::string encode_multipart(const MultipartForm& form, const std::string& boundary) {
  std::string out;
  // All plain fields are written before all file parts, so the relative order of fields and files
  // in the received body is not kept.
  for (const auto& [name, value] : form.values) {
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted_name(name) + "\"\r\n\r\n" +
           value + "\r\n";
  }
  for (const auto& part : form.files) {
    out += "--" + boundary + "\r\n";
    for (const auto& [k, v] : part.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    auto in = part.open();
    char buf[64 * 1024];
    // Copies the content in 64 KiB pieces. A short last read sets the stream's fail state, which
    // ends the loop, and a zero count stops it as well.
    while (in) {
      in->read(buf, sizeof buf);
      if (in->gcount() <= 0) break;
      out.append(buf, static_cast<std::size_t>(in->gcount()));
    }
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace

std::string serialize_for_hand_off(const Request& request, const std::string& remote_ip, unsigned short remote_port) {
  // The first line ends with a bare LF, which is what HandOffReceiver splits on. The client
  // address comes from the arguments, not from the request.
  std::string out = "HANDOFF " + remote_ip + " " + std::to_string(remote_port) + "\n";
  out += request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& f : request.headers) {
    auto name = f.name_string();
    // The body goes on whole, so its length is known; chunking is undone.
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) continue;
    // The client already had its 100 Continue from us.
    if (beast::iequals(name, "Expect")) continue;
    out.append(name.data(), name.size()).append(": ").append(f.value().data(), f.value().size()).append("\r\n");
  }
  std::string rebuilt;
  if (const MultipartForm* form = request.multipart()) {
    // The form was parsed as it arrived; it goes on re-encoded.
    rebuilt = encode_multipart(*form, boundary_of(request));
  }
  // rebuilt must outlive body, which may refer to it. For other requests body() may read a spooled
  // body from disk and throw.
  const std::string& body = request.multipart() ? rebuilt : request.body();
  // POST and PUT always carry a Content-Length, which is "0" when the body is empty; other verbs
  // get one only when there is a body.
  if (!body.empty() || request.verb == http::verb::post || request.verb == http::verb::put) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace internal

namespace {

// SO_REUSEPORT: every worker binds the same address and the kernel spreads
// new connections over them.
using reuse_port = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Reads the first line of a handed-over connection, then serves the rest as
// an ordinary (already decrypted) connection.
class HandOffReceiver : public std::enable_shared_from_this<HandOffReceiver> {
 public:
  // The streambuf's 256-byte maximum bounds the HANDOFF line. If no newline arrives within that
  // limit, the read fails and the connection is dropped.
  HandOffReceiver(SessionEnv env, LocalStream&& stream) : env_(env), stream_(std::move(stream)), buffer_(256) {}

  void start() {
    stream_.expires_after(std::chrono::seconds(10));
    net::async_read_until(stream_, buffer_, '\n', [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return;
      std::string all = beast::buffers_to_string(self->buffer_.data());
      // n includes the '\n', so line drops it. rest holds the bytes read beyond that line, which
      // are the start of the HTTP request; the session receives them through preload before
      // start().
      std::string line = all.substr(0, n - 1);
      std::string rest = all.substr(n);
      std::string ip;
      unsigned short port = 0;
      if (line.rfind("HANDOFF ", 0) == 0) {
        // The address runs from offset 8 to the next space, and atoi turns a missing or
        // non-numeric port into 0. A line without the prefix ends here, and the stream closes once
        // the last reference to self goes.
        auto sp = line.find(' ', 8);
        ip = line.substr(8, sp == std::string::npos ? std::string::npos : sp - 8);
        if (sp != std::string::npos) port = static_cast<unsigned short>(std::atoi(line.c_str() + sp + 1));
      } else {
        return;
      }
      auto session = std::make_shared<HttpSession<LocalStream>>(self->env_, std::move(self->stream_), ip, port, true);
      session->preload(rest);
      session->start();
    });
  }

 private:
  SessionEnv env_;
  LocalStream stream_;
  net::streambuf buffer_;
};

}  // namespace

struct Server::Impl {
  explicit Impl(Server& s) : server(s), acceptor(s.io_), local_acceptor(s.io_) {}

  SessionEnv env() {
    return SessionEnv{server.app_, server.pool_, server.options_.limits, server.options_.inline_handlers};
  }

  void bind_tcp() {
    const auto& o = server.options_;
    beast::error_code ec;
    auto address = net::ip::make_address(o.address, ec);
    if (ec) throw std::system_error(ec, "invalid listen address \"" + o.address + "\"");
    tcp::endpoint endpoint(address, o.port);
    acceptor.open(endpoint.protocol(), ec);
    // Only the unspecified IPv6 address "::" falls back to all IPv4 interfaces when the socket
    // cannot be opened; other addresses get no fallback.
    if (ec && address.is_v6() && address.is_unspecified()) {
      // No IPv6 on this host: all IPv4 interfaces instead.
      endpoint = tcp::endpoint(tcp::v4(), o.port);
      ec = {};
      acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) throw std::system_error(ec, "socket");
    acceptor.set_option(net::socket_base::reuse_address(true));
    if (o.reuse_port) acceptor.set_option(reuse_port(true));
    // Dual-stack, so a v6 socket also accepts IPv4. A failure here goes unchecked because bind
    // overwrites ec.
    if (endpoint.protocol() == tcp::v6()) acceptor.set_option(net::ip::v6_only(false), ec);
    acceptor.bind(endpoint, ec);
    if (ec) throw std::system_error(ec, "listen on port " + std::to_string(o.port));
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::system_error(ec, "listen");
    // The actual port, which differs from o.port when that is 0 and the kernel picks one.
    server.bound_port_ = acceptor.local_endpoint().port();
  }

  void bind_local() {
    const auto& path = server.options_.hand_off_socket;
    if (path.empty()) return;
    std::error_code fec;
    // A leftover socket file would make bind fail, so it is removed first. Removal errors are
    // ignored, while open, bind and listen throw.
    std::filesystem::remove(path, fec);
    local_acceptor.open(local_socket());
    local_acceptor.bind(local_socket::endpoint(path.string()));
    local_acceptor.listen();
  }

  void accept_tcp() {
    // Each connection gets its own strand. The loop re-arms while the acceptor is open, and a
    // failed accept only skips that connection.
    acceptor.async_accept(net::make_strand(server.io_), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) start_session(std::move(socket));
      if (acceptor.is_open()) accept_tcp();
    });
  }

  void start_session(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::string ip = ip_text(remote.address());
    if (server.tls_) {
      TlsStream stream(beast::tcp_stream(std::move(socket)), *server.tls_);
      std::make_shared<HttpSession<TlsStream>>(env(), std::move(stream), ip, remote.port(), true)->start();
    } else {
      std::make_shared<HttpSession<TcpStream>>(env(), TcpStream(std::move(socket)), ip, remote.port(), false)->start();
    }
  }

  void accept_local() {
    if (!local_acceptor.is_open()) return;
    local_acceptor.async_accept([this](beast::error_code ec, local_socket::socket socket) {
      if (!ec) std::make_shared<HandOffReceiver>(env(), LocalStream(std::move(socket)))->start();
      if (local_acceptor.is_open()) accept_local();
    });
  }

  Server& server;
  tcp::acceptor acceptor;
  local_socket::acceptor local_acceptor;
};

std::shared_ptr<net::ssl::context> make_tls_context(const std::filesystem::path& cert_file,
                                                    const std::filesystem::path& key_file) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  // Only TLS 1.2 and newer are allowed; SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off.
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                   net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                   net::ssl::context::single_dh_use);
  beast::error_code ec;
  ctx->use_certificate_chain_file(cert_file.string(), ec);
  if (ec) throw std::runtime_error("TLS certificate \"" + cert_file.string() + "\": " + ec.message());
  ctx->use_private_key_file(key_file.string(), net::ssl::context::pem, ec);
  if (ec) throw std::runtime_error("TLS key \"" + key_file.string() + "\": " + ec.message());
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1)
    throw std::runtime_error("TLS key \"" + key_file.string() + "\" does not match the certificate");
  return ctx;
}

Server::Server(const App& app, std::shared_ptr<net::ssl::context> tls, ServerOptions options)
    : app_(app),
      tls_(std::move(tls)),
      options_(std::move(options)),
      pool_(options_.inline_handlers || options_.pool_threads == 0 ? 1 : options_.pool_threads),
      impl_(std::make_unique<Impl>(*this)) {}

Server::~Server() {
  io_.stop();
  pool_.join();
}

void Server::listen() {
  // Both sockets are bound before either accept loop starts, so a bind failure throws before any
  // connection is accepted.
  impl_->bind_tcp();
  impl_->bind_local();
  impl_->accept_tcp();
  impl_->accept_local();
}

void Server::run() {
  // A fault in one connection's code must not end the network thread for
  // all the others.
  for (;;) {
    try {
      // io_.run returns normally after stop() or when no work is left. An exception that escapes a
      // handler is logged, and the loop enters run again.
      io_.run();
      return;
    } catch (const std::exception& e) {
      platform::process::log_line(std::string("network thread caught: ") + e.what());
    } catch (...) {
      platform::process::log_line("network thread caught an unknown exception");
    }
  }
}

void Server::stop() { io_.stop(); }

}  // namespace zorvan::platform::web
