/*
 * Copies bytes in both directions between the client and a worker's local socket. It runs two
 * independent pump loops, each of which reads up to 16 KiB and writes all of it before reading
 * again, so each buffer is used by one operation at a time. The first error or end of stream calls
 * `finish`, which closes both sides, and the other loop's pending operation then fails and
 * returns. The lambdas hold `self`, so the member references they capture stay valid.
 */
#pragma once

#include <array>
#include <memory>

#include "platform/web/internal/stream_traits.hpp"

namespace zorvan::platform::web::internal {

// Copies bytes both ways between a client connection and another worker's
// local socket, until either side stops.
template <class Client>
class Relay : public std::enable_shared_from_this<Relay<Client>> {
 public:
  // Each read or write that sees no progress for 10 minutes times out, which ends the relay.
  static constexpr auto kIdle = std::chrono::minutes(10);

  Relay(Client&& client, LocalStream&& worker) : client_(std::move(client)), worker_(std::move(worker)) {}

  void start() {
    pump(client_, worker_, up_);
    pump(worker_, client_, down_);
  }

 private:
  using Buffer = std::array<char, 16 * 1024>;

  template <class From, class To>
  void pump(From& from, To& to, Buffer& buffer) {
    beast::get_lowest_layer(from).expires_after(kIdle);
    from.async_read_some(net::buffer(buffer), [self = this->shared_from_this(), &from, &to, &buffer](
                                                    beast::error_code ec, std::size_t n) {
      // `done_` stops a loop whose read completes after the other direction has already finished.
      if (ec || self->done_) return self->finish();
      beast::get_lowest_layer(to).expires_after(kIdle);
      net::async_write(to, net::buffer(buffer.data(), n), [self, &from, &to, &buffer](beast::error_code ec, std::size_t) {
        if (ec || self->done_) return self->finish();
        self->pump(from, to, buffer);
      });
    });
  }

  void finish() {
    // Both loops can fail; only the first call closes the connections.
    if (done_) return;
    done_ = true;
    shutdown_and_close(client_, this->shared_from_this());
    beast::error_code ignored;
    worker_.socket().close(ignored);
  }

  Client client_;
  LocalStream worker_;
  Buffer up_{};
  Buffer down_{};
  bool done_ = false;
};

}  // namespace zorvan::platform::web::internal
