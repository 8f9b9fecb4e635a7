#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/value/value.hpp"

namespace zorvan::sistem::zorvan_map {

// A document as it travels between handlers and the database.
using ZorvanMap = platform::value::Map;

// Containers nested deeper than this are left as they are. Parsed input is
// already depth-limited; this keeps the walk safe for maps built in code.
inline constexpr std::size_t kObjectIdMaxDepth = 300;

// Keys, in map order, whose value is null, the empty text or false. Numbers
// (0 too), lists and maps (empty ones too) never count; nested maps are not
// searched.
std::vector<std::string> BosAlanlar(const ZorvanMap& m);

// Turns, in place, every text of 24 hexadecimal digits (either case) into an
// ObjectId, walking into nested lists and maps. Keys are neither added,
// removed nor looked at. Returns m.
ZorvanMap& IsleObjectId(ZorvanMap& m);

// The same for the elements of a list. Returns l.
platform::value::List& convertSliceObjectIds(platform::value::List& l);

}  // namespace zorvan::sistem::zorvan_map
