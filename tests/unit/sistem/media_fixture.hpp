// Shared set-up for the media stages: a working directory of its own (the
// stages write under "./ffmpeg/files"), uploads, real media made by ffmpeg,
// and a recorder of emitted events.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/background.hpp"
#include "platform/process/child.hpp"
#include "sistem/ZorvanDosya/process_controller.hpp"
#include "sistem/ZorvanDosya/zorvan_dosya.hpp"

namespace zorvan::sistem::ZorvanDosya::test {

namespace fs = std::filesystem;

// Makes the current directory a fresh one for the test's lifetime.
class WorkDir {
 public:
  WorkDir() : old_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("media-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~WorkDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

 private:
  fs::path old_, dir_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An upload as the request chain hands it over: the part in memory, Path
// holding the client's file name.
inline ZorvanDosya upload(std::string name, std::string content,
                          platform::value::ObjectId id = platform::value::ObjectId::generate()) {
  auto part = std::make_shared<platform::web::FilePart>();
  part->filename = name;
  part->size = content.size();
  part->memory = std::move(content);
  ZorvanDosya d;
  d.File = part;
  d.Id = id;
  d.Path = final_element(name);
  return d;
}

// Runs ffmpeg to make a test file from lavfi sources; returns its bytes.
inline std::string make_media(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out);
  auto r = platform::process::run_child("ffmpeg", all);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes = read_file(out);
  fs::remove(out);
  return bytes;
}

inline std::string picture(int width, int height, const std::string& name = "src.png") {
  return make_media({"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                     "-frames:v", "1"},
                    name);
}

// Width and height of the first video stream, as "WxH", or ffprobe's complaint.
inline std::string dimensions(const std::string& path) {
  auto r = platform::process::run_child("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=width,height", "-of", "csv=p=0:s=x", path});
  std::string out = r.exit_code == 0 ? r.out : r.err;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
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
  // The events once every handler call has run, in emission order.
  std::vector<std::shared_ptr<const ProcessEvent>> settled() {
    for (int i = 0; i < 1000 && platform::process::background_tasks_pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(m);
    auto sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->ID < b->ID; });
    return sorted;
  }
};

}  // namespace zorvan::sistem::ZorvanDosya::test
