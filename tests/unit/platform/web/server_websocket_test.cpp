// Connections that leave the HTTP session: WebSocket upgrades, and hand-off
// of a connection to another worker over a local socket (two Server
// instances in this process, each on its own network thread).

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/web/app.hpp"
#include "platform/web/websocket.hpp"
#include "test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvan::platform::web;
using namespace zorvan::platform::web::testing;

// A route that upgrades and echoes every message with a prefix.
Handler echo_websocket(std::string prefix) {
  // The lambda holds its own copy of prefix, so the returned handler keeps working after
  // echo_websocket has returned.
  return [prefix](Ctx& c) -> Result {
    // A request without the upgrade headers gets a 426 answer here.
    // PlainGetOnWebSocketRouteGetsNormalAnswer checks for this status.
    if (!c.req().is_websocket_upgrade()) return fail("Upgrade Required", 426);
    // The header value is prefix up to its first ':'. "echo: " gives "echo" and "B: " gives "B".
    // "x" has no colon, so find returns npos and substr(0, npos) keeps the whole "x". The tests
    // read this header from the 101 handshake answer.
    c.res().set_header("X-Served-By", prefix.substr(0, prefix.find(':')));
    c.res().accept_websocket([prefix](std::shared_ptr<WebSocket> ws) {
      // on_message is owned by the socket. Capturing a shared_ptr in it would make the socket own
      // itself and never be freed, so the callback holds only a weak reference.
      std::weak_ptr<WebSocket> weak = ws;
      ws->on_message = [weak, prefix](std::string message, bool binary) {
        // Once the socket is gone, lock() yields null and the message is dropped instead of sent.
        // Each reply keeps the text or binary flag of the message it answers.
        if (auto self = weak.lock()) self->send(prefix + message, binary);
      };
    });
    // Returning nullopt reports no error, so the server keeps the response the handler set up,
    // here the upgrade.
    return std::nullopt;
  };
}

// ---------------------------------------------------------------- WebSocket

TEST(WebSocketTest, EchoesTextAndBinaryMessages) {
  App app;
  app.get("/ws", echo_websocket("echo: "));
  TestServer server(app);

  WsClient ws;
  // connect returns an error_code, which is false on success, so the success checks on it are
  // ASSERT_FALSE.
  ASSERT_FALSE(ws.connect(server.port(), "/ws")) << "handshake failed";
  EXPECT_EQ(ws.handshake_response().result_int(), 101);
  EXPECT_EQ(ws.handshake_response()["X-Served-By"], "echo");

  ASSERT_FALSE(ws.write("hello"));
  auto m = ws.read();
  ASSERT_TRUE(m) << ws.last_error().message();
  EXPECT_EQ(*m, "echo: hello");
  EXPECT_FALSE(ws.last_binary());

  // The explicit length 4 keeps the leading NUL byte, which a plain C-string constructor would
  // stop at.
  std::string bin("\x00\x01\xff\x7f", 4);
  ASSERT_FALSE(ws.write(bin, true));
  auto b = ws.read();
  ASSERT_TRUE(b) << ws.last_error().message();
  EXPECT_EQ(*b, "echo: " + bin);
  EXPECT_TRUE(ws.last_binary());

  // This is 200 * 1024 = 204800 patterned bytes with seed 5. It is compared with == inside
  // EXPECT_TRUE so that a mismatch does not print both huge strings.
  std::string big = pattern_bytes(200 * 1024, 5);
  ASSERT_FALSE(ws.write(big, true));
  auto g = ws.read();
  ASSERT_TRUE(g) << ws.last_error().message();
  EXPECT_TRUE(*g == "echo: " + big);

  // A clean close handshake returns no error.
  EXPECT_FALSE(ws.close());
}

TEST(WebSocketTest, ServerCanSendFirstAndSeesClose) {
  App app;
  // Atomic because on_close runs on the server's network thread while the test thread polls it.
  // closed is declared before server, so the server is stopped and joined before closed is
  // destroyed.
  std::atomic<bool> closed{false};
  app.get("/push", [&](Ctx& c) -> Result {
    c.res().accept_websocket([&](std::shared_ptr<WebSocket> ws) {
      ws->on_close = [&] { closed = true; };
      ws->send("welcome " + ws->remote_ip());
    });
    return std::nullopt;
  });
  TestServer server(app);
  WsClient ws;
  ASSERT_FALSE(ws.connect(server.port(), "/push"));
  auto m = ws.read();
  ASSERT_TRUE(m) << ws.last_error().message();
  EXPECT_EQ(*m, "welcome 127.0.0.1");
  EXPECT_FALSE(ws.close());
  // The client's close completing does not mean on_close has already run. The loop polls up to 500
  // × 10 ms = 5 s and leaves as soon as the flag is set.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed) << "on_close never ran";
}

// GET /ok answers "fine": a probe that the server still serves.
void add_ok_route(App& app) {
  app.get("/ok", [](Ctx& c) -> Result {
    c.res().send("fine");
    return std::nullopt;
  });
}

// Opens a fresh raw connection so the probe does not depend on any connection an earlier step may
// have broken.
void expect_still_serving(TestServer& server) {
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/ok")));
  // false means the request was not HEAD. Three seconds bounds the wait if the server stopped
  // answering.
  auto r = c.read_response(false, std::chrono::seconds(3));
  // Checked before the response assertion, so a dead network thread is reported with its exception
  // text rather than as a bare missing answer.
  EXPECT_EQ(server.died(), "") << "network thread died";
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->body(), "fine");
}

// The WebSocket callbacks run on the network thread. One that throws must
// cost its own connection at most, never the server.
TEST(WebSocketTest, ThrowingMessageCallbackDoesNotStopTheServer) {
  App app;
  app.get("/ws", [](Ctx& c) -> Result {
    c.res().accept_websocket([](std::shared_ptr<WebSocket> ws) {
      ws->on_message = [](std::string, bool) { throw std::runtime_error("bad message handler"); };
    });
    return std::nullopt;
  });
  add_ok_route(app);
  TestServer server(app);
  {
    WsClient ws;
    ASSERT_FALSE(ws.connect(server.port(), "/ws"));
    ASSERT_FALSE(ws.write("trigger"));
    // The result is not checked: the connection may be closed or time out, and only the server's
    // survival matters.
    ws.read();  // whatever happens to this connection
  }
  // Runs after ws has left its scope, so its socket is already closed when the server is probed.
  expect_still_serving(server);
}

TEST(WebSocketTest, ThrowingAcceptHandlerDoesNotStopTheServer) {
  App app;
  app.get("/ws", [](Ctx& c) -> Result {
    c.res().accept_websocket([](std::shared_ptr<WebSocket>) { throw std::runtime_error("bad accept handler"); });
    return std::nullopt;
  });
  add_ok_route(app);
  TestServer server(app);
  {
    WsClient ws;
    // The handshake may or may not complete when the accept callback throws, so connect's result
    // is not checked.
    ws.connect(server.port(), "/ws");
  }
  expect_still_serving(server);
}

TEST(WebSocketTest, RouteRefusingTheUpgradeAnswersHttp) {
  App app;
  app.get("/ws", [](Ctx&) -> Result { return fail("Forbidden", 403); });
  TestServer server(app);
  WsClient ws;
  // A refused upgrade makes connect report an error. handshake_response still holds the server's
  // HTTP answer.
  EXPECT_TRUE(ws.connect(server.port(), "/ws"));
  EXPECT_EQ(ws.handshake_response().result_int(), 403);
}

TEST(WebSocketTest, PlainGetOnWebSocketRouteGetsNormalAnswer) {
  App app;
  app.get("/ws", echo_websocket("x"));
  TestServer server(app);
  // A plain GET without upgrade headers reaches the route's own check and is answered with 426.
  auto r = fetch(server.port(), make_request("GET", "/ws"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 426);
}

// ---------------------------------------------------------------- hand-off

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket lives inside the temporary directory, so it is removed together with dir_.
    socket_path_ = dir_.path() / "b.sock";

    // A: serves "/mine" itself and hands "/owned/*" to B.
    app_a_.get("/mine", [](Ctx& c) -> Result {
      c.res().send("served by A");
      return std::nullopt;
    });
    // all() takes every method for any path under /owned/. Each hand-off is counted so the tests
    // can tell whether A passed the connection on.
    app_a_.all("/owned/*", [this](Ctx& c) -> Result {
      ++a_handoffs_;
      // The connection goes to whatever listens on socket_path_, which is server B, configured
      // below.
      c.res().hand_off(socket_path_);
      return std::nullopt;
    });

    // B: the worker that owns those connections.
    app_b_.post("/owned/echo", [this](Ctx& c) -> Result {
      {
        // This handler runs on B's network thread, while the tests read these fields from the test
        // thread under the same mutex.
        std::lock_guard lock(m_);
        b_remote_ip_ = c.req().remote_ip;
        b_body_ = c.req().body();
      }
      c.res().set_header("X-Worker", "B");
      c.res().send("served by B: " + c.req().body());
      return std::nullopt;
    });
    app_b_.get("/owned/hello", [](Ctx& c) -> Result {
      // path and query come separately and without the '?'. "/owned/hello?x=1" therefore yields
      // "served by B for /owned/hello?x=1", and an empty query yields a trailing "?".
      c.res().send("served by B for " + c.req().path + "?" + c.req().query);
      return std::nullopt;
    });
    app_b_.post("/owned/form", [this](Ctx& c) -> Result {
      std::lock_guard lock(m_);
      // multipart() returns null when no form could be read. multipart_error() then holds the
      // reason, which the test prints.
      const MultipartForm* form = c.req().multipart();
      b_form_seen_ = form != nullptr;
      b_form_error_ = c.req().multipart_error();
      if (form) {
        // Only plain fields go into values, in the order they were sent, each written as "k=v;".
        // The file part is reported separately.
        for (const auto& [k, v] : form->values) b_form_values_ += k + "=" + v + ";";
        if (!form->files.empty()) {
          const FilePart& f = form->files.front();
          b_file_meta_ = f.field_name + "|" + f.filename + "|" + f.content_type;
          auto in = f.open();
          // Reads the whole file part from the stream returned by open() into a string for
          // byte-for-byte comparison.
          b_file_content_.assign(std::istreambuf_iterator<char>(*in), {});
        }
      }
      c.res().send("form at B");
      return std::nullopt;
    });
    app_b_.get("/owned/ws", echo_websocket("B: "));

    auto options_b = test_options();
    // Only B is given hand_off_socket, so B is the one receiving connections on that path.
    options_b.hand_off_socket = socket_path_;
    // B is started before A so that something listens on the socket before A can hand off its
    // first connection.
    server_b_ = std::make_unique<TestServer>(app_b_, options_b);
    server_a_ = std::make_unique<TestServer>(app_a_, test_options());
  }
  void TearDown() override {
    // A is stopped first, so it cannot hand a connection to a B that is already gone.
    server_a_.reset();
    server_b_.reset();
  }

  TempDir dir_;
  fs::path socket_path_;
  App app_a_, app_b_;
  // Declared B then A, so even without TearDown the members would be destroyed A first, then B.
  std::unique_ptr<TestServer> server_b_, server_a_;
  // Atomic because A's network thread increments it while the test thread reads it.
  std::atomic<int> a_handoffs_{0};
  // Guards every b_* field below.
  std::mutex m_;
  std::string b_remote_ip_, b_body_;
  bool b_form_seen_ = false;
  std::string b_form_error_, b_form_values_, b_file_meta_, b_file_content_;
};

TEST_F(HandOffTest, OtherPathsStayWithA) {
  auto r = fetch(server_a_->port(), make_request("GET", "/mine"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "served by A");
  // A zero count shows that A answered /mine itself.
  EXPECT_EQ(a_handoffs_.load(), 0);
}

TEST_F(HandOffTest, GetIsAnsweredByB) {
  auto r = fetch(server_a_->port(), make_request("GET", "/owned/hello?x=1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "served by B for /owned/hello?x=1");
  // One request on one connection leads to exactly one hand-off.
  EXPECT_EQ(a_handoffs_.load(), 1);
}

TEST_F(HandOffTest, PostBodyArrivesIntactAndAnswerComesBack) {
  // This body is 5000 'q' bytes between two form-style fields, sent with Content-Type text/plain
  // so it is treated as opaque text.
  std::string body = "name=zorvan&data=" + std::string(5000, 'q') + "&end=1";
  auto r = fetch(server_a_->port(), make_request("POST", "/owned/echo", "Content-Type: text/plain\r\n", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(header(*r, "X-Worker"), "B");
  EXPECT_EQ(r->body(), "served by B: " + body);
  // Taken before reading the fields that B's handler wrote.
  std::lock_guard lock(m_);
  EXPECT_EQ(b_body_, body);
  // B reports the address of the client that connected to A, not that of the local socket between
  // the servers.
  EXPECT_EQ(b_remote_ip_, "127.0.0.1") << "B should see the original client";
}

TEST_F(HandOffTest, ChunkedPostBodyIsHandedOverWhole) {
  // chunked() writes the 10-byte "part one, " as "a\r\n…" and the 8-byte "part two" as "8\r\n…",
  // followed by "0\r\n\r\n". B must see the two pieces joined.
  auto r = fetch(server_a_->port(), "POST /owned/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        chunked({"part one, ", "part two"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "served by B: part one, part two");
}

TEST_F(HandOffTest, BinaryBodyOverMemoryThresholdArrivesIntact) {
  std::string body = pattern_bytes(2 * 1024 * 1024 + 17, 21);  // above memory_body_bytes: spooled on A
  auto r = fetch(server_a_->port(), make_request("POST", "/owned/echo", "Content-Type: application/octet-stream\r\n", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  std::lock_guard lock(m_);
  // The sizes are compared first, so a truncation shows up as a readable number before the byte
  // comparison.
  EXPECT_EQ(b_body_.size(), body.size());
  EXPECT_TRUE(b_body_ == body);
}

// B sees the same form A received: the values, and a file part's name,
// type and content (large enough to have been spooled on A).
TEST_F(HandOffTest, MultipartPostFormArrivesIntact) {
  const std::string boundary = "handoffBoundary42";
  // 300 * 1024 = 307200 patterned bytes with seed 33.
  const std::string content = pattern_bytes(300 * 1024, 33);
  // The form has three parts: the field req_body, the file field dosya (named r.bin with type
  // application/x-test), then the field after. The file sits between the two plain fields.
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"req_body\"\r\n\r\n{\"a\":1}\r\n" +
                     "--" + boundary + "\r\nContent-Disposition: form-data; name=\"dosya\"; filename=\"r.bin\"\r\n" +
                     "Content-Type: application/x-test\r\n\r\n" + content + "\r\n" +
                     "--" + boundary + "\r\nContent-Disposition: form-data; name=\"after\"\r\n\r\nlast value\r\n" +
                     "--" + boundary + "--\r\n";
  auto r = fetch(server_a_->port(), make_request("POST", "/owned/form",
                                                 "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "form at B");
  std::lock_guard lock(m_);
  EXPECT_TRUE(b_form_seen_) << "B got no multipart form; its error: " << b_form_error_;
  // The file part is absent from values, and the two fields keep their order around it.
  EXPECT_EQ(b_form_values_, "req_body={\"a\":1};after=last value;");
  EXPECT_EQ(b_file_meta_, "dosya|r.bin|application/x-test");
  EXPECT_EQ(b_file_content_.size(), content.size());
  EXPECT_TRUE(b_file_content_ == content) << "file part content differs at B";
}

TEST_F(HandOffTest, KeepAliveRequestsAfterHandOffAlsoReachB) {
  // A single connection carries both requests, so the second request arrives on a connection that
  // has already been handed to B.
  RawClient c(server_a_->port());
  ASSERT_TRUE(c.send(make_request("GET", "/owned/hello")));
  auto r1 = c.read_response();
  ASSERT_TRUE(r1) << c.error();
  // The query is empty, so B's answer ends with a bare "?".
  EXPECT_EQ(r1->body(), "served by B for /owned/hello?");
  // make_request adds Content-Length: 6 for the POST even though no extra headers are given.
  ASSERT_TRUE(c.send(make_request("POST", "/owned/echo", "", "second")));
  auto r2 = c.read_response();
  ASSERT_TRUE(r2) << c.error();
  EXPECT_EQ(r2->body(), "served by B: second");
}

TEST_F(HandOffTest, WebSocketUpgradeWorksThroughTheRelay) {
  WsClient ws;
  ASSERT_FALSE(ws.connect(server_a_->port(), "/owned/ws")) << "handshake through the hand-off failed";
  EXPECT_EQ(ws.handshake_response().result_int(), 101);
  // "B" comes from the "B: " prefix, so the upgrade was answered by B and not by A.
  EXPECT_EQ(ws.handshake_response()["X-Served-By"], "B");
  ASSERT_FALSE(ws.write("ping"));
  auto m = ws.read();
  ASSERT_TRUE(m) << ws.last_error().message();
  EXPECT_EQ(*m, "B: ping");
  std::string big = pattern_bytes(100 * 1024, 8);
  ASSERT_FALSE(ws.write(big, true));
  auto b = ws.read();
  ASSERT_TRUE(b) << ws.last_error().message();
  EXPECT_TRUE(*b == "B: " + big);
  EXPECT_FALSE(ws.close());
  // The upgrade and every message after it travel over the single connection A handed off once.
  EXPECT_EQ(a_handoffs_.load(), 1);
}

TEST(HandOffGoneTest, MissingWorkerGives503) {
  TempDir dir;
  App app;
  app.all("/owned/*", [&](Ctx& c) -> Result {
    // Nothing listens on this path inside the empty temporary directory.
    c.res().hand_off(dir.path() / "nobody.sock");
    return std::nullopt;
  });
  TestServer server(app);
  auto r = fetch(server.port(), make_request("GET", "/owned/x"));
  ASSERT_TRUE(r);
  // A hand-off to a socket with no listener is answered by A with 503.
  EXPECT_EQ(r->result_int(), 503);
}

}  // namespace
