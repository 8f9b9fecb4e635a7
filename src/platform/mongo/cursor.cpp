/*
 * Adapts a driver cursor to the value model: walk_cursor converts each document with
 * value::from_bson and stops when the visitor returns false, and collect_cursor uses it to gather
 * every document into a vector.
 */
#include "platform/mongo/cursor.hpp"

#include "platform/mongo/error.hpp"
#include "platform/value/bson.hpp"

namespace zorvan::platform::mongo::detail {

void walk_cursor(mongoc_cursor_t* cursor, const std::function<bool(value::Map&&)>& visit,
                 std::string_view operation) {
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    if (!visit(value::from_bson(doc))) {
      return;
    }
  }
  bson_error_t error;
  // Reached only when the loop runs out; an early return from the visitor skips this error check.
  if (mongoc_cursor_error(cursor, &error)) {
    throw_error(error, operation);
  }
}

std::vector<value::Map> collect_cursor(mongoc_cursor_t* cursor, std::string_view operation) {
  std::vector<value::Map> out;
  walk_cursor(
      cursor,
      [&](value::Map&& doc) {
        out.push_back(std::move(doc));
        return true;
      },
      operation);
  return out;
}

}  // namespace zorvan::platform::mongo::detail
