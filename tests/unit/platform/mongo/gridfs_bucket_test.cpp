/*
 * Tests GridFsBucket against a live server in the "uploads" bucket, reading the bucket's files and
 * chunks collections directly to see what was stored. Data comes from seeded random bytes so runs
 * repeat exactly, fed either through UploadReader callbacks built by reader_of or through streams,
 * and is read back with read_all using buffer sizes that fall across chunk borders. The tests
 * cover chunk counts, metadata, duplicate ids, uploads that fail partway, removal, and a Download
 * that outlives its client.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mongo_test_env.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/error.hpp"
#include "platform/mongo/gridfs_bucket.hpp"

// Options are written with designated initializers; GCC 12 warns about the
// members they leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zorvan::platform::mongo {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run; each 32-bit draw is truncated to one char.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Hands out `data` in pieces of `piece` bytes at most.
UploadReader reader_of(const std::string& data, std::size_t piece) {
  // Captures data by reference, so the string must outlive every call to the reader; once at
  // reaches the end each call returns 0.
  return [&data, piece, at = std::size_t{0}](char* buffer, std::size_t capacity) mutable {
    std::size_t n = std::min({piece, capacity, data.size() - at});
    data.copy(buffer, n, at);
    at += n;
    return n;
  };
}

std::string read_all(Download& download, std::size_t buffer_size) {
  std::string out;
  std::string buffer(buffer_size, '\0');
  // Reads until the download returns 0, which marks the end of the file.
  for (std::size_t n; (n = download.read(buffer.data(), buffer.size())) > 0;) out.append(buffer, 0, n);
  return out;
}

class MongoGridFs : public test::MongoTest {
 protected:
  GridFsBucket bucket() const { return GridFsBucket(client(), "uploads"); }
  // The files collection is named after the bucket with ".files" appended; chunks point back to it
  // through files_id.
  std::int64_t files_with(const Value& id) const { return Collection(client(), "uploads.files").count({{"_id", id}}); }
  std::int64_t chunks_of(const Value& id) const {
    return Collection(client(), "uploads.chunks").count({{"files_id", id}});
  }
};

TEST_F(MongoGridFs, StoresAndReturnsAFewMebibytesWithMetadata) {
  const std::string data = random_bytes(3 * 1024 * 1024 + 123, 1);
  Map metadata{{"owner", "ana"}, {"tags", List{"scan", "2024"}}};
  // Pieces of 100000 bytes are smaller than a chunk, so each chunk has to be assembled from
  // several reads.
  ObjectId id = bucket().upload("scan.pdf", reader_of(data, 100000), {.metadata = metadata});

  constexpr std::int64_t kChunk = 255 * 1024;
  // 3145851 bytes in chunks of 261120 bytes is 12 full chunks plus 12411 bytes, so 13 chunks.
  EXPECT_EQ(chunks_of(id), (static_cast<std::int64_t>(data.size()) + kChunk - 1) / kChunk);

  std::optional<Download> download = bucket().open_download(id);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->id(), Value(id));
  EXPECT_EQ(download->length(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(download->filename(), "scan.pdf");
  EXPECT_EQ(download->metadata(), metadata);
  EXPECT_TRUE(download->file_document().find("uploadDate")->is_date());
  // A buffer size that does not divide the chunk size crosses chunk borders.
  std::string back = read_all(*download, 70001);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  // Reading past the end keeps returning 0.
  EXPECT_EQ(download->read(back.data(), 10), 0u);

  std::vector<Map> found = bucket().find({{"filename", "scan.pdf"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(*found[0].find("_id"), Value(id));
  // The default chunk size of 255 KiB is recorded in the file document.
  EXPECT_EQ(found[0].find("chunkSize")->as_int(), kChunk);
}

TEST_F(MongoGridFs, UploadsFromStreamsOfAnySize) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int32_t chunk_size;
    std::int64_t chunks;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 1000, 0},
      {"one byte", 1, 1000, 1},
      {"exact chunks", 3000, 1000, 3},
      {"partial last chunk", 2500, 1000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = random_bytes(c.size, 7);
    std::istringstream in(data);
    ObjectId id = bucket().upload(c.name, in, {.chunk_size = c.chunk_size});
    EXPECT_EQ(chunks_of(id), c.chunks);
    std::optional<Download> download = bucket().open_download(id);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->length(), static_cast<std::int64_t>(c.size));
    EXPECT_TRUE(download->metadata().empty());
    EXPECT_TRUE(read_all(*download, 333) == data);
  }
  // Zero, negative and 16 MiB chunk sizes are all rejected before anything is stored.
  for (std::int32_t unusable : {0, -1, 16 * 1024 * 1024}) {
    std::istringstream in("data");
    EXPECT_THROW(bucket().upload("bad chunks", in, {.chunk_size = unusable}), Error);
  }
  // Only the four valid uploads exist, which confirms the rejected ones left no file document.
  EXPECT_EQ(bucket().find({}).size(), cases.size());
}

TEST_F(MongoGridFs, DuplicateIdFailsAndLeavesTheFirstFileIntact) {
  const ObjectId id = ObjectId::generate();
  const std::string first = random_bytes(600 * 1024, 2);
  const std::string second = random_bytes(300 * 1024, 3);
  EXPECT_EQ(bucket().upload("first", reader_of(first, 1 << 20), {.metadata = {{"v", 1}}, .id = id}), id);
  // 600 KiB in 255 KiB chunks needs 3 chunks; the count is recorded to check the failed upload
  // against it.
  const std::int64_t chunks = chunks_of(id);

  try {
    bucket().upload("second", reader_of(second, 1 << 20), {.metadata = {{"v", 2}}, .id = id});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_duplicate_key()) << e.what();
  }
  EXPECT_EQ(files_with(id), 1);
  // The same chunk count shows that no chunks from the second upload were attached to this id.
  EXPECT_EQ(chunks_of(id), chunks);
  std::optional<Download> download = bucket().open_download(id);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->filename(), "first");
  EXPECT_EQ(download->metadata(), (Map{{"v", 1}}));
  EXPECT_TRUE(read_all(*download, 1 << 16) == first);
}

TEST_F(MongoGridFs, FailedUploadLeavesNothingBehind) {
  const ObjectId id = ObjectId::generate();
  const std::string data = random_bytes(2 * 1024 * 1024, 4);
  UploadReader healthy = reader_of(data, 64 * 1024);
  std::size_t given = 0;
  std::int64_t chunks_before_failure = -1;
  UploadReader failing = [&](char* buffer, std::size_t capacity) -> std::size_t {
    // Fails once half of the data, 1 MiB, has been handed over, after recording how many chunks
    // were already stored.
    if (given >= data.size() / 2) {
      chunks_before_failure = chunks_of(id);
      throw std::runtime_error("client went away");
    }
    std::size_t n = healthy(buffer, capacity);
    given += n;
    return n;
  };
  // The reader's own exception type comes out of upload unchanged.
  EXPECT_THROW(bucket().upload("partial", failing, {.id = id}), std::runtime_error);
  // The failure came after chunks had reached the server.
  EXPECT_GT(chunks_before_failure, 0);
  EXPECT_EQ(files_with(id), 0);
  EXPECT_EQ(chunks_of(id), 0);
  // open_download returns an empty optional for an id with no file document.
  EXPECT_FALSE(bucket().open_download(id));

  // The id is free again for a complete upload.
  std::istringstream in(data);
  // The same id can be uploaded after the failure, so the abandoned upload left nothing that would
  // clash with it.
  EXPECT_EQ(bucket().upload("complete", in, {.id = id}), id);
  EXPECT_EQ(files_with(id), 1);
}

TEST_F(MongoGridFs, FailingInputStreamAbandonsTheUpload) {
  const ObjectId id = ObjectId::generate();
  std::istringstream in(random_bytes(1024 * 1024, 5));
  UploadReader breaks = [&, calls = 0](char* buffer, std::size_t capacity) mutable -> std::size_t {
    // The third call marks the stream bad, so the read on that call throws as a disk error would.
    if (++calls == 3) in.setstate(std::ios::badbit);
    in.read(buffer, static_cast<std::streamsize>(capacity));
    if (in.bad()) throw std::ios_base::failure("disk error");
    return static_cast<std::size_t>(in.gcount());
  };
  // A 100 KiB chunk size sets the amount each read is asked for, so the first two calls read data
  // before the failure.
  EXPECT_THROW(bucket().upload("broken", breaks, {.id = id, .chunk_size = 100 * 1024}), std::ios_base::failure);
  EXPECT_EQ(files_with(id), 0);
  EXPECT_EQ(chunks_of(id), 0);
}

TEST_F(MongoGridFs, RemoveDeletesTheFileAndItsChunks) {
  std::istringstream in(random_bytes(700 * 1024, 6));
  ObjectId id = bucket().upload("gone", in);
  // The temporary string made from the literal lives until upload returns, which is long enough
  // for the reader.
  ObjectId kept = bucket().upload("kept", reader_of("stays", 10));
  EXPECT_TRUE(bucket().remove(id));
  EXPECT_EQ(files_with(id), 0);
  EXPECT_EQ(chunks_of(id), 0);
  EXPECT_FALSE(bucket().open_download(id));
  // Removing an id a second time returns false instead of throwing, as does removing an id of
  // another type.
  EXPECT_FALSE(bucket().remove(id));
  EXPECT_FALSE(bucket().remove(Value("never stored")));
  EXPECT_EQ(bucket().find({}).size(), 1u);
  std::optional<Download> download = bucket().open_download(kept);
  ASSERT_TRUE(download);
  EXPECT_EQ(read_all(*download, 100), "stays");
}

TEST_F(MongoGridFs, DownloadOutlivesTheClientItCameFrom) {
  ObjectId id = bucket().upload("small", reader_of("hello", 5));
  std::optional<Download> download;
  {
    // A separate client on the same server and database, destroyed at the end of this block before
    // any read.
    Client own(test::test_server().uri, client().database_name());
    download = GridFsBucket(own, "uploads").open_download(id);
  }
  ASSERT_TRUE(download);
  // Reading 2 bytes at a time takes three reads to return the five bytes, all after the client has
  // gone.
  EXPECT_EQ(read_all(*download, 2), "hello");
}

}  // namespace
}  // namespace zorvan::platform::mongo
