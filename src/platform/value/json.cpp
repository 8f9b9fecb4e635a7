/*
 * Writes Values as compact JSON text. to_json and JsonObjectWriter::field both lead into
 * write_value, which dispatches on the kind and recurses into lists. Maps go to write_map, which
 * sorts the keys and reuses JsonObjectWriter, so maps and hand-built records share one comma and
 * quoting logic. Every key and text value passes through append_json_string, which checks UTF-8
 * with utf8_sequence_length and escapes what JSON, JavaScript or HTML could misread. A NaN or an
 * infinity anywhere aborts the whole write with JsonWriteError.
 */
#include "platform/value/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/value/base64.hpp"
#include "platform/value/date_text.hpp"
#include "platform/value/number_text.hpp"

namespace zorvan::platform::value {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] (2..4), or 0 when the
// bytes there are not one (overlong forms, surrogates and code points past
// U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::uint32_t& code_point) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Leads C0 and C1 could only start overlong two-byte forms, so the two-byte range begins at C2.
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9 with length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // The narrowed second-byte ranges reject what a plain 80..BF check would let through: after E0
    // only A0..BF (no overlong forms), after ED only 80..9F (no surrogates), after F0 only 90..BF,
    // and after F4 only 80..8F (nothing past U+10FFFF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (s.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    code_point = code_point << 6 | (c & 0x3F);
  }
  return length;
}

void append_unicode_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[code >> shift & 0xF]);
}

void write_value(std::string& out, const Value& v);

void write_map(std::string& out, const Map& m) {
  std::vector<const Map::Entry*> sorted;
  sorted.reserve(m.size());
  for (const auto& entry : m) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  JsonObjectWriter object(out);
  for (const auto* entry : sorted) object.field(entry->first, entry->second);
  object.close();
}

void write_double(std::string& out, double d) {
  // The throw comes before anything is appended, and to_json's partial buffer is dropped as the
  // exception leaves it.
  if (std::isnan(d)) throw JsonWriteError("json: unsupported value: NaN");
  if (std::isinf(d)) throw JsonWriteError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  append_double(out, d, kJsonDoubleLayout);
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::int64: {
      // 24 bytes hold the longest int64 text, "-9223372036854775808", which is 20 characters.
      char buf[24];
      auto result = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, result.ptr);
      return;
    }
    case Value::Kind::double_:
      write_double(out, v.as_double());
      return;
    case Value::Kind::string:
      append_json_string(out, v.as_string());
      return;
    case Value::Kind::list: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::map:
      write_map(out, v.as_map());
      return;
    case Value::Kind::object_id:
      out += '"' + v.as_object_id().hex() + '"';
      return;
    case Value::Kind::date:
      out += '"' + format_rfc3339_millis(v.as_date().millis) + '"';
      return;
    case Value::Kind::binary:
      out += '"' + base64_encode(v.as_binary().bytes) + '"';
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t plain_from = 0;  // start of the run of bytes copied as they are
  // flush copies the unescaped bytes from plain_from up to, but not including, upto in one append
  // rather than byte by byte.
  auto flush = [&](std::size_t upto) { out.append(s.data() + plain_from, upto - plain_from); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::uint32_t code_point = 0;
      const std::size_t length = utf8_sequence_length(s, i, code_point);
      if (length != 0 && code_point != 0x2028 && code_point != 0x2029) {
        i += length;
        continue;
      }
      flush(i);
      if (length == 0) {
        out += "\\ufffd";
        i += 1;
      } else {
        append_unicode_escape(out, code_point);  // line separators break JavaScript strings
        i += length;
      }
      plain_from = i;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default: break;
    }
    // <, > and & are escaped so the text is safe inside an HTML script block.
    if (escape == nullptr && c >= 0x20 && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flush(i);
    if (escape != nullptr)
      out += escape;
    else
      append_unicode_escape(out, c);
    // plain_from moves past the escaped byte, so the next flush starts after it.
    plain_from = ++i;
  }
  // Copies the trailing run of plain bytes; for text with nothing to escape, this is the only
  // append.
  flush(s.size());
  out.push_back('"');
}

std::string to_json(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// The constructor writes '{' at once, and close must be called to write the matching '}'.
JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

JsonObjectWriter& JsonObjectWriter::field(std::string_view key, const Value& v) {
  // first_ leaves out the comma before the first member only.
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, key);
  out_.push_back(':');
  write_value(out_, v);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::raw_field(std::string_view key, std::string_view json) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, key);
  out_.push_back(':');
  // json is appended as given, so the object is valid JSON only if that text is.
  out_ += json;
  return *this;
}

void JsonObjectWriter::close() { out_.push_back('}'); }

}  // namespace zorvan::platform::value
