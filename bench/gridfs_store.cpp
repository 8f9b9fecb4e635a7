// Stores one file in GridFS and reports how long it took and how much the
// process's resident memory grew meanwhile, for bench/gridfs_run.sh.
//
//   zorvan_bench_gridfs_store --uri URI --file PATH --mode ours|plain [--database NAME]
//
// ours:  the application's saveToGridFS, over the shared pooled client.
// plain: the smallest upload the C driver allows: read() into a 255 KiB
//        buffer, mongoc_stream_write, mongoc_stream_close.
// Both first store a small file (connection, indexes, first-use
// allocations), then take the resident size as the baseline, store the file
// while a thread samples VmRSS every 10 ms, check the stored length and drop
// the database. One JSON line goes to standard output.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <mongoc/mongoc.h>

#include "platform/mongo/client.hpp"
#include "platform/process/log.hpp"
#include "sistem/ZorvanDosya/gridfs.hpp"
#include "sistem/zorvan_mongo/zorvan_mongo.hpp"

namespace dosya = zorvan::sistem::ZorvanDosya;
namespace zorvan_mongo = zorvan::sistem::zorvan_mongo;
using zorvan::platform::process::log_line;
using zorvan::platform::process::out_line;
using zorvan::platform::value::ObjectId;

namespace {

constexpr std::size_t kChunkSize = 255 * 1024;  // the driver's and the application's default
constexpr std::size_t kWarmUpBytes = 64 * 1024;

struct Options {
  std::string uri;
  std::string file;
  std::string mode;
  std::string database = "zorvan_bench_gridfs";
};

[[noreturn]] void usage() {
  log_line("usage: zorvan_bench_gridfs_store --uri URI --file PATH --mode ours|plain [--database NAME]");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--uri") o.uri = argv[i + 1];
    else if (arg == "--file") o.file = argv[i + 1];
    else if (arg == "--mode") o.mode = argv[i + 1];
    else if (arg == "--database") o.database = argv[i + 1];
    else usage();
  }
  if (argc % 2 == 0 || o.uri.empty() || o.file.empty() || (o.mode != "ours" && o.mode != "plain")) usage();
  return o;
}

// VmRSS and VmHWM in KiB. Reads into a stack buffer so that sampling
// allocates nothing and cannot add to what it measures.
struct Resident {
  long rss_kib = 0;
  long hwm_kib = 0;
};

long field_kib(const char* text, const char* name) {
  const char* at = std::strstr(text, name);
  return at ? std::strtol(at + std::strlen(name), nullptr, 10) : 0;
}

Resident resident_now() {
  char text[4096];
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  text[n > 0 ? n : 0] = '\0';
  return {field_kib(text, "VmRSS:"), field_kib(text, "VmHWM:")};
}

// Samples VmRSS from its own thread until stopped; the peak seen.
class PeakSampler {
 public:
  PeakSampler() : thread_([this] { run(); }) {}
  long stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }
  int samples() const { return samples_; }

 private:
  void run() {
    while (!stop_) {
      peak_ = std::max(peak_.load(), resident_now().rss_kib);
      ++samples_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::atomic<int> samples_{0};
  std::thread thread_;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void fail(const std::string& what) {
  log_line("gridfs bench: " + what);
  std::exit(1);
}

// The peer: what a program using the driver directly would write.
void plain_upload(mongoc_client_t* client, const std::string& database, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path + ": " + std::strerror(errno));
  mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
  bson_t* opts = BCON_NEW("bucketName", BCON_UTF8(dosya::kDefaultBucket));
  bson_error_t error;
  mongoc_gridfs_bucket_t* bucket = mongoc_gridfs_bucket_new(db, opts, nullptr, &error);
  if (!bucket) fail(std::string("bucket: ") + error.message);
  bson_value_t id;
  const std::string name = std::filesystem::path(path).filename().string();
  mongoc_stream_t* stream = mongoc_gridfs_bucket_open_upload_stream(bucket, name.c_str(), nullptr, &id, &error);
  if (!stream) fail(std::string("upload stream: ") + error.message);
  static char buffer[kChunkSize];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) fail("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    if (mongoc_stream_write(stream, buffer, static_cast<size_t>(n), 0) < 0) fail("stream write failed");
  }
  if (mongoc_stream_close(stream) != 0) fail("stream close failed");
  mongoc_stream_destroy(stream);
  bson_value_destroy(&id);
  mongoc_gridfs_bucket_destroy(bucket);
  bson_destroy(opts);
  mongoc_database_destroy(db);
  ::close(fd);
}

void ours_upload(const std::string& path) {
  dosya::StoredId stored = dosya::saveToGridFS(path, nullptr, ObjectId::generate());
  if (stored.error) fail("saveToGridFS: " + *stored.error);
}

// Sum of "length" over the bucket's files, to check the store was whole.
std::int64_t stored_bytes(mongoc_client_t* client, const std::string& database) {
  const std::string files = std::string(dosya::kDefaultBucket) + ".files";
  mongoc_collection_t* coll = mongoc_client_get_collection(client, database.c_str(), files.c_str());
  bson_t filter = BSON_INITIALIZER;
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, &filter, nullptr, nullptr);
  std::int64_t total = 0;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor, &doc)) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, "length")) total += bson_iter_as_int64(&it);
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error)) fail(std::string("reading the files entries: ") + error.message);
  mongoc_cursor_destroy(cursor);
  mongoc_collection_destroy(coll);
  return total;
}

void drop_database(mongoc_client_t* client, const std::string& database) {
  mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
  bson_error_t error;
  if (!mongoc_database_drop_with_opts(db, nullptr, &error)) fail(std::string("drop database: ") + error.message);
  mongoc_database_destroy(db);
}

std::string make_warm_up_file() {
  std::string path = (std::filesystem::temp_directory_path() / "zorvan-gridfs-warm-up-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) fail(std::string("warm-up file: ") + std::strerror(errno));
  std::string bytes(kWarmUpBytes, 'w');
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("warm-up file: short write");
  ::close(fd);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::error_code ec;
  const auto file_bytes = static_cast<std::int64_t>(std::filesystem::file_size(o.file, ec));
  if (ec) fail(o.file + ": " + ec.message());
  const bool ours = o.mode == "ours";

  // Ours keeps its connections in the application's pool; plain has one
  // driver client of its own, as the smallest program would.
  mongoc_client_t* plain_client = nullptr;
  if (ours) {
    try {
      zorvan_mongo::UseClient(zorvan::platform::mongo::Client(o.uri, o.database));
      zorvan_mongo::Client().ping();
    } catch (const std::exception& e) {
      fail(std::string("connect: ") + e.what());
    }
  } else {
    mongoc_init();
    plain_client = mongoc_client_new(o.uri.c_str());
    if (!plain_client) fail("unusable connection string");
  }
  auto store = [&](const std::string& path) {
    if (ours) ours_upload(path);
    else plain_upload(plain_client, o.database, path);
  };

  const std::string warm_up = make_warm_up_file();
  store(warm_up);
  std::filesystem::remove(warm_up, ec);

  const Resident before = resident_now();
  const double cpu_before = cpu_seconds();
  PeakSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  store(o.file);
  const auto end = std::chrono::steady_clock::now();
  const double cpu_used = cpu_seconds() - cpu_before;
  long peak = sampler.stop();
  const Resident after = resident_now();
  // VmHWM cannot be reset; it tells the peak only if it rose during the store.
  if (after.hwm_kib > before.hwm_kib) peak = std::max(peak, after.hwm_kib);
  peak = std::max({peak, after.rss_kib, before.rss_kib});

  std::int64_t stored = 0;
  if (ours) {
    auto lease = zorvan_mongo::Client().lease();
    stored = stored_bytes(lease.get(), o.database);
    drop_database(lease.get(), o.database);
  } else {
    stored = stored_bytes(plain_client, o.database);
    drop_database(plain_client, o.database);
    mongoc_client_destroy(plain_client);
  }
  if (stored != file_bytes + static_cast<std::int64_t>(kWarmUpBytes)) {
    fail("stored " + std::to_string(stored) + " bytes, expected " + std::to_string(file_bytes + kWarmUpBytes));
  }

  const double seconds = std::chrono::duration<double>(end - start).count();
  char line[512];
  std::snprintf(line, sizeof line,
                "{\"mode\": \"%s\", \"bytes\": %lld, \"seconds\": %.3f, \"mib_per_s\": %.1f, \"cpu_seconds\": %.3f, "
                "\"rss_before_kib\": %ld, \"rss_peak_kib\": %ld, \"rss_growth_kib\": %ld, \"rss_samples\": %d}",
                o.mode.c_str(), static_cast<long long>(file_bytes), seconds,
                static_cast<double>(file_bytes) / (1024.0 * 1024.0) / seconds, cpu_used, before.rss_kib, peak,
                peak - before.rss_kib, sampler.samples());
  out_line(line);
  return 0;
}
