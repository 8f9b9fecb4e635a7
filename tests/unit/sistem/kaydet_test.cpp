// The temporary save of an upload, in a working directory of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "media_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvan::sistem::ZorvanDosya;
using namespace zorvan::sistem::ZorvanDosya::test;
using zorvan::platform::value::ObjectId;

// Holding dir_ as a member gives each test its own working directory, so the relative ffmpeg/files
// and temp folders start out fresh.
class KaydetTest : public ::testing::Test {
  WorkDir dir_;
};

TEST_F(KaydetTest, CopiesTheUploadUnderItsIdAndTypesIt) {
  ObjectId id = ObjectId::generate();
  // Only the last Windows-style path component is kept, with its case, and it is prefixed by the
  // id's hex with no separator. The type follows the ".JPG" name, since the bytes are not a
  // picture.
  ZorvanDosya d = upload("C:\\Users\\x\\Photo.JPG", "not really a picture", id);
  ASSERT_FALSE(Kaydet(d));
  EXPECT_TRUE(d.Saved);
  EXPECT_EQ(d.MimeType, "image/jpeg");
  EXPECT_EQ(d.Path, "ffmpeg/files/" + id.hex() + "Photo.JPG");
  EXPECT_EQ(read_file(d.Path), "not really a picture");
}

TEST_F(KaydetTest, ClientPathsNeverLeaveTheFolder) {
  // Both "/" and "\" separators and a bare ".." are tried. Each result must sit directly in
  // ffmpeg/files and start with the zero id's 24 hex digits.
  for (const char* name : {"../../etc/passwd", "..", "a/../../b.png", "..\\..\\x.mp3"}) {
    ZorvanDosya d = upload(name, "x", ObjectId{});
    ASSERT_FALSE(Kaydet(d)) << name;
    EXPECT_EQ(fs::path(d.Path).parent_path(), fs::path("ffmpeg/files")) << name;
    EXPECT_EQ(d.Path.rfind("ffmpeg/files/000000000000000000000000", 0), 0u) << name;
  }
}

TEST_F(KaydetTest, ZeroBytesGiveNoCopyProgressAndAnEmptyFile) {
  ZorvanDosya d = upload("bos.wav", "");
  Recorder r;
  r.attach(d);
  ASSERT_FALSE(Kaydet(d));
  EXPECT_EQ(fs::file_size(d.Path), 0u);
  auto events = r.settled();
  std::vector<std::string> messages;
  for (const auto& e : events) messages.push_back(e->Message);
  // With position 0, rfind gives npos exactly when the message does not start with "Copied", so an
  // empty upload reports no copy progress.
  for (const auto& m : messages) EXPECT_EQ(m.rfind("Copied", 0), std::string::npos) << m;
  auto detected = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Type == EventFileDetected; });
  ASSERT_NE(detected, events.end());
  EXPECT_EQ((*detected)->Message, "File detected as audio/wav");
  EXPECT_EQ((*detected)->Data.find("file_size")->as_int(), 0);
  // The detection event still arrives for an empty file, at progress 90 with a size of 0.
  EXPECT_EQ((*detected)->Progress, 90);
}

TEST_F(KaydetTest, ReportsCopyProgressWithCounts) {
  ZorvanDosya d = upload("clip.mp4", std::string(1000, 'v'));
  Recorder r;
  r.attach(d);
  ASSERT_FALSE(Kaydet(d));
  auto events = r.settled();
  // Here 1000 bytes are copied; the copy event carries the counts both in its text and in its
  // data, at progress 80 in the SAVE step.
  auto copied = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Message == "Copied 1000/1000 bytes"; });
  ASSERT_NE(copied, events.end());
  EXPECT_EQ((*copied)->Progress, 80);
  EXPECT_EQ((*copied)->ProcessStep, "SAVE");
  EXPECT_EQ((*copied)->Data.find("bytes_copied")->as_int(), 1000);
  EXPECT_EQ((*copied)->Data.find("total_bytes")->as_int(), 1000);
}

TEST_F(KaydetTest, UndetectableTypeStillSavesAsOctetStream) {
  // ffprobe cannot run on this content. The save still succeeds, the type becomes octet-stream,
  // and a warning event carries the ffprobe error.
  ZorvanDosya d = upload("belge.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
  Recorder r;
  r.attach(d);
  ASSERT_FALSE(Kaydet(d));
  EXPECT_TRUE(d.Saved);
  EXPECT_EQ(d.MimeType, "application/octet-stream");
  auto events = r.settled();
  auto warning = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Type == EventWarning; });
  ASSERT_NE(warning, events.end());
  EXPECT_EQ((*warning)->Message, "Error detecting MIME type");
  ASSERT_TRUE((*warning)->Error);
  EXPECT_EQ(warning->get()->Error->rfind("ffprobe çalıştırılamadı: ", 0), 0u);
}

TEST_F(KaydetTest, FallsBackToTempWhenTheMediaFolderCannotBeMade) {
  // A plain file named "ffmpeg" makes ffmpeg/files impossible to create, so the copy lands in temp
  // instead.
  std::ofstream("ffmpeg") << "a file where the folder should be";
  ZorvanDosya d = upload("a.png", "x");
  ASSERT_FALSE(Kaydet(d));
  EXPECT_EQ(fs::path(d.Path).parent_path(), fs::path("temp"));
  EXPECT_TRUE(fs::exists(d.Path));
}

TEST_F(KaydetTest, BrokenRecordsAndCancellationAreErrors) {
  ZorvanDosya no_file;
  no_file.Path = "x.png";
  // A record with a Path but no uploaded file is refused before any copy.
  EXPECT_EQ(Kaydet(no_file), "file is nil");
  ZorvanDosya no_path = upload("x.png", "x");
  no_path.Path.clear();
  EXPECT_EQ(Kaydet(no_path), "path is empty");

  ZorvanDosya cancelled = upload("x.png", "x");
  // EnableEvents comes first so the record has a controller to cancel. A cancelled save returns an
  // error and leaves Saved false.
  EnableEvents(cancelled);
  cancelled.controller->cancel();
  EXPECT_EQ(Kaydet(cancelled), "operation cancelled");
  EXPECT_FALSE(cancelled.Saved);
}

}  // namespace
