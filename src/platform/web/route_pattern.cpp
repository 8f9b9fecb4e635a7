/*
 * Compiles a route pattern into literal, parameter and wildcard segments and matches paths against
 * them by recursive backtracking in match_from. Literals are lower-cased once at construction and
 * path characters are lower-cased while comparing, so literal text matches regardless of case.
 * Parameter and wildcard values keep the path's own case.
 */
#include "platform/web/route_pattern.hpp"

#include <cctype>

namespace zorvan::platform::web {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (lower(s[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

}  // namespace

std::string_view trim_trailing_slash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  return path;
}

bool path_has_prefix(std::string_view path, std::string_view prefix) {
  // The prefix is trimmed but the path is not. With prefix "/api/", both "/API/x" and "/api"
  // match, while "/apix" does not because the next path character must be '/'.
  prefix = trim_trailing_slash(prefix);
  if (prefix == "/") return true;
  std::string lower_prefix;
  for (char c : prefix) lower_prefix.push_back(lower(c));
  if (!starts_with_nocase(path, lower_prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

RoutePattern::RoutePattern(std::string_view pattern) : text_(trim_trailing_slash(pattern)) {
  std::string_view p = text_;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) segments_.push_back({Segment::Kind::literal, std::move(literal)});
    literal.clear();
  };
  for (std::size_t i = 0; i < p.size();) {
    // A ':' counts as a parameter only when a name character follows; otherwise it stays literal.
    // "/files.:id.resim" becomes literal "/files.", parameter id, then literal ".resim".
    if (p[i] == ':' && i + 1 < p.size() && is_name_char(p[i + 1])) {
      flush();
      std::size_t j = i + 1;
      while (j < p.size() && is_name_char(p[j])) ++j;
      segments_.push_back({Segment::Kind::param, std::string(p.substr(i + 1, j - i - 1))});
      i = j;
    } else if (p[i] == '*') {
      flush();
      segments_.push_back({Segment::Kind::wildcard, "*"});
      ++i;
    } else {
      literal.push_back(lower(p[i]));
      ++i;
    }
  }
  flush();
}

bool RoutePattern::match(std::string_view path, Params& params) const {
  params.clear();
  // params is emptied on failure too, so a caller never sees values left over from a partial
  // attempt.
  if (!match_from(0, trim_trailing_slash(path), params)) {
    params.clear();
    return false;
  }
  return true;
}

bool RoutePattern::match_from(std::size_t seg, std::string_view rest, Params& params) const {
  if (seg == segments_.size()) return rest.empty();
  const Segment& s = segments_[seg];
  switch (s.kind) {
    case Segment::Kind::literal:
      if (!starts_with_nocase(rest, s.text)) {
        // "/files/*" also matches "/files": the slash before an empty tail is optional.
        if (seg + 2 == segments_.size() && segments_[seg + 1].kind == Segment::Kind::wildcard &&
            s.text.back() == '/' && rest.size() + 1 == s.text.size() &&
            starts_with_nocase(rest, std::string_view(s.text).substr(0, s.text.size() - 1))) {
          params.emplace_back("*", "");
          return true;
        }
        return false;
      }
      return match_from(seg + 1, rest.substr(s.text.size()), params);
    case Segment::Kind::param: {
      char stop = '/';
      if (seg + 1 < segments_.size() && segments_[seg + 1].kind == Segment::Kind::literal)
        stop = segments_[seg + 1].text.front();
      std::size_t end = 0;
      while (end < rest.size() && rest[end] != '/' && lower(rest[end]) != stop) ++end;
      if (end == 0) return false;
      params.emplace_back(s.text, std::string(rest.substr(0, end)));
      if (match_from(seg + 1, rest.substr(end), params)) return true;
      params.pop_back();
      return false;
    }
    case Segment::Kind::wildcard:
      // The tail is the rest of the path; anything after "*" in the pattern
      // must match the path's end.
      for (std::size_t take = rest.size() + 1; take-- > 0;) {
        params.emplace_back("*", std::string(rest.substr(0, take)));
        if (match_from(seg + 1, rest.substr(take), params)) return true;
        params.pop_back();
      }
      return false;
  }
  return false;
}

}  // namespace zorvan::platform::web
