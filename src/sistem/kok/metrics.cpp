/*
 * Serves the metrics endpoint in two forms on one path. A browser gets the HTML page, and that
 * page's script polls the same path with Accept set to application/json to get the figures.
 */
#include "platform/process/metrics.hpp"
#include "platform/value/json.hpp"
#include "sistem/kok/kok.hpp"
#include "sistem/kok/metrics_page.hpp"

namespace zorvan::sistem::kok {

namespace web = platform::web;
using platform::value::Map;

web::Result metrics(web::Ctx& ctx) {
  if (ctx.req().method != "GET" && ctx.req().method != "HEAD") return web::Error{405, "Method Not Allowed"};
  // Only the exact header value "application/json" gets JSON; a list such as "application/json,
  // text/plain" gets the page.
  if (ctx.req().header("Accept") != "application/json") {
    ctx.res().set_type("text/html; charset=utf-8");
    ctx.res().send(std::string(kMetricsPage));
    return std::nullopt;
  }
  auto m = platform::process::sample_metrics();
  auto n = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  // These keys are the ones the page's script reads (pid.cpu, os.total_ram and the rest); renaming
  // one breaks its chart.
  Map figures{
      {"pid", Map{{"cpu", m.process_cpu}, {"ram", n(m.process_ram)}, {"conns", n(m.process_conns)}}},
      {"os", Map{{"cpu", m.os_cpu},
                 {"ram", n(m.os_ram)},
                 {"total_ram", n(m.os_total_ram)},
                 {"load_avg", m.os_load_avg},
                 {"conns", n(m.os_conns)}}},
  };
  ctx.res().send_json(platform::value::to_json(figures));
  return std::nullopt;
}

}  // namespace zorvan::sistem::kok
