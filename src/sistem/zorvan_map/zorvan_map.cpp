/*
 * Walks a document in place, replacing 24-character texts that parse as ObjectIds, and reports
 * which top-level keys hold empty values. The three walkers call each other and share a depth
 * counter that starts at 1 for the outermost container, so containers too deep are skipped while
 * shallower values are still converted.
 */
#include "sistem/zorvan_map/zorvan_map.hpp"

#include <optional>

namespace zorvan::sistem::zorvan_map {

namespace value = platform::value;

namespace {

void isleMap(ZorvanMap& m, std::size_t depth);
void isleList(value::List& l, std::size_t depth);

// depth counts the containers above v, the one holding v included.
void isleValue(value::Value& v, std::size_t depth) {
    if (const std::string* text = v.if_string()) {
        // The length check skips the parse for most texts.
        if (text->size() != 24) return;
        if (auto id = value::ObjectId::parse(*text)) v = value::Value(*id);
    } else if (value::List* list = v.if_list()) {
        // A child is entered only while depth is below the limit; with the outer container at 1,
        // the deepest container walked is at level 300.
        if (depth < kObjectIdMaxDepth) isleList(*list, depth + 1);
    } else if (ZorvanMap* map = v.if_map()) {
        if (depth < kObjectIdMaxDepth) isleMap(*map, depth + 1);
    }
}

void isleMap(ZorvanMap& m, std::size_t depth) {
    for (auto& entry : m) isleValue(entry.second, depth);
}

void isleList(value::List& l, std::size_t depth) {
    for (auto& element : l) isleValue(element, depth);
}

bool bos(const value::Value& v) {
    if (v.is_null()) return true;
    if (const std::string* text = v.if_string()) return text->empty();
    // Only false counts among bools; true and every other type are not empty.
    return v.is_bool() && !v.as_bool();
}

}  // namespace

std::vector<std::string> BosAlanlar(const ZorvanMap& m) {
    std::vector<std::string> keys;
    for (const auto& [key, v] : m) {
        if (bos(v)) keys.push_back(key);
    }
    return keys;
}

ZorvanMap& IsleObjectId(ZorvanMap& m) {
    isleMap(m, 1);
    return m;
}

value::List& convertSliceObjectIds(value::List& l) {
    isleList(l, 1);
    return l;
}

}  // namespace zorvan::sistem::zorvan_map
