/*
 * Maps a request path onto a file below a root directory and sends it. resolve_below()
 * percent-decodes the tail and rebuilds it one segment at a time, refusing any segment that could
 * step out of the root. static_files() checks the method and prefix, resolves the path, turns a
 * directory into its index file and sends it, passing the request on at every miss.
 */
#include "platform/web/middleware/static_files.hpp"

#include <system_error>

#include "platform/web/request.hpp"
#include "platform/web/route_pattern.hpp"

namespace zorvan::platform::web::middleware {

std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view tail) {
  // In a path '+' is itself; a broken escape names no file.
  bool malformed = false;
  // Decoding happens before the split, so an encoded slash or backslash also separates segments:
  // "a%2F.." is refused like "a/..".
  std::string decoded = percent_decode(tail, false, &malformed);
  if (malformed) return std::nullopt;
  std::filesystem::path out = root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Empty and "." segments are dropped: "/a//./b" resolves to root/a/b.
    if (part.empty() || part == ".") continue;
    // A "..", a NUL or a ':' anywhere in one segment rejects the whole path.
    if (part == ".." || part.find('\0') != std::string_view::npos || part.find(':') != std::string_view::npos)
      return std::nullopt;
    out /= std::string(part);
  }
  return out;
}

Handler static_files(std::filesystem::path root, StaticOptions options) {
  return [root = std::move(root), options = std::move(options)](Ctx& ctx) -> Result {
    const auto& req = ctx.req();
    if (req.method != "GET" && req.method != "HEAD") return ctx.next();
    std::string_view tail = req.path;
    std::string_view prefix = trim_trailing_slash(options.prefix);
    if (!path_has_prefix(req.path, prefix)) return ctx.next();
    // With the root prefix the whole path is the tail; otherwise "/static/a.css" under "/static"
    // leaves "/a.css".
    if (prefix != "/") tail = tail.substr(prefix.size());
    auto file = resolve_below(root, tail);
    if (!file) return ctx.next();
    std::error_code ec;
    // The index name is appended unchecked; the regular-file test below passes the request on when
    // the index is missing.
    if (std::filesystem::is_directory(*file, ec)) *file /= options.index;
    if (!std::filesystem::is_regular_file(*file, ec)) return ctx.next();
    if (!ctx.res().send_file(*file)) return ctx.next();
    return std::nullopt;
  };
}

}  // namespace zorvan::platform::web::middleware
