// Builds Values straight from the parser's events, with an explicit stack:
// no intermediate tree, and no recursion however deep the input nests.
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>

#include "platform/value/json.hpp"

namespace zorvan::platform::value {
namespace {

namespace json = boost::json;

// Handler for boost::json::basic_parser. Each callback either opens a container on open_, collects
// split text in pending_, or hands a finished value to add. add attaches it to the innermost open
// container or, at depth zero, stores it in result_. A callback that returns false stops the parse
// with the error left in ec.
class ValueBuilder {
 public:
  // basic_parser reads these limits from the handler, and the largest size_t leaves sizes bounded
  // only by the parser itself.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  // The container is pushed empty and filled by add; close_container moves it into its parent when
  // the matching end event arrives.
  bool on_array_begin(json::error_code&) {
    open_.push_back(Container{Value(List{}), {}});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return close_container(); }
  bool on_object_begin(json::error_code&) {
    open_.push_back(Container{Value(Map{}), {}});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) { return close_container(); }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  // A key may arrive in pieces through on_key_part. The last piece completes it, and it waits in
  // its container until its value arrives.
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    pending_.append(s.data(), s.size());
    open_.back().key = std::move(pending_);
    // A moved-from string has unspecified contents, so pending_ is cleared before it is reused.
    pending_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    pending_.append(s.data(), s.size());
    Value text(std::move(pending_));
    pending_.clear();
    return add(std::move(text));
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  // pending_ may hold number parts from on_number_part; the integer is already converted, so those
  // parts are dropped.
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    pending_.clear();
    return add(Value(i));
  }
  // Only integers above INT64_MAX arrive here. Value has no unsigned kind, so they are stored as
  // double; e.g. 18446744073709551615 becomes 1.8446744073709552e19.
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    pending_.clear();
    return add(Value(static_cast<double>(u)));  // exact integer, correctly rounded
  }
  bool on_double(double approximate, json::string_view s, json::error_code& ec) {
    // The parser's own conversion may be off in the last bit; from_chars is
    // exact, so what to_json writes reads back as the same double.
    pending_.append(s.data(), s.size());
    double d = 0;
    // pending_ now holds the whole literal, any earlier parts included, e.g. "1e400" or
    // "-2.5e-400".
    auto result = std::from_chars(pending_.data(), pending_.data() + pending_.size(), d);
    if (result.ec == std::errc::result_out_of_range) {
      // A huge magnitude is an overflow: it fails the parse and sets the flag, so parse_json
      // reports "number out of range". For example, 1e400 fails, while 1e-400 becomes 0.0 and
      // -1e-400 becomes -0.0.
      if (std::fabs(approximate) >= 1) {
        number_out_of_range_ = true;
        ec = json::error::exponent_overflow;
        return false;
      }
      d = pending_.front() == '-' ? -0.0 : 0.0;  // too small: underflows to zero
    } else if (result.ec != std::errc()) {
      // Any other from_chars failure falls back to the parser's own value.
      d = approximate;
    }
    pending_.clear();
    return add(Value(d));
  }

  bool on_bool(bool b, json::error_code&) { return add(Value(b)); }
  bool on_null(json::error_code&) { return add(Value()); }
  // parse_json turns allow_comments off, so these callbacks only acknowledge the events.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  Value take_result() { return std::move(result_); }
  bool number_out_of_range() const { return number_out_of_range_; }

 private:
  struct Container {
    Value value;
    std::string key;  // the key awaiting its value, in an object
  };

  bool add(Value v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (List* list = open_.back().value.if_list()) {
      list->push_back(std::move(v));
    } else {
      // A repeated key keeps its first position and takes the later value.
      open_.back().value.as_map().set(std::move(open_.back().key), std::move(v));
    }
    return true;
  }

  bool close_container() {
    // The value is moved out before pop_back destroys its Container.
    Value done = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Container> open_;
  std::string pending_;  // a string, key or number split over several events
  Value result_;
  bool number_out_of_range_ = false;
};

}  // namespace

// The whole text goes to one write_some call with more=false, and the ValueBuilder handler builds
// the result. The parser options enforce the depth limit and reject comments, trailing commas and
// invalid UTF-8.
std::optional<Value> parse_json(std::string_view text, std::string* error, std::size_t max_depth) {
  json::parse_options options;
  options.max_depth = max_depth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  json::basic_parser<ValueBuilder> parser(options);

  json::error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  // write_some can stop after one complete value, so leftover bytes, as in "1 2", are reported as
  // extra data.
  if (!ec && consumed != text.size()) ec = json::error::extra_data;
  if (ec) {
    if (error != nullptr) {
      std::string reason = ec.message();
      if (ec == json::error::too_deep) reason = "nesting deeper than " + std::to_string(max_depth);
      // The flag takes precedence over the parser's generic message, because the handler set
      // exponent_overflow itself.
      if (parser.handler().number_out_of_range()) reason = "number out of range";
      *error = "json: " + reason + " at offset " + std::to_string(consumed);
    }
    return std::nullopt;
  }
  return parser.handler().take_result();
}

}  // namespace zorvan::platform::value
