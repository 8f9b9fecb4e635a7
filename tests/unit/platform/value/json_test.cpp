/*
 * Tests parse_json, which turns text into a Value or returns empty and fills an error message, and
 * to_json, which writes compact JSON. Parsing keeps object key order and keeps integers that fit
 * int64 as int64; other numbers become doubles. Writing sorts object keys by byte value, prints
 * doubles in a shortest form that reads back exactly, escapes control and HTML-sensitive
 * characters, and replaces invalid UTF-8 with U+FFFD. Further tests cover non-finite numbers,
 * non-JSON kinds written as strings, malformed input with error offsets, the depth limit and
 * JsonObjectWriter.
 */
#include "platform/value/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace zorvan::platform::value;

// Parses text that must be valid. On failure it records a test failure with the parser's error and
// returns a null Value so the caller can go on.
Value parsed(std::string_view text) {
  std::string error;
  auto v = parse_json(text, &error);
  EXPECT_TRUE(v.has_value()) << text << ": " << error;
  return v ? *v : Value();
}

// Text in, compact text out: covers parsing, number kinds and writing.
TEST(Json, RoundTrips) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"42", "42"},
      {"-0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000"},
      {"1.0", "1"},
      {"1e3", "1000"},
      {"0.5", "0.5"},
      {"-1.25e-3", "-0.00125"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"1e-400", "0"},
      {"\"\"", "\"\""},
      {"\"a\\u00e9\\ud83d\\ude00\"", "\"a\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1,[2,[3,{}]],{\"a\":[]}]", "[1,[2,[3,{}]],{\"a\":[]}]"},
      {" { \"b\" : 1 , \"a\" : { \"d\":null, \"c\":[true] } } ", "{\"a\":{\"c\":[true],\"d\":null},\"b\":1}"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = parse_json(c.in, &error);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << error;
    EXPECT_EQ(to_json(*v), c.out) << c.in;
  }
}

TEST(Json, IntegersStayIntegersOthersBecomeDoubles) {
  struct Case {
    std::string in;
    Value::Kind kind;
  };
  // The int64 range is exact at both ends: -2^63 stays int64, while 2^63, 2^64 and -2^63-1 become
  // doubles, as does any number written with a point or an exponent.
  const Case cases[] = {
      {"42", Value::Kind::int64},
      {"-9223372036854775808", Value::Kind::int64},
      {"9223372036854775808", Value::Kind::double_},
      {"18446744073709551616", Value::Kind::double_},
      {"-9223372036854775809", Value::Kind::double_},
      {"1.0", Value::Kind::double_},
      {"1e3", Value::Kind::double_},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in).kind(), c.kind) << c.in;
  EXPECT_EQ(parsed("9223372036854775808").as_double(), 9223372036854775808.0);
}

TEST(Json, DoublesReadBackExactly) {
  // Covers the smallest subnormal, the smallest normal and the largest finite double. It also
  // covers 2^53+1, which as a double literal rounds to 2^53. Whole values such as 2^53 are written
  // without a point and read back as int64, so the check uses is_number and as_number rather than
  // the kind.
  const double cases[] = {0.1, 1.0 / 3, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                          123456789.12345678, -4.35e-7, 9007199254740993.0, 1e21, 1e-6};
  for (double d : cases) {
    std::string text = to_json(d);
    Value back = parsed(text);
    ASSERT_TRUE(back.is_number()) << text;
    EXPECT_EQ(back.as_number(), d) << text;
  }
}

TEST(Json, DoubleForms) {
  struct Case {
    double in;
    const char* out;
  };
  // Unlike format_v, exponents are not padded (1e-7, not 1e-07), plain notation runs from 1e-6 up
  // to 1e20, and -0.0 keeps its sign.
  const Case cases[] = {
      {0.0, "0"},           {-0.0, "-0"},          {1.0, "1"},
      {2.0, "2"},           {0.5, "0.5"},          {-1.5, "-1.5"},
      {1e20, "100000000000000000000"},             {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},                   {1e-6, "0.000001"},
      {1e-7, "1e-7"},       {-2.5e-8, "-2.5e-8"},  {123.456, "123.456"},
      {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.in), c.out) << c.out;
}

TEST(Json, NonFiniteNumbersThrow) {
  struct Case {
    double in;
    const char* message;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  // The non-finite value sits in a map inside a list, so the error must come up out of a nested
  // write and carry the exact message.
  for (const auto& c : cases) {
    try {
      to_json(List{1, Map{{"x", c.in}}});
      ADD_FAILURE() << c.message;
    } catch (const JsonWriteError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Json, KeyOrderKeptOnParseAndSortedOnWrite) {
  Value v = parsed(R"({"zeta":1,"alpha":2,"Mid":3,"é":4,"a":5})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.as_map()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "Mid", "é", "a"}));
  // Byte order: upper case first, non-ASCII last.
  EXPECT_EQ(to_json(v), R"({"Mid":3,"a":5,"alpha":2,"zeta":1,"é":4})");
}

TEST(Json, DuplicateKeyTakesLaterValueAtFirstPosition) {
  // a appears twice. The map keeps one entry at a's first position, holding the later object
  // value.
  Value v = parsed(R"({"a":1,"b":2,"a":{"x":3}})");
  const Map& m = v.as_map();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, "a");
  EXPECT_EQ(m.begin()->second, (Map{{"x", 3}}));
}

TEST(Json, EscapesAndInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                  // truncated
      {"\xc3(", R"("\ufffd(")"},                // bad continuation
      {"\xc0\xaf", R"("\ufffd\ufffd")"},         // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.in), c.out) << c.out;
    EXPECT_TRUE(parse_json(c.out).has_value()) << c.out;  // always valid JSON
  }
}

TEST(Json, OtherKindsAsText) {
  struct Case {
    Value in;
    const char* out;
  };
  // ObjectId is written in lower case. Dates use an ISO form with milliseconds and Z, and years
  // outside four digits get a sign. Binary becomes standard base64 with padding, as +//+ shows,
  // and its subtype is not written.
  const Case cases[] = {
      {*ObjectId::parse("65A1B2C3D4E5F60718293A4B"), R"("65a1b2c3d4e5f60718293a4b")"},
      {DateTime{1704164645678}, R"("2024-01-02T03:04:05.678Z")"},
      {DateTime{0}, R"("1970-01-01T00:00:00.000Z")"},
      {DateTime{-1}, R"("1969-12-31T23:59:59.999Z")"},
      {DateTime{-86400000LL * 365}, R"("1969-01-01T00:00:00.000Z")"},
      {DateTime{951782400000}, R"("2000-02-29T00:00:00.000Z")"},
      {DateTime{-62135596800000}, R"("0001-01-01T00:00:00.000Z")"},
      {DateTime{-62198755200000}, R"("-0001-01-01T00:00:00.000Z")"},
      {DateTime{253402300800000}, R"("+10000-01-01T00:00:00.000Z")"},
      {Binary{"", 0}, R"("")"},
      {Binary{"f", 0}, R"("Zg==")"},
      {Binary{"fo", 0}, R"("Zm8=")"},
      {Binary{"foo", 0}, R"("Zm9v")"},
      {Binary{std::string("\xfb\xff\xfe", 3), 5}, R"("+//+")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.in), c.out) << c.out;
  // The extreme dates must format without overflow.
  EXPECT_EQ(to_json(DateTime{INT64_MIN}).front(), '"');
  EXPECT_EQ(to_json(DateTime{INT64_MAX}).front(), '"');
}

TEST(Json, RejectsMalformedInput) {
  // Rejected input includes empty or blank text, trailing commas, comments, trailing data, single
  // quotes, leading zeros, a bare decimal point, NaN and Infinity, numbers that overflow a double,
  // a raw invalid byte or tab inside a string, unknown escapes and a lone low surrogate.
  const std::string cases[] = {
      "",
      "   ",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\":1 /* c */}",
      "// c\n1",
      "[1] 2",
      "{'a':1}",
      "{\"a\"}",
      "[1",
      "\"unterminated",
      "01",
      "1.",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "\"\xff\"",
      "\"\t\"",
      "\"\\x\"",
      "\"\\udc00\"",
  };
  for (const auto& text : cases) {
    std::string error;
    EXPECT_FALSE(parse_json(text, &error).has_value()) << text;
    EXPECT_EQ(error.rfind("json: ", 0), 0u) << text << ": " << error;
    EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
  }
  std::string error;
  parse_json("[1e400]", &error);
  // In [1e400] the number runs over offsets 1 to 5, so offset 6 points just past the token that
  // overflowed.
  EXPECT_EQ(error, "json: number out of range at offset 6");
}

TEST(Json, DepthLimit) {
  // depth opening brackets followed by as many closing ones; for example, nested(2) is [[]].
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kJsonMaxDepth)).has_value());

  std::string error;
  EXPECT_FALSE(parse_json(nested(kJsonMaxDepth + 1), &error).has_value());
  EXPECT_NE(error.find("nesting deeper than 256"), std::string::npos) << error;

  // 100000 levels of arrays, closed or not, and 100000 unclosed objects must all fail cleanly at
  // the depth check.
  EXPECT_FALSE(parse_json(nested(100'000)).has_value());
  EXPECT_FALSE(parse_json(std::string(100'000, '[')).has_value());
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse_json(objects).has_value());

  // The third argument replaces kJsonMaxDepth: with a limit of 10, 10 levels pass and 11 fail.
  EXPECT_FALSE(parse_json(nested(11), nullptr, 10).has_value());
  EXPECT_TRUE(parse_json(nested(10), nullptr, 10).has_value());
}

TEST(Json, BigObjectKeepsEveryKey) {
  std::string text = "{";
  // Keys k0 to k4999, then k17 again at the end. The repeat replaces k17's value without adding an
  // entry, so 5000 keys remain.
  for (int i = 0; i < 5000; ++i) text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  text += ",\"k17\":\"again\"}";
  Value v = parsed(text);
  const Map& m = v.as_map();
  EXPECT_EQ(m.size(), 5000u);
  EXPECT_EQ(*m.find("k4999"), Value(4999));
  EXPECT_EQ(*m.find("k17"), Value("again"));
}

TEST(Json, ObjectWriterKeepsDeclaredOrder) {
  std::string out;
  JsonObjectWriter w(out);
  // Fields come out in call order, unlike to_json, but a Map value inside a field is still sorted
  // by key. raw_field inserts its text as is, and field names get the same escaping as strings.
  w.field("z", 1).raw_field("raw", "[1,2]").field("a<", Map{{"y", 2}, {"x", 1}});
  w.close();
  EXPECT_EQ(out, R"({"z":1,"raw":[1,2],"a\u003c":{"x":1,"y":2}})");

  std::string empty;
  // A writer with no fields still closes as {}.
  JsonObjectWriter(empty).close();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
