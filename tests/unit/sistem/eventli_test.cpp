// The event-reporting media pipeline: every stage runs and says how it went.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "media_store_fixture.hpp"
#include "sistem/ZorvanDosya/eventli.hpp"
#include "sistem/ZorvanDosya/gridfs.hpp"
#include "sistem/ZorvanDosya/stage_guard.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;
using namespace zorvan::sistem::ZorvanDosya::test;
using zorvan::platform::value::Map;
using zorvan::platform::value::ObjectId;
using Events = std::vector<std::shared_ptr<const ProcessEvent>>;

class EventliTest : public MediaStoreTest {
 protected:
  // "STEP TYPE message @progress" for each event, in order.
  static std::vector<std::string> lines(const Events& events) {
    // Progress is cast to int, so it is printed without decimals, as in "@100".
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(e->ProcessStep + " " + e->Type + " " + e->Message + " @" +
                    std::to_string(static_cast<int>(e->Progress)));
    }
    return out;
  }
  // Returns the first event whose message matches exactly, or nullptr when none does.
  static std::shared_ptr<const ProcessEvent> find(const Events& events, const std::string& message) {
    auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e->Message == message; });
    return it == events.end() ? nullptr : *it;
  }
  static bool has(const std::vector<std::string>& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  static std::string video(double seconds) {
    // Generates a 320x240 test pattern at 10 frames per second for the given number of seconds,
    // encoded as mpeg4 into src.mp4.
    return make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=" + std::to_string(seconds),
                       "-c:v", "mpeg4"},
                      "src.mp4");
  }
};

TEST_F(EventliTest, APictureGoesThroughEveryStage) {
  ZorvanDosya d = upload("foto.png", picture(4000, 3000));
  Recorder r;
  r.attach(d);
  Map thumb_meta;
  // The thumbnail metadata is passed by pointer so the test can see whether the pipeline wrote to
  // it.
  TumIslemleriYapEventli(d, Map{{"yol", "./hareketler/x"}}, &thumb_meta);

  auto events = r.settled();
  auto all = lines(events);
  // Only the first and last events are checked for position. The stage events in between are
  // checked just for presence.
  EXPECT_EQ(all.front(), "FULL_PIPELINE STARTED Starting full processing pipeline @0");
  for (const char* expected : {
           "SAVE STARTED File save process started @0", "SAVE COMPLETED File save completed @100",
           "PROCESS STARTED File processing started @0", "PROCESS COMPRESSION_START Starting compression @10",
           "COMPRESSION PROGRESS Compression completed @100", "PROCESS COMPRESSION_END Compression completed @60",
           "PROCESS COMPLETED File processing completed @100", "GRIDFS_SAVE GRIDFS_SAVE Starting GridFS save @0",
           "GRIDFS_SAVE COMPLETED GridFS save completed @100", "THUMB_GRIDFS_SAVE WARNING No thumbnail to save @0",
           "CLEANUP CLEANUP Starting file cleanup @0", "CLEANUP PROGRESS Original file cleaned @33",
           "CLEANUP PROGRESS Processed file cleaned @66", "CLEANUP COMPLETED Cleanup completed: 2/2 files cleaned @100"})
    EXPECT_TRUE(has(all, expected)) << expected;
  EXPECT_EQ(all.back(), "CLEANUP COMPLETED Cleanup completed: 2/2 files cleaned @100");

  auto end = find(events, "Compression completed");
  auto compressed = std::find_if(events.begin(), events.end(), [](auto& e) { return e->Type == EventCompressionEnd; });
  ASSERT_NE(compressed, events.end());
  // The compression-end event records the output file as Path plus ".png" and the mime type
  // image/png.
  EXPECT_EQ((*compressed)->Data.find("mime_type")->as_string(), "image/png");
  EXPECT_EQ((*compressed)->Data.find("output_file")->as_string(), d.Path + ".png");
  EXPECT_EQ(find(events, "GridFS save completed")->Data.find("file_id")->as_string(), d.Id.hex());
  ASSERT_TRUE(end);

  auto doc = entry(d.Id);
  ASSERT_TRUE(doc);
  // The stored name is the id's hex, then the upload name "foto.png", then ".png".
  EXPECT_EQ(doc->find("filename")->as_string(), d.Id.hex() + "foto.png.png");
  // A picture gets no thumbnail, so the stored metadata has no thumb_id.
  EXPECT_FALSE(doc->find("metadata")->as_map().contains("thumb_id"));
  EXPECT_EQ(content(d.Id).substr(0, 2), "\xFF\xD8");
  EXPECT_TRUE(thumb_meta.empty()) << "no thumbnail, so its metadata is untouched";
  // Cleanup reported 2/2: both the original and the processed file are removed.
  EXPECT_FALSE(fs::exists(d.Path));
  EXPECT_FALSE(fs::exists(d.ProcessedPath));
}

TEST_F(EventliTest, AFailedVideoCompressionStoresTheUncompressedCopy) {
  std::string original = video(2);
  ZorvanDosya d = upload("klip.mp4", original);
  Recorder r;
  r.attach(d);
  TumIslemleriYapEventli(d, Map{}, nullptr);

  auto events = r.settled();
  auto all = lines(events);
  // For this clip the compression stage only warns, and the pipeline goes on to store the file.
  for (const char* expected : {"COMPRESSION WARNING FFmpeg process finished with error @0",
                               "PROCESS WARNING Compression failed, continuing... @50",
                               "GRIDFS_SAVE COMPLETED GridFS save completed @100",
                               "THUMB_GRIDFS_SAVE WARNING No thumbnail to save @0",
                               "CLEANUP COMPLETED Cleanup completed: 1/1 files cleaned @100"})
    EXPECT_TRUE(has(all, expected)) << expected;
  // After a failed compression the thumbnail stage does not start.
  EXPECT_FALSE(has(all, "PROCESS THUMBNAIL_START Starting thumbnail generation @70"));
  auto failed = find(events, "Compression failed, continuing...");
  ASSERT_TRUE(failed && failed->Error);
  // The error begins with "exit status ", followed by the FFmpeg process's status.
  EXPECT_EQ(failed->Error->rfind("exit status ", 0), 0u) << *failed->Error;

  EXPECT_FALSE(d.Processed);
  // With no compressed copy, ProcessedPath falls back to Path. Cleanup therefore counts one file,
  // not two.
  EXPECT_EQ(d.ProcessedPath, d.Path);
  EXPECT_EQ(d.MimeType, "application/octet-stream");
  // The stored bytes equal the uploaded clip unchanged.
  EXPECT_EQ(content(d.Id), original);
}

TEST_F(EventliTest, AFailedSaveStillRunsEveryLaterStageWithoutTouchingTheServersFiles) {
  // Before the save, Path is the client's file name; a file of that name in
  // the server's folder must be neither compressed, stored nor removed.
  file("zorvan.env.json", "{\"sifreleme_kiliti\":\"gizli\"}");
  ZorvanDosya d = upload("zorvan.env.json", "");
  d.File.reset();  // the save refuses a record without its upload
  Recorder r;
  r.attach(d);
  TumIslemleriYapEventli(d, Map{}, nullptr);
  auto events = r.settled();
  auto save = find(events, "Save failed, continuing...");
  ASSERT_TRUE(save);
  // A failed save is an error event. Every later stage still runs and reports its own failure.
  EXPECT_EQ(save->Type, EventError);
  EXPECT_EQ(*save->Error, "file is nil");
  auto compression = find(events, "Compression failed, continuing...");
  ASSERT_TRUE(compression && compression->Error);
  EXPECT_EQ(*compression->Error, "file is not saved");
  auto store = find(events, "Error saving to GridFS");
  ASSERT_TRUE(store && store->Error);
  // The GridFS stage fails to open the file. Its error begins with the expected prefix.
  EXPECT_EQ(store->Error->rfind("dosya açılamadı: ", 0), 0u) << *store->Error;
  // Zero of one file is cleaned, so the server's file of the same name is not removed.
  EXPECT_TRUE(find(events, "Cleanup completed: 0/1 files cleaned"));
  // The file's content is unchanged.
  EXPECT_EQ(read_file("zorvan.env.json"), "{\"sifreleme_kiliti\":\"gizli\"}");
  EXPECT_FALSE(entry(d.Id));
}

TEST_F(EventliTest, AThumbnailIsStoredInTheBucketOfItsMetadataAndLinkedFromTheMainFile) {
  ZorvanDosya d = upload("klip.mp4", video(2));
  // Kaydet returns an empty optional on success.
  ASSERT_FALSE(Kaydet(d));
  Recorder r;
  r.attach(d);
  // Both metadata maps name the bucket "urunler", so the main file and the thumbnail are stored
  // there rather than in the default bucket.
  Map main_meta{{"koleksiyon", "urunler"}};
  Map thumb_meta{{"koleksiyon", "urunler"}, {"type", "eski"}};
  d.ProcessedPath = d.Path + ".mp4";  // stands in for the compressed copy
  fs::copy_file(d.Path, d.ProcessedPath);
  // Returns no error when the thumbnail was written.
  ASSERT_FALSE(generateThumbnailEventli(d));
  KaydetGridFsEventli(d, main_meta);
  // The call rewrites the given map: type "eski" becomes "thumbnail", and parent_file_id and
  // mime_type are added.
  KaydetThumbGridFsEventli(d, &thumb_meta);
  TemizleEventli(d);

  auto events = r.settled();
  auto stored = find(events, "Thumbnail GridFS save completed");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Data.find("thumb_id")->as_object_id(), d.ThumbId);
  EXPECT_EQ(thumb_meta.find("type")->as_string(), "thumbnail");
  EXPECT_EQ(thumb_meta.find("parent_file_id")->as_object_id(), d.Id);
  EXPECT_EQ(thumb_meta.find("mime_type")->as_string(), "image/jpeg");

  auto thumb = entry(d.ThumbId, "urunler");
  ASSERT_TRUE(thumb);
  // The thumbnail is stored as its own id's hex followed by "_thumb.jpg".
  EXPECT_EQ(thumb->find("filename")->as_string(), d.ThumbId.hex() + "_thumb.jpg");
  auto main_doc = entry(d.Id, "urunler");
  ASSERT_TRUE(main_doc);
  // The main file's metadata links to the thumbnail through thumb_id.
  EXPECT_EQ(main_doc->find("metadata")->as_map().find("thumb_id")->as_object_id(), d.ThumbId);
  // Neither file is in the default bucket.
  EXPECT_FALSE(entry(d.Id));
  EXPECT_FALSE(entry(d.ThumbId));
  // Three files are cleaned: the original, the processed copy and the thumbnail.
  EXPECT_TRUE(find(events, "Cleanup completed: 3/3 files cleaned"));
}

TEST_F(EventliTest, AFailedThumbnailStoreZeroesTheLinkOnTheMainFile) {
  ZorvanDosya d;
  d.Id = ObjectId::generate();
  d.ThumbId = ObjectId::generate();
  d.ThumbGenerated = true;
  d.ThumbPath = file("ffmpeg/files/" + d.ThumbId.hex() + "_thumb.jpg", "jpeg");
  ASSERT_FALSE(saveToGridFS(file("main", "main"), nullptr, d.Id).error);
  // The first save takes d.Id. The second takes d.ThumbId, so the thumbnail store below fails.
  ASSERT_FALSE(saveToGridFS(file("taken", "taken"), nullptr, d.ThumbId).error);  // the id is in use
  // Records events into d.controller's history without a Recorder.
  EnableEvents(d);
  KaydetThumbGridFsEventli(d, nullptr);

  auto history = d.controller->History();
  // History() is copied into an Events vector so that find() can search it.
  auto warning = find(Events(history.begin(), history.end()), "Error saving thumbnail to GridFS");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->Type, EventWarning);
  // This failure is only a warning, reported at progress 100.
  EXPECT_EQ(warning->Progress, 100);
  EXPECT_TRUE(d.ThumbId.is_zero());
  EXPECT_FALSE(d.ThumbGenerated);
  // The main file's metadata is reset to a zero thumb_id rather than pointing at a thumbnail that
  // was not stored.
  EXPECT_TRUE(entry(d.Id)->find("metadata")->as_map().find("thumb_id")->as_object_id().is_zero());
}

TEST_F(EventliTest, ThumbnailFailuresAreReportedAndLeaveNoThumbnail) {
  ZorvanDosya picture_record = upload("a.png", "x");
  picture_record.MimeType = "image/png";
  // A record whose mime type is not a video is refused before any processing.
  EXPECT_EQ(generateThumbnailEventli(picture_record), "not a video file");

  ZorvanDosya broken = upload("b.mp4", "");
  EnableEvents(broken);
  broken.MimeType = "video/mp4";
  broken.ProcessedPath = file("ffmpeg/files/not-a-video.mp4", "garbage");
  auto error = generateThumbnailEventli(broken);
  ASSERT_TRUE(error);
  // Garbage input makes the FFmpeg process fail. The error carries its exit status and leaves no
  // thumbnail id or path.
  EXPECT_EQ(error->rfind("exit status ", 0), 0u);
  EXPECT_TRUE(broken.ThumbId.is_zero());
  EXPECT_TRUE(broken.ThumbPath.empty());
  auto history = broken.controller->History();
  ASSERT_FALSE(history.empty());
  // The failure is also reported as the last event, a warning whose message begins with the
  // expected prefix.
  EXPECT_EQ(history.back()->Type, EventWarning);
  EXPECT_EQ(history.back()->Message.rfind("Thumbnail generation failed: ", 0), 0u);

  ZorvanDosya short_clip = upload("c.mp4", video(0.5));
  ASSERT_FALSE(Kaydet(short_clip));
  short_clip.ProcessedPath = short_clip.Path;
  // For a 0.5-second clip the process produces no thumbnail file, and this is reported as its own
  // error.
  EXPECT_EQ(generateThumbnailEventli(short_clip), "thumbnail file was not created");
  EXPECT_TRUE(short_clip.ThumbId.is_zero());
}

TEST_F(EventliTest, AHandlerThatThrowsOnEveryEventDoesNotStopThePipeline) {
  ZorvanDosya d = upload("foto.jpg", picture(64, 48));
  // This handler throws on every event it receives.
  AddEventHandler(d, [](std::shared_ptr<const ProcessEvent>) -> std::optional<std::string> {
    throw std::runtime_error("handler broke");
  });
  TumIslemleriYapEventli(d, Map{}, nullptr);
  auto history = d.controller->History();
  // The pipeline still reaches its final cleanup event, and the file is stored.
  EXPECT_EQ(history.back()->Message, "Cleanup completed: 2/2 files cleaned");
  EXPECT_TRUE(entry(d.Id));
}

TEST_F(EventliTest, AnExceptionInsideAStageBecomesAnErrorEvent) {
  ZorvanDosya d;
  EnableEvents(d);
  // A std::exception's what() text is appended to the prefix and also kept as the event's Error.
  guarded_stage(d, StepSave, "Panic during save: ", [] { throw std::runtime_error("boom"); });
  // A thrown value that is not a std::exception is reported as "unknown error".
  guarded_stage(d, StepSave, "Panic during save: ", [] { throw 42; });
  auto history = d.controller->History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]->Type, EventError);
  EXPECT_EQ(history[0]->Message, "Panic during save: boom");
  EXPECT_EQ(*history[0]->Error, "boom");
  // The error event from a guarded stage carries progress 0.
  EXPECT_EQ(history[0]->Progress, 0);
  EXPECT_EQ(history[1]->Message, "Panic during save: unknown error");
}

TEST_F(EventliTest, ProgressEventsFollowTheSoundsDuration) {
  // The input is a 3-second sine tone written to src.wav.
  ZorvanDosya d = upload("ses.wav", make_media({"-f", "lavfi", "-i", "sine=duration=3"}, "src.wav"));
  ASSERT_FALSE(Kaydet(d));
  EnableEvents(d);
  CompressResult result = compressWithFFmpegEventli(d, d.Path, d.Path + ".wav");
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.mimeType, "audio/wav");
  auto history = d.controller->History();
  std::vector<std::shared_ptr<const ProcessEvent>> progress;
  for (const auto& e : history)
    if (e->ProcessStep == StepCompression && e->Type == EventProgress) progress.push_back(e);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back()->Message, "Compression completed");
  // The last progress event is the completion message. The one before it is the last event that
  // carries a timed percentage.
  const auto& last_timed = progress[progress.size() - 2];
  EXPECT_EQ(last_timed->Message.rfind("Compression progress: ", 0), 0u);
  // total_time matches the 3-second source within 0.05 s.
  EXPECT_NEAR(last_timed->Data.find("total_time")->as_number(), 3.0, 0.05);
  // The message is no longer than "Compression progress: 100%", so the percentage part is never
  // longer than "100%".
  EXPECT_LE(last_timed->Message.size(), std::string("Compression progress: 100%").size());
}

}  // namespace
