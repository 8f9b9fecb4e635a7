#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/web/multipart_form.hpp"
#include "platform/web/temp_file.hpp"

namespace zorvan::platform::web {

// One request as handlers see it. Everything here is an owned copy, so
// background work may keep any of it after the answer went out.
class Request {
 public:
  using Fields = boost::beast::http::fields;

  Request() = default;

  boost::beast::http::verb verb = boost::beast::http::verb::get;
  std::string method;      // as sent, upper case for the known verbs
  std::string target;      // path plus query, as sent
  std::string path;        // target without the query
  std::string query;       // text after '?', without it
  unsigned version = 11;
  Fields headers;
  std::string remote_ip;
  unsigned short remote_port = 0;
  bool secure = true;

  // Header value or "" (first value when repeated).
  std::string header(std::string_view name) const;

  // Query-string parameter, percent-decoded; nullopt when absent.
  std::optional<std::string> query_value(std::string_view name) const;

  // Form value lookup: query string, then a URL-encoded body, then the
  // fields of a multipart form. "" when none has it.
  std::string form_value(std::string_view name) const;

  // The body. A body that was spooled to disk is read into memory on the
  // first call; handlers that can stream should use body_file() instead.
  const std::string& body() const;
  std::uint64_t body_size() const { return body_size_; }
  // The spooled body, when it went to disk.
  const std::shared_ptr<TempFile>& body_file() const { return body_file_; }

  // The multipart form parsed while the body arrived, or nullptr when the
  // body was no multipart form or could not be parsed.
  const MultipartForm* multipart() const { return form_ ? &*form_ : nullptr; }
  const std::string& multipart_error() const { return form_error_; }

  bool is_websocket_upgrade() const;

  // Used by the transport while the request arrives.
  void set_target(std::string t);
  void set_body(std::string b);
  void set_body_file(std::shared_ptr<TempFile> f, std::uint64_t size);
  void set_multipart(MultipartForm form);
  void set_multipart_error(std::string e) { form_error_ = std::move(e); }

 private:
  mutable std::string body_;
  mutable bool body_loaded_ = true;
  std::uint64_t body_size_ = 0;
  std::shared_ptr<TempFile> body_file_;
  std::optional<MultipartForm> form_;
  std::string form_error_;
};

// Percent-decodes text; '+' becomes a space only in form text. An escape
// that is not two hexadecimal digits stays as it is and sets *malformed.
std::string percent_decode(std::string_view s, bool plus_as_space, bool* malformed = nullptr);

// Percent-decodes a query component; '+' becomes a space as in HTML forms.
inline std::string decode_form_component(std::string_view s) { return percent_decode(s, true); }

// Finds a key in an application/x-www-form-urlencoded text.
std::optional<std::string> find_form_field(std::string_view encoded, std::string_view name);

}  // namespace zorvan::platform::web
