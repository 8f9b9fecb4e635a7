#pragma once

#include "platform/web/temp_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvan::platform::web {

struct MultipartLimits {
    std::size_t max_part_header_bytes = 16 * 1024;  // all header lines of one part
    std::size_t max_parts = 10'000;
    // Everything the form keeps in memory: field names and values, file part
    // headers and small file contents. File contents spool to disk rather
    // than push past it; anything else going past it is an error.
    std::size_t max_value_bytes_total = 64 * 1024 * 1024;
    std::size_t memory_threshold = 256 * 1024;  // file parts larger than this spool to a temp file
    std::filesystem::path spool_dir;            // empty = system temp dir
};

struct FilePart {
    std::string field_name;    // "name" parameter of the part's Content-Disposition
    std::string filename;      // "filename" parameter as the client sent it
    std::string content_type;  // the part's Content-Type, or "application/octet-stream" when absent
    std::vector<std::pair<std::string, std::string>> headers;  // the part's own headers in order
    std::uint64_t size = 0;
    std::string memory;              // content when it stayed in memory
    std::shared_ptr<TempFile> file;  // content when spooled to disk

    // Case-insensitive; the first value, or "" when absent.
    std::string header(std::string_view name) const;
    // Reads the content from wherever it lives. Throws std::runtime_error
    // when a spooled file cannot be opened.
    std::unique_ptr<std::istream> open() const;
};

struct MultipartForm {
    std::vector<std::pair<std::string, std::string>> values;  // non-file fields in arrival order
    std::vector<FilePart> files;                               // file parts in arrival order

    // First value of a field (names are case-sensitive), or nullptr.
    const std::string* value(std::string_view name) const;
};

// Parses a multipart/form-data body as it arrives, in chunks split at
// arbitrary places. Memory stays bounded by the limits whatever the input.
class MultipartFormReader {
public:
    explicit MultipartFormReader(std::string boundary, MultipartLimits limits = {});

    // False once the input is malformed or over a limit (and from then on).
    bool feed(std::string_view chunk);
    // Call at end of body; false if the closing boundary was never seen.
    bool finish();
    // Clear English reason after a false.
    const std::string& error() const { return error_; }
    // The parsed form, once finish() returned true; throws std::logic_error
    // otherwise. Temp files not taken are removed with the reader.
    MultipartForm take();

private:
    enum class State { preamble, after_delimiter, boundary_line_end, headers, body, epilogue, failed };

    bool process();
    bool on_header_line(std::string_view line);
    bool start_body();
    bool emit(std::string_view data);
    void end_part();
    bool fail(std::string message);
    bool charge_memory(std::size_t bytes, std::string_view what);

    std::string delimiter_;  // CRLF "--" boundary
    MultipartLimits limits_;
    State state_ = State::preamble;
    bool finished_ = false;
    std::string error_;

    std::string buffer_;         // unconsumed input; bounded by the header limit or the delimiter
    std::size_t header_scan_ = 0;  // bytes of buffer_ already searched for the end of a header line

    std::size_t parts_ = 0;
    std::size_t part_header_bytes_ = 0;
    std::vector<std::pair<std::string, std::string>> part_headers_;
    bool part_is_file_ = false;
    std::string value_name_;
    std::string value_;
    FilePart file_;

    std::size_t memory_used_ = 0;
    MultipartForm form_;
};

// The boundary parameter of a multipart/form-data Content-Type, or nullopt
// (also for other types and for boundaries outside the allowed alphabet or 1..70 length).
std::optional<std::string> multipart_boundary(std::string_view content_type);

// A header value like `form-data; name="a"; filename="b.txt"` split into its
// leading value and parameters.
struct HeaderParams {
    std::string value;                                        // trimmed, case kept
    std::vector<std::pair<std::string, std::string>> params;  // names lower-cased, values unquoted

    // First value of a parameter (name matched case-insensitively), or nullptr.
    const std::string* param(std::string_view name) const;
};

// Quoted strings may use backslash escapes. An extended `name*=charset'lang'%xx`
// parameter (UTF-8 or ISO-8859-1) is decoded to UTF-8 and stored as `name`,
// taking precedence over a plain `name` parameter.
HeaderParams parse_header_params(std::string_view header_value);

}  // namespace zorvan::platform::web
