// The same transport scenarios with the chain on the pool (the default) and
// on the network thread (ServerOptions::inline_handlers).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/web/app.hpp"
#include "platform/web/middleware/recover.hpp"
#include "platform/web/websocket.hpp"
#include "test_client.hpp"

namespace {

using namespace zorvan::platform::web;
using namespace zorvan::platform::web::testing;

// Serves the bytes pattern_bytes(total, 77) returns, in pieces of at most 5000 bytes, and never
// reports a size, so StreamedAnswer expects the server to send it chunked and compares it against
// pattern_bytes(123457, 77).
class CountingSource : public BodySource {
 public:
  explicit CountingSource(std::size_t total) : data_(pattern_bytes(total, 77)) {}
  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  std::size_t read(char* buffer, std::size_t capacity) override {
    // When pos_ reaches the end, n is 0, which ends the stream. With buffers of at least 5000
    // bytes, 123457 bytes go out as 24 reads of 5000, one read of 3457, then a 0.
    std::size_t n = std::min({capacity, std::size_t{5000}, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// The bool parameter feeds ServerOptions::inline_handlers in options(): false runs the handlers on
// the pool, true runs them on the network thread. INSTANTIATE_TEST_SUITE_P names the two runs Pool
// and Inline.
class ServerModeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Registered before any route so that it wraps them all.
    // RecoverThenNextRequestOnSameConnection relies on it to turn the exception thrown by /boom
    // into a 500 whose body is the exception text.
    app_.use(middleware::recover());
    app_.get("/hello", [](Ctx& c) -> Result {
      c.res().send("hello");
      return std::nullopt;
    });
    // calls_ counts entries into this handler. It is atomic because in Pool mode the handler runs
    // on a pool thread while the test thread reads the count.
    app_.post("/echo", [this](Ctx& c) -> Result {
      ++calls_;
      c.res().send("echo:" + c.req().body());
      return std::nullopt;
    });
    app_.post("/form", [](Ctx& c) -> Result {
      const MultipartForm* f = c.req().multipart();
      // multipart() returns null when the body was not parsed as a form, and the route then
      // answers "no form" instead of a field value.
      c.res().send(f ? "form:" + c.req().form_value("req_body") : "no form");
      return std::nullopt;
    });
    app_.get("/stream", [](Ctx& c) -> Result {
      c.res().send_stream(std::make_shared<CountingSource>(123457));
      return std::nullopt;
    });
    app_.get("/boom", [](Ctx&) -> Result { throw std::runtime_error("boom"); });
    app_.get("/ws", [](Ctx& c) -> Result {
      c.res().accept_websocket([](std::shared_ptr<WebSocket> ws) {
        // The callback is stored on the socket itself, so capturing the shared_ptr would make ws
        // own a copy of itself and never be freed. The weak_ptr breaks that cycle, and a message
        // that arrives after the socket is gone is dropped.
        std::weak_ptr<WebSocket> weak = ws;
        ws->on_message = [weak](std::string m, bool binary) {
          if (auto s = weak.lock()) s->send("ws:" + m, binary);
        };
      });
      return std::nullopt;
    });
  }
  ServerOptions options() const {
    auto o = test_options();
    o.inline_handlers = GetParam();
    // 100000 lets the 70000-byte pipelined echo through, while
    // BodyLimitStillRefusesBeforeTheHandler sends 100001 bytes, one over the limit.
    o.limits.body_bytes = 100000;
    return o;
  }

  App app_;
  std::atomic<int> calls_{0};
};

TEST_P(ServerModeTest, PipelinedRequestsOnOneConnection) {
  TestServer server(app_, options());
  RawClient c(server.port());
  // All four requests go out in a single write. The answers must come back in request order,
  // including the 404 between the two echoes and the 70000-byte body that is read after it.
  ASSERT_TRUE(c.send(make_request("GET", "/hello") + make_request("POST", "/echo", "", "abc") +
                     make_request("GET", "/missing") + make_request("POST", "/echo", "", std::string(70000, 'z'))));
  auto r1 = c.read_response();
  auto r2 = c.read_response();
  auto r3 = c.read_response();
  auto r4 = c.read_response();
  ASSERT_TRUE(r1 && r2 && r3 && r4) << c.error();
  EXPECT_EQ(r1->body(), "hello");
  EXPECT_EQ(r2->body(), "echo:abc");
  EXPECT_EQ(r3->result_int(), 404);
  EXPECT_EQ(r4->body(), "echo:" + std::string(70000, 'z'));
}

TEST_P(ServerModeTest, BodyLimitStillRefusesBeforeTheHandler) {
  TestServer server(app_, options());
  auto r = fetch(server.port(), make_request("POST", "/echo", "", std::string(100001, 'x')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 413);
  // A count of 0 shows that the 413 was sent before the echo handler ran.
  EXPECT_EQ(calls_.load(), 0);
}

TEST_P(ServerModeTest, MultipartForm) {
  TestServer server(app_, options());
  std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"req_body\"\r\n\r\n{\"k\":1}\r\n--b0undary--\r\n";
  auto r = fetch(server.port(), make_request("POST", "/form", "Content-Type: multipart/form-data; boundary=b0undary\r\n", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "form:{\"k\":1}");
}

TEST_P(ServerModeTest, StreamedAnswer) {
  TestServer server(app_, options());
  auto r = fetch(server.port(), make_request("GET", "/stream"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->chunked());
  EXPECT_TRUE(r->body() == pattern_bytes(123457, 77));
}

TEST_P(ServerModeTest, RecoverThenNextRequestOnSameConnection) {
  TestServer server(app_, options());
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/boom")));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 500);
  EXPECT_EQ(r->body(), "boom");
  ASSERT_TRUE(c.send(make_request("GET", "/hello")));
  auto ok = c.read_response();
  ASSERT_TRUE(ok) << c.error();
  EXPECT_EQ(ok->body(), "hello");
  // An empty died() means the exception did not bring the server down.
  EXPECT_EQ(server.died(), "");
}

TEST_P(ServerModeTest, WebSocketEcho) {
  TestServer server(app_, options());
  WsClient ws;
  // connect, write and close report an error value that is false on success, hence ASSERT_FALSE
  // and EXPECT_FALSE.
  ASSERT_FALSE(ws.connect(server.port(), "/ws"));
  ASSERT_FALSE(ws.write("hi"));
  auto m = ws.read();
  ASSERT_TRUE(m) << ws.last_error().message();
  EXPECT_EQ(*m, "ws:hi");
  EXPECT_FALSE(ws.close());
}

TEST_P(ServerModeTest, HandOffFromThisServer) {
  TempDir dir;
  App owner;
  owner.post("/owned/x", [](Ctx& c) -> Result {
    c.res().send("owner got " + c.req().body());
    return std::nullopt;
  });
  auto owner_options = test_options();
  // owner_server listens on a socket file inside the temporary directory. The route below passes
  // matching connections to that socket, so the answer comes from the owner App and not from app_.
  owner_options.hand_off_socket = dir.path() / "owner.sock";
  TestServer owner_server(owner, owner_options);

  // Added after SetUp but before TestServer is built from app_, so the route is live for this
  // server.
  app_.all("/owned/*", [&](Ctx& c) -> Result {
    c.res().hand_off(owner_options.hand_off_socket);
    return std::nullopt;
  });
  TestServer server(app_, options());
  auto r = fetch(server.port(), make_request("POST", "/owned/x", "", "payload"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "owner got payload");
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerModeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Inline" : "Pool"; });

}  // namespace
