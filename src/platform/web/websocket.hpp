#pragma once

#include <functional>
#include <string>

namespace zorvan::platform::web {

// An accepted WebSocket connection. send() and close() may be called from
// any thread; the callbacks run on the network thread and must not block.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  virtual void send(std::string message, bool binary = false) = 0;
  virtual void close() = 0;
  virtual const std::string& remote_ip() const = 0;

  // Set these in the accept handler, before the first message can arrive.
  std::function<void(std::string message, bool binary)> on_message;
  std::function<void()> on_close;
};

}  // namespace zorvan::platform::web
