// The transport with plain HTTP: answers, keep-alive, errors, body and
// header limits, malformed input and the header deadline. Every client here
// writes raw bytes so the test decides exactly what the server sees.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/web/app.hpp"
#include "platform/web/middleware/recover.hpp"
#include "test_client.hpp"

namespace {

using namespace zorvan::platform::web;
using namespace zorvan::platform::web::testing;

// text is captured by value, so the handler stays valid after reply() returns and gives every
// request the same answer.
Handler reply(std::string text) {
  return [text](Ctx& c) -> Result {
    c.res().send(text);
    return std::nullopt;
  };
}

// ---------------------------------------------------------------- basics

TEST(ServerHttpTest, AnswersAGet) {
  App app;
  app.get("/hello", [](Ctx& c) -> Result {
    c.res().set_type("text/plain");
    c.res().set_header("X-Test", "yes");
    c.res().send("hello " + c.req().remote_ip);
    return std::nullopt;
  });
  TestServer server(app);
  auto r = fetch(server.port(), make_request("GET", "/hello"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "hello 127.0.0.1");
  EXPECT_EQ(header(*r, "Content-Type"), "text/plain");
  EXPECT_EQ(header(*r, "X-Test"), "yes");
  EXPECT_EQ(header(*r, "Content-Length"), "15");
}

TEST(ServerHttpTest, RequestFieldsReachTheHandler) {
  App app;
  std::string seen;
  app.post("/echo/:id", [&](Ctx& c) -> Result {
    const auto& q = c.req();
    // Expected parts: target keeps the query, path drops it, query has no '?', the :id parameter
    // gives "Ab7", body_size is 7 for "payload", and secure is false on this connection.
    seen = q.method + "|" + q.target + "|" + q.path + "|" + q.query + "|" + c.param("id") + "|" + q.header("X-Custom") +
           "|" + q.body() + "|" + std::to_string(q.body_size()) + "|" + (q.secure ? "secure" : "plain");
    c.res().send("ok");
    return std::nullopt;
  });
  TestServer server(app);
  auto r = fetch(server.port(), make_request("POST", "/echo/Ab7?x=1", "X-Custom: v\r\n", "payload"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(seen, "POST|/echo/Ab7?x=1|/echo/Ab7|x=1|Ab7|v|payload|7|plain");
}

TEST(ServerHttpTest, NoRouteGives404PlainText) {
  App app;
  app.get("/exists", reply("x"));
  TestServer server(app);
  auto r = fetch(server.port(), make_request("GET", "/no/such/path?q=1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 404);
  // The 404 text names the method and the path but leaves out the query string.
  EXPECT_EQ(r->body(), "Cannot GET /no/such/path");
  EXPECT_EQ(header(*r, "Content-Type"), "text/plain; charset=utf-8");
}

TEST(ServerHttpTest, WrongMethodGives405) {
  App app;
  app.get("/exists", reply("x"));
  TestServer server(app);
  // The path exists only for GET, so a POST gets 405 rather than 404.
  auto r = fetch(server.port(), make_request("POST", "/exists", "", "data"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 405);
}

TEST(ServerHttpTest, HeadOnGetRouteSendsHeadersOnly) {
  App app;
  app.get("/hello", reply("hello"));
  TestServer server(app);
  // A raw client is needed to see the exact bytes, because a parsed HEAD response would hide
  // whether anything followed the header.
  RawClient c(server.port());
  // Connection: close makes the server end the stream, so read_until_closed can collect the whole
  // reply.
  ASSERT_TRUE(c.send(make_request("HEAD", "/hello", "Connection: close\r\n")));
  std::string raw;
  ASSERT_TRUE(c.read_until_closed(raw));
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("Content-Length: 5\r\n"), std::string::npos) << raw;
  ASSERT_GE(raw.size(), 4u);
  // The reply must end with the blank line that closes the header block; any body bytes would come
  // after it.
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n") << "HEAD answer carried a body: " << raw;
}

TEST(ServerHttpTest, KeepAliveServesTwoRequestsOnOneConnection) {
  App app;
  std::atomic<int> calls{0};
  app.get("/n", [&](Ctx& c) -> Result {
    // The counter is atomic because the handler runs on a server thread. "call 2" shows the second
    // request on the same connection was served.
    c.res().send("call " + std::to_string(++calls));
    return std::nullopt;
  });
  TestServer server(app);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/n")));
  auto first = c.read_response();
  ASSERT_TRUE(first) << c.error();
  EXPECT_EQ(first->body(), "call 1");
  EXPECT_TRUE(first->keep_alive());
  ASSERT_TRUE(c.send(make_request("GET", "/n")));
  auto second = c.read_response();
  ASSERT_TRUE(second) << c.error();
  EXPECT_EQ(second->body(), "call 2");
}

TEST(ServerHttpTest, PipelinedRequestsAreAnsweredInOrder) {
  App app;
  app.get("/a", reply("A"));
  app.post("/b", [](Ctx& c) -> Result {
    c.res().send("B:" + c.req().body());
    return std::nullopt;
  });
  TestServer server(app);
  RawClient c(server.port());
  // Three requests go in a single write. The 3-byte POST body must be consumed exactly, or the
  // third request would be read from the wrong place.
  ASSERT_TRUE(c.send(make_request("GET", "/a") + make_request("POST", "/b", "", "xyz") + make_request("GET", "/a")));
  auto r1 = c.read_response();
  auto r2 = c.read_response();
  auto r3 = c.read_response();
  ASSERT_TRUE(r1 && r2 && r3) << c.error();
  EXPECT_EQ(r1->body(), "A");
  EXPECT_EQ(r2->body(), "B:xyz");
  EXPECT_EQ(r3->body(), "A");
}

TEST(ServerHttpTest, ConnectionCloseIsHonoured) {
  App app;
  app.get("/a", reply("A"));
  TestServer server(app);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/a", "Connection: close\r\n")));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_FALSE(r->keep_alive());
  std::string rest;
  EXPECT_TRUE(c.read_until_closed(rest));
  // After the answer, the connection closes without sending any more bytes.
  EXPECT_EQ(rest, "");
}

TEST(ServerHttpTest, Http10WithoutKeepAliveCloses) {
  App app;
  app.get("/a", reply("A"));
  TestServer server(app);
  RawClient c(server.port());
  // An HTTP/1.0 request without a keep-alive header gets one answer, and then the connection is
  // closed.
  ASSERT_TRUE(c.send("GET /a HTTP/1.0\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->body(), "A");
  std::string rest;
  EXPECT_TRUE(c.read_until_closed(rest));
}

TEST(ServerHttpTest, ChunkedRequestBodyIsReassembled) {
  App app;
  app.post("/echo", [](Ctx& c) -> Result {
    c.res().send(c.req().body());
    return std::nullopt;
  });
  TestServer server(app);
  auto r = fetch(server.port(), "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    chunked({"hello ", "chunked ", "world"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "hello chunked world");
}

TEST(ServerHttpTest, LargePlainBodySpooledToDiskArrivesIntact) {
  TempDir spool;
  App app;
  std::mutex m;
  bool on_disk = false;
  std::string got;
  app.post("/big", [&](Ctx& c) -> Result {
    std::lock_guard lock(m);
    // body_file() is non-null for a spooled body, while body() still returns the full contents
    // read back from disk.
    on_disk = c.req().body_file() != nullptr;
    got = c.req().body();
    c.res().send(std::to_string(c.req().body_size()));
    return std::nullopt;
  });
  auto options = test_options();
  // The in-memory limit is 64 KiB = 65536 bytes, and the body is 300 * 1024 = 307200 bytes, so it
  // must spool to disk.
  options.limits.memory_body_bytes = 64 * 1024;
  options.limits.spool_dir = spool.path();
  TestServer server(app, options);
  std::string body = pattern_bytes(300 * 1024);
  auto r = fetch(server.port(), make_request("POST", "/big", "Content-Type: application/octet-stream\r\n", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), std::to_string(body.size()));
  std::lock_guard lock(m);
  EXPECT_TRUE(on_disk);
  EXPECT_TRUE(got == body) << "spooled body differs";
}

TEST(ServerHttpTest, ExpectContinueGets100ThenTheAnswer) {
  App app;
  app.post("/up", [](Ctx& c) -> Result {
    c.res().send("got " + c.req().body());
    return std::nullopt;
  });
  TestServer server(app);
  RawClient c(server.port());
  // Only the head is sent. The server must send a 100 interim answer before the client writes the
  // 4 announced bytes.
  ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto interim = c.read_response();
  ASSERT_TRUE(interim) << c.error();
  EXPECT_EQ(interim->result_int(), 100);
  ASSERT_TRUE(c.send("data"));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->body(), "got data");
}

// 204 and 304 answers carry no body. A handler (or fail("...", 304) through
// the default error handler) that leaves text in one must not take the
// network thread down; the answer goes out without the body.
TEST(ServerHttpBodylessStatusTest, NotModifiedWithTextBodyDoesNotStopTheServer) {
  App app;
  // fail() with 304 goes through the default error handler, which would otherwise put "not
  // modified" in the body.
  app.get("/etag", [](Ctx& c) -> Result { return fail("not modified", 304); });
  app.get("/nocontent", [](Ctx& c) -> Result {
    // The status is set before send(), so the text lands in a 204 answer that may not carry it.
    c.res().status = 204;
    c.res().send("should not be sent");
    return std::nullopt;
  });
  app.get("/ok", reply("fine"));
  TestServer server(app);
  // Each target gets its own connection, so a failure can be tied to the route that caused it.
  for (const char* target : {"/etag", "/nocontent"}) {
    RawClient c(server.port());
    ASSERT_TRUE(c.send(make_request("GET", target)));
    auto r = c.read_response(false, std::chrono::seconds(3));
    // The server thread is checked before the response, so a crashed network thread is reported as
    // such rather than as a read error.
    ASSERT_EQ(server.died(), "") << "network thread died answering " << target;
    ASSERT_TRUE(r) << target << ": " << c.error();
    EXPECT_TRUE(r->result_int() == 304 || r->result_int() == 204) << target;
    EXPECT_EQ(r->body(), "") << target;
  }
  // A third connection after both bodiless answers proves the server is still accepting requests.
  auto ok = fetch(server.port(), make_request("GET", "/ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body(), "fine");
}

// DELETE /item answers 204 without a body.
void add_no_content_route(App& app) {
  // The handler sets only the status and never calls send, so the answer has no body at all.
  app.add("DELETE", "/item", [](Ctx& c) -> Result {
    c.res().status = 204;
    return std::nullopt;
  });
}

TEST(ServerHttpBodylessStatusTest, EmptyNoContentAnswer) {
  App app;
  add_no_content_route(app);
  TestServer server(app);
  RawClient c(server.port());
  // Both answers are read from one connection. The first 204 must end right at its header, or the
  // second would not parse as a separate 204.
  ASSERT_TRUE(c.send(make_request("DELETE", "/item") + make_request("DELETE", "/item")));
  auto r1 = c.read_response();
  auto r2 = c.read_response();
  ASSERT_TRUE(r1 && r2) << c.error();
  EXPECT_EQ(r1->result_int(), 204);
  EXPECT_EQ(r2->result_int(), 204);
}

// RFC 9110 8.6: a server must not send Content-Length in a 204 answer.
TEST(ServerHttpBodylessStatusTest, NoContentAnswerCarriesNoContentLength) {
  App app;
  add_no_content_route(app);
  TestServer server(app);
  RawClient c(server.port());
  // Connection: close lets the whole raw reply be collected and searched for framing headers.
  ASSERT_TRUE(c.send(make_request("DELETE", "/item", "Connection: close\r\n")));
  std::string raw;
  ASSERT_TRUE(c.read_until_closed(raw));
  EXPECT_EQ(raw.rfind("HTTP/1.1 204", 0), 0u) << raw;
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos) << raw;
}

// ---------------------------------------------------------------- recover through the transport

TEST(ServerHttpTest, RecoverAnswers500AndServerKeepsServing) {
  App app;
  app.use(middleware::recover());
  app.get("/boom", [](Ctx&) -> Result { throw std::runtime_error("boom"); });
  // A thrown string literal does not derive from std::exception, yet recover still answers 500
  // with its text "boom".
  app.get("/cstr", [](Ctx&) -> Result { throw "boom"; });
  app.get("/ok", reply("fine"));
  TestServer server(app);

  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/boom")));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 500);
  EXPECT_EQ(r->body(), "boom");
  EXPECT_EQ(header(*r, "Content-Type"), "text/plain; charset=utf-8");

  // Same connection: still usable.
  ASSERT_TRUE(c.send(make_request("GET", "/cstr")));
  auto r2 = c.read_response();
  ASSERT_TRUE(r2) << c.error();
  EXPECT_EQ(r2->result_int(), 500);
  EXPECT_EQ(r2->body(), "boom");
  // After two failed requests, the same connection still serves a normal 200.
  ASSERT_TRUE(c.send(make_request("GET", "/ok")));
  auto r3 = c.read_response();
  ASSERT_TRUE(r3) << c.error();
  EXPECT_EQ(r3->result_int(), 200);
  EXPECT_EQ(r3->body(), "fine");

  // New connection: served normally.
  auto r4 = fetch(server.port(), make_request("GET", "/ok"));
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->result_int(), 200);
  EXPECT_EQ(r4->body(), "fine");
}

// ---------------------------------------------------------------- body limit

class BodyLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.post("/upload", [this](Ctx& c) -> Result {
      ++calls_;
      c.res().send("size " + std::to_string(c.req().body_size()));
      return std::nullopt;
    });
  }
  ServerOptions small_limit() {
    auto o = test_options();
    // Sets the body limit to 1000 bytes, which the boundary tests below probe from both sides.
    o.limits.body_bytes = 1000;
    return o;
  }
  App app_;
  // Atomic because the handler increments it on a server thread while the test reads it.
  std::atomic<int> calls_{0};
};

TEST_F(BodyLimitTest, ContentLengthOverLimitGets413AndNoHandler) {
  TestServer server(app_, small_limit());
  RawClient c(server.port());
  // 1001 bytes is one byte over the limit. The server answers 413, closes the connection, and
  // never calls the handler.
  ASSERT_TRUE(c.send(make_request("POST", "/upload", "", std::string(1001, 'x'))));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 413);
  EXPECT_FALSE(r->keep_alive());
  std::string rest;
  EXPECT_TRUE(c.read_until_closed(rest));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(BodyLimitTest, ContentLengthExactlyAtLimitIsAccepted) {
  TestServer server(app_, small_limit());
  // Exactly 1000 bytes is accepted, so the limit includes its own value.
  auto r = fetch(server.port(), make_request("POST", "/upload", "", std::string(1000, 'x')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "size 1000");
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(BodyLimitTest, ChunkedBodyGrowingPastLimitGets413AndNoHandler) {
  TestServer server(app_, small_limit());
  RawClient c(server.port());
  // Three chunks of 400 bytes: after the third the total reaches 1200 > 1000, so the size is
  // checked while decoding the chunks, not only up front.
  std::string piece(400, 'y');
  ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     chunked({piece, piece, piece})));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 413);
  std::string rest;
  EXPECT_TRUE(c.read_until_closed(rest));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(BodyLimitTest, ChunkedBodyExactlyAtLimitIsAccepted) {
  TestServer server(app_, small_limit());
  // Two chunks of 500 bytes total exactly 1000, which the chunked path also accepts.
  std::string piece(500, 'y');
  auto r = fetch(server.port(), "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    chunked({piece, piece}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "size 1000");
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(BodyLimitTest, DefaultLimitRefusesHugeContentLengthAtOnce) {
  TestServer server(app_);
  RawClient c(server.port());
  // The client sends no body at all: the answer must come from the header alone.
  ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 2097152001\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 413);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(BodyLimitTest, DefaultLimitAcceptsContentLengthExactlyAtLimit) {
  TestServer server(app_);
  RawClient c(server.port());
  // Exactly 2000 MiB is allowed: the server asks for the body instead of refusing.
  ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2097152000\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  // A 100 answer shows the length was accepted. The body is never sent, so the handler is never
  // called.
  EXPECT_EQ(r->result_int(), 100);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(BodyLimitTest, LimitRefusalThenNewConnectionWorks) {
  TestServer server(app_, small_limit());
  // 5000 bytes is refused on the first connection. calls_ ends at 1, because only the fresh
  // connection reaches the handler.
  auto refused = fetch(server.port(), make_request("POST", "/upload", "", std::string(5000, 'x')));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413);
  auto ok = fetch(server.port(), make_request("POST", "/upload", "", "small"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result_int(), 200);
  EXPECT_EQ(calls_.load(), 1);
}

// ---------------------------------------------------------------- malformed input and header limits

class MalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route matches every method and every path, so calls_ == 0 proves a request was refused
    // before routing.
    app_.all("/*", [this](Ctx& c) -> Result {
      ++calls_;
      c.res().send("reached");
      return std::nullopt;
    });
  }
  // Sends raw bytes and expects a 400 followed by the connection closing.
  void expect_400_and_close(const std::string& bytes) {
    // Each call gets its own server, so one malformed request cannot affect the next.
    TestServer server(app_);
    RawClient c(server.port());
    ASSERT_TRUE(c.send(bytes));
    auto r = c.read_response();
    // PrintToString escapes control bytes, so failure messages stay readable for inputs like \x01.
    ASSERT_TRUE(r) << c.error() << " for " << ::testing::PrintToString(bytes);
    EXPECT_EQ(r->result_int(), 400) << ::testing::PrintToString(bytes);
    EXPECT_FALSE(r->keep_alive());
    std::string rest;
    EXPECT_TRUE(c.read_until_closed(rest)) << "connection stayed open";
    EXPECT_EQ(calls_.load(), 0);
  }
  App app_;
  std::atomic<int> calls_{0};
};

TEST_F(MalformedTest, GarbageRequestLine) { expect_400_and_close("THIS IS NOT HTTP\r\n\r\n"); }

TEST_F(MalformedTest, MissingVersion) { expect_400_and_close("GET /\r\nHost: t\r\n\r\n"); }

// The version field is present but not numeric, which counts as malformed.
TEST_F(MalformedTest, BadVersion) { expect_400_and_close("GET / HTTP/9.x\r\nHost: t\r\n\r\n"); }

// Byte 0x01 inside the request target must be refused.
TEST_F(MalformedTest, ControlCharacterInTarget) { expect_400_and_close(std::string("GET /a\x01z HTTP/1.1\r\nHost: t\r\n\r\n")); }

TEST_F(MalformedTest, HeaderLineWithoutColon) { expect_400_and_close("GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n"); }

TEST_F(MalformedTest, BadContentLength) {
  // A Content-Length value that is not numeric must be refused before any body is read.
  expect_400_and_close("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n");
}

// A body that breaks the chunked coding is past the header: the connection
// is cut (a 400 first would be fine too) and no handler runs.
TEST_F(MalformedTest, BadChunkSizeClosesWithoutReachingHandler) {
  TestServer server(app_);
  RawClient c(server.port());
  // "zz" is not a hex chunk size, so decoding fails after the headers have already been accepted.
  ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(c.read_until_closed(got)) << "connection stayed open";
  EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 400", 0) == 0) << got;
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(MalformedTest, HeaderBlockOverLimitGets431) {
  auto options = test_options();
  options.limits.header_bytes = 2048;
  TestServer server(app_, options);
  RawClient c(server.port());
  // The X-Big value alone is 3000 bytes, beyond the 2048-byte header limit, so the server answers
  // 431.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  EXPECT_EQ(r->result_int(), 431);
  std::string rest;
  EXPECT_TRUE(c.read_until_closed(rest));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(MalformedTest, HeaderBlockJustUnderLimitIsServed) {
  auto options = test_options();
  options.limits.header_bytes = 2048;
  TestServer server(app_, options);
  // The head totals 16 + 9 + 7 + 1500 + 2 + 2 = 1536 bytes, which is under the 2048-byte limit.
  auto r = fetch(server.port(), "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(1500, 'a') + "\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(MalformedTest, StalledHalfHeaderIsDisconnected) {
  auto options = test_options();
  options.limits.header_timeout = std::chrono::seconds(1);
  TestServer server(app_, options);
  RawClient c(server.port());
  // The header is never finished, so only the 1 s header deadline can end this connection.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\nX-Partial: "));
  std::string got;
  // The client waits up to 10 s for the close, well past the 1 s deadline.
  EXPECT_TRUE(c.read_until_closed(got, std::chrono::seconds(10))) << "still open after 10 s";
  EXPECT_EQ(calls_.load(), 0);
}

// The header deadline holds for every request, not only the first: a
// kept-alive client that starts its next request must finish the header in
// header_timeout.
TEST_F(MalformedTest, StalledHalfHeaderOnKeptAliveConnectionIsDisconnected) {
  auto options = test_options();
  options.limits.header_timeout = std::chrono::seconds(1);
  TestServer server(app_, options);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/first")));
  auto r = c.read_response();
  ASSERT_TRUE(r) << c.error();
  ASSERT_TRUE(c.send("GET /second HTTP/1.1\r\nHost: t\r\nX-Partial: "));
  std::string got;
  EXPECT_TRUE(c.read_until_closed(got, std::chrono::seconds(10))) << "still open after 10 s";
  // The count is 1 because the first request reached the handler and the stalled second one did
  // not.
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(MalformedTest, SilentConnectionIsDisconnected) {
  auto options = test_options();
  options.limits.header_timeout = std::chrono::seconds(1);
  TestServer server(app_, options);
  RawClient c(server.port());
  std::string got;
  EXPECT_TRUE(c.read_until_closed(got, std::chrono::seconds(10))) << "still open after 10 s";
  // A client that sends nothing is closed by the header deadline without any reply bytes.
  EXPECT_EQ(got, "");
}

TEST_F(MalformedTest, ServerStillServesAfterMalformedInput) {
  TestServer server(app_);
  {
    RawClient bad(server.port());
    ASSERT_TRUE(bad.send("NONSENSE\r\n\r\n"));
    std::string got;
    // The result is ignored; this only waits for the server to close the bad connection before the
    // client is destroyed at the end of the block.
    bad.read_until_closed(got);
  }
  // A fresh connection is served normally after the malformed one.
  auto r = fetch(server.port(), make_request("GET", "/fine"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "reached");
}

}  // namespace
