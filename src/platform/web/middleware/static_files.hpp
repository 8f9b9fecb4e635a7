#pragma once

#include <filesystem>
#include <string>

#include "platform/web/app.hpp"

namespace zorvan::platform::web::middleware {

struct StaticOptions {
  std::string index = "index.html";
  std::string prefix = "/";  // the path under which the middleware is registered
};

// A middleware serving GET and HEAD from files under `root`: the path below
// the prefix names the file. A folder answers with its index file. Other
// methods and missing files pass the request on, so routes still get
// their turn.
Handler static_files(std::filesystem::path root, StaticOptions options = {});

// Resolves a request's path tail below a root; nullopt when the tail tries
// to leave the root or holds bytes no file name may have.
std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view tail);

}  // namespace zorvan::platform::web::middleware
