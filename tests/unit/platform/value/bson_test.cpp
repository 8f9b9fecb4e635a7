/*
 * Checks the conversion between the value library's Map and libbson documents. to_bson builds an
 * owned document, from_bson reads one back into a Map, and append_bson adds one field to an
 * existing document. The tests cover round trips of every value kind in key order, the BSON types
 * written for integers and lists, how BSON types without a matching kind are read, keys containing
 * NUL, a nesting limit of 200 levels in both directions, and corrupt input. Each failure is
 * reported as BsonError.
 */
#include "platform/value/bson.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zorvan::platform::value;

// Wraps the integer 1 in depth single-element lists; for example, nested_lists(2) is [[1]].
Value nested_lists(int depth) {
  Value v = 1;
  for (int i = 0; i < depth; ++i) v = List{v};
  return v;
}

// Every kind written and read back keeps its kind, value and key order.
TEST(Bson, RoundTripsEveryKind) {
  // Covers the int64 minimum, a whole-valued double, text with an embedded NUL, empty containers,
  // a negative date, nested lists and maps, and binaries with subtypes 0, 2, 4 and 0x80.
  const Map original{
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {"int", std::int64_t{-9223372036854775807 - 1}},
      {"small", 7},
      {"double", 2.5},
      {"whole double", 3.0},
      {"text", std::string("h\xc3\xa9llo\0there", 12)},
      {"empty text", ""},
      {"list", List{1, "two", List{3.5, nullptr}, Map{{"k", "v"}}}},
      {"empty list", List{}},
      {"map", Map{{"z", 1}, {"a", Map{{"deep", List{true}}}}}},
      {"empty map", Map{}},
      {"id", *ObjectId::parse("65a1b2c3d4e5f60718293a4b")},
      {"date", DateTime{1704164645678}},
      {"old date", DateTime{-62135596800000}},
      {"binary", Binary{std::string("\x00\x01\xff", 3), 0}},
      {"uuid", Binary{std::string(16, 'u'), 4}},
      {"old binary", Binary{"abc", 2}},
      {"user binary", Binary{"x", 0x80}},
  };
  BsonPtr doc = to_bson(original);
  Map back = from_bson(doc.get());
  EXPECT_EQ(back, original);

  // Equality ignores order and mixes int and double, so check both exactly.
  auto it_back = back.begin();
  for (const auto& [key, value] : original) {
    ASSERT_NE(it_back, back.end());
    EXPECT_EQ(it_back->first, key);
    EXPECT_EQ(it_back->second.kind(), value.kind()) << key;
    ++it_back;
  }
  // The kind check above already covers these, but they name the two cases that matter most: 3.0
  // must stay a double rather than become an int, and subtype 2 must come back as 2.
  EXPECT_TRUE(back.find("whole double")->is_double());
  EXPECT_EQ(back.find("old binary")->as_binary().subtype, 2);
}

TEST(Bson, IntegersAreWrittenAsInt64) {
  // Even 5, which would fit in INT32, is written as INT64.
  BsonPtr doc = to_bson(Map{{"n", 5}});
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "n"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT64);
}

TEST(Bson, ListsBecomeArraysWithIndexKeys) {
  // A List becomes a BSON array, whose child keys are decimal indexes; the child iterator must see
  // 0, 1 and 2.
  BsonPtr doc = to_bson(Map{{"l", List{"a", "b", "c"}}});
  bson_iter_t it, child;
  ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "l"));
  ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_ARRAY);
  ASSERT_TRUE(bson_iter_recurse(&it, &child));
  std::vector<std::string> keys;
  while (bson_iter_next(&child)) keys.push_back(bson_iter_key(&child));
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Bson, ReadsOtherTypes) {
  // Built directly with libbson so that from_bson meets types that Value has no kind of its own
  // for.
  bson_t doc;
  bson_init(&doc);
  bson_append_int32(&doc, "int32", -1, -5);
  bson_decimal128_t dec;
  ASSERT_TRUE(bson_decimal128_from_string("1.50", &dec));
  bson_append_decimal128(&doc, "decimal", -1, &dec);
  bson_append_regex(&doc, "regex", -1, "^a.*b$", "im");
  bson_append_timestamp(&doc, "timestamp", -1, 1700000000, 7);
  bson_append_undefined(&doc, "undefined", -1);
  bson_append_minkey(&doc, "minkey", -1);
  bson_append_maxkey(&doc, "maxkey", -1);
  bson_append_code(&doc, "code", -1, "function() {}");
  bson_append_symbol(&doc, "symbol", -1, "sym", -1);
  bson_append_int32(&doc, "int32", -1, 9);  // a repeated key: the later value wins

  Map m = from_bson(&doc);
  bson_destroy(&doc);

  // Ten appends give nine keys. The repeated int32 becomes one entry that keeps the first position
  // and the later value 9. An INT32 read comes back as an int.
  EXPECT_EQ(m.size(), 9u);
  EXPECT_EQ(m.begin()->first, "int32");
  EXPECT_TRUE(m.find("int32")->is_int());
  EXPECT_EQ(*m.find("int32"), Value(9));
  // Decimal128 reads as its text and a regex as /pattern/options. The timestamp's 1700000000
  // seconds become a DateTime of 1700000000 × 1000 ms, and the increment 7 does not appear in the
  // result.
  EXPECT_EQ(*m.find("decimal"), Value("1.50"));
  EXPECT_EQ(*m.find("regex"), Value("/^a.*b$/im"));
  EXPECT_EQ(*m.find("timestamp"), Value(DateTime{1700000000000}));
  // undefined, minkey, maxkey, code and symbol all read as null.
  for (const char* rare : {"undefined", "minkey", "maxkey", "code", "symbol"})
    EXPECT_TRUE(m.find(rare)->is_null()) << rare;
}

TEST(Bson, KeyWithNulThrows) {
  // A NUL inside a key at the top level, in a nested map, and in a map inside a list; each must
  // throw wherever it sits.
  const Map cases[] = {
      Map{{std::string("a\0b", 3), 1}},
      Map{{"outer", Map{{std::string("\0", 1), 1}}}},
      Map{{"outer", List{1, Map{{std::string("x\0", 2), List{}}}}}},
  };
  for (const auto& m : cases) EXPECT_THROW(to_bson(m), BsonError);

  // append_bson leaves the document usable after a failure inside a child.
  bson_t* doc = bson_new();
  // owner frees the document at the end of the test, while the raw pointer doc is still used for
  // the calls below.
  BsonPtr owner(doc);
  EXPECT_THROW(append_bson(doc, "bad", cases[1]), BsonError);
  append_bson(doc, "after", 1);
  Map back = from_bson(doc);
  EXPECT_EQ(*back.find("after"), Value(1));
}

TEST(Bson, DepthIsBoundedBothWays) {
  // 200 nested lists is accepted and reads back equal; 201 already throws on writing.
  EXPECT_EQ(from_bson(to_bson(Map{{"v", nested_lists(200)}}).get()), (Map{{"v", nested_lists(200)}}));
  EXPECT_THROW(to_bson(Map{{"v", nested_lists(201)}}), BsonError);

  // A deeper document built directly must be refused on reading, not crash.
  BsonPtr doc(bson_new());
  // bson_append_document copies the current doc into outer, so moving owner into doc frees the old
  // copy. After 1000 passes, doc is 1000 levels deep, far past 200.
  for (int i = 0; i < 1000; ++i) {
    bson_t* outer = bson_new();
    BsonPtr owner(outer);
    ASSERT_TRUE(bson_append_document(outer, "d", -1, doc.get()));
    doc = std::move(owner);
  }
  EXPECT_THROW(from_bson(doc.get()), BsonError);
}

TEST(Bson, CorruptDocumentThrows) {
  BsonPtr doc = to_bson(Map{{"a", "text"}, {"b", List{1, 2}}});
  std::vector<std::uint8_t> bytes(bson_get_data(doc.get()), bson_get_data(doc.get()) + doc->len);
  // Claim a string longer than the document.
  bytes[4 + 1 + 2] = 0xff;
  bson_t corrupt;
  // The total length and the final byte are untouched, so bson_init_static accepts the bytes. The
  // bad string length is left for from_bson to catch.
  ASSERT_TRUE(bson_init_static(&corrupt, bytes.data(), bytes.size()));
  EXPECT_THROW(from_bson(&corrupt), BsonError);
}

}  // namespace
