// Arbitrary bytes as JSON: must never crash or hang, and whatever parses
// must write back as JSON that reads as the same value.
#include "platform/value/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace zorvan::platform::value;

// Value equality, except that an integral double from 2^53 on is written in
// its shortest digits and may read back as a nearby int64: that counts as
// the same value when it converts back to the same double.
bool same_after_round_trip(const Value& a, const Value& b) {
  if (a.is_double() && b.is_int()) return static_cast<double>(b.as_int()) == a.as_double();
  if (a.kind() != b.kind()) return a == b;
  if (const List* la = a.if_list()) {
    const List& lb = *b.if_list();
    if (la->size() != lb.size()) return false;
    for (std::size_t i = 0; i < la->size(); ++i)
      if (!same_after_round_trip((*la)[i], lb[i])) return false;
    return true;
  }
  if (const Map* ma = a.if_map()) {
    const Map& mb = *b.if_map();
    if (ma->size() != mb.size()) return false;
    for (const auto& [key, value] : *ma) {
      const Value* theirs = mb.find(key);
      if (theirs == nullptr || !same_after_round_trip(value, *theirs)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto first = parse_json(text, &error);
  if (!first) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string written;
  try {
    written = to_json(*first);
  } catch (const JsonWriteError&) {
    return 0;
  }
  auto second = parse_json(written, &error);
  if (!second || !same_after_round_trip(*first, *second)) std::abort();
  // After one round the value is settled (-0.0 has become 0, 1.0 has become
  // 1): from then on writing and reading must not change the text.
  std::string rewritten = to_json(*second);
  auto third = parse_json(rewritten, &error);
  if (!third || to_json(*third) != rewritten) std::abort();
  return 0;
}
