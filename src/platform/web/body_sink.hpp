#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/limits.hpp"
#include "platform/web/multipart_form.hpp"
#include "platform/web/request.hpp"
#include "platform/web/temp_file.hpp"

namespace zorvan::platform::web {

// Takes a request body as it arrives. A multipart form is parsed on the fly
// (large file parts go to disk); any other body stays in memory up to a
// bound and then moves to a temporary file. Nothing is ever held whole in
// memory beyond the limits.
class BodySink {
 public:
  BodySink(std::string_view content_type, const Limits& limits);

  void write(std::string_view chunk);
  // Hands the body, or the parsed form, to the request.
  void finish_into(Request& request);

 private:
  const Limits& limits_;
  std::uint64_t size_ = 0;
  std::string memory_;
  std::shared_ptr<TempFile> file_;
  std::optional<MultipartFormReader> form_;
  bool form_failed_ = false;
};

}  // namespace zorvan::platform::web
