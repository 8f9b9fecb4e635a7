#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/web/multipart_form.hpp"

namespace zorvan::platform::web {

// Every bound on outside input the web layer applies, in one place.
struct Limits {
  // 2000 MiB; bodies above it are refused with 413 before any handler runs.
  std::uint64_t body_bytes = 2'097'152'000;
  // Request line plus all header fields.
  std::size_t header_bytes = 64 * 1024;
  // A client must deliver its whole header block within this time; a
  // kept-alive connection with no new request is closed after it too.
  std::chrono::seconds header_timeout{30};
  // Longest silence while a body is arriving or a response is being sent.
  std::chrono::seconds io_timeout{120};
  // Plain (non-multipart) bodies above this size wait in a temporary file.
  std::size_t memory_body_bytes = 1024 * 1024;
  // Largest WebSocket message accepted.
  std::size_t websocket_message_bytes = 16 * 1024 * 1024;
  MultipartLimits multipart;
  // Where bodies and file parts are spooled; empty means the system's temp dir.
  std::filesystem::path spool_dir;
};

}  // namespace zorvan::platform::web
