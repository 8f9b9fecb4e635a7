// The media stages against a database: a test database of its own stands
// in for the server's, and the working directory is fresh.
#pragma once

#include <optional>
#include <string>

#include "../platform/mongo/mongo_test_env.hpp"
#include "media_fixture.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/gridfs_bucket.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace zorvan::sistem::ZorvanDosya::test {

class MediaStoreTest : public platform::mongo::test::MongoTest {
 protected:
  void SetUp() override {
    MongoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    zorvan_mongo::UseClient(client());
    dir_.emplace();
  }
  void TearDown() override {
    dir_.reset();
    MongoTest::TearDown();
  }

  platform::mongo::GridFsBucket bucket(const std::string& name = "go_files") const {
    return platform::mongo::GridFsBucket(client(), name);
  }
  // The files-collection entry of an id, if any.
  std::optional<platform::value::Map> entry(const platform::value::ObjectId& id,
                                            const std::string& bucket_name = "go_files") const {
    return platform::mongo::Collection(client(), bucket_name + ".files").find_one({{"_id", id}});
  }
  std::string content(const platform::value::ObjectId& id, const std::string& bucket_name = "go_files") const {
    auto download = bucket(bucket_name).open_download(id);
    if (!download) return "<missing>";
    std::string out(static_cast<std::size_t>(download->length()), '\0');
    std::size_t got = 0;
    for (std::size_t n; (n = download->read(out.data() + got, out.size() - got)) > 0;) got += n;
    out.resize(got);
    return out;
  }
  // Writes a file in the working directory.
  static std::string file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::optional<WorkDir> dir_;
};

}  // namespace zorvan::sistem::ZorvanDosya::test
