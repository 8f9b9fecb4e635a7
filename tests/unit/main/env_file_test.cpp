/*
 * Unit tests for env-file loading: the text of numbers, the flattening of a JSON object into
 * dotted variable names, the nesting limit, and load_env_file's file errors and environment
 * writes. Most cases are tables checked in order, with the case name or input added to each
 * failure message. The LoadEnvFile fixture gives each test a per-process temp directory that is
 * removed afterwards, and environment tests use ZORVAN_ENV_TEST names that they unset again.
 */
#include "main/env_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zorvan::main {
namespace {

struct NumberCase {
    double input;
    const char* expected;
};

TEST(FormatEnvNumber, ShortestTextWithExponentOutsideFixedRange) {
    // Plain notation when the decimal exponent lies from -4 to 5 (999999, 0.0001), exponent form
    // outside it with a sign and at least two digits (1e+06, 1e-05), always in the fewest digits
    // that read back exactly. 9007199254740993 has no exact double, so its literal already holds
    // ...992.
    const NumberCase cases[] = {
        {8080, "8080"},
        {0, "0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},          // shortest, not 0.10000000000000001
        {123456, "123456"},
        {123456.5, "123456.5"},
        {999999, "999999"},
        {1e6, "1e+06"},
        {1234567, "1.234567e+06"},
        {12345678, "1.2345678e+07"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {-1e-300, "-1e-300"},
        {9007199254740993.0, "9.007199254740992e+15"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_env_number(c.input), c.expected) << "input " << c.input;
    }
}

TEST(FormatEnvNumber, RoundTripsThroughStrtod) {
    // strtod of the text must return the identical double, including the smallest subnormal,
    // 5e-324.
    for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e5, 5e-324, 123.456e-3}) {
        EXPECT_EQ(std::strtod(format_env_number(v).c_str(), nullptr), v) << format_env_number(v);
    }
}

struct FlattenCase {
    const char* name;
    const char* json;
    std::vector<EnvVar> expected;
};

TEST(FlattenEnvJson, MapsEachMemberToVariables) {
    // Every number passes through a double, so 18446744073709551615 shows rounded. Nested keys are
    // joined with '.', arrays and null give empty values, and empty objects give no variables.
    // Only one leading dot of the full name is dropped, and output follows document order.
    const FlattenCase cases[] = {
        {"scalars", R"({"s": "text", "t": true, "f": false, "n": 8080, "d": 0.5})",
         {{"s", "text"}, {"t", "true"}, {"f", "false"}, {"n", "8080"}, {"d", "0.5"}}},
        {"string kept verbatim", R"({"s": " 1e6 \"q\" \u00e9"})", {{"s", " 1e6 \"q\" \xc3\xa9"}}},
        {"numbers as doubles", R"({"m": 1000000, "neg": -7, "big": 18446744073709551615, "huge": 123456789012345678901234567890, "e": 1.5e-7})",
         {{"m", "1e+06"}, {"neg", "-7"}, {"big", "1.8446744073709552e+19"}, {"huge", "1.2345678901234568e+29"}, {"e", "1.5e-07"}}},
        {"nested objects", R"({"a": {"b": 1, "c": {"d": true}}, "z": "last"})",
         {{"a.b", "1"}, {"a.c.d", "true"}, {"z", "last"}}},
        {"arrays and null are empty", R"({"arr": [1, 2], "nul": null, "o": {"arr": []}})",
         {{"arr", ""}, {"nul", ""}, {"o.arr", ""}}},
        {"empty nested object yields nothing", R"({"a": {}, "b": "x"})", {{"b", "x"}}},
        {"one leading dot dropped", R"({".x": "1"})", {{"x", "1"}}},
        {"only one leading dot dropped", R"({"..x": "1"})", {{".x", "1"}}},
        {"nested leading dot kept", R"({"a": {".y": "1"}})", {{"a..y", "1"}}},
        {"leading dot on object prefix", R"({".a": {"b": "1"}})", {{"a.b", "1"}}},
        {"surrounding whitespace", " \n{\"k\":\"v\"}\n ", {{"k", "v"}}},
    };
    for (const auto& c : cases) {
        auto result = flatten_env_json(c.json);
        ASSERT_TRUE(std::holds_alternative<std::vector<EnvVar>>(result))
            << c.name << ": " << std::get<std::string>(result);
        const auto& vars = std::get<std::vector<EnvVar>>(result);
        ASSERT_EQ(vars.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < vars.size(); ++i) {
            EXPECT_EQ(vars[i].name, c.expected[i].name) << c.name;
            EXPECT_EQ(vars[i].value, c.expected[i].value) << c.name;
        }
    }
}

TEST(FlattenEnvJson, RejectsNonObjectsAndBadJson) {
    // Well-formed non-objects get this exact message.
    for (const char* json : {"[]", "\"x\"", "42", "null", "true"}) {
        auto result = flatten_env_json(json);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << json;
        EXPECT_EQ(std::get<std::string>(result), "env file is not a JSON object") << json;
    }
    // Malformed input only needs some message: a trailing comma, a missing colon, a second value,
    // a comment or an invalid UTF-8 byte.
    for (const char* json : {"", "{", R"({"a": 1,})", R"({"a" 1})", "{} {}", "{/*c*/}", "\xff"}) {
        auto result = flatten_env_json(json);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << json;
        EXPECT_FALSE(std::get<std::string>(result).empty()) << json;
    }
}

TEST(FlattenEnvJson, DeepNestingIsAnErrorNotACrash) {
    for (const char open : {'[', '{'}) {
        std::string json = "{\"a\":";
        // 100000 levels, far past the limit, must yield an error text instead of exhausting the
        // stack.
        for (int i = 0; i < 100000; ++i) json += open == '{' ? "{\"a\":" : "[";
        auto result = flatten_env_json(json);
        EXPECT_TRUE(std::holds_alternative<std::string>(result));
    }
    std::string within_limit;
    // Exactly kEnvFileMaxDepth nested objects must still be accepted, with the innermost 1 as the
    // first variable's value.
    for (std::size_t i = 0; i < kEnvFileMaxDepth; ++i) within_limit += "{\"a\":";
    within_limit += "1" + std::string(kEnvFileMaxDepth, '}');
    auto result = flatten_env_json(within_limit);
    ASSERT_TRUE(std::holds_alternative<std::vector<EnvVar>>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<std::vector<EnvVar>>(result).at(0).value, "1");
}

class LoadEnvFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("env_file_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& content) {
        auto path = dir_ / "zorvan.env.json";
        // Binary mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(LoadEnvFile, MissingFileNamesPathAndReason) {
    auto path = dir_ / "absent.env.json";
    auto err = load_env_file(path);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(path.string()), std::string::npos) << *err;
    // The message must hold both the path and the system's reason for a missing file.
    EXPECT_NE(err->find("No such file or directory"), std::string::npos) << *err;
}

TEST_F(LoadEnvFile, DirectoryIsUnreadable) {
    auto err = load_env_file(dir_);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(dir_.string()), std::string::npos) << *err;
}

TEST_F(LoadEnvFile, InvalidJsonReportsParseError) {
    auto err = load_env_file(write(R"({"a": )"));
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->empty());
    // A parse failure must not be reported as an empty file.
    EXPECT_NE(*err, "empty env file loaded");
}

TEST_F(LoadEnvFile, EmptyObjectIsAnError) {
    auto err = load_env_file(write(" { } "));
    ASSERT_TRUE(err);
    // An object with no members counts as an empty file.
    EXPECT_EQ(*err, "empty env file loaded");
}

TEST_F(LoadEnvFile, FileValuesReplaceExistingVariables) {
    ::setenv("ZORVAN_ENV_TEST_PORT", "1", 1);
    ::unsetenv("ZORVAN_ENV_TEST.db.name");
    // The existing value "1" must be overwritten, and a dotted name is set with its dots.
    auto err = load_env_file(write(R"({"ZORVAN_ENV_TEST_PORT": 8443, "ZORVAN_ENV_TEST": {"db": {"name": "prod"}}})"));
    ASSERT_FALSE(err) << *err;
    EXPECT_STREQ(std::getenv("ZORVAN_ENV_TEST_PORT"), "8443");
    EXPECT_STREQ(std::getenv("ZORVAN_ENV_TEST.db.name"), "prod");
    ::unsetenv("ZORVAN_ENV_TEST_PORT");
    ::unsetenv("ZORVAN_ENV_TEST.db.name");
}

TEST_F(LoadEnvFile, UnsettableNamesFailBeforeAnythingIsSet) {
    // Each case has one valid variable followed by one that cannot be set: an empty name, "."
    // (empty once its dot is dropped), a name with '=', or a value holding NUL. The valid one must
    // stay unset, so all checks come before any setenv.
    for (const char* json : {R"({"ZORVAN_ENV_TEST_OK": "1", "": "x"})", R"({"ZORVAN_ENV_TEST_OK": "1", ".": "x"})",
                             R"({"ZORVAN_ENV_TEST_OK": "1", "A=B": "x"})", R"({"ZORVAN_ENV_TEST_OK": "1", "v": "a\u0000b"})"}) {
        ::unsetenv("ZORVAN_ENV_TEST_OK");
        EXPECT_TRUE(load_env_file(write(json))) << json;
        EXPECT_EQ(std::getenv("ZORVAN_ENV_TEST_OK"), nullptr) << json;
    }
}

}  // namespace
}  // namespace zorvan::main
