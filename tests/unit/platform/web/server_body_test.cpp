// Request bodies through the transport: multipart uploads (parsed while they
// arrive, large files spooled to disk), malformed forms, and the order in
// which form_value() looks for a name.

#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/web/app.hpp"
#include "test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvan::platform::web;
using namespace zorvan::platform::web::testing;

// Every helper below writes this boundary and multipart_header() announces the same one, so the
// server can split the body only while the two agree.
const std::string kBoundary = "----zorvanTestBoundary7MA4YWxk";

// Builds one text part: the delimiter line, a Content-Disposition header naming the field, a blank
// line, then the value ending in CRLF. For example, form_field("a", "1") yields "--" + kBoundary +
// "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n".
std::string form_field(const std::string& name, const std::string& value) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Same layout as form_field, but the disposition also carries a filename and a Content-Type line
// comes before the blank line. The content is put in byte for byte, so binary patterns reach the
// server unchanged.
std::string form_file(const std::string& name, const std::string& filename, const std::string& type,
                      const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

// The closing delimiter is the boundary followed by "--". The malformed and truncated tests leave
// it out to produce incomplete forms.
std::string form_end() { return "--" + kBoundary + "--\r\n"; }

// Returns a complete header line ending in CRLF. It can be passed to make_request as extra header
// text or joined into a hand-built request head.
std::string multipart_header() { return "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n"; }

// What the handler saw, copied out while the request was alive.
struct Seen {
  // The handler writes these fields on a server thread and the assertions read them on the test
  // thread, so both sides hold this mutex.
  std::mutex m;
  // Counts handler runs. Even the broken-form tests expect exactly 1, because a bad form does not
  // stop routing.
  int calls = 0;
  bool has_form = false;
  // Copy of multipart_error(). It stays empty for a body that is not multipart and is non-empty
  // when a multipart body fails to parse.
  std::string form_error;
  std::string req_body_value;
  // Filled through form_value(), which can also draw on the query string. req_body_value reads the
  // parsed form only.
  std::string form_value_req_body;
  std::vector<std::pair<std::string, std::string>> values;
  std::size_t file_count = 0;
  std::string file_field, file_name, file_type;
  std::uint64_t file_size = 0;
  // Set when the part has a backing file, which the large-file test expects above
  // memory_threshold.
  bool file_on_disk = false;
  fs::path file_path;
  // Read through FilePart::open(), so it holds the bytes whether the part stayed in memory or was
  // spooled.
  std::string file_content;
  // what() of any exception from opening or reading the part. It stays empty when both succeed.
  std::string open_error;
};

class MultipartUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything is copied out under the lock inside the handler, because the request and any
    // spooled file are released once the answer is written.
    app_.post("/upload", [this](Ctx& c) -> Result {
      std::lock_guard lock(seen_.m);
      ++seen_.calls;
      // This is null both for a non-multipart body and for a malformed one, and the handler still
      // runs in both cases.
      const MultipartForm* form = c.req().multipart();
      seen_.has_form = form != nullptr;
      seen_.form_error = c.req().multipart_error();
      // Read before the null check, so the malformed-form tests can confirm that the lookup is
      // empty when no form exists.
      seen_.form_value_req_body = c.req().form_value("req_body");
      if (form) {
        if (const std::string* v = form->value("req_body")) seen_.req_body_value = *v;
        seen_.values = form->values;
        seen_.file_count = form->files.size();
        if (!form->files.empty()) {
          const FilePart& f = form->files.front();
          seen_.file_field = f.field_name;
          seen_.file_name = f.filename;
          seen_.file_type = f.content_type;
          seen_.file_size = f.size;
          seen_.file_on_disk = f.file != nullptr;
          if (f.file) seen_.file_path = f.file->path();
          // A failure to open or read is caught and recorded, so the handler still answers
          // "handled" and the assertion on open_error explains the failure.
          try {
            auto in = f.open();
            // istreambuf_iterator reads raw characters to the end of the stream without skipping
            // whitespace, so binary content survives the copy.
            seen_.file_content.assign(std::istreambuf_iterator<char>(*in), {});
          } catch (const std::exception& e) {
            seen_.open_error = e.what();
          }
        }
      }
      c.res().send("handled");
      return std::nullopt;
    });
    // Spooling goes into spool_ so the tests can check file locations and cleanup. This must be
    // set before any TestServer is built from options_.
    options_ = test_options();
    options_.limits.spool_dir = spool_.path();
  }

  // Declared first, so it is destroyed after every other member of the fixture.
  TempDir spool_;
  App app_;
  ServerOptions options_;
  Seen seen_;
};

TEST_F(MultipartUploadTest, FieldAndLargeFileArriveIntact) {
  const auto threshold = options_.limits.multipart.memory_threshold;
  // The size follows the configured threshold: 100 * 1024 = 102400 bytes above it, whatever that
  // threshold is.
  const std::string content = pattern_bytes(threshold + 100 * 1024, 7);
  const std::string json = R"({"kayit":{"ad":"deneme","sayi":42}})";
  // The text field comes before the file part, so its value must survive while the large part
  // streams in after it.
  std::string body = form_field("req_body", json) + form_file("dosya", "photo.jpg", "image/jpeg", content) + form_end();

  TestServer server(app_, options_);
  auto r = fetch(server.port(), make_request("POST", "/upload", multipart_header(), body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "handled");

  std::lock_guard lock(seen_.m);
  EXPECT_EQ(seen_.calls, 1);
  // Streaming form_error into the failure message explains why no form was produced.
  ASSERT_TRUE(seen_.has_form) << seen_.form_error;
  EXPECT_EQ(seen_.req_body_value, json);
  EXPECT_EQ(seen_.form_value_req_body, json);
  ASSERT_EQ(seen_.file_count, 1u);
  EXPECT_EQ(seen_.file_field, "dosya");
  EXPECT_EQ(seen_.file_name, "photo.jpg");
  EXPECT_EQ(seen_.file_type, "image/jpeg");
  EXPECT_EQ(seen_.file_size, content.size());
  EXPECT_TRUE(seen_.file_on_disk) << "a file part above the threshold should be spooled";
  // The spooled file must sit directly inside spool_dir, not in a subdirectory.
  EXPECT_EQ(seen_.file_path.parent_path().string(), spool_.path().string());
  EXPECT_EQ(seen_.open_error, "");
  // The comparison uses == rather than EXPECT_EQ, so a mismatch reports only the size instead of
  // printing the whole payload.
  EXPECT_TRUE(seen_.file_content == content) << "file content differs (got " << seen_.file_content.size() << " bytes)";
}

TEST_F(MultipartUploadTest, SpooledFileIsRemovedAfterTheRequest) {
  // threshold + 1 is the smallest size that must spool, which tests the boundary exactly.
  const std::string content = pattern_bytes(options_.limits.multipart.memory_threshold + 1, 3);
  std::string body = form_file("f", "a.bin", "application/octet-stream", content) + form_end();
  TestServer server(app_, options_);
  auto r = fetch(server.port(), make_request("POST", "/upload", multipart_header(), body));
  ASSERT_TRUE(r);
  {
    std::lock_guard lock(seen_.m);
    ASSERT_TRUE(seen_.file_on_disk);
  }
  // The request is released once the answer is written; give the server a moment.
  bool gone = false;
  // Polls up to 100 times at 50 ms intervals, about 5 s in all, because removal happens only after
  // the answer reaches the client.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = fs::is_empty(spool_.path());
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "temporary upload file left behind";
}

TEST_F(MultipartUploadTest, ChunkedMultipartUpload) {
  // 5000 bytes is expected to stay in memory; the assertion below checks file_on_disk is false.
  const std::string content = pattern_bytes(5000, 9);
  std::string body = form_field("req_body", "v") + form_file("f", "small.txt", "text/plain", content) + form_end();
  std::string head = "POST /upload HTTP/1.1\r\nHost: t\r\n" + multipart_header() + "Transfer-Encoding: chunked\r\n\r\n";
  // Splits at byte offsets 100 and 3100, and the third piece runs to the end. These cuts ignore
  // where parts begin and end, so the parser must carry its state across chunk edges.
  std::string a = body.substr(0, 100), b = body.substr(100, 3000), d = body.substr(3100);
  TestServer server(app_, options_);
  auto r = fetch(server.port(), head + chunked({a, b, d}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  std::lock_guard lock(seen_.m);
  ASSERT_TRUE(seen_.has_form) << seen_.form_error;
  EXPECT_EQ(seen_.req_body_value, "v");
  EXPECT_FALSE(seen_.file_on_disk);
  EXPECT_TRUE(seen_.file_content == content);
}

TEST_F(MultipartUploadTest, MalformedFormStillReachesHandlerWithoutForm) {
  // This header line has no colon and the body has no closing delimiter, so the form is malformed
  // in two ways.
  std::string body = "--" + kBoundary + "\r\nthis is not a part header\r\n\r\nvalue\r\n";  // and no closing boundary
  TestServer server(app_, options_);
  auto r = fetch(server.port(), make_request("POST", "/upload", multipart_header(), body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  std::lock_guard lock(seen_.m);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_FALSE(seen_.has_form);
  EXPECT_NE(seen_.form_error, "");
  // With no parsed form and no query, form_value falls back to an empty string.
  EXPECT_EQ(seen_.form_value_req_body, "");
}

TEST_F(MultipartUploadTest, TruncatedFormStillReachesHandlerWithoutForm) {
  // The first field is complete, but the second part stops mid-value without a delimiter. The
  // whole form is rejected, so even the complete field is not exposed.
  std::string body = form_field("req_body", "v") + "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\npartial";
  TestServer server(app_, options_);
  auto r = fetch(server.port(), make_request("POST", "/upload", multipart_header(), body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  std::lock_guard lock(seen_.m);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_FALSE(seen_.has_form);
  EXPECT_NE(seen_.form_error, "");
}

TEST_F(MultipartUploadTest, NonMultipartBodyHasNoForm) {
  TestServer server(app_, options_);
  // A JSON body gives no form and an empty error. This separates "not multipart" from "broken
  // multipart".
  auto r = fetch(server.port(), make_request("POST", "/upload", "Content-Type: application/json\r\n", "{\"a\":1}"));
  ASSERT_TRUE(r);
  std::lock_guard lock(seen_.m);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_FALSE(seen_.has_form);
  EXPECT_EQ(seen_.form_error, "");
}

// ---------------------------------------------------------------- form value order

class FormOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.post("/form", [](Ctx& c) -> Result {
      const auto& q = c.req();
      // The four lookups are joined with '|', so a missing name shows as an empty segment. "none"
      // is never sent, so the answer always ends with '|'.
      c.res().send(q.form_value("a") + "|" + q.form_value("b") + "|" + q.form_value("c") + "|" + q.form_value("none"));
      return std::nullopt;
    });
  }
  App app_;
};

TEST_F(FormOrderTest, QueryBeatsUrlEncodedBody) {
  TestServer server(app_);
  // a and c arrive in both the query and the body, and b only in the body. The expected
  // "query|body b|q c|" shows that the query wins, and that both '+' and %20 decode to a space.
  auto r = fetch(server.port(), make_request("POST", "/form?a=query&c=q%20c", "Content-Type: application/x-www-form-urlencoded\r\n",
                                             "a=body&b=body+b&c=body"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "query|body b|q c|");
}

TEST_F(FormOrderTest, QueryBeatsMultipartFields) {
  TestServer server(app_);
  std::string body = form_field("a", "multi-a") + form_field("b", "multi-b") + form_end();
  auto r = fetch(server.port(), make_request("POST", "/form?a=query", multipart_header(), body));
  ASSERT_TRUE(r);
  // a comes from the query, b from the multipart field, and c is in neither, so its segment is
  // empty.
  EXPECT_EQ(r->body(), "query|multi-b||");
}

TEST_F(FormOrderTest, UrlEncodedBodyOnly) {
  TestServer server(app_);
  auto r = fetch(server.port(),
                 make_request("POST", "/form", "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
                              "c=%C3%A7&b=2&a=1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "1|2|\xC3\xA7|");
}

}  // namespace
