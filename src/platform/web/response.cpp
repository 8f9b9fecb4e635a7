/*
 * Response helpers that set the status, Content-Type and body variant; send_json and send_file
 * leave the status as it was.
 */
#include "platform/web/response.hpp"

#include <system_error>

#include "platform/web/mime_types.hpp"

namespace zorvan::platform::web {

std::string Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string{} : std::string(it->value());
}

void Response::send_text(int status_code, std::string text) {
  status = status_code;
  set_type("text/plain; charset=utf-8");
  body = std::move(text);
}

void Response::send_json(std::string json_text) {
  set_type("application/json");
  body = std::move(json_text);
}

bool Response::send_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The file is only checked here, not opened. Its size at this moment fixes the FileBody length,
  // and a Content-Type that is already set is kept.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  if (header("Content-Type").empty()) set_type(mime_type_for(path.filename().string()));
  body = FileBody{path, 0, size};
  return true;
}

void Response::redirect(std::string_view location, int status_code) {
  status = status_code;
  set_header("Location", location);
  // A redirect carries an empty string body, which replaces any file or stream set earlier.
  body = std::string{};
}

}  // namespace zorvan::platform::web
