// Arbitrary bytes as the env file: must never crash or hang, and every
// formatted number must read back as the same double.
#include "main/env_file.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zorvan::main::flatten_env_json(text);

    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        if (std::isfinite(v)) {
            std::string s = zorvan::main::format_env_number(v);
            if (std::strtod(s.c_str(), nullptr) != v) std::abort();
        }
    }
    return 0;
}
