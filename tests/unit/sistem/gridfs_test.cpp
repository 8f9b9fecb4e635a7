// Storing, deleting and cleaning up media files.
#include <gtest/gtest.h>

#include "media_store_fixture.hpp"
#include "sistem/ZorvanDosya/gridfs.hpp"

namespace {

using namespace zorvan::sistem::ZorvanDosya;
using namespace zorvan::sistem::ZorvanDosya::test;
using zorvan::platform::value::Map;
using zorvan::platform::value::ObjectId;
using zorvan::platform::value::Value;

// GridFsTest adds nothing to MediaStoreTest; it only gives these cases their own suite name.
class GridFsTest : public MediaStoreTest {};

TEST_F(GridFsTest, StoresTheFileWholeWithItsMetadataAndName) {
  // 614407 bytes is two full 261120-byte chunks plus a 92167-byte third one, so reassembly across
  // a partial last chunk is exercised.
  std::string bytes(600 * 1024 + 7, '\0');
  // The i·31 mod 251 pattern repeats every 251 bytes, which does not divide the chunk size, so
  // chunks stored out of order would change the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  ObjectId id = ObjectId::generate();
  // The stored filename drops the directory and every "-processed" piece: hex +
  // "a-processed.mp4-processed" becomes hex + "a.mp4".
  std::string path = file("ffmpeg/files/" + id.hex() + "a-processed.mp4-processed", bytes);
  Map metadata{{"yol", "./hareketler/x"}, {"kid", "k1"}};

  StoredId stored = saveToGridFS(path, &metadata, id);
  ASSERT_FALSE(stored.error) << *stored.error;
  EXPECT_EQ(stored.id, id);
  auto doc = entry(id);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("filename")->as_string(), id.hex() + "a.mp4");
  EXPECT_EQ(doc->find("length")->as_int(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(doc->find("chunkSize")->as_int(), 261120);
  EXPECT_EQ(doc->find("metadata")->as_map(), metadata);
  // No content type is written, even though the name has an extension.
  EXPECT_FALSE(doc->contains("contentType"));
  EXPECT_EQ(content(id), bytes);
}

// Only a non-empty text koleksiyon names the bucket. An empty text, a number or a null metadata
// pointer all fall back to go_files.
TEST_F(GridFsTest, TheBucketComesFromKoleksiyonWhenItIsAText) {
  struct Row {
    std::optional<Value> koleksiyon;  // absent: no metadata at all
    const char* bucket;
  };
  for (const Row& r : {Row{Value("urunler"), "urunler"}, Row{Value(""), "go_files"}, Row{Value(5), "go_files"},
                       Row{std::nullopt, "go_files"}}) {
    ObjectId id = ObjectId::generate();
    std::string path = file("f.txt", "x");
    Map metadata;
    if (r.koleksiyon) metadata.set("koleksiyon", *r.koleksiyon);
    StoredId stored = saveToGridFS(path, r.koleksiyon ? &metadata : nullptr, id);
    ASSERT_FALSE(stored.error) << *stored.error;
    EXPECT_TRUE(entry(id, r.bucket)) << r.bucket;
    // For a named bucket, the default bucket must not hold a copy as well.
    if (std::string(r.bucket) != "go_files") {
      EXPECT_FALSE(entry(id));
    }
  }
}

// The second file is 300 KiB, more than one chunk. If any of its chunks had been kept, the first
// file's content would no longer compare equal.
TEST_F(GridFsTest, ASecondFileUnderTheSameIdFailsAndLeavesTheFirst) {
  ObjectId id = ObjectId::generate();
  ASSERT_FALSE(saveToGridFS(file("first", "first content"), nullptr, id).error);
  StoredId second = saveToGridFS(file("second", std::string(300 * 1024, 's')), nullptr, id);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->rfind("dosya GridFS'ye yazılamadı: ", 0), 0u) << *second.error;
  EXPECT_EQ(content(id), "first content");
  EXPECT_EQ(entry(id)->find("filename")->as_string(), "first");
}

TEST_F(GridFsTest, FailuresBeforeWritingAreNamed) {
  ObjectId id = ObjectId::generate();
  // An empty path fails at open, and the system's reason follows "open " in the message.
  StoredId missing = saveToGridFS("", nullptr, id);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error, "dosya açılamadı: open : No such file or directory");

  // "a$b" is refused when the bucket is created, before any write. The returned id stays zero and
  // nothing appears under the requested id.
  Map bad{{"koleksiyon", "a$b"}};
  StoredId bad_bucket = saveToGridFS(file("f", "x"), &bad, id);
  ASSERT_TRUE(bad_bucket.error);
  EXPECT_EQ(*bad_bucket.error, "GridFS Bucket oluşturulamadı: invalid bucket name");
  EXPECT_TRUE(bad_bucket.id.is_zero());
  EXPECT_FALSE(entry(id));

  // Unprocessed records have no processed path to store.
  ZorvanDosya d;
  // A fresh record has an empty ProcessedPath. KaydetGridFs therefore hits the same open failure
  // and wraps it as a 500 with its own prefix.
  d.Id = id;
  auto error = KaydetGridFs(d, Map{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->message, "Error saving to GridFS: dosya açılamadı: open : No such file or directory");
}

TEST_F(GridFsTest, KaydetGridFsStoresTheProcessedCopyUnderTheRecordsId) {
  ZorvanDosya d;
  d.Id = ObjectId::generate();
  // Only "-processed" is stripped, so the doubled ".pdf" survives in the stored name.
  d.ProcessedPath = file("ffmpeg/files/" + d.Id.hex() + "rapor.pdf.pdf", "pdf bytes");
  ASSERT_FALSE(KaydetGridFs(d, Map{{"yol", "./profilResimleri"}}));
  EXPECT_EQ(entry(d.Id)->find("filename")->as_string(), d.Id.hex() + "rapor.pdf.pdf");
}

TEST_F(GridFsTest, DeleteWorksOnlyInTheDefaultBucket) {
  ObjectId here = ObjectId::generate();
  ObjectId elsewhere = ObjectId::generate();
  Map urunler{{"koleksiyon", "urunler"}};
  // 300 KiB spans two chunks, so the chunk count below shows that every chunk goes, not just the
  // first.
  ASSERT_FALSE(saveToGridFS(file("a", std::string(300 * 1024, 'a')), nullptr, here).error);
  ASSERT_FALSE(saveToGridFS(file("b", "b"), &urunler, elsewhere).error);

  EXPECT_FALSE(DeleteFromGridfs(here));
  EXPECT_FALSE(entry(here));
  // Chunks live in "go_files.chunks" keyed by files_id; a count of zero means the delete reached
  // them as well as the files entry.
  EXPECT_EQ(zorvan::platform::mongo::Collection(client(), "go_files.chunks").count({{"files_id", here}}), 0);

  // A file stored in another bucket cannot be deleted: the call returns a 500, and the file stays
  // where it was.
  auto error = DeleteFromGridfs(elsewhere);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_TRUE(entry(elsewhere, "urunler"));
  EXPECT_TRUE(DeleteFromGridfs(here)) << "already gone";
}

TEST_F(GridFsTest, CleanupRemovesWhatExistsOnceAndNeverFails) {
  ZorvanDosya same;
  same.Path = same.ProcessedPath = file("ffmpeg/files/x.mp4", "x");
  // Path and ProcessedPath are the same file here, and removing it once must not turn into an
  // error on the second name.
  EXPECT_FALSE(TemizleDosyalar(same));
  EXPECT_FALSE(fs::exists(same.Path));

  ZorvanDosya all;
  all.Path = file("ffmpeg/files/y.png", "y");
  all.ProcessedPath = file("ffmpeg/files/y.png.png", "yy");
  all.ThumbPath = file("ffmpeg/files/t_thumb.jpg", "t");
  EXPECT_FALSE(TemizleDosyalar(all));
  for (const auto* p : {&all.Path, &all.ProcessedPath, &all.ThumbPath}) EXPECT_FALSE(fs::exists(*p)) << *p;
  EXPECT_EQ(all.ThumbPath, "ffmpeg/files/t_thumb.jpg") << "the record keeps its paths";

  ZorvanDosya nothing;
  // An empty record has no paths, and cleanup still reports no error.
  EXPECT_FALSE(TemizleDosyalar(nothing));

  // Only files of the temporary folders go; an unsaved record's Path is the
  // client's name and may match a file of the server's own.
  ZorvanDosya unsaved;
  // These files lie outside ffmpeg/files, so cleanup leaves them even though the record names
  // them.
  unsaved.Path = file("zorvan.env.json", "{}");
  unsaved.ProcessedPath = file("statik/index.html", "<h1>");
  EXPECT_FALSE(TemizleDosyalar(unsaved));
  EXPECT_TRUE(fs::exists("zorvan.env.json"));
  EXPECT_TRUE(fs::exists("statik/index.html"));
}

}  // namespace
