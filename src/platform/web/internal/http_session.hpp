/*
 * Drives one client connection as a chain of async callbacks, each holding a `shared_ptr` to the
 * session so that it lives while an operation is pending. The steps run in this order: an optional
 * TLS handshake, the header read, body chunks fed into a `BodySink`, then `App::handle` on the
 * pool or inline. The request then ends in one of four ways: a hand-off to another worker's socket
 * through `Relay`, a WebSocket upgrade, a single string-body write, or a streamed write from a
 * file or a `BodySource`. After a write, a kept-alive connection loops back to the header read.
 * The parser, request, sink, stream message and serializer are per-request state, reset between
 * requests, while one 64 KiB buffer serves both body reads and streamed writes.
 */
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>

#include "platform/process/log.hpp"
#include "platform/web/app.hpp"
#include "platform/web/body_sink.hpp"
#include "platform/web/limits.hpp"
#include "platform/web/internal/relay.hpp"
#include "platform/web/internal/stream_traits.hpp"
#include "platform/web/internal/websocket_session.hpp"

namespace zorvan::platform::web::internal {

namespace http = beast::http;

// Holds references only, so the app, pool and limits must outlive every session that copies this
// environment.
struct SessionEnv {
  const App& app;
  net::thread_pool& pool;
  const Limits& limits;
  bool inline_handlers = false;  // the application promises its handlers never block
};

// The bytes that re-create a request on the worker it is handed to: a
// first line naming the client, then the request itself.
std::string serialize_for_hand_off(const Request& request, const std::string& remote_ip, unsigned short remote_port);

// One client connection: read a request, run the chain on the pool, write
// the answer, and again while the client keeps the connection alive.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // Size of the one buffer used for each body read and each streamed write chunk: 65536 bytes.
  static constexpr std::size_t kChunk = 64 * 1024;
  // Bodies above 64 MiB, counting form files and values, are refused with 413 instead of being
  // handed off.
  static constexpr std::uint64_t kHandOffBodyBytes = 64 * 1024 * 1024;

  HttpSession(SessionEnv env, Stream&& stream, std::string remote_ip, unsigned short remote_port, bool secure)
      : env_(env),
        stream_(std::move(stream)),
        remote_ip_(std::move(remote_ip)),
        remote_port_(remote_port),
        secure_(secure) {}

  // Bytes that already arrived for this connection (a handed-over one).
  void preload(std::string_view bytes) {
    // Puts the bytes into `buffer_`, so the first header read parses them before it reads from the
    // socket.
    auto dst = buffer_.prepare(bytes.size());
    net::buffer_copy(dst, net::buffer(bytes.data(), bytes.size()));
    buffer_.commit(bytes.size());
  }

  void start() {
    if constexpr (is_tls<Stream>::value) {
      beast::get_lowest_layer(stream_).expires_after(env_.limits.header_timeout);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->drop();
        self->do_read_header();
      });
    } else {
      do_read_header();
    }
  }

 private:
  // ---- reading ----

  void do_read_header() {
    // A fresh parser for every request, because a Beast parser handles a single message.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(env_.limits.header_bytes));
    parser_->body_limit(env_.limits.body_bytes);
    // One deadline for the whole header block, also on a kept-alive
    // connection: a client that sends half a header and stalls is cut off
    // just as one that sends nothing.
    beast::get_lowest_layer(stream_).expires_after(env_.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read_header(ec);
    });
  }

  void on_read_header(beast::error_code ec) {
    if (ec == http::error::body_limit) return reply_and_close(413, "Request Entity Too Large");
    if (ec == http::error::header_limit) return reply_and_close(431, "Request Header Fields Too Large");
    // Any other HTTP parse error gets a 400. End of stream and a partial message mean the client
    // went away, so those fall through to a silent drop.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return reply_and_close(400, "Bad Request");
    if (ec) return drop();

    const auto& msg = parser_->get();
    request_ = std::make_shared<Request>();
    request_->verb = msg.method();
    request_->method = std::string(msg.method_string());
    request_->set_target(std::string(msg.target()));
    request_->version = msg.version();
    // Copies only the header fields out of the parsed message.
    request_->headers = static_cast<const http::fields&>(msg.base());
    request_->remote_ip = remote_ip_;
    request_->remote_port = remote_port_;
    request_->secure = secure_;
    keep_alive_ = msg.keep_alive();
    // With no body to read, the request is dispatched without a sink.
    if (parser_->is_done()) return dispatch();
    sink_.emplace(request_->header("Content-Type"), env_.limits);
    // The interim 100 answer is sent only when the client asked for it, and before any body is
    // read. The `cont` capture keeps the message alive until the write ends.
    if (beast::iequals(request_->header("Expect"), "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, msg.version());
      beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
      return http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->drop();
        self->do_read_body();
      });
    }
    do_read_body();
  }

  void do_read_body() {
    auto& body = parser_->get().body();
    // With `buffer_body`, the parser writes into the chunk and lowers `size` by the number of
    // bytes it stored.
    body.data = chunk();
    body.size = kChunk;
    beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
    http::async_read_some(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read_body(ec);
    });
  }

  void on_read_body(beast::error_code ec) {
    // `need_buffer` means only that the chunk filled up, so it is not treated as an error.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return reply_and_close(413, "Request Entity Too Large");
    if (ec) return drop();
    // Bytes received in this round. For example, if 16384 bytes of room are left, then 65536 −
    // 16384 = 49152 bytes arrived.
    std::size_t got = kChunk - parser_->get().body().size;
    if (got > 0) {
      try {
        sink_->write(std::string_view(chunk(), got));
      } catch (const std::exception& e) {
        // A sink write, such as one spilling to disk, can throw; the client then gets a 500 and
        // the connection closes.
        return reply_and_close(500, e.what());
      }
    }
    if (parser_->is_done()) return dispatch();
    do_read_body();
  }

  // ---- running the chain ----

  void dispatch() {
    // No deadline while the chain runs, since handlers may take any time.
    beast::get_lowest_layer(stream_).expires_never();
    try {
      if (sink_) sink_->finish_into(*request_);
    } catch (const std::exception& e) {
      return reply_and_close(500, e.what());
    }
    sink_.reset();
    if (env_.inline_handlers) {
      auto response = std::make_shared<Response>(env_.app.handle(*request_));
      return on_handled(request_, response);
    }
    // The handler runs on the pool, and the result is posted back to the stream's executor so that
    // every stream operation happens there. The request is captured by `shared_ptr`, so it
    // outlives `request_` being reset.
    net::post(env_.pool, [self = this->shared_from_this(), request = request_] {
      auto response = std::make_shared<Response>(self->env_.app.handle(*request));
      net::post(self->stream_.get_executor(), [self, request, response] { self->on_handled(request, response); });
    });
  }

  void on_handled(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response) {
    // Order matters here: a hand-off wins first, then a WebSocket upgrade if the request asked for
    // one and the status is below 300, and otherwise an ordinary write.
    if (response->hand_off_to) return hand_off(request, *response->hand_off_to);
    if (response->websocket && request->is_websocket_upgrade() && response->status < 300)
      return upgrade(response);
    // A handler that sets Connection: close ends keep-alive after this answer.
    if (auto it = response->headers.find(http::field::connection);
        it != response->headers.end() && beast::iequals(it->value(), "close"))
      keep_alive_ = false;
    write_response(request, response);
  }

  // ---- writing ----

  template <class Message>
  void copy_head(Message& m, const Response& r) {
    for (const auto& f : r.headers) m.insert(f.name_string(), f.value());
    // Set after the handler's headers, so the session's keep-alive decision decides the Connection
    // header.
    m.keep_alive(keep_alive_);
  }

  void write_response(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response) {
    bool head_only = request->verb == http::verb::head;
    auto status = static_cast<http::status>(response->status);
    int code = response->status;
    // A 1xx, 204 or 304 answer has its body emptied before it is sent.
    if ((code >= 100 && code < 200) || code == 204 || code == 304) {
      // These answers have no body by definition, whatever the handler wrote.
      response->body = std::string{};
    }
    if (auto* text = response->text()) {
      auto m = std::make_shared<http::response<http::string_body>>(status, request->version);
      copy_head(*m, *response);
      if (head_only) {
        // For HEAD, only the length the body would have is sent.
        m->content_length(text->size());
      } else {
        m->body() = std::move(*text);
        m->prepare_payload();
        // A 1xx or 204 answer carries no length at all.
        if (code < 200 || code == 204) m->erase(http::field::content_length);
      }
      beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
      // `m` is captured so the message lives until the write completes.
      return http::async_write(stream_, *m, [self = this->shared_from_this(), m](beast::error_code ec, std::size_t) {
        self->on_written(ec);
      });
    }
    if (auto* file = std::get_if<FileBody>(&response->body)) {
      file_ = std::fopen(file->path.c_str(), "rb");
      // The offset is cast to `long` for `fseek`, and a failed open or seek answers 500.
      if (!file_ || std::fseek(file_, static_cast<long>(file->offset), SEEK_SET) != 0) {
        close_file();
        return reply_and_close(500, "file could not be opened");
      }
      // `remaining_` counts the bytes still promised by Content-Length.
      remaining_ = file->length;
      source_.reset();
      return write_streamed(request, *response, file->length, head_only);
    }
    source_ = std::get<std::shared_ptr<BodySource>>(response->body);
    // A null source is an empty body of length 0. A source of unknown size gets chunked encoding
    // with `remaining_` at `UINT64_MAX`, so only a read returning 0 ends it.
    std::optional<std::uint64_t> size = source_ ? source_->size() : std::optional<std::uint64_t>(0);
    remaining_ = size.value_or(UINT64_MAX);
    write_streamed(request, *response, size, head_only);
  }

  void write_streamed(const std::shared_ptr<Request>& request, const Response& response,
                      std::optional<std::uint64_t> size, bool head_only) {
    // The body starts with null data and `more` true, so the header write sends the status line
    // and headers alone.
    stream_msg_ = std::make_unique<http::response<http::buffer_body>>(static_cast<http::status>(response.status),
                                                                        request->version);
    copy_head(*stream_msg_, response);
    if (size) {
      stream_msg_->content_length(*size);
    } else {
      stream_msg_->chunked(true);
    }
    stream_msg_->body().data = nullptr;
    stream_msg_->body().more = !head_only;
    serializer_ = std::make_unique<http::response_serializer<http::buffer_body>>(*stream_msg_);
    beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
    http::async_write_header(stream_, *serializer_, [self = this->shared_from_this(), head_only](beast::error_code ec, std::size_t) {
      if (ec) return self->drop();
      // A HEAD answer stops after the header, and `end_stream(false)` skips the terminating write.
      if (head_only) return self->end_stream(false);
      self->next_chunk();
    });
  }

  void next_chunk() {
    // With 100000 bytes remaining, the rounds ask for 65536, then 34464, then 0, which ends the
    // stream.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, remaining_));
    if (want == 0) return on_chunk(0, false);
    if (file_) {
      // Files are read synchronously on the stream's executor, while `BodySource` reads go to the
      // pool.
      std::size_t n = std::fread(chunk(), 1, want, file_);
      return on_chunk(n, n == 0);  // a file that shrank is an error: the length was promised
    }
    net::post(env_.pool, [self = this->shared_from_this(), want] {
      std::size_t n = 0;
      bool failed = false;
      try {
        // Runs on the pool; the count or the failure is posted back to the stream's executor.
        n = self->source_->read(self->chunk(), want);
      } catch (const std::exception& e) {
        platform::process::log_line(std::string("response stream failed: ") + e.what());
        failed = true;
      }
      net::post(self->stream_.get_executor(), [self, n, failed] { self->on_chunk(n, failed); });
    });
  }

  void on_chunk(std::size_t n, bool failed) {
    bool known = stream_msg_->has_content_length();
    // An error, or an early end of a known length, leaves the client with a truncated answer.
    if (failed || (n == 0 && known && remaining_ != 0)) {
      // The status line is out; cutting the connection is the only honest signal left.
      close_file();
      return drop();
    }
    // A zero read with an unknown length, or with nothing left to send, is a normal end and writes
    // the final chunk.
    if (n == 0) {
      close_file();
      return end_stream(true);
    }
    // Counted only with a known length; otherwise `remaining_` stays at `UINT64_MAX`.
    if (known) remaining_ -= n;
    stream_msg_->body().data = chunk();
    stream_msg_->body().size = n;
    stream_msg_->body().more = true;
    beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
    http::async_write(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      // The serializer reports `need_buffer` once it has consumed the chunk, which is the expected
      // outcome with `buffer_body`.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        self->close_file();
        return self->drop();
      }
      self->next_chunk();
    });
  }

  void end_stream(bool write_last) {
    close_file();
    if (!write_last) {
      serializer_.reset();
      stream_msg_.reset();
      return on_written({});
    }
    stream_msg_->body().data = nullptr;
    stream_msg_->body().size = 0;
    // `more` false lets the serializer finish the message, which for chunked encoding means the
    // terminating chunk.
    stream_msg_->body().more = false;
    http::async_write(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      // Releases the streaming state before the connection reads its next request.
      self->serializer_.reset();
      self->stream_msg_.reset();
      self->source_.reset();
      self->on_written(ec);
    });
  }

  void on_written(beast::error_code ec) {
    if (ec) return drop();
    request_.reset();
    // The chunk buffer is freed between requests and allocated again only on demand.
    chunk_.reset();
    if (!keep_alive_) return close_gracefully();
    do_read_header();
  }

  // A short plain-text answer after which the connection closes: used when
  // the request cannot be read on (limits, malformed input).
  void reply_and_close(int status, std::string text) {
    keep_alive_ = false;
    // Always answers as HTTP/1.1, since the request may never have been parsed.
    auto m = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    m->set(http::field::content_type, "text/plain; charset=utf-8");
    m->keep_alive(false);
    m->body() = std::move(text);
    m->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(env_.limits.io_timeout);
    http::async_write(stream_, *m, [self = this->shared_from_this(), m](beast::error_code ec, std::size_t) {
      if (ec) return self->drop();
      self->close_gracefully();
    });
  }

  // ---- connections that leave this session ----

  void upgrade(const std::shared_ptr<Response>& response) {
    // The stream moves into the WebSocket session; this session does nothing more with `stream_`.
    auto ws = std::make_shared<WebSocketSession<Stream>>(std::move(stream_), remote_ip_, env_.limits);
    // The parsed upgrade request and the handler's headers go to the WebSocket accept.
    ws->accept(parser_->get(), response->headers, std::move(response->websocket));
  }

  void hand_off(const std::shared_ptr<Request>& request, const std::filesystem::path& socket_path) {
    // The request is passed on from memory; connections that change hands
    // carry small requests, so a large one is refused rather than copied.
    std::uint64_t size = request->body_size();
    if (const auto* form = request->multipart()) {
      // Form files and values count toward the size, because the form replaces the raw body.
      for (const auto& f : form->files) size += f.size;
      for (const auto& [k, v] : form->values) size += v.size();
    }
    if (size > kHandOffBodyBytes) return reply_and_close(413, "Request Entity Too Large");
    auto worker = std::make_shared<LocalStream>(stream_.get_executor());
    std::string bytes = serialize_for_hand_off(*request, remote_ip_, remote_port_);
    // Bytes already read past this request, such as pipelined ones, are appended after the request
    // so the worker receives them in order.
    auto pending = buffer_.data();
    bytes.append(static_cast<const char*>(pending.data()), pending.size());
    buffer_.consume(buffer_.size());
    auto payload = std::make_shared<std::string>(std::move(bytes));
    // The connect and the payload write to the worker share a 5-second deadline.
    worker->expires_after(std::chrono::seconds(5));
    worker->async_connect(net::local::stream_protocol::endpoint(socket_path.string()),
                          [self = this->shared_from_this(), worker, payload](beast::error_code ec) {
                            // The client connection is still owned here, so the failure is
                            // answered with 503.
                            if (ec) return self->reply_and_close(503, "the worker that owns this connection is gone");
                            net::async_write(*worker, net::buffer(*payload),
                                             [self, worker, payload](beast::error_code ec, std::size_t) {
                                               if (ec) return self->reply_and_close(503, "hand-off failed");
                                               // Once the payload is delivered, both streams move
                                               // into a `Relay`, which copies bytes in both
                                               // directions.
                                               auto relay = std::make_shared<Relay<Stream>>(std::move(self->stream_),
                                                                                             std::move(*worker));
                                               relay->start();
                                             });
                          });
  }

  void close_gracefully() { shutdown_and_close(stream_, this->shared_from_this()); }

  void drop() {
    beast::error_code ignored;
    // Closing the socket makes pending operations fail; the session is freed when the last
    // callback holding it returns.
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  // The body buffer is taken only when a body or a streamed answer needs
  // it, so idle keep-alive connections stay small.
  char* chunk() {
    // Allocated lazily, on first use in a request.
    if (!chunk_) chunk_.reset(new char[kChunk]);
    return chunk_.get();
  }

  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  SessionEnv env_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<char[]> chunk_;
  std::string remote_ip_;
  unsigned short remote_port_;
  bool secure_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::optional<BodySink> sink_;
  std::shared_ptr<Request> request_;
  bool keep_alive_ = true;
  std::unique_ptr<http::response<http::buffer_body>> stream_msg_;
  std::unique_ptr<http::response_serializer<http::buffer_body>> serializer_;
  std::shared_ptr<BodySource> source_;
  std::FILE* file_ = nullptr;
  std::uint64_t remaining_ = 0;

 public:
  // Closes a file left open when a streamed answer was cut off.
  ~HttpSession() { close_file(); }
};

}  // namespace zorvan::platform::web::internal
