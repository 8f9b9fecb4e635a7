/*
 * Implements Map's lookups and updates, and Value's equality. A Map keeps its entries in a vector
 * in insertion order. Once it holds more than kIndexFromSize entries, it builds an unordered_map
 * from each key to its vector position, and operator[], set and erase keep that index in step from
 * then on. A copy takes only the entries and rebuilds the index. Value equality defers to the
 * variant's, except between int64 and double, which are compared exactly.
 */
#include "platform/value/value.hpp"

#include <cmath>

namespace zorvan::platform::value {
namespace {

// Below this size a linear scan beats hashing; above it the index pays off.
constexpr std::size_t kIndexFromSize = 32;

// Exact comparison: converting the int64 to double could round (2^53 + 1).
bool int_equals_double(std::int64_t i, double d) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Anything outside [-2^63, 2^63) cannot equal an int64, and the cast below would be undefined
  // for it.
  if (!(d >= -kTwoTo63 && d < kTwoTo63)) return false;  // also rejects NaN
  if (std::trunc(d) != d) return false;
  // Example: i = 2^53 + 1 and d = 2^53. Converting i to double would give 2^53 and wrongly match,
  // but converting d gives 2^53, which differs from i.
  return static_cast<std::int64_t>(d) == i;
}

}  // namespace

Map::Map(std::initializer_list<Entry> entries) {
  // Through set, a repeated key keeps its first position and takes its last value.
  for (const auto& [key, value] : entries) set(key, value);
}

// The index is not copied; it is rebuilt only when the copy is large enough to need one.
Map::Map(const Map& other) : entries_(other.entries_) {
  if (entries_.size() > kIndexFromSize) reindex();
}

Map& Map::operator=(const Map& other) {
  // Copy first: other may live inside this map.
  Map copy(other);
  *this = std::move(copy);
  return *this;
}

Map::~Map() = default;

void Map::reindex() {
  // The index stores its own copy of each key along with that key's position in entries_.
  index_ = std::make_unique<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>>();
  index_->reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

const Value* Map::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &entries_[it->second].second;
  }
  for (const auto& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

Value* Map::find(std::string_view key) {
  // Shares the const lookup; casting away const is valid because this overload runs only on a
  // non-const Map.
  return const_cast<Value*>(static_cast<const Map&>(*this).find(key));
}

Value& Map::operator[](std::string_view key) {
  if (Value* found = find(key)) return *found;
  // A new key goes at the end, so its position is size - 1 and no existing position shifts.
  entries_.emplace_back(std::string(key), Value());
  if (index_)
    index_->emplace(entries_.back().first, entries_.size() - 1);
  else if (entries_.size() > kIndexFromSize)
    reindex();
  return entries_.back().second;
}

void Map::set(std::string key, Value value) {
  if (Value* found = find(key)) {
    *found = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (index_)
    index_->emplace(entries_.back().first, entries_.size() - 1);
  else if (entries_.size() > kIndexFromSize)
    reindex();
}

bool Map::erase(std::string_view key) {
  std::size_t position;
  if (index_) {
    auto it = index_->find(key);
    if (it == index_->end()) return false;
    position = it->second;
    index_->erase(it);  // before the entry goes: key may point into it
  } else {
    position = 0;
    while (position < entries_.size() && entries_[position].first != key) ++position;
    if (position == entries_.size()) return false;
  }
  // Erasing shifts every later entry down one place, so their index positions are rewritten below;
  // erase takes linear time either way.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  if (index_)
    for (std::size_t i = position; i < entries_.size(); ++i) index_->find(entries_[i].first)->second = i;
  return true;
}

bool Map::operator==(const Map& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    // Looking up by key makes the comparison ignore order. With equal sizes and unique keys,
    // checking one direction is enough.
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  if (is_int() && other.is_double()) return int_equals_double(as_int(), other.as_double());
  if (is_double() && other.is_int()) return int_equals_double(other.as_int(), as_double());
  // Otherwise both kinds must match and their contents must compare equal, so a NaN double never
  // equals itself.
  return v_ == other.v_;
}

}  // namespace zorvan::platform::value
