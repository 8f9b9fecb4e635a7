// Answers that are not one string: BodySource streams (chunked when the size
// is unknown), file slices, HEAD on them, static files; and the pool keeping
// a slow handler from holding up other connections.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <string>

#include "platform/web/app.hpp"
#include "platform/web/middleware/static_files.hpp"
#include "test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvan::platform::web;
using namespace zorvan::platform::web::testing;

// Hands out `data` in pieces of at most `step` bytes; the size is known or not.
class StringSource : public BodySource {
 public:
  // The default step of 7001 splits 300 KiB into 43 full reads of 7001 bytes (301043 bytes), one
  // read of 6157, then a read of 0.
  StringSource(std::string data, bool announce_size, std::size_t step = 7001)
      : data_(std::move(data)), announce_(announce_size), step_(step) {}
  std::optional<std::uint64_t> size() const override {
    // The tests expect a known size to produce a Content-Length header and an unknown size to
    // produce chunked framing.
    return announce_ ? std::optional<std::uint64_t>(data_.size()) : std::nullopt;
  }
  std::size_t read(char* buffer, std::size_t capacity) override {
    std::size_t n = std::min({capacity, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  bool announce_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// A source that fails part way.
class FailingSource : public BodySource {
 public:
  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  std::size_t read(char* buffer, std::size_t capacity) override {
    // calls_++ > 0 is false only on the first call, so the first read yields up to 10 'x' bytes
    // and every later read throws.
    if (calls_++ > 0) throw std::runtime_error("database went away");
    std::fill_n(buffer, std::min<std::size_t>(capacity, 10), 'x');
    return std::min<std::size_t>(capacity, 10);
  }

 private:
  int calls_ = 0;
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Different seeds (11 and 12) give the stream and the file different bytes, so
    // HeadOnFileRouteThenStreamOnSameConnectionSendsTheStream can tell which source an answer came
    // from.
    stream_data_ = pattern_bytes(300 * 1024, 11);
    file_data_ = pattern_bytes(400 * 1024, 12);
    file_path_ = dir_.path() / "data.bin";
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before any request can read it.
    std::ofstream(file_path_, std::ios::binary) << file_data_;

    app_.get("/stream/unknown", [this](Ctx& c) -> Result {
      c.res().set_type("application/octet-stream");
      c.res().send_stream(std::make_shared<StringSource>(stream_data_, false));
      return std::nullopt;
    });
    app_.get("/stream/known", [this](Ctx& c) -> Result {
      c.res().send_stream(std::make_shared<StringSource>(stream_data_, true));
      return std::nullopt;
    });
    app_.get("/stream/empty", [](Ctx& c) -> Result {
      c.res().send_stream(std::make_shared<StringSource>("", false));
      return std::nullopt;
    });
    app_.get("/stream/failing", [](Ctx& c) -> Result {
      c.res().send_stream(std::make_shared<FailingSource>());
      return std::nullopt;
    });
    app_.get("/file/slice", [this](Ctx& c) -> Result {
      c.res().set_type("application/octet-stream");
      // Sends bytes 12345 through 162344 of the 409600-byte file, that is kOffset plus kLength
      // (150000) bytes, which lies within the file.
      c.res().body = FileBody{file_path_, kOffset, kLength};
      return std::nullopt;
    });
    app_.get("/file/whole", [this](Ctx& c) -> Result {
      // send_file returns false when it cannot serve the path, and the route then fails with "no
      // file".
      if (!c.res().send_file(file_path_)) return fail("no file");
      return std::nullopt;
    });
    app_.get("/file/missing", [this](Ctx& c) -> Result {
      // nope.bin is never created, and MissingFileGives500 expects the server to answer this with
      // a 500.
      c.res().body = FileBody{dir_.path() / "nope.bin", 0, 10};
      return std::nullopt;
    });
    app_.get("/text", [](Ctx& c) -> Result {
      c.res().send("plain text");
      return std::nullopt;
    });
  }

  static constexpr std::uint64_t kOffset = 12345;
  static constexpr std::uint64_t kLength = 150000;

  TempDir dir_;
  std::string stream_data_, file_data_;
  fs::path file_path_;
  App app_;
};

TEST_F(StreamTest, UnknownSizeStreamIsSentChunked) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/stream/unknown"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_TRUE(r->chunked());
  EXPECT_EQ(header(*r, "Content-Length"), "");
  EXPECT_EQ(header(*r, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(r->body().size(), stream_data_.size());
  EXPECT_TRUE(r->body() == stream_data_) << "streamed bytes differ";
}

TEST_F(StreamTest, UnknownSizeStreamRawFramingIsChunked) {
  TestServer server(app_);
  RawClient c(server.port());
  // Connection: close makes the server end the connection after the answer, which is what lets
  // read_until_closed return the whole raw byte stream.
  ASSERT_TRUE(c.send(make_request("GET", "/stream/unknown", "Connection: close\r\n")));
  std::string raw;
  ASSERT_TRUE(c.read_until_closed(raw));
  auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  std::string head = raw.substr(0, head_end + 4);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  ASSERT_GE(raw.size(), 5u);
  // A chunked body must end with the zero-length last chunk followed by an empty line, which is
  // exactly these five bytes.
  EXPECT_EQ(raw.substr(raw.size() - 5), "0\r\n\r\n");
}

TEST_F(StreamTest, KnownSizeStreamHasContentLength) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/stream/known"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->chunked());
  EXPECT_EQ(header(*r, "Content-Length"), std::to_string(stream_data_.size()));
  EXPECT_TRUE(r->body() == stream_data_);
}

TEST_F(StreamTest, EmptyStream) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/stream/empty"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "");
}

TEST_F(StreamTest, FailingStreamCutsTheConnection) {
  TestServer server(app_);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("GET", "/stream/failing")));
  auto r = c.read_response();
  // After one 10-byte piece the source throws. The client must not be able to parse a complete
  // response, so the server has to cut the connection and not close the chunked body normally.
  EXPECT_FALSE(r) << "a stream that failed must not look complete";
  // And the server goes on serving.
  auto ok = fetch(server.port(), make_request("GET", "/text"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body(), "plain text");
}

TEST_F(StreamTest, FileSliceSendsExactlyThatSlice) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/file/slice"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(header(*r, "Content-Length"), std::to_string(kLength));
  ASSERT_EQ(r->body().size(), kLength);
  EXPECT_TRUE(r->body() == file_data_.substr(kOffset, kLength)) << "slice content differs";
}

TEST_F(StreamTest, WholeFileViaSendFile) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/file/whole"));
  ASSERT_TRUE(r);
  EXPECT_EQ(header(*r, "Content-Type"), "application/octet-stream");
  EXPECT_TRUE(r->body() == file_data_);
}

TEST_F(StreamTest, MissingFileGives500) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/file/missing"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 500);
}

TEST_F(StreamTest, StreamsOnOneKeepAliveConnection) {
  TestServer server(app_);
  RawClient c(server.port());
  // Streams of both size kinds, a file slice and a plain string alternate on one connection. Each
  // answer has to end exactly where its framing says, or the next read_response would parse
  // leftover bytes.
  for (const char* target : {"/stream/unknown", "/file/slice", "/stream/known", "/text", "/file/slice"}) {
    ASSERT_TRUE(c.send(make_request("GET", target)));
    auto r = c.read_response();
    ASSERT_TRUE(r) << target << ": " << c.error();
    EXPECT_EQ(r->result_int(), 200) << target;
  }
}

// HEAD on a streamed route: the headers, then nothing.
void expect_head_only(unsigned short port, const std::string& target, const std::string& expect_in_head) {
  RawClient c(port);
  ASSERT_TRUE(c.send(make_request("HEAD", target, "Connection: close\r\n")));
  std::string raw;
  ASSERT_TRUE(c.read_until_closed(raw)) << target;
  // rfind with position 0 checks only for a match at the start, so this asserts that the response
  // begins with the 200 status line.
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find(expect_in_head), std::string::npos) << raw;
  auto head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << raw;
  // Because the server closes after the answer, raw holds every byte it sent. The size must equal
  // the end of the headers, so zero body bytes follow even when the header announces a length or
  // chunking.
  EXPECT_EQ(raw.size(), head_end + 4) << target << ": HEAD answer carried " << raw.size() - head_end - 4 << " body bytes";
}

TEST_F(StreamTest, HeadOnUnknownSizeStreamSendsHeadersOnly) {
  TestServer server(app_);
  expect_head_only(server.port(), "/stream/unknown", "Transfer-Encoding: chunked\r\n");
}

TEST_F(StreamTest, HeadOnKnownSizeStreamSendsHeadersOnly) {
  TestServer server(app_);
  expect_head_only(server.port(), "/stream/known", "Content-Length: " + std::to_string(stream_data_.size()) + "\r\n");
}

TEST_F(StreamTest, HeadOnFileSliceSendsHeadersOnly) {
  TestServer server(app_);
  expect_head_only(server.port(), "/file/slice", "Content-Length: " + std::to_string(kLength) + "\r\n");
}

TEST_F(StreamTest, HeadThenGetOnSameConnection) {
  TestServer server(app_);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("HEAD", "/stream/unknown")));
  // head=true tells the reader not to wait for a body, even though the headers announce chunked
  // framing.
  auto h = c.read_response(/*head=*/true);
  ASSERT_TRUE(h) << c.error();
  EXPECT_EQ(h->body(), "");
  ASSERT_TRUE(c.send(make_request("GET", "/text")));
  auto g = c.read_response();
  ASSERT_TRUE(g) << c.error();
  EXPECT_EQ(g->body(), "plain text");
}

// A HEAD on a file route opens the file but never reads it; the next
// streamed answer on the same connection must come from its own source.
TEST_F(StreamTest, HeadOnFileRouteThenStreamOnSameConnectionSendsTheStream) {
  TestServer server(app_);
  RawClient c(server.port());
  ASSERT_TRUE(c.send(make_request("HEAD", "/file/slice")));
  auto h = c.read_response(/*head=*/true);
  ASSERT_TRUE(h) << c.error();
  ASSERT_TRUE(c.send(make_request("GET", "/stream/unknown")));
  auto g = c.read_response();
  ASSERT_TRUE(g) << c.error();
  EXPECT_EQ(g->body().size(), stream_data_.size());
  // The extra output reports whether the stream answer started with bytes from the file slice
  // served by the HEAD before it.
  EXPECT_TRUE(g->body() == stream_data_) << "the streamed answer carried other bytes (first 16 match file: "
                                         << (g->body().substr(0, 16) == file_data_.substr(kOffset, 16)) << ")";
}

// Counts the entries in /proc/self/fd, a Linux interface. Any descriptor the iterator opens for
// itself is counted in both calls, so only the difference between two counts is meaningful.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every HEAD on a file route opens the file; none of them may stay open.
TEST_F(StreamTest, HeadOnFileRouteDoesNotLeakFileDescriptors) {
  TestServer server(app_);
  std::size_t before = open_descriptors();
  RawClient c(server.port());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(c.send(make_request("HEAD", "/file/slice")));
    auto h = c.read_response(/*head=*/true);
    ASSERT_TRUE(h) << c.error();
  }
  // Measured while the test connection is still open, after 20 HEAD answers. A leak of one
  // descriptor per HEAD would show up as about 20 over the count taken before.
  std::size_t during = open_descriptors();
  // The two ends of the test connection, plus a little slack.
  EXPECT_LE(during, before + 4) << "file descriptors left open by HEAD answers: " << during - before;
}

// ---------------------------------------------------------------- concurrency

TEST(ServerConcurrencyTest, SlowHandlerDoesNotBlockOtherConnections) {
  App app;
  std::atomic<bool> slow_started{false}, slow_done{false};
  app.get("/slow", [&](Ctx& c) -> Result {
    slow_started = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    slow_done = true;
    c.res().send("slow");
    return std::nullopt;
  });
  app.get("/fast", [](Ctx& c) -> Result {
    c.res().send("fast");
    return std::nullopt;
  });
  auto options = test_options();
  // Four pool threads let /fast run while one thread is asleep in /slow.
  options.pool_threads = 4;
  TestServer server(app, options);

  RawClient slow(server.port());
  ASSERT_TRUE(slow.send(make_request("GET", "/slow")));
  // Waits up to 500 × 2 ms, about one second, for the slow handler to start, so the fast request
  // really is sent while it is busy.
  for (int i = 0; i < 500 && !slow_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(slow_started);

  auto fast = fetch(server.port(), make_request("GET", "/fast"));
  // Taken right after the fast answer arrives. The slow handler sleeps for one second, so true
  // here means the fast answer waited for it.
  bool slow_finished_before_fast = slow_done;
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body(), "fast");
  EXPECT_FALSE(slow_finished_before_fast) << "the fast answer waited for the slow handler";

  auto s = slow.read_response();
  ASSERT_TRUE(s) << slow.error();
  EXPECT_EQ(s->body(), "slow");
}

TEST(ServerConcurrencyTest, ManyParallelConnections) {
  App app;
  app.get("/n/:i", [](Ctx& c) -> Result {
    c.res().send("n" + c.param("i"));
    return std::nullopt;
  });
  TestServer server(app);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 16; ++i) {
    // port and i are captured by value because each task runs on its own thread and can outlive
    // this loop iteration.
    results.push_back(std::async(std::launch::async, [port = server.port(), i] {
      std::string out;
      RawClient c(port);
      for (int k = 0; k < 5; ++k) {
        if (!c.send(make_request("GET", "/n/" + std::to_string(i)))) return std::string("send failed");
        auto r = c.read_response();
        if (!r) return "no answer: " + c.error();
        out += r->body() + ";";
      }
      return out;
    }));
  }
  for (int i = 0; i < 16; ++i) {
    std::string n = "n" + std::to_string(i) + ";";
    // Each connection sends five requests one after another, so its result must be "n<i>;" five
    // times, and no answer may come from another connection's route.
    EXPECT_EQ(results[i].get(), n + n + n + n + n);
  }
}

// ---------------------------------------------------------------- static files

class StaticFilesServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "www";
    fs::create_directories(root_ / "docs");
    std::ofstream(root_ / "hello.txt") << "hello static";
    std::ofstream(root_ / "style.css") << "body{}";
    std::ofstream(root_ / "docs" / "index.html") << "<h1>docs</h1>";
    // secret is written next to root_, not inside it. The traversal tests check that it can never
    // be reached through the file routes.
    std::ofstream(dir_.path() / "secret") << "top secret";
    app_.get("/static/*", middleware::static_files(root_, {.prefix = "/static"}));
  }
  TempDir dir_;
  fs::path root_;
  App app_;
};

TEST_F(StaticFilesServerTest, ServesAFile) {
  TestServer server(app_);
  auto r = fetch(server.port(), make_request("GET", "/static/hello.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "hello static");
  EXPECT_EQ(header(*r, "Content-Type"), "text/plain; charset=utf-8");
  // The uppercase /STATIC target is expected to reach the same route and serve style.css.
  auto css = fetch(server.port(), make_request("GET", "/STATIC/style.css"));
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body(), "body{}");
  EXPECT_EQ(header(*css, "Content-Type"), "text/css; charset=utf-8");
}

TEST_F(StaticFilesServerTest, FolderServesItsIndex) {
  TestServer server(app_);
  // The folder must serve its index.html both with and without a trailing slash.
  for (const char* target : {"/static/docs", "/static/docs/"}) {
    auto r = fetch(server.port(), make_request("GET", target));
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 200) << target;
    EXPECT_EQ(r->body(), "<h1>docs</h1>") << target;
    EXPECT_EQ(header(*r, "Content-Type"), "text/html; charset=utf-8");
  }
}

TEST_F(StaticFilesServerTest, HeadSendsHeadersOnly) {
  TestServer server(app_);
  // "hello static" is 12 bytes, which gives the expected Content-Length.
  expect_head_only(server.port(), "/static/hello.txt", "Content-Length: 12\r\n");
}

TEST_F(StaticFilesServerTest, MissingFilePassesOn) {
  // Registered after the static route, so it is reached only when static_files passes the request
  // on. /static/missing.txt has no later route and therefore ends as a 404.
  app_.get("/static/dynamic.txt", [](Ctx& c) -> Result {
    c.res().send("from a later route");
    return std::nullopt;
  });
  TestServer server(app_);
  auto missing = fetch(server.port(), make_request("GET", "/static/missing.txt"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result_int(), 404);
  auto later = fetch(server.port(), make_request("GET", "/static/dynamic.txt"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->result_int(), 200);
  EXPECT_EQ(later->body(), "from a later route");
}

TEST_F(StaticFilesServerTest, PathTraversalIsRefused) {
  TestServer server(app_);
  // Plain dots, percent-encoded dots in either letter case, an encoded slash, an encoded backslash
  // (%5c) and climbs that start from the docs folder are all tried. Each must end as a 404 with no
  // secret bytes in the body.
  for (const char* target : {"/static/../secret", "/static/%2e%2e/secret", "/static/%2E%2E/secret",
                             "/static/%2e%2e%2fsecret", "/static/docs/../../secret", "/static/..%2fsecret",
                             "/static/..%5csecret", "/static/docs/%2e%2e/%2e%2e/secret"}) {
    auto r = fetch(server.port(), make_request("GET", target));
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 404) << target;
    EXPECT_EQ(r->body().find("top secret"), std::string::npos) << target;
  }
}

// As the application registers it: app.use(static_files(root)).
TEST_F(StaticFilesServerTest, GlobalMiddlewareServesFilesAndRoutesStillWork) {
  App app;
  // Without a prefix, the middleware serves files from the URL root and must let /api/ping fall
  // through to its route.
  app.use(middleware::static_files(root_));
  app.get("/api/ping", [](Ctx& c) -> Result {
    c.res().send("pong");
    return std::nullopt;
  });
  TestServer server(app);
  auto file = fetch(server.port(), make_request("GET", "/hello.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body(), "hello static");
  auto index = fetch(server.port(), make_request("GET", "/docs/"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body(), "<h1>docs</h1>");
  auto api = fetch(server.port(), make_request("GET", "/api/ping"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->body(), "pong");
  // Traversal targets and a missing file must give 404 here as well, when the middleware runs for
  // every request and not only under /static.
  for (const char* target : {"/../secret", "/%2e%2e/secret", "/docs/../../secret", "/missing.txt"}) {
    auto r = fetch(server.port(), make_request("GET", target));
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 404) << target;
  }
}

}  // namespace
