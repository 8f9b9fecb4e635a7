#pragma once

#include <filesystem>
#include <string>

#include "platform/web/app.hpp"

namespace zorvan::platform::web::middleware {

struct StaticOptions {
  std::string index = "index.html";
};

// Serves files under `root` for a route ending in "*": the wildcard tail is
// the file's path below the root. A folder answers with its index file. A
// missing file passes the request on, so later routes still get their turn.
Handler static_files(std::filesystem::path root, StaticOptions options = {});

// Resolves a request's path tail below a root; nullopt when the tail tries
// to leave the root or holds bytes no file name may have.
std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view tail);

}  // namespace zorvan::platform::web::middleware
