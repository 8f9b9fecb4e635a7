/*
 * Sends each chunk of a request body to one of three destinations, chosen by the content type and
 * by size. A content type with a multipart boundary goes to a streaming form reader. Any other
 * body goes to a memory string, which spills into a temporary file once it passes
 * `memory_body_bytes`. `write` is called for every chunk, then `finish_into` once, which moves the
 * result into the `Request`.
 */
#include "platform/web/body_sink.hpp"

namespace zorvan::platform::web {

BodySink::BodySink(std::string_view content_type, const Limits& limits) : limits_(limits) {
  if (auto boundary = multipart_boundary(content_type)) {
    MultipartLimits ml = limits.multipart;
    // The form reader's spool directory falls back to the general one.
    if (ml.spool_dir.empty()) ml.spool_dir = limits.spool_dir;
    form_.emplace(std::move(*boundary), ml);
  }
}

void BodySink::write(std::string_view chunk) {
  size_ += chunk.size();
  if (form_) {
    // A broken form is read to its end and dropped; the request goes on
    // without it.
    if (!form_failed_ && !form_->feed(chunk)) form_failed_ = true;
    return;
  }
  if (file_) {
    file_->append(chunk);
    return;
  }
  memory_.append(chunk);
  if (memory_.size() > limits_.memory_body_bytes) {
    // With a 1 MiB limit, the chunk that pushes memory past 1 MiB copies everything so far into
    // the file. The swap below then frees the string's capacity, and later chunks go straight to
    // the file.
    file_ = TempFile::create(limits_.spool_dir.empty() ? std::filesystem::temp_directory_path() : limits_.spool_dir);
    file_->append(memory_);
    std::string().swap(memory_);
  }
}

void BodySink::finish_into(Request& request) {
  if (form_) {
    if (!form_failed_ && form_->finish()) {
      request.set_multipart(form_->take());
    } else {
      request.set_multipart_error(form_->error());
    }
    form_.reset();
    return;
  }
  if (file_) {
    file_->close_for_writing();
    request.set_body_file(std::move(file_), size_);
  } else {
    request.set_body(std::move(memory_));
  }
}

}  // namespace zorvan::platform::web
