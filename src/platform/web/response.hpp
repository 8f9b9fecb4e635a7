#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

namespace zorvan::platform::web {

class WebSocket;

// A body produced piece by piece, for answers too large to build in memory
// (database file streams, proxied answers). read() runs on the blocking
// pool; it fills the buffer and returns the byte count, 0 at the end, and
// throws on failure (the connection is then cut, since the status line has
// already gone out).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::optional<std::uint64_t> size() const = 0;  // nullopt: sent chunked
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// Part of a file on disk.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Runs on the network thread once the WebSocket handshake has completed.
using WebSocketHandler = std::function<void(std::shared_ptr<WebSocket>)>;

// The answer under construction. Handlers fill it; the transport writes it.
class Response {
 public:
  using Fields = boost::beast::http::fields;
  using Body = std::variant<std::string, FileBody, std::shared_ptr<BodySource>>;

  int status = 200;
  Fields headers;
  Body body;

  void set_header(std::string_view name, std::string_view value) { headers.set(name, value); }
  void add_header(std::string_view name, std::string_view value) { headers.insert(name, value); }
  std::string header(std::string_view name) const;

  void set_type(std::string_view content_type) { set_header("Content-Type", content_type); }
  void send(std::string text) { body = std::move(text); }
  void send_text(int status_code, std::string text);
  void send_json(std::string json_text);
  // The whole file, typed by its extension. False when it cannot be opened.
  bool send_file(const std::filesystem::path& path);
  void send_stream(std::shared_ptr<BodySource> source) { body = std::move(source); }
  void redirect(std::string_view location, int status_code = 302);

  // The body text when the body is a plain string (nullptr otherwise).
  std::string* text() { return std::get_if<std::string>(&body); }
  const std::string* text() const { return std::get_if<std::string>(&body); }

  // Asks the transport to complete a WebSocket handshake after the chain.
  void accept_websocket(WebSocketHandler handler) { websocket = std::move(handler); }
  WebSocketHandler websocket;

  // Asks the transport to pass the connection, with this request, to the
  // worker listening on the given local socket.
  void hand_off(std::filesystem::path worker_socket) { hand_off_to = std::move(worker_socket); }
  std::optional<std::filesystem::path> hand_off_to;
};

}  // namespace zorvan::platform::web
