#pragma once

#include <string>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace zorvan::platform::web::internal {

namespace beast = boost::beast;
namespace net = boost::asio;

using TcpStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using LocalStream = beast::basic_stream<net::local::stream_protocol>;

template <class S>
struct is_tls : std::false_type {};
template <class N>
struct is_tls<beast::ssl_stream<N>> : std::true_type {};

// Closes a connection: TLS gets its close_notify first (with a short
// deadline, since a peer that has gone away never answers it).
template <class Stream, class Keep>
void shutdown_and_close(Stream& stream, Keep keep_alive) {
  auto& lowest = beast::get_lowest_layer(stream);
  if constexpr (is_tls<Stream>::value) {
    lowest.expires_after(std::chrono::seconds(5));
    stream.async_shutdown([&lowest, keep_alive](beast::error_code) {
      // A truncated close is normal here: many clients just drop the line.
      beast::error_code ignored;
      lowest.socket().close(ignored);
    });
  } else {
    beast::error_code ignored;
    lowest.socket().shutdown(net::socket_base::shutdown_send, ignored);
    lowest.socket().close(ignored);
  }
}

inline std::string ip_text(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

}  // namespace zorvan::platform::web::internal
