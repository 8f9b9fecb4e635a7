/*
 * Serves one WebSocket connection over any Beast transport. accept() finishes the handshake, hands
 * the session to the application's handler, then starts a read loop that feeds on_message until
 * the stream fails or closes. send() and close() may be called from any thread: each posts its
 * work to the stream's executor, so the queue and flags are only touched there. Outgoing messages
 * wait in a queue and are written one at a time, and closed() runs on_close at most once. Every
 * completion handler holds a shared_ptr to the session, so it must be owned by a shared_ptr before
 * accept(), send() or close() is called.
 */
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <boost/beast/websocket.hpp>

#include "platform/process/log.hpp"
#include "platform/web/limits.hpp"
#include "platform/web/response.hpp"
#include "platform/web/websocket.hpp"
#include "platform/web/internal/stream_traits.hpp"

namespace zorvan::platform::web::internal {

namespace websocket = beast::websocket;

// Messages queued for a client that does not read are capped; past the cap
// the connection is dropped rather than letting memory grow.
inline constexpr std::size_t kWebSocketQueueBytes = 64 * 1024 * 1024;

template <class Stream>
class WebSocketSession : public WebSocket, public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream&& stream, std::string remote_ip, const Limits& limits)
      : ws_(std::move(stream)), remote_ip_(std::move(remote_ip)) {
    // A larger incoming message makes async_read fail, which ends the session through closed().
    ws_.read_message_max(limits.websocket_message_bytes);
  }

  // Completes the handshake for a request already read, adding the answer's
  // headers, then gives the connection to the handler.
  template <class Request>
  void accept(const Request& request, const Response::Fields& extra, WebSocketHandler handler) {
    // The HTTP phase's deadline is cleared because the WebSocket timeout set next now watches the
    // connection; a leftover deadline would cut it mid-session.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The extra fields are held in a shared_ptr so the decorator stored in the stream owns them
    // after this call returns.
    auto fields = std::make_shared<Response::Fields>(extra);
    ws_.set_option(websocket::stream_base::decorator([fields](websocket::response_type& r) {
      for (const auto& f : *fields) r.set(f.name_string(), f.value());
    }));
    ws_.async_accept(request, [self = this->shared_from_this(), handler = std::move(handler)](beast::error_code ec) {
      if (ec) return;
      // The handler runs before the first read so it can set on_message and on_close first; if it
      // throws, guarded() has already closed the socket and no read loop starts.
      if (!self->guarded([&] { handler(self); })) return;
      self->do_read();
    });
  }

  void send(std::string message, bool binary) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), m = std::move(message), binary]() mutable {
      // Once closed() has run, further messages are dropped without error.
      if (self->closed_) return;
      self->queued_bytes_ += m.size();
      // The count includes the message being written. Closing the socket makes the pending read
      // fail, and that read reports the close.
      if (self->queued_bytes_ > kWebSocketQueueBytes) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      self->queue_.emplace_back(std::move(m), binary);
      // Only one async_write may be in flight; a running write picks up newly queued messages in
      // its completion.
      if (!self->writing_) self->do_write();
    });
  }

  void close() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->close_requested_ = true;
      // With a write in flight the close waits: do_write() calls do_close() once the queue is
      // empty.
      if (!self->writing_) self->do_close();
    });
  }

  const std::string& remote_ip() const override { return remote_ip_; }

 private:
  // Runs an application callback; one that throws costs its own connection,
  // never the network thread.
  template <class F>
  bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      platform::process::log_line(std::string("websocket handler failed: ") + e.what());
    } catch (...) {
      platform::process::log_line("websocket handler failed");
    }
    // Closing the socket makes pending reads and writes complete with an error, while closed()
    // tells the application at once.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    closed();
    return false;
  }

  void do_read() {
    ws_.async_read(read_buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->closed();
      // The message is copied out and the buffer emptied so the next read starts from an empty
      // buffer.
      std::string message = beast::buffers_to_string(self->read_buffer_.data());
      self->read_buffer_.consume(self->read_buffer_.size());
      bool binary = self->ws_.got_binary();
      // Without an on_message callback the message is dropped and reading continues.
      if (self->on_message && !self->guarded([&] { self->on_message(std::move(message), binary); })) return;
      self->do_read();
    });
  }

  void do_write() {
    writing_ = true;
    ws_.binary(queue_.front().second);
    // The buffer points into the front entry, which stays in place until this completes; appending
    // to a deque does not move existing elements.
    ws_.async_write(net::buffer(queue_.front().first), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      // The sent message leaves the queue, and its bytes leave the count, whether or not the write
      // succeeded.
      self->queued_bytes_ -= self->queue_.front().first.size();
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        return self->closed();
      }
      if (!self->queue_.empty()) return self->do_write();
      self->writing_ = false;
      // A close() that arrived during the writes runs once the last queued message is out.
      if (self->close_requested_) self->do_close();
    });
  }

  void do_close() {
    // closing_ limits the session to one close frame; after closed() none is sent.
    if (closed_ || closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
      // The read loop sees the close and reports it.
    });
  }

  void closed() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    if (on_close) {
      // Both callbacks are cleared before the call, so a reentrant path cannot run on_close twice
      // and no later message is delivered.
      auto cb = std::move(on_close);
      on_close = nullptr;
      on_message = nullptr;
      try {
        cb();
      } catch (const std::exception& e) {
        platform::process::log_line(std::string("websocket close handler failed: ") + e.what());
      } catch (...) {
      }
    }
  }

  websocket::stream<Stream> ws_;
  std::string remote_ip_;
  beast::flat_buffer read_buffer_;
  // Each entry is a message and whether it goes out as a binary frame.
  std::deque<std::pair<std::string, bool>> queue_;
  // Sum of the sizes of queued messages, including the one being written.
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  // Set by close() so the close frame waits behind pending writes.
  bool close_requested_ = false;
};

}  // namespace zorvan::platform::web::internal
