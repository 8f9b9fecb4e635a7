// Compression and thumbnails with the real ffmpeg, on media it makes itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "media_fixture.hpp"
#include "sistem/ZorvanDosya/ffmpeg.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;
using namespace zorvan::sistem::ZorvanDosya::test;
using zorvan::platform::value::ObjectId;

// Every test gets a fresh dir_ member. Relative paths such as "foto.png" and the files under
// ffmpeg/files are therefore created within its lifetime.
class IsleTest : public ::testing::Test {
 protected:
  // Saved as the request chain would save it.
  static ZorvanDosya saved(const std::string& name, std::string content) {
    // Going through Kaydet makes Path the saved copy under the media folder, which Isle requires.
    // A failed save is reported, but the record is still returned.
    ZorvanDosya d = upload(name, std::move(content));
    auto error = Kaydet(d);
    EXPECT_FALSE(error) << *error;
    return d;
  }

  // This yields a 320x240, 10 fps test pattern of the given length, encoded with mpeg4 so no
  // hardware encoder is involved. std::to_string(2.0) gives "2.000000", which ffmpeg accepts as a
  // duration.
  static std::string video(double seconds) {
    return make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=" + std::to_string(seconds),
                       "-c:v", "mpeg4"},
                      "src.mp4");
  }

  WorkDir dir_;
};

TEST_F(IsleTest, PicturesAreBoundedTo1920x1080AsJpegUnderTheirOwnName) {
  struct Row {
    int width, height;
    const char* expected;
  };
  // Aspect ratio is kept within 1920x1080. 4000x3000 is limited by height (1080/3000 × 4000 =
  // 1440), and 3840x1080 by width (1920/3840 × 1080 = 540). 320x240 is not enlarged.
  for (const Row& r : {Row{4000, 3000, "1440x1080"}, Row{320, 240, "320x240"}, Row{3840, 1080, "1920x540"}}) {
    ZorvanDosya d = saved("foto.png", picture(r.width, r.height));
    ASSERT_FALSE(Isle(d));
    EXPECT_TRUE(d.Processed);
    // The output takes the input's extension even though its bytes are JPEG.
    EXPECT_EQ(d.ProcessedPath, d.Path + ".png");
    EXPECT_EQ(d.MimeType, "image/png");  // the input's type, not the output's
    EXPECT_EQ(dimensions(d.ProcessedPath), r.expected);
    EXPECT_EQ(read_file(d.ProcessedPath).substr(0, 2), "\xFF\xD8") << "JPEG data";
    EXPECT_TRUE(d.ThumbId.is_zero());
  }
}

TEST_F(IsleTest, SoundIsReencodedAndProgressIsPrinted) {
  // The source is 22050 Hz; the check after Isle shows the output resampled to 44100 Hz with two
  // channels. Standard output is captured to find the final progress line ending in "\r".
  ZorvanDosya d = saved("ses.wav", make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=22050"}, "src.wav"));
  testing::internal::CaptureStdout();
  auto error = Isle(d);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(d.MimeType, "audio/wav");
  auto r = zorvan::platform::process::run_child(
      "ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", d.ProcessedPath});
  EXPECT_EQ(r.out, "44100,2\n");
  EXPECT_NE(printed.find("İlerleme: 100%\r"), std::string::npos) << printed;
}

// The video settings ask for h264_nvenc, so on a machine without it ffmpeg exits nonzero. The
// error carries the exit status, then " - " and more text. The record keeps its unprocessed state
// and input type.
TEST_F(IsleTest, VideoFailsWithoutTheHardwareEncoderAndLeavesTheRecord) {
  ZorvanDosya d = saved("klip.mp4", video(2));
  auto error = Isle(d);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("FFmpeg işlem hatası: exit status ", 0), 0u) << *error;
  EXPECT_NE(error->find(" - "), std::string::npos);
  EXPECT_FALSE(d.Processed);
  EXPECT_TRUE(d.ProcessedPath.empty());
  EXPECT_EQ(d.MimeType, "video/mp4");
}

TEST_F(IsleTest, OtherFailuresNameTheirCause) {
  // Unsaved, Path is only the client's name: nothing of that name is read.
  std::ofstream("foto.png") << picture(64, 48);
  ZorvanDosya unsaved = upload("foto.png", "");
  // Although a real foto.png sits in the working directory, the unsaved record is refused before
  // anything is read or written.
  EXPECT_EQ(Isle(unsaved), "file is not saved");
  EXPECT_FALSE(fs::exists("foto.png.png"));

  // Without an extension the output would overwrite the input; ffmpeg refuses.
  ZorvanDosya no_ext = saved("resim", picture(64, 48));
  auto error = Isle(no_ext);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("FFmpeg işlem hatası: ", 0), 0u) << *error;

  // This PDF is not media that ffprobe can type, so Isle stops at type detection and the record
  // stays unprocessed.
  ZorvanDosya pdf = saved("belge.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
  error = Isle(pdf);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("MIME türü tespit edilemedi: ffprobe", 0), 0u) << *error;
  EXPECT_FALSE(pdf.Processed);

  ZorvanDosya no_ffmpeg = saved("foto.jpg", picture(64, 48));
  // PATH points at a missing directory so the ffmpeg binary cannot be found. It is restored before
  // any ASSERT can return early and leave later tests without it.
  std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  error = Isle(no_ffmpeg);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("FFmpeg başlatılamadı: ", 0), 0u) << *error;
}

TEST_F(IsleTest, ThumbnailIsTakenOneSecondIntoAVideo) {
  ZorvanDosya d = saved("klip.mp4", video(2));
  // generateThumbnail reads ProcessedPath. Pointing it at the source avoids compression, which
  // fails without the hardware encoder.
  d.ProcessedPath = d.Path;  // stands in for the compressed copy
  generateThumbnail(d);
  ASSERT_TRUE(d.ThumbGenerated);
  EXPECT_FALSE(d.ThumbId.is_zero());
  EXPECT_EQ(d.ThumbPath, thumbnailPath(d.ThumbId));
  // The thumbnail keeps the source's 320x240 size.
  EXPECT_EQ(dimensions(d.ThumbPath), "320x240");
}

TEST_F(IsleTest, NoThumbnailForAShortVideoOrAnotherType) {
  // Half a second is shorter than the one-second point the thumbnail is taken from, so no
  // thumbnail is made and the three fields stay empty.
  ZorvanDosya short_clip = saved("kisa.mp4", video(0.5));
  short_clip.ProcessedPath = short_clip.Path;
  generateThumbnail(short_clip);
  EXPECT_FALSE(short_clip.ThumbGenerated);
  EXPECT_TRUE(short_clip.ThumbId.is_zero());
  EXPECT_TRUE(short_clip.ThumbPath.empty());

  ZorvanDosya picture_record = saved("foto.png", picture(64, 48));
  picture_record.ProcessedPath = picture_record.Path;
  generateThumbnail(picture_record);
  EXPECT_TRUE(picture_record.ThumbId.is_zero());
  EXPECT_TRUE(picture_record.ThumbPath.empty());
}

TEST_F(IsleTest, DurationComesFromTheProbe) {
  ZorvanDosya d = saved("klip.mp4", video(2));
  // The probe binary is passed by name and looked up through PATH. The two-second clip must
  // measure within 0.05 s.
  Seconds s = getDuration(d.Path, "ffprobe");
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_NEAR(s.value, 2.0, 0.05);
  ZorvanDosya pic = saved("foto.png", picture(64, 48));
  // A still picture has no duration: the result is an error, with the value left at 0.
  Seconds none = getDuration(pic.Path, "ffprobe");
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.value, 0);
}

}  // namespace
