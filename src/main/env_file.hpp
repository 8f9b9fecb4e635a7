#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvan::main {

struct EnvVar {
    std::string name;
    std::string value;

    friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

// Deepest object/array nesting accepted in the env file; deeper input is a
// parse error rather than a risk to the stack.
inline constexpr std::size_t kEnvFileMaxDepth = 64;

// Flattens the JSON text into variables, in file order; on failure returns
// the error text.
std::variant<std::vector<EnvVar>, std::string> flatten_env_json(std::string_view json_text);

// Shortest round-trip decimal text; exponent form when the decimal exponent
// is below -4 or 6 or more (1e+06, 1.5e-07, 123456, 0.0001).
std::string format_env_number(double v);

// Reads the file, flattens it and sets every variable, replacing existing
// ones. Returns the error text, or nullopt on success.
std::optional<std::string> load_env_file(const std::filesystem::path& path);

}  // namespace zorvan::main
