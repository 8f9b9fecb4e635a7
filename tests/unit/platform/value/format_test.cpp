/*
 * Table-driven checks of the text format_v and type_name give for each Value kind. format_v writes
 * doubles in shortest form and switches to exponent notation, with at least two exponent digits,
 * from 1e21 upward and below 1e-4. NaN and the infinities appear as NaN, +Inf and -Inf, and null
 * appears as <nil>. Strings are written raw. Lists and binaries are bracketed and separated by
 * spaces, binary bytes as decimal numbers. Maps appear as map[...] with keys in byte order, so C
 * sorts before a.
 */
#include "platform/value/format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace zorvan::platform::value;

TEST(FormatV, Table) {
  struct Case {
    Value in;
    const char* out;
  };
  // The expected text doubles as the failure label, so a mismatch names its case.
  const Case cases[] = {
      {nullptr, "<nil>"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {42, "42"},
      {1.0, "1"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-1.25e-7, "-1.25e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {"text \"as is\"\n", "text \"as is\"\n"},
      {List{}, "[]"},
      {List{1, "a b", nullptr, List{2.5, false}}, "[1 a b <nil> [2.5 false]]"},
      {Map{}, "map[]"},
      {Map{{"b", 2}, {"a", List{1}}, {"C", Map{{"y", 1}, {"x", "v"}}}}, "map[C:map[x:v y:1] a:[1] b:2]"},
      {*ObjectId::parse("65a1b2c3d4e5f60718293a4b"), "ObjectID(\"65a1b2c3d4e5f60718293a4b\")"},
      {DateTime{1704164645678}, "2024-01-02T03:04:05.678Z"},
      {Binary{std::string("\x01\x02\xff", 3), 0}, "[1 2 255]"},
      {Binary{}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_v(c.in), c.out) << c.out;
}

TEST(TypeName, Table) {
  struct Case {
    Value in;
    const char* name;
  };
  const Case cases[] = {
      {nullptr, "<nil>"},  {true, "bool"},      {7, "int64"},
      {7.5, "float64"},    {"s", "string"},     {List{}, "list"},
      {Map{}, "map"},      {ObjectId{}, "ObjectId"}, {DateTime{}, "date"},
      {Binary{}, "binary"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_name(c.in), c.name);
}

}  // namespace
