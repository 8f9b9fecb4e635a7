// Feeds arbitrary bytes through the request path of the web layer: the
// HTTP parser with our limits, the body sink (multipart or plain), the
// form-value lookups and route matching.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/web/body_sink.hpp"
#include "platform/web/request.hpp"
#include "platform/web/route_pattern.hpp"

namespace http = boost::beast::http;
using namespace zorvan::platform::web;

namespace {

// Built once and kept small, so header, body, part and value limits are reached by inputs of
// fuzzer size.
const Limits& fuzz_limits() {
  static const Limits limits = [] {
    Limits l;
    l.body_bytes = 64 * 1024;
    l.header_bytes = 8 * 1024;
    l.memory_body_bytes = 512;
    l.multipart.memory_threshold = 256;
    l.multipart.max_parts = 64;
    l.multipart.max_value_bytes_total = 16 * 1024;
    return l;
  }();
  return limits;
}

void exercise(Request& req) {
  // Built once: a named parameter inside a dotted segment, a named parameter followed by a
  // wildcard, and the root.
  static const RoutePattern patterns[] = {
      RoutePattern("/qapiv1/zorvan.cmd.Zorvan.sistem.dosyalar.:id.resim"),
      RoutePattern("/files/:name/*"),
      RoutePattern("/"),
  };
  Params params;
  // Match results are ignored and params is shared across patterns; only crashes count.
  for (const auto& p : patterns) p.match(req.path, params);
  path_has_prefix(req.path, "/qapiv1");
  (void)req.form_value("req_body");
  (void)req.query_value("a");
  if (const auto* form = req.multipart()) {
    for (const auto& f : form->files) (void)f.header("Content-Disposition");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the bytes are split into network reads.
  std::size_t step = 1 + data[0] % 97;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // With buffer_body the parser copies body bytes into a buffer the caller supplies, so data and
  // size must be set before each put once the header is done.
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(fuzz_limits().header_bytes));
  parser.body_limit(fuzz_limits().body_bytes);
  char chunk[4096];
  std::optional<BodySink> sink;
  Request req;
  boost::beast::error_code ec;
  std::size_t pos = 0;
  int rounds = 0;
  // The round cap bounds the loop even if the parser keeps consuming nothing.
  while (pos < input.size() && !parser.is_done() && ++rounds < 100000) {
    if (parser.is_header_done()) {
      // The sink is created once, at the first round after the header completes, from the
      // request's Content-Type.
      if (!sink) {
        const auto& m = parser.get();
        req.method = std::string(m.method_string());
        req.set_target(std::string(m.target()));
        req.headers = static_cast<const http::fields&>(m.base());
        sink.emplace(req.header("Content-Type"), fuzz_limits());
      }
      // Resets the buffer to its full 4096 bytes each round, so after put the size left shows how
      // much body was written.
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
    }
    std::size_t n = std::min(step, input.size() - pos);
    std::size_t used = parser.put(boost::asio::buffer(input.data() + pos, n), ec);
    // need_buffer only means chunk is full; its bytes are passed to the sink below and the loop
    // continues.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::need_more) {
      ec = {};
      // Nothing consumed while more input remains: doubling step hands the parser a longer slice
      // without advancing pos. When the slice already reaches the end of the input, the round
      // continues as usual.
      if (used == 0 && n < input.size() - pos) {
        step *= 2;  // the parser wants a whole line at once
        continue;
      }
    }
    if (ec) return 0;
    pos += used;
    if (sink && parser.is_header_done()) {
      // got is the number of body bytes the parser wrote into chunk during this put.
      std::size_t got = sizeof chunk - parser.get().body().size;
      if (got) sink->write(std::string_view(chunk, got));
    }
    // No progress even with all remaining input offered means the input cannot advance, so the
    // loop stops instead of spinning.
    if (used == 0 && n == input.size() - pos) break;
  }
  // Only a complete message with a sink reaches finish_into and the form, query and route checks.
  if (!parser.is_done() || !sink) return 0;
  sink->finish_into(req);
  exercise(req);
  return 0;
}
