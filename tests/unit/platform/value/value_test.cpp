/*
 * Tests the insertion-ordered Map, Value equality, ObjectId parsing and generation, and the
 * siphash24 key hash. Map keeps insertion order, replaces existing keys in place, and builds a
 * lookup index once it grows large enough, so the tests cross that size and erase around it.
 * Equality compares int and double as exact numbers, ignores map order and keeps list order. The
 * ObjectId tests check the time prefix, the per-process bytes, the counter, uniqueness across
 * threads and new per-process bytes after fork.
 */
#include "platform/value/value.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/value/key_hash.hpp"

namespace {

using namespace zorvan::platform::value;

// Map keys in iteration order, used to check ordering.
std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : m) keys.push_back(key);
  return keys;
}

TEST(Map, KeepsInsertionOrderAndReplacesInPlace) {
  Map m{{"z", 1}, {"a", 2}};
  m.set("m", 3);
  m.set("z", "replaced");
  // operator[] on a missing key appends it at the end with a null value.
  m["b"];  // inserts null
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"z", "a", "m", "b"}));
  EXPECT_EQ(*m.find("z"), Value("replaced"));
  EXPECT_TRUE(m.find("b")->is_null());
  EXPECT_EQ(m.find("missing"), nullptr);

  m["a"] = 20;  // existing key: no new entry
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(*m.find("a"), Value(20));
}

TEST(Map, InitializerListWithRepeatedKeyKeepsFirstPosition) {
  // The repeated a takes the value 3 but keeps its first slot.
  Map m{{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*m.find("a"), Value(3));
}

// Crosses the size where the index is built, then erases from the front,
// middle and back: every remaining key must still be found at its value.
TEST(Map, LookupsStayConsistentAcrossIndexThresholdAndErase) {
  Map m;
  const int n = 200;
  for (int i = 0; i < n; ++i) m.set("k" + std::to_string(i), i);
  // Erases the first, middle and last keys plus the adjacent pair k57 and k58, so lookups must
  // survive removals next to each other.
  for (int i : {0, 100, 199, 57, 58}) EXPECT_TRUE(m.erase("k" + std::to_string(i)));
  // A second erase of the same key returns false and changes nothing.
  EXPECT_FALSE(m.erase("k100"));
  EXPECT_EQ(m.size(), static_cast<std::size_t>(n - 5));

  std::set<int> erased{0, 100, 199, 57, 58};
  for (int i = 0; i < n; ++i) {
    const Value* v = m.find("k" + std::to_string(i));
    if (erased.count(i)) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(*v, Value(i));
    }
  }
  m.set("k5", "new");
  EXPECT_EQ(*m.find("k5"), Value("new"));
  EXPECT_EQ(keys_of(m)[4], "k5");  // k0 is gone, so k5 is the fifth
  // A key that was erased and then set again counts as new and goes to the end.
  m.set("k0", "back");
  EXPECT_EQ(keys_of(m).back(), "k0");
  EXPECT_EQ(*m.find("k0"), Value("back"));
}

TEST(Map, EraseBelowThresholdKeepsOrder) {
  Map m{{"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_TRUE(m.erase("b"));
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(*m.find("c"), Value(3));
}

TEST(Map, CopiesAreDeepAndIndependent) {
  for (int n : {3, 100}) {  // without and with an index
    Map original;
    for (int i = 0; i < n; ++i) original.set("k" + std::to_string(i), List{i});
    Map copy(original);
    Map assigned;
    assigned = original;
    // Changing the copy's nested list, erasing from the copy and adding to the assigned map must
    // all leave original unchanged. That shows nested values are not shared.
    copy.find("k1")->as_list().push_back(99);
    copy.erase("k2");
    assigned.set("extra", true);

    EXPECT_EQ(original.find("k1")->as_list().size(), 1u) << n;
    EXPECT_NE(original.find("k2"), nullptr) << n;
    EXPECT_FALSE(original.contains("extra")) << n;
    for (int i = 0; i < n; ++i) {
      std::string key = "k" + std::to_string(i);
      if (i != 2) {
        EXPECT_NE(copy.find(key), nullptr) << key;
      }
      EXPECT_NE(assigned.find(key), nullptr) << key;
    }
  }
}

TEST(Map, AssignFromOwnNestedMap) {
  Map outer{{"inner", Map{{"x", 1}}}};
  // The right side refers into outer itself, so the assignment must take the inner map's contents
  // before it discards outer's old ones.
  outer = outer.find("inner")->as_map();
  EXPECT_EQ(outer, (Map{{"x", 1}}));
}

TEST(Value, Equality) {
  // From 2^53 upward, doubles skip odd integers, so 2^53+1 has no exact double and must compare
  // unequal to 2^53.
  const double two_to_53 = 9007199254740992.0;
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  // Converting INT64_MAX to double would round it to 2^63, yet they must differ, so the comparison
  // is exact. INT64_MIN is exactly -2^63, so it matches.
  const Case cases[] = {
      {"int and same double", 2, 2.0, true},
      {"int and fraction", 2, 2.5, false},
      {"2^53+1 is not 2^53 as double", std::int64_t{9007199254740993}, two_to_53, false},
      {"2^53 exactly", std::int64_t{9007199254740992}, two_to_53, true},
      {"int64 max vs 2^63", std::int64_t{INT64_MAX}, 9223372036854775808.0, false},
      {"int64 min vs -2^63", std::int64_t{INT64_MIN}, -9223372036854775808.0, true},
      {"zero vs negative zero", 0, -0.0, true},
      {"text vs number", "1", 1, false},
      {"null vs false", nullptr, false, false},
      {"maps ignore order", Map{{"a", 1}, {"b", List{1, 2}}}, Map{{"b", List{1, 2.0}}, {"a", 1.0}}, true},
      {"maps differ in a nested value", Map{{"a", Map{{"x", 1}}}}, Map{{"a", Map{{"x", 2}}}}, false},
      {"maps of different size", Map{{"a", 1}}, Map{{"a", 1}, {"b", nullptr}}, false},
      {"lists keep order", List{1, 2}, List{2, 1}, false},
      {"binary subtype counts", Binary{"ab", 0}, Binary{"ab", 4}, false},
      {"dates", DateTime{5}, DateTime{5}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    // Every pair is checked both ways, so equality has to be symmetric across kinds.
    EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
  }
}

TEST(ObjectId, Parse) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Exactly 24 hex digits in any case parse; anything shorter, longer or non-hex gives nothing.
  const Case cases[] = {
      {"0123456789abcdef01234567", true},
      {"0123456789ABCDEF01234567", true},
      {"0123456789aBcDeF01234567", true},
      {"0123456789abcdef0123456", false},    // 23 digits
      {"0123456789abcdef012345678", false},  // 25 digits
      {"0123456789abcdeg01234567", false},   // not hexadecimal
      {"0123456789abcdef 1234567", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = ObjectId::parse(c.text);
    EXPECT_EQ(id.has_value(), c.valid) << c.text;
    if (id) {
      std::string lower = c.text;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(id->hex(), lower);
      // Every valid case starts 0123456789abcdef, so byte 0 is 0x01 and byte 7 is 0xef. That is
      // two hex digits per byte, high digit first.
      EXPECT_EQ(id->bytes[0], 0x01);
      EXPECT_EQ(id->bytes[7], 0xef);
    }
  }
  // is_zero holds for the default ObjectId and fails once any byte is set, here the last one.
  EXPECT_TRUE(ObjectId{}.is_zero());
  EXPECT_FALSE(ObjectId::parse("000000000000000000000001")->is_zero());
}

// Bytes 9 to 11 read big-endian as a 24-bit counter.
std::uint32_t counter_of(const ObjectId& id) {
  return static_cast<std::uint32_t>(id.bytes[9]) << 16 | id.bytes[10] << 8 | id.bytes[11];
}

TEST(ObjectId, GenerateSharesProcessBytesAndCountsUp) {
  // The first four bytes, read big-endian as seconds, must fall between clock readings taken
  // before and after the calls.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  ObjectId first = ObjectId::generate();
  ObjectId second = ObjectId::generate();
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));

  const std::uint32_t seconds = static_cast<std::uint32_t>(first.bytes[0]) << 24 | first.bytes[1] << 16 |
                                first.bytes[2] << 8 | first.bytes[3];
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // Bytes 4 to 8 are the same in both ids. The counter goes up by one and wraps at 2^24 through
  // the mask.
  EXPECT_TRUE(std::equal(first.bytes.begin() + 4, first.bytes.begin() + 9, second.bytes.begin() + 4));
  EXPECT_EQ(counter_of(second), (counter_of(first) + 1) & 0xFFFFFF);
}

TEST(ObjectId, GenerateIsUniqueAcrossThreads) {
  // 4 threads make 5000 ids each. The set must hold all 20000, so no id may repeat across threads.
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<ObjectId>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(ObjectId::generate());
    });
  for (auto& th : threads) th.join();
  std::set<ObjectId> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A forked child must not reuse the parent's per-process bytes, or two
// workers could hand out the same identifiers.
TEST(ObjectId, ForkedChildGetsItsOwnProcessBytes) {
  ObjectId parent = ObjectId::generate();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child sends its id through the pipe and leaves with _exit, skipping the exit handlers and
  // static destructors it inherited from the test program. The parent closes its own write end so
  // that read gets end of file, rather than waiting forever, if the child dies without writing.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ObjectId child = ObjectId::generate();
    ssize_t written = ::write(fds[1], child.bytes.data(), child.bytes.size());
    ::_exit(written == 12 ? 0 : 1);
  }
  ::close(fds[1]);
  ObjectId child;
  ASSERT_EQ(::read(fds[0], child.bytes.data(), child.bytes.size()), 12);
  ::close(fds[0]);
  // The child is reaped with waitpid before the comparison.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(std::equal(parent.bytes.begin() + 4, parent.bytes.begin() + 9, child.bytes.begin() + 4));
}

// The published SipHash-2-4 test vectors (key 00..0f, message 00..len-1).
TEST(KeyHash, MatchesReferenceVectors) {
  // Message lengths 0, 8 and 15 cover an empty input, exactly one 8-byte block, and one block plus
  // a 7-byte tail.
  std::array<std::uint8_t, 16> key{};
  for (std::uint8_t i = 0; i < 16; ++i) key[i] = i;
  std::string message;
  for (char i = 0; i < 16; ++i) message.push_back(i);
  EXPECT_EQ(siphash24(key, std::string_view(message).substr(0, 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(key, std::string_view(message).substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash24(key, std::string_view(message).substr(0, 15)), 0xa129ca6149be45e5ULL);
}

}  // namespace
