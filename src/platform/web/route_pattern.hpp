#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvan::platform::web {

using Params = std::vector<std::pair<std::string, std::string>>;

// A route path such as "/files.:id.resim" or "/static/*". Literal text
// matches without regard to letter case; ":name" takes at least one
// character and stops at the next "/" or at the character that follows it
// in the pattern (so parameters can sit between full stops); "*" takes the
// rest of the path, possibly nothing. A trailing slash is ignored.
class RoutePattern {
 public:
  explicit RoutePattern(std::string_view pattern);

  bool match(std::string_view path, Params& params) const;
  const std::string& text() const { return text_; }

 private:
  struct Segment {
    enum class Kind { literal, param, wildcard } kind;
    std::string text;  // lower-case literal, or the parameter's name
  };
  bool match_from(std::size_t seg, std::string_view rest, Params& params) const;

  std::string text_;
  std::vector<Segment> segments_;
};

// "/a/b/" -> "/a/b"; "" -> "/".
std::string_view trim_trailing_slash(std::string_view path);

// Case-insensitive test that a path lies under a prefix: the prefix itself
// or the prefix followed by "/". The empty prefix and "/" match everything.
bool path_has_prefix(std::string_view path, std::string_view prefix);

}  // namespace zorvan::platform::web
