/*
 * Parses multipart/form-data bodies incrementally and reads the parameters of headers such as
 * Content-Type and Content-Disposition. MultipartFormReader takes the body through feed() in any
 * chunking; each slice goes into a working buffer, and process() moves a state machine from
 * preamble through delimiter, padding and part headers into the part body, once per part, until
 * the closing delimiter leads to the epilogue. Field values stay in memory under a shared byte
 * budget. File parts stay in memory only up to a threshold and then spill to a temporary file.
 * Every error goes through fail(), which is sticky and discards all parsed data; take() is valid
 * only after finish() has succeeded.
 */
#include "platform/web/multipart_form.hpp"
#include "platform/web/request.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorvan::platform::web {

namespace {

// Input is copied into the working buffer this much at a time so a huge
// chunk never doubles memory use.
constexpr std::size_t kSliceBytes = 64 * 1024;
// A boundary may be at most this long; valid_boundary() enforces it.
constexpr std::size_t kMaxBoundaryBytes = 70;
constexpr std::string_view kDefaultFileContentType = "application/octet-stream";

// ASCII-only case folding, independent of the C locale that std::tolower follows.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_boundary_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // Space is allowed inside a boundary; valid_boundary() refuses it as the last character.
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

bool valid_boundary(std::string_view b) {
    return !b.empty() && b.size() <= kMaxBoundaryBytes && b.back() != ' ' &&
           std::all_of(b.begin(), b.end(), is_boundary_char);
}

// charset'language'percent-encoded, as used by `filename*=`.
std::optional<std::string> decode_extended_value(std::string_view v) {
    // Splits charset'language'value and ignores the language: "utf-8'en'a%20b" decodes to "a b".
    std::size_t first_quote = v.find('\'');
    if (first_quote == std::string_view::npos) return std::nullopt;
    std::size_t second_quote = v.find('\'', first_quote + 1);
    if (second_quote == std::string_view::npos) return std::nullopt;
    std::string_view charset = v.substr(0, first_quote);
    bool latin1 = iequals(charset, "iso-8859-1");
    // Any other charset makes the parameter invalid, so the caller drops it.
    if (!latin1 && !iequals(charset, "utf-8")) return std::nullopt;

    bool malformed = false;
    std::string bytes = percent_decode(v.substr(second_quote + 1), false, &malformed);
    if (malformed) return std::nullopt;
    if (!latin1) return bytes;

    // Latin-1 bytes are widened to UTF-8: bytes below 0x80 are kept, others become two bytes, so
    // 0xE9 turns into 0xC3 0xA9.
    std::string utf8;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

const std::pair<std::string, std::string>* find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    // Case-insensitive; the first header of that name wins.
    for (const auto& h : headers) {
        if (iequals(h.first, name)) return &h;
    }
    return nullptr;
}

}  // namespace

// ---- FilePart / MultipartForm ----------------------------------------------

std::string FilePart::header(std::string_view name) const {
    const auto* h = find_header(headers, name);
    return h ? h->second : std::string();
}

std::unique_ptr<std::istream> FilePart::open() const {
    // Each call opens a new stream: in-memory content is copied into a string stream, and spooled
    // content is reopened from its temp file.
    if (!file) return std::make_unique<std::istringstream>(memory);
    auto in = std::make_unique<std::ifstream>(file->path(), std::ios::binary);
    if (!*in) throw std::runtime_error("cannot open uploaded file content at " + file->path().string());
    return in;
}

const std::string* MultipartForm::value(std::string_view name) const {
    // Exact, case-sensitive match on the field name; the first of repeated fields is returned.
    for (const auto& [field, text] : values) {
        if (field == name) return &text;
    }
    return nullptr;
}

// ---- MultipartFormReader ---------------------------------------------------

MultipartFormReader::MultipartFormReader(std::string boundary, MultipartLimits limits)
    : limits_(std::move(limits)) {
    // A bad boundary leaves the reader failed, so every later feed() and finish() returns false.
    if (!valid_boundary(boundary)) {
        fail("invalid multipart boundary: it must be 1 to 70 characters of letters, digits, "
             "space (not last) or '()+_,-./:=?");
        return;
    }
    // With boundary "xyz" the delimiter is CRLF plus "--xyz"; seeding the buffer with CRLF lets a
    // body that begins with "--xyz" match like any later delimiter.
    delimiter_ = "\r\n--" + boundary;
    // The first boundary may open the body without a preceding CRLF.
    buffer_ = "\r\n";
}

bool MultipartFormReader::feed(std::string_view chunk) {
    if (state_ == State::failed) return false;
    if (finished_) return fail("input was fed after the end of the body");
    try {
        // The loop stops at the epilogue, so the rest of the chunk is discarded unread. process()
        // runs after each slice, so the buffer grows by at most one slice beyond what it had to
        // keep.
        while (!chunk.empty() && state_ != State::epilogue) {
            std::size_t n = std::min(chunk.size(), kSliceBytes);
            buffer_.append(chunk.data(), n);
            chunk.remove_prefix(n);
            if (!process()) return false;
        }
    } catch (const std::exception& e) {
        return fail(std::string("cannot store an uploaded file: ") + e.what());
    }
    return true;
}

bool MultipartFormReader::finish() {
    if (state_ == State::failed) return false;
    // A repeated finish() after success returns true again.
    if (finished_) return true;
    finished_ = true;
    // Ending before the closing delimiter fails even when every part so far was complete.
    if (state_ != State::epilogue) return fail("the body ended before the closing multipart boundary");
    return true;
}

MultipartForm MultipartFormReader::take() {
    if (!finished_ || state_ != State::epilogue) {
        throw std::logic_error("MultipartFormReader::take() called before a successful finish()");
    }
    // The reader keeps an empty form afterwards, so a second take() returns an empty form.
    return std::exchange(form_, MultipartForm{});
}

bool MultipartFormReader::fail(std::string message) {
    state_ = State::failed;
    error_ = std::move(message);
    // Dropping what was parsed removes its temp files now, not at destruction.
    std::string().swap(buffer_);
    part_headers_ = {};
    std::string().swap(value_);
    file_ = {};
    form_ = {};
    return false;
}

bool MultipartFormReader::charge_memory(std::size_t bytes, std::string_view what) {
    // Written as a subtraction so the sum cannot overflow, keeping memory_used_ within the budget:
    // with a budget of 100, 90 used and 20 requested, 20 > 10 fails.
    if (bytes > limits_.max_value_bytes_total - memory_used_) {
        return fail(std::string(what) + " exceed the limit of " + std::to_string(limits_.max_value_bytes_total) +
                    " bytes kept in memory");
    }
    memory_used_ += bytes;
    return true;
}

bool MultipartFormReader::process() {
    // pos counts the bytes consumed in this call; the buffer is trimmed once at the end, not after
    // each step.
    std::size_t pos = 0;
    for (bool more = true; more;) {
        std::string_view rest = std::string_view(buffer_).substr(pos);
        switch (state_) {
            case State::preamble:
            case State::body: {
                std::size_t at = rest.find(delimiter_);
                std::size_t decided = at;
                if (at == std::string_view::npos) {
                    // Hold back only a tail that could still grow into a delimiter.
                    decided = rest.size();
                    // Without a full delimiter, only the longest tail that is a prefix of the
                    // delimiter is held back. With delimiter CRLF "--xyz" (7 bytes) and data "ab"
                    // CR LF "-", the scan starts at most 6 bytes from the end and first matches at
                    // the CR, so "ab" is decided and the last three bytes wait for the next slice.
                    std::size_t window = std::min(rest.size(), delimiter_.size() - 1);
                    for (std::size_t p = rest.size() - window; p < rest.size(); ++p) {
                        if (std::string_view(delimiter_).starts_with(rest.substr(p))) {
                            decided = p;
                            break;
                        }
                    }
                }
                // Preamble bytes are skipped; only body bytes reach emit().
                if (state_ == State::body && !emit(rest.substr(0, decided))) return false;
                pos += decided;
                if (at == std::string_view::npos) {
                    more = false;
                    break;
                }
                pos += delimiter_.size();
                // A delimiter ends the current part before the next part's headers are read.
                if (state_ == State::body) end_part();
                state_ = State::after_delimiter;
                break;
            }
            case State::after_delimiter:
                // Two bytes are needed to tell the closing "--" from a line end.
                if (rest.size() < 2) {
                    more = false;
                } else if (rest.starts_with("--")) {
                    state_ = State::epilogue;
                } else {
                    state_ = State::boundary_line_end;
                }
                break;
            case State::boundary_line_end: {
                // Transport padding (spaces, tabs) may sit between boundary and CRLF.
                std::size_t padding = rest.find_first_not_of(" \t");
                // Padding alone is consumed, and the scan continues with the next slice.
                if (padding == std::string_view::npos) {
                    pos += rest.size();
                    more = false;
                    break;
                }
                pos += padding;
                rest.remove_prefix(padding);
                // A lone CR at the end of the buffer is kept to await its LF; any other byte after
                // the padding fails.
                if (rest[0] != '\r' || (rest.size() > 1 && rest[1] != '\n')) {
                    return fail("a multipart boundary is followed by something other than CRLF");
                }
                if (rest.size() < 2) {
                    more = false;
                    break;
                }
                pos += 2;
                // Parts are counted as each boundary line completes, before their headers are
                // read.
                if (++parts_ > limits_.max_parts) {
                    return fail("the form has more than " + std::to_string(limits_.max_parts) + " parts");
                }
                part_header_bytes_ = 0;
                header_scan_ = 0;
                part_headers_.clear();
                state_ = State::headers;
                break;
            }
            case State::headers: {
                std::size_t eol = rest.find("\r\n", header_scan_);
                std::size_t line_bytes = eol == std::string_view::npos ? rest.size() : eol + 2;
                // The check includes an unfinished line, so a line that never ends fails once it
                // passes the limit instead of filling the buffer. The subtraction cannot wrap,
                // because part_header_bytes_ only grows after passing this check.
                if (line_bytes > limits_.max_part_header_bytes - part_header_bytes_) {
                    return fail("the headers of a part exceed " + std::to_string(limits_.max_part_header_bytes) +
                                " bytes");
                }
                if (eol == std::string_view::npos) {
                    // Resume the search at a possible lone CR next time.
                    header_scan_ = rest.empty() ? 0 : rest.size() - 1;
                    more = false;
                    break;
                }
                part_header_bytes_ += line_bytes;
                header_scan_ = 0;
                pos += line_bytes;
                std::string_view line = rest.substr(0, eol);
                // The empty line after the headers starts the part body.
                if (line.empty()) {
                    if (!start_body()) return false;
                    state_ = State::body;
                } else if (!on_header_line(line)) {
                    return false;
                }
                break;
            }
            case State::epilogue:
                // Everything after the closing boundary is ignored.
                pos = buffer_.size();
                more = false;
                break;
            case State::failed:
                return false;
        }
    }
    buffer_.erase(0, pos);
    return true;
}

bool MultipartFormReader::on_header_line(std::string_view line) {
    // Only CRLF splits lines, so a lone CR or LF can still sit inside one.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return fail("a part header contains a bare CR, LF or NUL");
    }
    if (is_ows(line.front())) {
        // Obsolete line folding: continues the previous header's value.
        if (part_headers_.empty()) return fail("the first header line of a part starts with whitespace");
        std::string& value = part_headers_.back().second;
        std::string_view more = trim(line);
        if (!more.empty()) {
            // Folded lines join the previous value with one space; a fold of only whitespace adds
            // nothing.
            if (!value.empty()) value += ' ';
            value += more;
        }
        return true;
    }
    std::size_t colon = line.find(':');
    // A colon at position 0 would give an empty name.
    if (colon == std::string_view::npos || colon == 0) return fail("a part header line has no name and colon");
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return fail("a part header has an invalid name");
    part_headers_.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    return true;
}

bool MultipartFormReader::start_body() {
    const auto* disposition_header = find_header(part_headers_, "content-disposition");
    if (!disposition_header) return fail("a part has no Content-Disposition header");
    HeaderParams disposition = parse_header_params(disposition_header->second);
    if (!iequals(disposition.value, "form-data")) return fail("a part's Content-Disposition is not form-data");
    const std::string* name = disposition.param("name");
    if (!name) return fail("a part's Content-Disposition has no name parameter");
    const std::string* filename = disposition.param("filename");

    // A filename parameter, even an empty one, makes this a file part.
    part_is_file_ = filename != nullptr;
    if (!part_is_file_) {
        value_name_ = *name;
        value_.clear();
        // Value parts charge their name now and their bytes in emit() as they arrive.
        return charge_memory(name->size(), "form field names and values");
    }

    // File part headers stay with the form, so they count against memory too.
    if (!charge_memory(part_header_bytes_, "form field names and headers")) return false;
    file_ = FilePart{};
    file_.field_name = *name;
    file_.filename = *filename;
    const auto* content_type = find_header(part_headers_, "content-type");
    // A missing or empty Content-Type gives the default type.
    file_.content_type = content_type && !content_type->second.empty() ? content_type->second
                                                                       : std::string(kDefaultFileContentType);
    file_.headers = std::move(part_headers_);
    part_headers_ = {};
    return true;
}

bool MultipartFormReader::emit(std::string_view data) {
    if (data.empty()) return true;
    if (!part_is_file_) {
        if (!charge_memory(data.size(), "form field names and values")) return false;
        value_.append(data);
        return true;
    }
    // size counts every byte of the part, wherever it is stored.
    file_.size += data.size();
    if (!file_.file) {
        // File bytes stay in memory while the part is within memory_threshold and the shared
        // budget. With a 1 MiB threshold, 600 KiB then 500 KiB exceeds it: a temp file is made,
        // the first 600 KiB are copied in and refunded to the budget, and the 500 KiB and
        // everything after go to the file.
        bool stays_in_memory = file_.memory.size() + data.size() <= limits_.memory_threshold &&
                               data.size() <= limits_.max_value_bytes_total - memory_used_;
        if (stays_in_memory) {
            file_.memory.append(data);
            memory_used_ += data.size();
            return true;
        }
        file_.file = TempFile::create(limits_.spool_dir);
        file_.file->append(file_.memory);
        memory_used_ -= file_.memory.size();
        std::string().swap(file_.memory);
    }
    file_.file->append(data);
    return true;
}

void MultipartFormReader::end_part() {
    if (part_is_file_) {
        // The temp file is closed for writing before the part joins the form; in-memory file bytes
        // stay charged to the budget.
        if (file_.file) file_.file->close_for_writing();
        form_.files.push_back(std::move(file_));
        file_ = FilePart{};
    } else {
        form_.values.emplace_back(std::move(value_name_), std::move(value_));
        value_name_.clear();
        value_.clear();
    }
}

// ---- Header parameters -----------------------------------------------------

const std::string* HeaderParams::param(std::string_view name) const {
    for (const auto& [key, text] : params) {
        // Names match case-insensitively; parse_header_params() already stores them in lower case.
        if (iequals(key, name)) return &text;
    }
    return nullptr;
}

// For form-data; name="a\"b"; filename*=UTF-8''x.txt the value is form-data, name becomes a"b and
// filename becomes x.txt. Parameter names are trimmed and lower-cased; values are trimmed unless
// quoted.
HeaderParams parse_header_params(std::string_view s) {
    HeaderParams out;
    std::size_t semicolon = s.find(';');
    out.value = std::string(trim(s.substr(0, semicolon)));
    std::vector<std::pair<std::string, std::string>> extended;

    std::size_t i = semicolon == std::string_view::npos ? s.size() : semicolon + 1;
    while (i < s.size()) {
        std::size_t name_end = s.find_first_of("=;", i);
        if (name_end == std::string_view::npos) break;  // trailing word without a value
        std::string name = lower(trim(s.substr(i, name_end - i)));
        i = name_end + 1;
        // A name followed by ';' has no value and is skipped.
        if (s[name_end] == ';') continue;

        while (i < s.size() && is_ows(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                // A backslash keeps the next character literally; an unclosed quote runs to the
                // end of the input.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            // Anything between the closing quote and the next ';' is ignored.
            std::size_t next = s.find(';', i);
            i = next == std::string_view::npos ? s.size() : next + 1;
        } else {
            std::size_t next = s.find(';', i);
            value = std::string(trim(s.substr(i, next == std::string_view::npos ? next : next - i)));
            i = next == std::string_view::npos ? s.size() : next + 1;
        }

        if (name.empty()) continue;
        // A bare "*" stays an ordinary name. An extended value that fails to decode is dropped,
        // leaving any plain value in place.
        if (name.size() > 1 && name.back() == '*') {
            name.pop_back();
            if (auto decoded = decode_extended_value(value)) extended.emplace_back(std::move(name), *decoded);
            continue;
        }
        out.params.emplace_back(std::move(name), std::move(value));
    }

    // The extended form carries the exact characters, so it wins; the first one counts.
    std::vector<std::string> applied;
    for (auto& entry : extended) {
        if (std::find(applied.begin(), applied.end(), entry.first) != applied.end()) continue;
        applied.push_back(entry.first);
        auto plain = std::find_if(out.params.begin(), out.params.end(),
                                  [&](const auto& p) { return p.first == entry.first; });
        // The extended value replaces the plain one in its position, or is appended when there is
        // none.
        if (plain != out.params.end()) {
            plain->second = std::move(entry.second);
        } else {
            out.params.push_back(std::move(entry));
        }
    }
    return out;
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    HeaderParams parsed = parse_header_params(content_type);
    // The media type is compared case-insensitively, and the boundary must pass the same check as
    // the reader's constructor.
    if (!iequals(parsed.value, "multipart/form-data")) return std::nullopt;
    const std::string* boundary = parsed.param("boundary");
    if (!boundary || !valid_boundary(*boundary)) return std::nullopt;
    return *boundary;
}

}  // namespace zorvan::platform::web
