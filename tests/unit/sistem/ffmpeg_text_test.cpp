// The text handling around ffmpeg: times, progress lines, argument lists
// and output names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixture.hpp"
#include "sistem/ZorvanDosya/ffmpeg.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;

// Each row is parsed and checked either for its value or for the start of its error, so messages
// may carry detail after that prefix. For example, "01:02:03.50" gives 1·3600 + 2·60 + 3.5 =
// 3723.5. A comma also works as the decimal mark, and hours may exceed two digits (100 hours gives
// 360000.5). Only the three-field form is accepted.
TEST(ParseTime, Table) {
  struct Row {
    const char* text;
    double seconds;
    const char* error;  // start of the error text, or null
  };
  for (const Row& r : {Row{"01:02:03.50", 3723.5, nullptr}, Row{"00:00:01,25", 1.25, nullptr},
                       Row{"00:00:00.000000", 0, nullptr}, Row{"100:00:00.5", 360000.5, nullptr},
                       Row{"12:34", 0, "geçersiz zaman formatı"}, Row{"1:2:3:4", 0, "geçersiz zaman formatı"},
                       Row{"", 0, "geçersiz zaman formatı"}, Row{"a:00:01.0", 0, "geçersiz saat"},
                       Row{"00:b:01.0", 0, "geçersiz dakika"}, Row{"00:00:x", 0, "geçersiz saniye"},
                       Row{"00:00:1,2,3", 0, "geçersiz saniye"}}) {
    Seconds s = parseTime(r.text);
    if (r.error) {
      ASSERT_TRUE(s.error) << r.text;
      // rfind with position 0 returns 0 only when the message begins with the expected prefix, and
      // npos otherwise.
      EXPECT_EQ(s.error->rfind(r.error, 0), 0u) << r.text << " -> " << *s.error;
    } else {
      ASSERT_FALSE(s.error) << r.text << " -> " << *s.error;
      EXPECT_DOUBLE_EQ(s.value, r.seconds) << r.text;
    }
  }
}

// Per the rows, "out_time=" also counts because it contains "time=". A malformed first clock is
// skipped in favour of a later one. Negative clocks, clocks without a fractional part and an empty
// value give nothing.
TEST(ProgressTime, FindsTheFirstClockAfterTimeEquals) {
  struct Row {
    const char* line;
    const char* time;  // null when none
  };
  for (const Row& r : {Row{"out_time=00:00:01.500000", "00:00:01.500000"},
                       Row{"frame=10 time=00:01:02.03 bitrate=1", "00:01:02.03"},
                       Row{"time=bad time=00:00:02.5", "00:00:02.5"}, Row{"out_time_ms=1500000", nullptr},
                       Row{"out_time=-00:00:00.023", nullptr}, Row{"time=00:00:01", nullptr},
                       Row{"progress=continue", nullptr}, Row{"time=", nullptr}}) {
    auto t = progressTime(r.line);
    if (r.time) {
      ASSERT_TRUE(t) << r.line;
      EXPECT_EQ(*t, r.time);
    } else {
      EXPECT_FALSE(t) << r.line;
    }
  }
}

// The first line is split across two feeds and must be joined. Both "\r\n" and "\n" end a line and
// are dropped. "\n\n" yields an empty line, and finish() hands over the unterminated "last".
TEST(LineSplitter, JoinsPiecesAndStripsLineEnds) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) { lines.emplace_back(l); };
  s.feed("fra", collect);
  s.feed("me=1\r\nout_time=0", collect);
  s.feed("0:00:01.0\n\nlast", collect);
  s.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"frame=1", "out_time=00:00:01.0", "", "last"}));
  EXPECT_FALSE(s.failure());
}

// The line already delivered stays. Once a line exceeds kMaxLine, nothing more is delivered, not
// even the later "after". Feeding and finishing still go on without error, and failure() records
// the overflow.
TEST(LineSplitter, AnOverlongLineStopsTheLinesButNotTheFeeding) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) { lines.emplace_back(l); };
  s.feed("ok\n", collect);
  s.feed(std::string(LineSplitter::kMaxLine + 1, 'x'), collect);
  s.feed("\nafter\n", collect);
  s.finish(collect);
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  ASSERT_TRUE(s.failure());
}

// The first five letters pick the settings, so "imagery" gets the picture set and "audio" gets the
// "-vn" set. Anything else, even an empty type, gets the 35-argument video set. Every set starts
// with "-i in".
TEST(CompressionArguments, ChosenByTheTypesFirstFiveLetters) {
  struct Row {
    const char* mime;
    std::size_t count;
    const char* codec_flag;  // the argument after the input that tells the settings apart
  };
  for (const Row& r : {Row{"image/png", 18, "-vcodec"}, Row{"imagery", 18, "-vcodec"}, Row{"audio/wav", 18, "-vn"},
                       Row{"video/mp4", 35, "-c:v"}, Row{"application/octet-stream", 35, "-c:v"},
                       Row{"", 35, "-c:v"}}) {
    auto args = compressionArguments(r.mime, "in", "out");
    ASSERT_EQ(args.size(), r.count) << r.mime;
    EXPECT_EQ(args[0], "-i");
    EXPECT_EQ(args[1], "in");
    EXPECT_EQ(args[2], r.codec_flag) << r.mime;
    // Every set ends with the output path, then "-progress pipe:1", so ffmpeg writes its progress
    // lines to standard output.
    EXPECT_EQ(args[r.count - 3], "out");
    EXPECT_EQ(args[r.count - 2], "-progress");
    EXPECT_EQ(args[r.count - 1], "pipe:1");
  }
  // Fixed positions inside the video set are checked directly, since the table only covers its
  // length and third argument.
  auto video = compressionArguments("video/quicktime", "in", "out");
  EXPECT_EQ(video[3], "h264_nvenc");
  EXPECT_EQ(video[31], "debug");
}

// Only the last extension of the client's name is appended, with its case kept: "a.b.png" gives
// ".png" and "holiday.MOV" gives ".MOV". A dot in a directory part does not count, and a
// leading-dot name like ".hidden" still counts as an extension.
TEST(OutputPath, AppendsTheClientsExtensionAsWritten) {
  struct Row {
    const char* client_name;
    const char* output;
  };
  for (const Row& r : {Row{"holiday.MOV", "ffmpeg/files/x.MOV"}, Row{"a.b.png", "ffmpeg/files/x.png"},
                       Row{"noext", "ffmpeg/files/x"}, Row{"dir.d/noext", "ffmpeg/files/x"},
                       Row{".hidden", "ffmpeg/files/x.hidden"}}) {
    // Path is overwritten after upload, so the result depends only on the client's name and this
    // fixed Path.
    ZorvanDosya d = test::upload(r.client_name, "");
    d.Path = "ffmpeg/files/x";
    EXPECT_EQ(outputPath(d), r.output) << r.client_name;
  }
  auto id = zorvan::platform::value::ObjectId::generate();
  // The thumbnail name is built from the id's hex alone, not from any record's path.
  EXPECT_EQ(thumbnailPath(id), "ffmpeg/files/" + id.hex() + "_thumb.jpg");
}

}  // namespace
