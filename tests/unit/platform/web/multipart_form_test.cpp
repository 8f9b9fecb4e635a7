/*
 * Tests the streaming multipart/form-data reader and its helpers. MultipartFormReader is built
 * from a boundary and MultipartLimits, fed the body in chunks of any size, then finished; on
 * success, take() hands over a MultipartForm. The form holds the text values in order and the file
 * parts, each file kept in memory up to memory_threshold and otherwise spooled to a TempFile in
 * spool_dir. A failed feed or finish leaves the reader failed with an error and no spooled file,
 * and take() then throws. Other tests cover limits, boundary checks, multipart_boundary,
 * parse_header_params and TempFile.
 */
#include "platform/web/multipart_form.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvan::platform::web;
using Params = std::vector<std::pair<std::string, std::string>>;

const std::string kBoundary = "zb0undary-7MA4YWxk";
// The delimiter as it appears in a body: two dashes and then the boundary.
const std::string kDash = "--" + kBoundary;

// A private directory per test so leftover temp files are visible.
class MultipartFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "multipart-test-XXXXXX").string();
        // mkdtemp fills in XXXXXX in place and creates a new directory, so each test's temp files
        // can be counted on their own.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // remove_all also clears files left by a failing test, so one failure does not leak into the
    // next.
    void TearDown() override { fs::remove_all(dir_); }

    // Counts the entries in the test directory; tests use it to check that spooled files were
    // removed.
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    // Default limits, except that files spool into this test's directory.
    MultipartLimits limits() const {
        MultipartLimits l;
        l.spool_dir = dir_;
        return l;
    }

    fs::path dir_;
};

// Reads a part back through open(), which serves both in-memory and spooled content.
std::string content_of(const FilePart& part) {
    auto in = part.open();
    return std::string(std::istreambuf_iterator<char>(*in), {});
}

// A canonical dump so any difference between two parses shows in the failure message.
std::string describe(const MultipartForm& form) {
    // Values first, then each file with its size, whether it was spooled, its content and its
    // headers.
    std::ostringstream out;
    for (const auto& [name, value] : form.values) out << "value " << name << "=[" << value << "]\n";
    for (const auto& f : form.files) {
        out << "file " << f.field_name << " filename=[" << f.filename << "] type=" << f.content_type
            << " size=" << f.size << " on_disk=" << (f.file != nullptr) << " content=[" << content_of(f) << "]";
        for (const auto& [k, v] : f.headers) out << " {" << k << ": " << v << "}";
        out << "\n";
    }
    return out.str();
}

// ok is true only if every feed and finish succeeded, and form is filled only then.
struct ParseResult {
    bool ok = false;
    std::string error;
    MultipartForm form;
};

// Feeds `body` in chunks whose sizes come from `next_size`, then finishes.
ParseResult parse(std::string_view body, const MultipartLimits& limits,
                  const std::function<std::size_t()>& next_size = [] { return SIZE_MAX; },
                  const std::string& boundary = kBoundary) {
    MultipartFormReader reader(boundary, limits);
    ParseResult result;
    while (!body.empty()) {
        // Each chunk is at least 1 byte and at most what is left. With the default next_size of
        // SIZE_MAX, the body goes in as one piece. The first failing feed returns its error
        // without calling finish.
        std::size_t n = std::min(body.size(), std::max<std::size_t>(1, next_size()));
        if (!reader.feed(body.substr(0, n))) {
            result.error = reader.error();
            return result;
        }
        body.remove_prefix(n);
    }
    // finish is what catches a body that ends before the closing delimiter.
    result.ok = reader.finish();
    result.error = reader.error();
    if (result.ok) result.form = reader.take();
    return result;
}

// Content with near-delimiters, CRLFs, a trailing CR and binary bytes.
std::string tricky_content() {
    // Holds a short and a nearly full delimiter prefix, a blank line, a lone CR, a NUL and 0xff.
    // The full delimiter inside follows x rather than a line break, so it is content. The final CR
    // sits right before the real CRLF delimiter, which gives CR CR LF.
    return "line1\r\n" + kDash.substr(0, 5) + "\r\n\r\n" + kDash.substr(0, kDash.size() - 1) + "\r\r\n-\r\n--" +
           kBoundary.substr(0, 4) + std::string("\0\xff", 2) + "x" + kDash + "\r";
}

std::string well_formed_body() {
    // Includes a preamble and epilogue to ignore, spaces and a tab after a delimiter, a lower-case
    // header name, a header folded onto a second line, an empty value, a file with an empty
    // filename and no type, an empty file, and a value with CRLFs inside.
    return "This preamble is ignored.\r\n" + kDash + "\r\n" +
           "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
           "Hello, world\r\n" +
           kDash + " \t\r\n" +  // transport padding
           "content-disposition: form-data; name=\"empty\"\r\n\r\n"
           "\r\n" +
           kDash + "\r\n" +
           "Content-Disposition: form-data; name=\"upload\"; filename=\"notes.txt\"\r\n"
           "Content-Type: text/plain\r\n"
           "X-Extra: one\r\n"
           "   two\r\n"
           "\r\n" +
           tricky_content() + "\r\n" + kDash + "\r\n" +
           "Content-Disposition: form-data; name=\"upload\"; filename=\"\"\r\n\r\n"
           "\r\n" +
           kDash + "\r\n" +
           "Content-Disposition: form-data; name=\"blank\"; filename=\"empty.bin\"\r\n"
           "Content-Type: application/x-thing\r\n\r\n"
           "\r\n" +
           kDash + "\r\n" +
           "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
           "multi\r\nline\r\n" +
           kDash + "--\r\n" + "epilogue " + kDash + "\r\nis ignored too";
}

TEST_F(MultipartFormTest, WellFormedBodyParsesToEveryField) {
    // Runs twice: at 256 KiB everything stays in memory, and at 8 bytes the notes file spills to
    // disk.
    for (std::size_t threshold : {std::size_t{256 * 1024}, std::size_t{8}}) {
        SCOPED_TRACE("memory_threshold=" + std::to_string(threshold));
        MultipartLimits l = limits();
        l.memory_threshold = threshold;
        ParseResult r = parse(well_formed_body(), l);
        ASSERT_TRUE(r.ok) << r.error;

        // Values keep their body order, and value() is case-sensitive, so Title does not find
        // title.
        EXPECT_EQ(r.form.values, (Params{{"title", "Hello, world"}, {"empty", ""}, {"note", "multi\r\nline"}}));
        ASSERT_NE(r.form.value("note"), nullptr);
        EXPECT_EQ(r.form.value("missing"), nullptr);
        EXPECT_EQ(r.form.value("Title"), nullptr);

        ASSERT_EQ(r.form.files.size(), 3u);
        const FilePart& notes = r.form.files[0];
        EXPECT_EQ(notes.field_name, "upload");
        EXPECT_EQ(notes.filename, "notes.txt");
        EXPECT_EQ(notes.content_type, "text/plain");
        // Header names match without regard to case, and the folded X-Extra lines join with one
        // space. headers holds that part's three headers.
        EXPECT_EQ(notes.header("x-EXTRA"), "one two");
        EXPECT_EQ(notes.header("X-Missing"), "");
        EXPECT_EQ(notes.headers.size(), 3u);
        EXPECT_EQ(notes.size, tricky_content().size());
        EXPECT_EQ(content_of(notes), tricky_content());
        EXPECT_EQ(notes.file != nullptr, threshold == 8);
        EXPECT_EQ(notes.memory.empty(), threshold == 8);

        const FilePart& unnamed = r.form.files[1];
        EXPECT_EQ(unnamed.field_name, "upload");
        EXPECT_EQ(unnamed.filename, "");
        // A file part with no Content-Type gets application/octet-stream. An empty filename still
        // makes it a file, not a value.
        EXPECT_EQ(unnamed.content_type, "application/octet-stream");
        EXPECT_EQ(unnamed.size, 0u);
        EXPECT_EQ(content_of(unnamed), "");

        const FilePart& blank = r.form.files[2];
        EXPECT_EQ(blank.filename, "empty.bin");
        EXPECT_EQ(blank.content_type, "application/x-thing");
        EXPECT_EQ(blank.size, 0u);
        // An empty file never creates a temp file, even with a threshold of 8.
        EXPECT_EQ(blank.file, nullptr);
    }
}

TEST_F(MultipartFormTest, ChunkBoundariesDoNotChangeTheResult) {
    const std::string body = well_formed_body();
    for (std::size_t threshold : {std::size_t{256 * 1024}, std::size_t{8}}) {
        SCOPED_TRACE("memory_threshold=" + std::to_string(threshold));
        MultipartLimits l = limits();
        l.memory_threshold = threshold;
        ParseResult whole = parse(body, l);
        ASSERT_TRUE(whole.ok) << whole.error;
        const std::string expected = describe(whole.form);

        // One byte per feed splits every delimiter and header across calls.
        ParseResult bytewise = parse(body, l, [] { return 1; });
        ASSERT_TRUE(bytewise.ok) << bytewise.error;
        EXPECT_EQ(describe(bytewise.form), expected);

        // Twenty seeded chunkings of 1 to 64 bytes; each seed gives the same run every time.
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            std::uniform_int_distribution<std::size_t> size(1, 64);
            ParseResult r = parse(body, l, [&] { return size(rng); });
            ASSERT_TRUE(r.ok) << "seed " << seed << ": " << r.error;
            EXPECT_EQ(describe(r.form), expected) << "seed " << seed;
        }

        // Tries every split point: the first feed gets cut bytes, with 0 raised to 1 by parse, and
        // the second feed gets the rest.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            bool first = true;
            ParseResult r = parse(body, l, [&] { return std::exchange(first, false) ? cut : SIZE_MAX; });
            ASSERT_TRUE(r.ok) << "cut " << cut << ": " << r.error;
            ASSERT_EQ(describe(r.form), expected) << "cut " << cut;
        }
    }
    // Every form has been destroyed by now, so its spooled files must be gone as well.
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(MultipartFormTest, LargeFileIsSpooledToDiskIntact) {
    // Random bytes sprinkled with CRLFs and delimiter prefixes across the whole file.
    std::mt19937 rng(42);
    std::string content;
    // At least 3 MiB, which spools under the default limits.
    while (content.size() < 3 * 1024 * 1024) {
        // '.' never continues the boundary, so these stay partial.
        if (rng() % 64 == 0) content += "\r\n" + kDash.substr(0, 1 + rng() % (kDash.size() - 1)) + ".";
        content += static_cast<char>(rng());
    }
    std::string body = kDash + "\r\nContent-Disposition: form-data; name=\"big\"; filename=\"big.bin\"\r\n\r\n" +
                       content + "\r\n" + kDash + "--\r\n";

    fs::path spooled;
    {
        // 65535-byte feeds put chunk edges at varied places inside the content and its
        // near-delimiters.
        ParseResult r = parse(body, limits(), [] { return 65535; });
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.form.files.size(), 1u);
        const FilePart& big = r.form.files[0];
        ASSERT_NE(big.file, nullptr);
        EXPECT_TRUE(big.memory.empty());
        EXPECT_EQ(big.size, content.size());
        EXPECT_EQ(big.file->size(), content.size());
        // After finish, the spooled file is no longer open for writing.
        EXPECT_FALSE(big.file->open_for_writing());
        // EXPECT_TRUE on == keeps a 3 MiB mismatch from being printed in full.
        EXPECT_TRUE(content_of(big) == content) << "spooled content differs";
        spooled = big.file->path();
        EXPECT_EQ(spooled.parent_path(), dir_);
        EXPECT_EQ(files_in_dir(), 1u);
    }
    // Destroying the form at the end of the block removed the spooled file.
    EXPECT_FALSE(fs::exists(spooled));
}

TEST_F(MultipartFormTest, MemoryBudgetPushesFileContentToDisk) {
    MultipartLimits l = limits();
    l.max_value_bytes_total = 300;  // below the per-file threshold
    l.memory_threshold = 1000;
    std::string content(500, 'z');
    std::string body = kDash + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"z\"\r\n\r\n" + content +
                       "\r\n" + kDash + "--";
    // 500 bytes is under the 1000-byte threshold, but keeping it would pass the 300-byte budget,
    // so the content spools instead of failing.
    ParseResult r = parse(body, l);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.form.files.size(), 1u);
    EXPECT_NE(r.form.files[0].file, nullptr);
    EXPECT_EQ(content_of(r.form.files[0]), content);
}

TEST_F(MultipartFormTest, MalformedOrOversizedInputFailsWithoutLeavingFiles) {
    // A spooled file part first, so a failure has a temp file to clean up.
    const std::string file_part =
        kDash + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\nspooled bytes\r\n";
    // One part: delimiter line, headers, blank line, content, and the CRLF that comes before the
    // next delimiter.
    auto part = [](const std::string& headers, const std::string& content) {
        return kDash + "\r\n" + headers + "\r\n" + content + "\r\n";
    };
    const std::string disposition = "Content-Disposition: form-data; name=\"v\"\r\n";
    struct Case {
        const char* name;
        std::string body;
        std::function<void(MultipartLimits&)> adjust;
        const char* error_mentions;
    };
    // error_mentions is a word the error must contain; adjust changes one limit where a case needs
    // it.
    const std::vector<Case> cases = {
        {"no closing boundary", file_part + part(disposition, "value"), {}, "closing"},
        {"ends right after a delimiter", file_part + kDash, {}, "closing"},
        {"ends inside part headers", file_part + kDash + "\r\nContent-Disp", {}, "closing"},
        {"no boundary at all", "just some text\r\n", {}, "closing"},
        {"header too large",
         file_part + part(disposition + "X-Long: " + std::string(100, 'h') + "\r\n", "v"),
         [](MultipartLimits& l) { l.max_part_header_bytes = 100; },
         "headers"},
        {"header line never ends",
         file_part + kDash + "\r\nX-Long: " + std::string(5000, 'h'),
         [](MultipartLimits& l) { l.max_part_header_bytes = 1000; },
         "headers"},
        {"too many parts",
         file_part + part(disposition, "1") + part(disposition, "2") + kDash + "--",
         [](MultipartLimits& l) { l.max_parts = 2; },
         "parts"},
        {"no Content-Disposition", file_part + part("Content-Type: text/plain\r\n", "x") + kDash + "--", {},
         "Content-Disposition"},
        {"disposition not form-data", file_part + part("Content-Disposition: attachment; name=\"v\"\r\n", "x"), {},
         "form-data"},
        {"disposition without name", file_part + part("Content-Disposition: form-data; filename=\"a\"\r\n", "x"),
         {}, "name"},
        {"header without colon", file_part + part(disposition + "Oops\r\n", "x"), {}, "colon"},
        {"bare LF in a header", file_part + part("Content-Disposition: form-data;\n name=\"v\"\r\n", "x"), {},
         "LF"},
        {"junk after a boundary", file_part + kDash + "x\r\n" + disposition + "\r\nv\r\n" + kDash + "--", {},
         "CRLF"},
        {"values over the memory budget", file_part + part(disposition, std::string(200, 'v')) + kDash + "--",
         [](MultipartLimits& l) { l.max_value_bytes_total = 100; }, "memory"},
    };
    for (const Case& c : cases) {
        // Each case is fed both a byte at a time and whole, so errors must be found at any split.
        for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (bytewise)" : " (whole)"));
            MultipartLimits l = limits();
            // A threshold of 0 spools the first file part at once, so every failure has a temp
            // file to delete.
            l.memory_threshold = 0;
            if (c.adjust) c.adjust(l);
            MultipartFormReader reader(kBoundary, l);
            std::string_view rest = c.body;
            bool ok = true;
            while (ok && !rest.empty()) {
                std::size_t n = std::min(chunk, rest.size());
                ok = reader.feed(rest.substr(0, n));
                rest.remove_prefix(n);
            }
            if (ok) ok = reader.finish();
            // Bodies that only end too early pass every feed and are caught by finish.
            EXPECT_FALSE(ok);
            EXPECT_NE(reader.error().find(c.error_mentions), std::string::npos) << reader.error();
            EXPECT_EQ(files_in_dir(), 0u) << "temp file left after the failure";
            EXPECT_FALSE(reader.feed("more")) << "a failed reader must stay failed";
            EXPECT_THROW(reader.take(), std::logic_error);
        }
    }
}

TEST_F(MultipartFormTest, LimitsAreInclusive) {
    const std::string value_headers = "Content-Disposition: form-data; name=\"v\"\r\n\r\n";
    const std::string file_headers = "Content-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
    // A value part v=12345, then a file part with 8 bytes of content.
    const std::string body = kDash + "\r\n" + value_headers + "12345\r\n" + kDash + "\r\n" + file_headers +
                             "abcdefgh\r\n" + kDash + "--";
    MultipartLimits exact = limits();
    exact.max_parts = 2;
    // The file part's headers are longer than the value part's, so their size is the tightest
    // limit that still passes.
    exact.max_part_header_bytes = file_headers.size();
    exact.max_value_bytes_total = 1 + 5 + file_headers.size() + 8;  // field name and value, file headers and content
    // Equal to the 8-byte content, so the file stays in memory; one less and it spools.
    exact.memory_threshold = 8;

    struct Case {
        const char* name;
        std::function<void(MultipartLimits&)> adjust;
        bool ok;
        bool spooled;
    };
    // In the headers case, subtracting 9 leaves the file header size plus 5. The value name, the
    // value and the file headers need that size plus 6 before any content, so spooling cannot
    // help.
    const std::vector<Case> cases = {
        {"all limits exact", [](MultipartLimits&) {}, true, false},
        {"threshold one below", [](MultipartLimits& l) { --l.memory_threshold; }, true, true},
        // File content spools rather than overrun the memory budget...
        {"memory budget one below", [](MultipartLimits& l) { --l.max_value_bytes_total; }, true, true},
        // ...but names, values and headers have nowhere else to go.
        {"memory budget below the headers", [](MultipartLimits& l) { l.max_value_bytes_total -= 9; }, false, false},
        {"parts one below", [](MultipartLimits& l) { --l.max_parts; }, false, false},
        {"header bytes one below", [](MultipartLimits& l) { --l.max_part_header_bytes; }, false, false},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (bytewise)" : " (whole)"));
            MultipartLimits l = exact;
            c.adjust(l);
            // chunk 1 feeds byte by byte; SIZE_MAX feeds everything at once.
            ParseResult r = parse(body, l, [&] { return chunk; });
            ASSERT_EQ(r.ok, c.ok) << r.error;
            if (!r.ok) continue;
            ASSERT_EQ(r.form.files.size(), 1u);
            EXPECT_EQ(r.form.files[0].file != nullptr, c.spooled);
            EXPECT_EQ(content_of(r.form.files[0]), "abcdefgh");
        }
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(MultipartFormTest, InvalidBoundaryIsRejected) {
    // Rejected: empty, 71 bytes long, a trailing space, a quote, a semicolon and a CR.
    const std::vector<std::string> bad = {"", std::string(71, 'a'), "ends-with-space ", "quote\"d", "semi;colon",
                                          "cr\rlf"};
    for (const std::string& boundary : bad) {
        SCOPED_TRACE("boundary [" + boundary + "]");
        MultipartFormReader reader(boundary, limits());
        // The bad boundary shows up as an error on the first feed, and finish keeps failing after
        // it.
        EXPECT_FALSE(reader.feed("--" + boundary + "\r\n"));
        EXPECT_NE(reader.error().find("boundary"), std::string::npos) << reader.error();
        EXPECT_FALSE(reader.finish());
    }

    // 70 bytes, the longest boundary accepted.
    const std::string longest(70, 'b');
    ParseResult r = parse("--" + longest + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + longest +
                              "--",
                          limits(), [] { return SIZE_MAX; }, longest);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.form.values, (Params{{"a", "1"}}));
}

TEST_F(MultipartFormTest, SpooledFilesLiveAsLongAsTheirOwner) {
    MultipartLimits l = limits();
    // With a threshold of 0, the file exists as soon as its content starts, so it is on disk in
    // the middle of the body.
    l.memory_threshold = 0;
    const std::string head = kDash + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nabc";

    {  // Destroyed mid-body.
        MultipartFormReader reader(kBoundary, l);
        ASSERT_TRUE(reader.feed(head));
        EXPECT_EQ(files_in_dir(), 1u);
    }
    EXPECT_EQ(files_in_dir(), 0u);

    {  // Finished but never taken.
        MultipartFormReader reader(kBoundary, l);
        ASSERT_TRUE(reader.feed(head + "\r\n" + kDash + "--"));
        ASSERT_TRUE(reader.finish());
    }
    EXPECT_EQ(files_in_dir(), 0u);

    MultipartForm form;
    {  // Taken: the form owns the file now.
        MultipartFormReader reader(kBoundary, l);
        ASSERT_TRUE(reader.feed(head + "\r\n" + kDash + "--"));
        ASSERT_TRUE(reader.finish());
        form = reader.take();
    }
    ASSERT_EQ(form.files.size(), 1u);
    EXPECT_EQ(content_of(form.files[0]), "abc");
    // Clearing files drops the last owner, which deletes the file.
    form.files.clear();
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST(MultipartBoundary, ExtractsOnlyValidFormDataBoundaries) {
    struct Case {
        const char* content_type;
        std::optional<std::string> expected;
    };
    // Type and parameter names match without regard to case, and spaces around ; and = are
    // skipped. A quoted boundary may hold spaces and punctuation, but not a trailing space or a
    // semicolon. The boundary must be non-empty and belong to multipart/form-data.
    const std::vector<Case> cases = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data; BOUNDARY=abc", "abc"},
        {" multipart/form-data ; charset=utf-8;  boundary = abc ", "abc"},
        {"multipart/form-data; boundary=\"a b:c'()+_,-./=?\"", "a b:c'()+_,-./=?"},
        {"multipart/form-data; boundary=\"ends with space \"", std::nullopt},
        {"multipart/form-data; boundary=\"semi;colon\"", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multipart_boundary(c.content_type), c.expected) << c.content_type;
    }
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(70, 'x')), std::string(70, 'x'));
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(ParseHeaderParams, SplitsValueAndParameters) {
    struct Case {
        const char* header;
        const char* value;
        Params params;
    };
    // Parameter names are lower-cased while the main value keeps its case. Quoted values take
    // backslash escapes and may contain ; and =. An unclosed quote runs to the end, text after a
    // closing quote is dropped, and entries without = are skipped. filename* in
    // charset'language'percent form is decoded to UTF-8, stored as filename after the other
    // parameters, and replaces any plain filename. An unknown charset or a bad escape drops it.
    const std::vector<Case> cases = {
        {"form-data; name=\"a\"; filename=\"b.txt\"", "form-data", {{"name", "a"}, {"filename", "b.txt"}}},
        {"form-data; name=plain ; filename=b.txt", "form-data", {{"name", "plain"}, {"filename", "b.txt"}}},
        {R"(form-data; name="say \"hi\""; filename="back\\slash")", "form-data",
         {{"name", "say \"hi\""}, {"filename", "back\\slash"}}},
        {"form-data; name=\"a;b\"; filename=\"c; d=e\"", "form-data", {{"name", "a;b"}, {"filename", "c; d=e"}}},
        {"Form-Data; NAME=\"X\"; FileName=\"Y\"", "Form-Data", {{"name", "X"}, {"filename", "Y"}}},
        {"form-data; name=\"\"", "form-data", {{"name", ""}}},
        {"form-data;; name = \"a\" ; junk; filename=", "form-data", {{"name", "a"}, {"filename", ""}}},
        {"form-data; name=\"unterminated", "form-data", {{"name", "unterminated"}}},
        {"form-data; name=\"a\"trailing; x=1", "form-data", {{"name", "a"}, {"x", "1"}}},
        {"form-data; filename*=UTF-8''%E2%82%AC%20rates.txt; name=f", "form-data",
         {{"name", "f"}, {"filename", "\xE2\x82\xAC rates.txt"}}},
        {"form-data; filename=\"fallback.txt\"; filename*=utf-8'en'na%C3%AFve.txt", "form-data",
         {{"filename", "na\xC3\xAFve.txt"}}},
        {"attachment; filename*=ISO-8859-1''caf%E9.txt", "attachment", {{"filename", "caf\xC3\xA9.txt"}}},
        {"form-data; filename*=UTF-8''bad%zz; filename=\"ok\"", "form-data", {{"filename", "ok"}}},
        {"form-data; filename*=KOI8-R''x; filename*=UTF-8''trunc%4", "form-data", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        HeaderParams parsed = parse_header_params(c.header);
        EXPECT_EQ(parsed.value, c.value) << c.header;
        EXPECT_EQ(parsed.params, c.params) << c.header;
    }
    // The name appears twice in different case: param matches without regard to case and returns
    // the first.
    HeaderParams parsed = parse_header_params("form-data; Name=\"first\"; name=\"second\"");
    ASSERT_NE(parsed.param("NAME"), nullptr);
    EXPECT_EQ(*parsed.param("NAME"), "first");
    EXPECT_EQ(parsed.param("filename"), nullptr);
}

TEST_F(MultipartFormTest, TempFileIsPrivateAndRemovedByLastOwner) {
    // create makes a new file in the given directory, readable and writable by its owner only.
    std::shared_ptr<TempFile> file = TempFile::create(dir_);
    const fs::path path = file->path();
    EXPECT_EQ(path.parent_path(), dir_);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string big(200 * 1024, 'q');
    file->append("head:");
    file->append(big);
    file->append(":tail");
    EXPECT_EQ(file->size(), big.size() + 10);
    file->close_for_writing();
    file->close_for_writing();  // idempotent
    // Once closed, appending is a logic_error.
    EXPECT_THROW(file->append("x"), std::logic_error);
    {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "head:" + big + ":tail");
    }

    // The file is removed from disk only when the last shared_ptr owner lets go.
    std::shared_ptr<TempFile> second_owner = file;
    file.reset();
    EXPECT_TRUE(fs::exists(path));
    second_owner.reset();
    EXPECT_FALSE(fs::exists(path));

    try {
        // A missing directory makes create throw runtime_error, and its message names the path.
        TempFile::create(dir_ / "missing");
        FAIL() << "expected a failure for a missing directory";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
}

}  // namespace
