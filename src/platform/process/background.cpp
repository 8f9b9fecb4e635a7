/*
 * Runs tasks on a single lazily built Boost.Asio thread pool whose size comes from an environment
 * variable, and counts tasks posted but not yet finished.
 */
#include "platform/process/background.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/process/log.hpp"

namespace zorvan::platform::process {

namespace {

std::atomic<std::size_t> pending_tasks{0};

// Falls back to the default when the variable is unset, not wholly decimal digits, out of range or
// 0; e.g. "8" gives 8, while "8x" or "0" gives 16.
std::size_t configured_pool_size() {
  const char* text = std::getenv(kBackgroundPoolSizeVariable);
  if (text == nullptr) return kDefaultBackgroundPoolSize;
  std::string_view view(text);
  std::size_t size = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), size);
  if (error != std::errc() || end != view.data() + view.size() || size == 0) return kDefaultBackgroundPoolSize;
  return size;
}

boost::asio::thread_pool& pool() {
  // The function-local static builds the pool once, on the first call, with the size read then;
  // later changes to the variable have no effect.
  static boost::asio::thread_pool instance(configured_pool_size());
  return instance;
}

}  // namespace

void run_in_background(std::function<void()> task) {
  // The count rises before posting, so background_tasks_pending never misses a task already handed
  // over.
  pending_tasks.fetch_add(1);
  boost::asio::post(pool(), [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("background task failed: ") + e.what());
    } catch (...) {
      log_line("background task failed: unknown exception");
    }
    // Reached on every path out of the try, after any logging.
    pending_tasks.fetch_sub(1);
  });
}

std::size_t background_tasks_pending() { return pending_tasks.load(); }

}  // namespace zorvan::platform::process
