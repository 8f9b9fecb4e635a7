#include "platform/web/middleware/static_files.hpp"

#include <system_error>

#include "platform/web/request.hpp"
#include "platform/web/route_pattern.hpp"

namespace zorvan::platform::web::middleware {

std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view tail) {
  // Percent-decoding, but '+' stays itself in a path.
  std::string decoded;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '+') {
      decoded.push_back('+');
    } else if (tail[i] == '%' && i + 2 < tail.size()) {
      std::string one = decode_form_component(tail.substr(i, 3));
      if (one.size() != 1) return std::nullopt;
      decoded += one;
      i += 2;
    } else {
      decoded.push_back(tail[i]);
    }
  }
  std::filesystem::path out = root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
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
    if (prefix != "/") tail = tail.substr(prefix.size());
    auto file = resolve_below(root, tail);
    if (!file) return ctx.next();
    std::error_code ec;
    if (std::filesystem::is_directory(*file, ec)) *file /= options.index;
    if (!std::filesystem::is_regular_file(*file, ec)) return ctx.next();
    if (!ctx.res().send_file(*file)) return ctx.next();
    return std::nullopt;
  };
}

}  // namespace zorvan::platform::web::middleware
