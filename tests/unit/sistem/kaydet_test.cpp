// The temporary save of an upload, in a working directory of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/process/background.hpp"
#include "sistem/ZorvanDosya/process_controller.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvan::sistem::ZorvanDosya;
using zorvan::platform::value::ObjectId;
using zorvan::platform::web::FilePart;

class KaydetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("kaydet-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static ZorvanDosya upload(std::string name, std::string content, ObjectId id = ObjectId::generate()) {
    auto part = std::make_shared<FilePart>();
    part->filename = name;
    part->size = content.size();
    part->memory = std::move(content);
    ZorvanDosya d;
    d.File = part;
    d.Id = id;
    d.Path = final_element(name);
    return d;
  }

  // Collects every event the record emits.
  struct Recorder {
    std::mutex m;
    std::vector<std::shared_ptr<const ProcessEvent>> events;
    void attach(ZorvanDosya& d) {
      AddEventHandler(d, [this](std::shared_ptr<const ProcessEvent> e) -> std::optional<std::string> {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
        return std::nullopt;
      });
    }
    std::vector<std::shared_ptr<const ProcessEvent>> settled() {
      for (int i = 0; i < 1000 && zorvan::platform::process::background_tasks_pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard lock(m);
      return events;
    }
  };

  fs::path old_, dir_;
};

TEST_F(KaydetTest, CopiesTheUploadUnderItsIdAndTypesIt) {
  ObjectId id = ObjectId::generate();
  ZorvanDosya d = upload("C:\\Users\\x\\Photo.JPG", "not really a picture", id);
  ASSERT_FALSE(Kaydet(d));
  EXPECT_TRUE(d.Saved);
  EXPECT_EQ(d.MimeType, "image/jpeg");
  EXPECT_EQ(d.Path, "ffmpeg/files/" + id.hex() + "Photo.JPG");
  std::ifstream in(d.Path, std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(copy, "not really a picture");
}

TEST_F(KaydetTest, ClientPathsNeverLeaveTheFolder) {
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
  for (const auto& m : messages) EXPECT_EQ(m.rfind("Copied", 0), std::string::npos) << m;
  auto detected = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Type == EventFileDetected; });
  ASSERT_NE(detected, events.end());
  EXPECT_EQ((*detected)->Message, "File detected as audio/wav");
  EXPECT_EQ((*detected)->Data.find("file_size")->as_int(), 0);
  EXPECT_EQ((*detected)->Progress, 90);
}

TEST_F(KaydetTest, ReportsCopyProgressWithCounts) {
  ZorvanDosya d = upload("clip.mp4", std::string(1000, 'v'));
  Recorder r;
  r.attach(d);
  ASSERT_FALSE(Kaydet(d));
  auto events = r.settled();
  auto copied = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Message == "Copied 1000/1000 bytes"; });
  ASSERT_NE(copied, events.end());
  EXPECT_EQ((*copied)->Progress, 80);
  EXPECT_EQ((*copied)->ProcessStep, "SAVE");
  EXPECT_EQ((*copied)->Data.find("bytes_copied")->as_int(), 1000);
  EXPECT_EQ((*copied)->Data.find("total_bytes")->as_int(), 1000);
}

TEST_F(KaydetTest, UndetectableTypeStillSavesAsOctetStream) {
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
  std::ofstream("ffmpeg") << "a file where the folder should be";
  ZorvanDosya d = upload("a.png", "x");
  ASSERT_FALSE(Kaydet(d));
  EXPECT_EQ(fs::path(d.Path).parent_path(), fs::path("temp"));
  EXPECT_TRUE(fs::exists(d.Path));
}

TEST_F(KaydetTest, BrokenRecordsAndCancellationAreErrors) {
  ZorvanDosya no_file;
  no_file.Path = "x.png";
  EXPECT_EQ(Kaydet(no_file), "file is nil");
  ZorvanDosya no_path = upload("x.png", "x");
  no_path.Path.clear();
  EXPECT_EQ(Kaydet(no_path), "path is empty");

  ZorvanDosya cancelled = upload("x.png", "x");
  EnableEvents(cancelled);
  cancelled.controller->cancel();
  EXPECT_EQ(Kaydet(cancelled), "operation cancelled");
  EXPECT_FALSE(cancelled.Saved);
}

}  // namespace
