// Arbitrary bytes as a multipart body: must never crash, hang or leak temp
// files, and feeding it in chunks must give the same form as feeding it whole.
// Byte 0 seeds the chunk sizes; the rest is the body.
#include "platform/web/multipart_form.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace zorvan::platform::web;

// A private spool directory, so a leaked temp file is noticed; removed at exit.
struct SpoolDir {
    fs::path path;
    SpoolDir() {
        std::string pattern = (fs::temp_directory_path() / "multipart-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~SpoolDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& spool_dir() {
    static const SpoolDir dir;
    return dir.path;
}

MultipartLimits small_limits() {
    MultipartLimits limits;
    limits.max_part_header_bytes = 128;
    limits.max_parts = 8;
    limits.max_value_bytes_total = 512;
    limits.memory_threshold = 32;
    limits.spool_dir = spool_dir();
    return limits;
}

std::string describe(const MultipartForm& form) {
    std::ostringstream out;
    for (const auto& [name, value] : form.values) out << "v" << name.size() << name << value.size() << value;
    for (const auto& f : form.files) {
        auto in = f.open();
        std::string content(std::istreambuf_iterator<char>(*in), {});
        if (content.size() != f.size) std::abort();
        out << "f" << f.field_name << '\0' << f.filename << '\0' << f.content_type << '\0' << f.headers.size()
            << content;
    }
    return out.str();
}

// Returns the form's description, or nullopt when the reader rejected the body.
std::optional<std::string> parse(std::string_view body, std::uint32_t seed) {
    MultipartFormReader reader("fuzz-b0undary", small_limits());
    while (!body.empty()) {
        std::size_t n = body.size();
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (seed >> 16) % 48);
        }
        if (!reader.feed(body.substr(0, n))) {
            if (reader.error().empty()) std::abort();
            return std::nullopt;
        }
        body.remove_prefix(n);
    }
    if (!reader.finish()) {
        if (reader.error().empty()) std::abort();
        return std::nullopt;
    }
    return describe(reader.take());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::optional<std::string> whole = parse(body, 0);
    std::optional<std::string> chunked = parse(body, data[0] + 1u);
    if (whole != chunked) std::abort();
    if (!fs::is_empty(spool_dir())) std::abort();

    std::string_view header = body.substr(0, 200);
    HeaderParams params = parse_header_params(header);
    if (params.value.size() > header.size()) std::abort();
    (void)multipart_boundary(header);
    return 0;
}
