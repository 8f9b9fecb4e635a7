/*
 * Checks detectMimeType, which answers from the file extension alone for a known set and otherwise
 * runs ffprobe on the file. It also checks parseContentDisposition and isVideo. The extension
 * cases use paths that do not exist, so any ffprobe run would show up as an error. The probe cases
 * build real files with ffmpeg lavfi sources in a fresh temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process/child.hpp"
#include "sistem/ZorvanDosya/mime.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;
namespace fs = std::filesystem;

struct ExtensionCase {
  std::string path;
  std::string type;
};

// Matching ignores case and uses only the text after the last dot of the final path element, with
// either slash or backslash as separator; a bare ".jpeg" still counts as an extension.
TEST(DetectMimeType, KnownExtensionsNeedNoFile) {
  // None of these files exist: a table hit must not run ffprobe.
  const std::vector<ExtensionCase> cases{
      {"Photo.JPG", "image/jpeg"},       {"/up/a.jpeg", "image/jpeg"},
      {".jpeg", "image/jpeg"},           {"x.png", "image/png"},
      {"x.gif", "image/gif"},            {".webp", "image/webp"},
      {"x.mp4", "video/mp4"},            {"clip.MOV", "video/quicktime"},
      {"x.avi", "video/x-msvideo"},      {"x.mkv", "video/x-matroska"},
      {".webm", "video/webm"},           {"a.tar.mp3", "audio/mpeg"},
      {"C:\\dir.x\\song.WAV", "audio/wav"},
  };
  for (const auto& c : cases) {
    MimeResult r = detectMimeType(c.path);
    EXPECT_EQ(r.type, c.type) << c.path;
    EXPECT_FALSE(r.error.has_value()) << c.path;
  }
}

// Each path has either no dot in its final element or an extension outside the table, such as jpe,
// so the lookup falls through to ffprobe; since no file exists, ffprobe exits nonzero and the
// error carries the fixed prefix and the exit status text.
TEST(DetectMimeType, UnknownOrMissingExtensionGoesToFfprobe) {
  // Missing files make ffprobe fail, which proves it was asked.
  const std::vector<std::string> paths{
      "/no/such/dir.mp4/file",  // dot only in the directory
      "/no/such/photo.jpe",
      "/no/such/noext",
      "C:\\no\\such.png\\file",
  };
  for (const auto& p : paths) {
    MimeResult r = detectMimeType(p);
    ASSERT_TRUE(r.error.has_value()) << p;
    EXPECT_EQ(r.error->rfind("ffprobe çalıştırılamadı: ", 0), 0u) << *r.error;
    EXPECT_NE(r.error->find("exit status"), std::string::npos) << *r.error;
    EXPECT_TRUE(r.type.empty()) << p;
  }
}

class ProbedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvan-mime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string make_with_ffmpeg(const std::string& name, const std::vector<std::string>& input) {
    std::vector<std::string> args{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi"};
    args.insert(args.end(), input.begin(), input.end());
    std::string path = (dir_ / name).string();
    args.push_back(path);
    auto r = zorvan::platform::process::run_child("ffmpeg", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  fs::path dir_;
};

// FLAC is outside the extension table, so the type comes from ffprobe, which reports this audio
// stream as audio/mpeg rather than as FLAC.
TEST_F(ProbedFiles, AudioStreamGivesAudioMpeg) {
  std::string path = make_with_ffmpeg("x.flac", {"-i", "sine=duration=0.2"});
  MimeResult r = detectMimeType(path);
  EXPECT_FALSE(r.error.has_value()) << r.error.value_or("");
  EXPECT_EQ(r.type, "audio/mpeg");
}

// A single BMP frame is probed as a video stream, so it is reported as video/mp4.
TEST_F(ProbedFiles, PictureStreamCountsAsVideo) {
  std::string path = make_with_ffmpeg("x.bmp", {"-i", "color=c=red:s=8x8", "-frames:v", "1"});
  MimeResult r = detectMimeType(path);
  EXPECT_FALSE(r.error.has_value()) << r.error.value_or("");
  EXPECT_EQ(r.type, "video/mp4");
}

TEST_F(ProbedFiles, UnreadableContentReportsFfprobeFailure) {
  std::string path = (dir_ / "doc.pdf").string();
  // Text that only begins like a PDF header cannot be probed, so the failure comes back as an
  // error.
  std::ofstream(path) << "%PDF-1.4 not really a pdf\n";
  MimeResult r = detectMimeType(path);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->rfind("ffprobe çalıştırılamadı: ", 0), 0u) << *r.error;
}

struct DispositionCase {
  std::string header;
  std::map<std::string, std::string> expected;
};

// Keys are lowercased, and values lose their surrounding quotes, doubled ones included. A later
// duplicate key wins, and parts without an equals sign are dropped. Outer spaces of a part are
// trimmed, while spaces beside the equals sign stay.
TEST(ParseContentDisposition, Table) {
  const std::vector<DispositionCase> cases{
      {R"(form-data; name="a"; filename="b c.txt")", {{"name", "a"}, {"filename", "b c.txt"}}},
      {R"(form-data; NAME="x")", {{"name", "x"}}},
      {R"(form-data; name="a=b")", {{"name", "a=b"}}},
      {R"(form-data; name=""x"")", {{"name", "x"}}},
      {R"(form-data; name="a"; name="b")", {{"name", "b"}}},
      {"  name = v ; flag ;", {{"name ", " v"}}},
      {R"(name="";x=")", {{"name", ""}, {"x", ""}}},
      {"", {}},
      {";;;", {}},
      {"=v", {{"", "v"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseContentDisposition(c.header), c.expected) << c.header;
  }
}

// Only an exact lowercase "video/" prefix counts.
TEST(IsVideo, Table) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"video/mp4", true}, {"video/", true},  {"video", false},      {"Video/mp4", false},
      {"audio/mpeg", false}, {"", false},      {"xvideo/mp4", false},
  };
  for (const auto& [mime, expected] : cases) {
    EXPECT_EQ(isVideo(mime), expected) << mime;
  }
}

}  // namespace
