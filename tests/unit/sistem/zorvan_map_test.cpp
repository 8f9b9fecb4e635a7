/*
 * Tests three map helpers. BosAlanlar returns, in map order, the keys whose value is null, empty
 * text or false; it does not look inside nested maps. IsleObjectId rewrites, in place, every
 * 24-character hex text (either letter case) into an ObjectId. It walks nested lists and maps down
 * to kObjectIdMaxDepth levels and returns the same map. convertSliceObjectIds does the same for a
 * list. The helpers nested and innermost build and walk deep map chains for the depth-limit test.
 */
#include "sistem/zorvan_map/zorvan_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvan::sistem::zorvan_map {
namespace {

namespace value = platform::value;
using Strings = std::vector<std::string>;

// All three constants are 24 hex characters; kUpperHex is kLowerHex with its letters upper-cased,
// and kOtherHex mixes both cases.
constexpr const char* kLowerHex = "507f1f77bcf86cd799439011";
constexpr const char* kUpperHex = "507F1F77BCF86CD799439011";
constexpr const char* kOtherHex = "0123456789abcdefABCDEF00";

// Dereferences the parse result without a check, so it is only fed the valid 24-digit constants
// above.
value::ObjectId oid(const char* hex) { return *value::ObjectId::parse(hex); }

TEST(BosAlanlar, NullEmptyTextAndFalseCount) {
    const ZorvanMap m{
        {"a", ""}, {"b", 0}, {"c", false}, {"d", nullptr}, {"e", value::List{}}, {"f", "x"},
    };
    // Zero and an empty list are not blank, so only the empty text, false and null keys come back.
    EXPECT_EQ(BosAlanlar(m), (Strings{"a", "c", "d"}));
}

TEST(BosAlanlar, OtherValuesNeverCountAndOrderIsMapOrder) {
    const ZorvanMap m{
        {"z", nullptr},
        {"sifir", 0.0},
        {"dogru", true},
        {"bosMap", ZorvanMap{}},
        {"icBos", ZorvanMap{{"x", ""}}},  // nested maps are not searched
        {"bosluk", " "},
        {"tarih", value::DateTime{0}},
        {"a", ""},
    };
    // A space, 0.0, true, a zero DateTime and empty or nested maps are all kept out; an empty map
    // yields an empty result.
    EXPECT_EQ(BosAlanlar(m), (Strings{"z", "a"}));
    EXPECT_TRUE(BosAlanlar(ZorvanMap{}).empty());
}

TEST(IsleObjectId, ConvertsHexTextsThroughNestedListsAndMaps) {
    ZorvanMap m{
        {"_id", kLowerHex},
        {"buyuk", kUpperHex},
        {"kisa", "507f1f77bcf86cd79943901"},       // 23 digits
        {"uzun", "507f1f77bcf86cd7994390111"},     // 25 digits
        {"hexDegil", "507f1f77bcf86cd79943901g"},  // 24 characters, not hex
        {"sayi", 5},
        {"liste", value::List{kOtherHex, value::List{kUpperHex, "x"}, ZorvanMap{{"k", kLowerHex}}}},
        {"ic", ZorvanMap{{"derin", ZorvanMap{{"id", kOtherHex}}}, {"bos", nullptr}}},
    };
    const ZorvanMap expected{
        {"_id", oid(kLowerHex)},
        {"buyuk", oid(kLowerHex)},
        {"kisa", "507f1f77bcf86cd79943901"},
        {"uzun", "507f1f77bcf86cd7994390111"},
        {"hexDegil", "507f1f77bcf86cd79943901g"},
        {"sayi", 5},
        {"liste", value::List{oid(kOtherHex), value::List{oid(kUpperHex), "x"}, ZorvanMap{{"k", oid(kLowerHex)}}}},
        {"ic", ZorvanMap{{"derin", ZorvanMap{{"id", oid(kOtherHex)}}}, {"bos", nullptr}}},
    };

    ZorvanMap& result = IsleObjectId(m);
    // The function hands back a reference to its own argument rather than a copy.
    EXPECT_EQ(&result, &m);
    EXPECT_EQ(m, expected);
    // Converting upper-case input yields an ObjectId whose hex form is lower case.
    EXPECT_EQ(m.find("buyuk")->as_object_id().hex(), kLowerHex);

    // Keys and their order are untouched.
    Strings keys;
    for (const auto& [key, _] : m) keys.push_back(key);
    EXPECT_EQ(keys, (Strings{"_id", "buyuk", "kisa", "uzun", "hexDegil", "sayi", "liste", "ic"}));

    // Already converted values stay as they are on a second pass.
    EXPECT_EQ(IsleObjectId(m), expected);
}

// List{someList} copies rather than nests, hence the explicit value::Value
// wrappers where a list goes inside a list.
TEST(ConvertSliceObjectIds, ConvertsElementsInPlace) {
    value::List l{kUpperHex, 24, value::List{value::Value(value::List{kLowerHex})}, ZorvanMap{{"a", kOtherHex}}, ""};
    value::List& result = convertSliceObjectIds(l);
    EXPECT_EQ(&result, &l);
    EXPECT_EQ(l, (value::List{oid(kUpperHex), 24, value::List{value::Value(value::List{oid(kLowerHex)})},
                              ZorvanMap{{"a", oid(kOtherHex)}}, ""}));
}

// A map holding `levels` maps one inside another, the innermost with the text.
ZorvanMap nested(std::size_t levels) {
    // With levels == 1 the loop body never runs and the text sits at the top level.
    ZorvanMap m{{"id", kLowerHex}};
    for (std::size_t i = 1; i < levels; ++i) {
        ZorvanMap outer;
        outer.set("ic", std::move(m));
        m = std::move(outer);
    }
    return m;
}

const value::Value& innermost(const ZorvanMap& m) {
    const ZorvanMap* at = &m;
    while (const value::Value* ic = at->find("ic")) at = &ic->as_map();
    return *at->find("id");
}

TEST(IsleObjectId, StopsDescendingBeyondDepthLimit) {
    // A chain exactly kObjectIdMaxDepth maps deep still converts, while one level more leaves the
    // innermost value as text.
    ZorvanMap atLimit = nested(kObjectIdMaxDepth);
    EXPECT_TRUE(innermost(IsleObjectId(atLimit)).is_object_id());

    ZorvanMap beyond = nested(kObjectIdMaxDepth + 1);
    EXPECT_TRUE(innermost(IsleObjectId(beyond)).is_string());

    value::List list{kLowerHex};
    // Wraps the list kObjectIdMaxDepth times, so the hex text ends up one level past the limit,
    // mirroring the map case above.
    for (std::size_t i = 1; i < kObjectIdMaxDepth + 1; ++i) {
        value::List outer;
        outer.emplace_back(std::move(list));
        list = std::move(outer);
    }
    convertSliceObjectIds(list);
    const value::List* at = &list;
    while (at->front().is_list()) at = &at->front().as_list();
    EXPECT_TRUE(at->front().is_string());
}

}  // namespace
}  // namespace zorvan::sistem::zorvan_map
