/*
 * Reads a JSON env file, flattens nested objects into dotted variable names and sets each result
 * as a process environment variable. load_env_file gets the bytes from read_file, hands them to
 * flatten_env_json, which parses with a depth cap and walks members through flatten_value and
 * value_text, then vets every variable with check_settable before the first setenv. A name or
 * value that check_settable rejects therefore stops the load with nothing set. Numbers are printed
 * by format_env_number as shortest round-trip digits: fixed notation for decimal exponents -4 to
 * 5, scientific otherwise. Every failure comes back as a message string, not an exception.
 */
#include "main/env_file.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace zorvan::main {
namespace {

namespace json = boost::json;

// Integers are converted to double first, then formatted: 42 prints as "42" and 1000000 as
// "1e+06".
std::string value_text(const json::value& v) {
    switch (v.kind()) {
    case json::kind::string:
        return std::string(v.get_string());
    case json::kind::bool_:
        return v.get_bool() ? "true" : "false";
    case json::kind::int64:
        return format_env_number(static_cast<double>(v.get_int64()));
    case json::kind::uint64:
        return format_env_number(static_cast<double>(v.get_uint64()));
    case json::kind::double_:
        return format_env_number(v.get_double());
    // A null or array still produces a variable, with an empty value.
    default:  // array, null; objects are expanded by the caller
        return {};
    }
}

// Recursion depth is bounded by the parser's max_depth.
void flatten_value(const std::string& name, const json::value& v, std::vector<EnvVar>& out) {
    // Each non-object leaf becomes one variable named by its dotted path, so {"db":{"host":"x"}}
    // sets db.host=x. An empty nested object adds nothing.
    if (!v.is_object()) {
        out.push_back({name, value_text(v)});
        return;
    }
    for (const auto& member : v.get_object()) {
        std::string inner = name + '.';
        inner.append(member.key().data(), member.key().size());
        flatten_value(inner, member.value(), out);
    }
}

std::string os_reason(int err) { return std::generic_category().message(err); }

// Returns the error text, or nullopt with the file's bytes in `text`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& text) {
    auto fail = [&](int err) {
        return "cannot read env file \"" + path.string() + "\": " + os_reason(err);
    };
    // fclose runs on every return path through the unique_ptr deleter.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return fail(errno);
    char buf[8192];
    std::size_t n;
    // errno is cleared so that a stale value is not reported; EIO is the fallback when ferror is
    // set but errno is not.
    errno = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) text.append(buf, n);
    // A directory opens fine on Linux and only fails here, with EISDIR.
    if (std::ferror(file.get())) return fail(errno ? errno : EIO);
    return std::nullopt;
}

// setenv rejects or silently truncates these; refuse them up front so the
// environment is never half-applied.
std::optional<std::string> check_settable(const EnvVar& var) {
    // A two-character string_view is needed, because the literal "=\0" alone would end at the NUL
    // and search only for '='.
    if (var.name.empty()) return "env file has a variable with an empty name";
    if (var.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
        return "env file variable name contains '=' or NUL: \"" + var.name + "\"";
    if (var.value.find('\0') != std::string::npos)
        return "env file variable value contains NUL: \"" + var.name + "\"";
    return std::nullopt;
}

}  // namespace

std::string format_env_number(double v) {
    // Scientific form without a precision gives the shortest round-trip
    // digits, e.g. "-1.2345e+07"; the fixed form is rebuilt from them.
    char buf[64];
    // to_chars fails only if the 64-byte buffer is too small, and then the result is an empty
    // string.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc{}) return {};
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    auto e_pos = sci.find('e');
    if (e_pos == std::string_view::npos) return std::string(sci);  // inf, nan

    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    // The '+' was stripped because from_chars does not accept it; "-05" parses to -5.
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Outside exponents -4 to 5 the scientific text is kept: 0.00001 gives "1e-05", while 123456
    // (exponent 5) becomes fixed.
    if (exponent < -4 || exponent >= 6) return std::string(sci);

    std::string_view mantissa = sci.substr(0, e_pos);
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    // 0.00123 is "1.23e-03": exponent -3 gives "0.", two zeros and "123", making "0.00123".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // 1234.5 is "1.2345e+03", so int_len = 4 and the result is "1234.5". 1200 is "1.2e+03", so
        // the digits "12" are padded to "1200".
        auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len);
        }
    }
    return out;
}

std::variant<std::vector<EnvVar>, std::string> flatten_env_json(std::string_view json_text) {
    json::parse_options options;
    // Input nested deeper than the cap fails the parse, and its message is returned like any
    // syntax error.
    options.max_depth = kEnvFileMaxDepth;
    json::error_code ec;
    json::value root = json::parse(json_text, ec, {}, options);
    if (ec) return ec.message();
    if (!root.is_object()) return std::string("env file is not a JSON object");

    const json::object& top = root.get_object();
    // An empty top-level object is an error, while an empty nested object only yields no
    // variables.
    if (top.empty()) return std::string("empty env file loaded");

    std::vector<EnvVar> vars;
    for (const auto& member : top) {
        std::string_view key = member.key();
        // Only the top level drops one leading full stop.
        if (key.starts_with('.')) key.remove_prefix(1);
        // Nested keys keep their leading full stops: {".a":{".b":1}} gives the name "a..b".
        flatten_value(std::string(key), member.value(), vars);
    }
    return vars;
}

std::optional<std::string> load_env_file(const std::filesystem::path& path) {
    std::string text;
    if (auto err = read_file(path, text)) return err;

    auto flattened = flatten_env_json(text);
    if (auto* err = std::get_if<std::string>(&flattened)) return std::move(*err);
    const auto& vars = std::get<std::vector<EnvVar>>(flattened);

    // Every variable is checked before any is set, so a bad entry late in the file leaves the
    // environment unchanged.
    for (const auto& var : vars)
        if (auto err = check_settable(var)) return err;
    for (const auto& var : vars) {
        // Overwrite is on, so existing variables are replaced. When two entries flatten to the
        // same name, as in {"a.b":1,"a":{"b":2}}, the later one wins. A failure here returns with
        // the earlier variables already set.
        if (::setenv(var.name.c_str(), var.value.c_str(), 1) != 0)
            return "cannot set \"" + var.name + "\": " + os_reason(errno);
    }
    return std::nullopt;
}

}  // namespace zorvan::main
