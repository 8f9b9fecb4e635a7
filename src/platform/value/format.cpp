/*
 * Renders a Value as the human-readable "%v" text, and names its kind for "%T". format_v starts an
 * empty string and passes it to append_formatted, which recurses through lists and maps and
 * appends every element to that one buffer. Doubles go through append_double with the display
 * layout, and dates go through format_rfc3339_millis. Maps print in ascending key order whatever
 * their insertion order.
 */
#include "platform/value/format.hpp"

#include <algorithm>
#include <cmath>

#include "platform/value/date_text.hpp"
#include "platform/value/number_text.hpp"

namespace zorvan::platform::value {
namespace {

// append_double accepts only finite values, so NaN and the infinities are spelled out here first;
// e.g. -1.0/0.0 prints "-Inf".
void append_double_display(std::string& out, double d) {
  if (std::isnan(d))
    out += "NaN";
  else if (std::isinf(d))
    out += d > 0 ? "+Inf" : "-Inf";
  else
    append_double(out, d, kDisplayDoubleLayout);
}

void append_formatted(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "<nil>";
      return;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::int64:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::double_:
      append_double_display(out, v.as_double());
      return;
    case Value::Kind::string:
      out += v.as_string();
      return;
    case Value::Kind::list: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_list()) {
        if (!first) out.push_back(' ');
        first = false;
        append_formatted(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::map: {
      // Sorting pointers to the entries orders the keys without copying any values, and the map
      // itself keeps its insertion order.
      std::vector<const Map::Entry*> sorted;
      for (const auto& entry : v.as_map()) sorted.push_back(&entry);
      std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* entry : sorted) {
        if (!first) out.push_back(' ');
        first = false;
        out += entry->first;
        out.push_back(':');
        append_formatted(out, entry->second);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object_id:
      out += "ObjectID(\"" + v.as_object_id().hex() + "\")";
      return;
    case Value::Kind::date:
      out += format_rfc3339_millis(v.as_date().millis);
      return;
    case Value::Kind::binary: {
      out.push_back('[');
      bool first = true;
      // Each byte is cast to unsigned char so that 0xFF prints as 255 rather than -1.
      for (char c : v.as_binary().bytes) {
        if (!first) out.push_back(' ');
        first = false;
        out += std::to_string(static_cast<unsigned char>(c));
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

std::string format_v(const Value& v) {
  std::string out;
  append_formatted(out, v);
  return out;
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "<nil>";
    case Value::Kind::boolean: return "bool";
    case Value::Kind::int64: return "int64";
    case Value::Kind::double_: return "float64";
    case Value::Kind::string: return "string";
    case Value::Kind::list: return "list";
    case Value::Kind::map: return "map";
    case Value::Kind::object_id: return "ObjectId";
    case Value::Kind::date: return "date";
    case Value::Kind::binary: return "binary";
  }
  // Reached only if kind() yields a value outside the listed enumerators.
  return "<nil>";
}

}  // namespace zorvan::platform::value
