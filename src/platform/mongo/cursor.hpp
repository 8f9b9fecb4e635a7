#pragma once

// Walking a driver cursor; used inside the mongo wrappers only.

#include <mongoc/mongoc.h>

#include <functional>
#include <string_view>
#include <vector>

#include "platform/value/value.hpp"

namespace zorvan::platform::mongo::detail {

// Hands each document to `visit` until it returns false or the cursor ends,
// then checks the cursor for an error (a failed getMore ends iteration like
// the end of the results does). Throws mongo::Error.
void walk_cursor(mongoc_cursor_t* cursor, const std::function<bool(value::Map&&)>& visit,
                 std::string_view operation);

std::vector<value::Map> collect_cursor(mongoc_cursor_t* cursor, std::string_view operation);

}  // namespace zorvan::platform::mongo::detail
