// Serves GET /ping -> "pong" through the whole web layer (App, middleware
// chain, Server with its pool) over HTTPS, for the load benchmark.
// --inline runs the chain on the network thread instead of the pool.
//
//   zorvan_bench_layer_server --cert FILE --key FILE --port N [--pool N] [--inline]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/signal_set.hpp>

#include "platform/web/app.hpp"
#include "platform/web/middleware/recover.hpp"
#include "platform/web/server.hpp"

namespace web = zorvan::platform::web;

namespace {

struct Options {
  std::string cert;
  std::string key;
  unsigned short port = 0;
  std::size_t pool = web::ServerOptions{}.pool_threads;
  bool inline_handlers = web::ServerOptions{}.inline_handlers;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: zorvan_bench_layer_server --cert FILE --key FILE --port N [--pool N] [--inline]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--inline") {
      o.inline_handlers = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--cert") o.cert = value;
    else if (arg == "--key") o.key = value;
    else if (arg == "--port") o.port = static_cast<unsigned short>(std::atoi(value));
    else if (arg == "--pool") o.pool = static_cast<std::size_t>(std::atoi(value));
    else usage();
  }
  if (o.cert.empty() || o.key.empty()) usage();
  return o;
}

// Stands in for the kind of middleware a real application stacks up
// (logging, request ids): does nothing but hand on.
web::Handler pass_through() {
  return [](web::Ctx& ctx) { return ctx.next(); };
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  try {
    web::App app("bench");
    app.use(web::middleware::recover());
    app.use(pass_through());
    app.use(pass_through());
    app.get("/ping", [](web::Ctx& ctx) -> web::Result {
      ctx.res().set_type("text/plain");
      ctx.res().send("pong");
      return std::nullopt;
    });

    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = o.port;
    options.reuse_port = false;  // one process, nobody to share the port with
    options.pool_threads = o.pool;
    options.inline_handlers = o.inline_handlers;

    web::Server server(app, web::make_tls_context(o.cert, o.key), options);
    server.listen();

    boost::asio::signal_set signals(server.io(), SIGINT, SIGTERM);
    signals.async_wait([&server](const boost::system::error_code&, int) { server.stop(); });

    std::printf("layer server listening on 127.0.0.1:%u (%s, pool %zu)\n", server.port(),
                o.inline_handlers ? "handlers inline" : "handlers on the pool", o.pool);
    std::fflush(stdout);
    server.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "layer server: %s\n", e.what());
    return 1;
  }
  return 0;
}
