/*
 * Implements Request's lookups and the percent-decoding they rely on. The body lives either in
 * body_ (set_body) or in a spooled TempFile (set_body_file). body() reads that file on first use,
 * caches it in the mutable members, and can throw. form_value consults the query string, then a
 * URL-encoded body, then the parsed multipart form, and takes the first hit.
 */
#include "platform/web/request.hpp"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace zorvan::platform::web {

namespace http = boost::beast::http;

namespace {

// Value of one hexadecimal digit in either case, or -1, which percent_decode uses to reject an
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_as_space, bool* malformed) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      if (c == '%' && malformed) *malformed = true;
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> find_form_field(std::string_view encoded, std::string_view name) {
  while (!encoded.empty()) {
    auto amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view{} : encoded.substr(amp + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped. Keys are decoded before comparing and
    // the first match wins: in "a=1&&b&b=2" the name b yields "", because a pair without '='
    // counts as an empty value.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = decode_form_component(pair.substr(0, eq));
    if (key == name) {
      return eq == std::string_view::npos ? std::string{} : decode_form_component(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string{} : std::string(it->value());
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  return find_form_field(query, name);
}

std::string Request::form_value(std::string_view name) const {
  if (auto v = query_value(name)) return *v;
  auto type = header("Content-Type");
  auto semi = type.find(';');
  // Only the media type counts. Parameters after ';' and trailing spaces are cut, and the
  // comparison ignores case.
  std::string_view media = std::string_view(type).substr(0, semi);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  if (iequals(media, "application/x-www-form-urlencoded")) {
    if (auto v = find_form_field(body(), name)) return *v;
  }
  if (form_) {
    if (const std::string* v = form_->value(name)) return *v;
  }
  return {};
}

const std::string& Request::body() const {
  if (!body_loaded_) {
    std::ifstream in(body_file_->path(), std::ios::binary);
    if (!in) throw std::runtime_error("request body could not be read back from its spool file");
    std::ostringstream ss;
    ss << in.rdbuf();
    body_ = std::move(ss).str();
    body_loaded_ = true;
  }
  return body_;
}

bool Request::is_websocket_upgrade() const {
  // The same test the WebSocket handshake applies.
  if (verb != http::verb::get) return false;
  auto conn = header("Connection");
  auto upg = header("Upgrade");
  std::string lower_conn;
  // The Connection header only has to contain "upgrade" somewhere, so lists like "keep-alive,
  // Upgrade" pass. Upgrade must equal "websocket" apart from case.
  for (char c : conn) lower_conn.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower_conn.find("upgrade") != std::string::npos && iequals(upg, "websocket");
}

void Request::set_target(std::string t) {
  target = std::move(t);
  auto q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? std::string{} : target.substr(q + 1);
}

void Request::set_body(std::string b) {
  body_size_ = b.size();
  body_ = std::move(b);
  body_loaded_ = true;
  // The in-memory body replaces any spool file, so body_file() no longer reports one afterwards.
  body_file_.reset();
}

void Request::set_body_file(std::shared_ptr<TempFile> f, std::uint64_t size) {
  body_file_ = std::move(f);
  body_size_ = size;
  body_.clear();
  body_loaded_ = false;
}

void Request::set_multipart(MultipartForm form) { form_ = std::move(form); }

}  // namespace zorvan::platform::web
