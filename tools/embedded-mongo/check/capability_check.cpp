// Capability check for the embedded MongoDB server (mongo-java-server), driven by libmongoc.
//
// Not part of the CMake build. Compile by hand:
//   g++ -std=c++17 -O2 -o /tmp/capability_check tools/embedded-mongo/check/capability_check.cpp
//       $(pkg-config --cflags --libs libmongoc-1.0)
//
// Usage:
//   capability_check URI [--large-mib N] [--ttl-wait-s N]     run all checks
//   capability_check URI --persist-write [--token T]          write marker data (db capcheck_persist)
//   capability_check URI --persist-verify [--token T]         verify marker data after a restart
//
// Prints one line per capability: "OK name" or "FAIL name: reason"; "INFO ..." lines carry
// measurements. Ends with "N passed, N failed". Exit status 0 iff nothing failed.

#include <mongoc/mongoc.h>

// bson_t is over-aligned; vectors of bson_t pointers trigger a harmless GCC warning.
#pragma GCC diagnostic ignored "-Wignored-attributes"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Running totals bumped by check; main turns them into the summary line and the exit status.
int g_passed = 0;
int g_failed = 0;

// Only this exception type is caught by check, so any other exception escapes and ends the
// program.
struct Fail {
    std::string why;
};

// A macro, not a function: the message (which often reads the bson_error_t filled in by the call
// in the condition) must only be evaluated after the condition.
#define require(cond, ...)                                     \
    do {                                                       \
        if (!(cond)) throw Fail{std::string(__VA_ARGS__)};     \
    } while (0)

// The domain and code numbers are kept because checks compare e.code against 11000 and need the
// raw values when reporting.
std::string err_str(const bson_error_t &e) {
    return "domain " + std::to_string(e.domain) + " code " + std::to_string(e.code) + ": " + e.message;
}

// Runs one named capability check; a Fail thrown anywhere inside fn marks it failed and lets the
// rest of the checks carry on.
void check(const std::string &name, const std::function<void()> &fn) {
    try {
        fn();
        std::printf("OK %s\n", name.c_str());
        ++g_passed;
    } catch (const Fail &f) {
        std::string why = f.why;
        // Newlines in the reason are flattened so each result stays a single "OK"/"FAIL" line.
        for (char &c : why) if (c == '\n') c = ' ';
        std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
        ++g_failed;
    }
    // Flushing after every result keeps the output in step with the INFO lines, even if the
    // program dies in a later check.
    std::fflush(stdout);
}

// Owning wrappers -----------------------------------------------------------------------------

struct Bson {
    bson_t *b = nullptr;
    // A default-constructed Bson owns a fresh empty document, ready for BSON_APPEND_* calls or to
    // receive a reply.
    Bson() : b(bson_new()) {}
    explicit Bson(bson_t *p) : b(p) {}
    // Copying is deleted and no move is declared, so returning a Bson by value (as json does)
    // relies on C++17 guaranteed copy elision.
    Bson(const Bson &) = delete;
    Bson &operator=(const Bson &) = delete;
    ~Bson() { if (b) bson_destroy(b); }
    bson_t *get() const { return b; }
};

Bson json(const std::string &s) {
    bson_error_t e = {};
    // The explicit length lets libbson parse without needing a terminator; on failure e.message
    // explains the JSON syntax error.
    bson_t *b = bson_new_from_json(reinterpret_cast<const uint8_t *>(s.data()), (ssize_t)s.size(), &e);
    if (!b) throw Fail{"bad test JSON (" + std::string(e.message) + "): " + s};
    return Bson(b);
}

std::string to_json(const bson_t *b) {
    // Relaxed extended JSON prints plain numbers and uses " : " between key and value. The string
    // searches on index listings and files documents depend on that spacing.
    char *s = bson_as_relaxed_extended_json(b, nullptr);
    std::string r = s ? s : "<null>";
    bson_free(s);
    return r;
}

struct Coll {
    mongoc_collection_t *c;
    explicit Coll(mongoc_collection_t *p) : c(p) {}
    ~Coll() { mongoc_collection_destroy(c); }
};

// Run a cursor to completion; returns documents as JSON and as owned copies.
std::vector<std::string> drain(mongoc_cursor_t *cur, std::vector<bson_t *> *copies = nullptr) {
    std::vector<std::string> out;
    const bson_t *doc;
    while (mongoc_cursor_next(cur, &doc)) {
        out.push_back(to_json(doc));
        if (copies) copies->push_back(bson_copy(doc));
    }
    bson_error_t e = {};
    const bson_t *reply = nullptr;
    // Cursor errors only show after next returns false, so this check must follow the loop; the
    // message is built before the cursor is freed.
    bool err = mongoc_cursor_error_document(cur, &e, &reply);
    std::string msg = err ? err_str(e) : "";
    mongoc_cursor_destroy(cur);
    if (err) throw Fail{"cursor error: " + msg};
    return out;
}

void free_copies(std::vector<bson_t *> &v) {
    for (auto *b : v) bson_destroy(b);
    v.clear();
}

// The path may be dotted (for example "value.price") because bson_iter_find_descendant walks into
// subdocuments. Any numeric type is accepted and converted to int64.
int64_t get_int(const bson_t *doc, const char *path) {
    bson_iter_t it, f;
    if (!bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path, &f))
        throw Fail{std::string("missing field ") + path + " in " + to_json(doc)};
    if (!BSON_ITER_HOLDS_NUMBER(&f)) throw Fail{std::string("field ") + path + " not a number in " + to_json(doc)};
    return bson_iter_as_int64(&f);
}

// Returns a copy of the text, so it stays valid after the document is destroyed.
std::string get_str(const bson_t *doc, const char *path) {
    bson_iter_t it, f;
    if (!bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path, &f))
        throw Fail{std::string("missing field ") + path + " in " + to_json(doc)};
    if (!BSON_ITER_HOLDS_UTF8(&f)) throw Fail{std::string("field ") + path + " not a string in " + to_json(doc)};
    return bson_iter_utf8(&f, nullptr);
}

bool has_field(const bson_t *doc, const char *path) {
    bson_iter_t it, f;
    return bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, path, &f);
}

void insert_json(mongoc_collection_t *c, const std::vector<std::string> &docs) {
    // All documents are parsed before any is sent, so bad JSON inserts nothing; the already-parsed
    // ones are freed before throwing.
    std::vector<Bson *> owned;
    std::vector<const bson_t *> ptrs;
    for (const auto &d : docs) {
        bson_error_t e = {};
        bson_t *b = bson_new_from_json(reinterpret_cast<const uint8_t *>(d.data()), (ssize_t)d.size(), &e);
        if (!b) {
            for (auto *o : owned) delete o;
            throw Fail{"bad test JSON: " + d};
        }
        owned.push_back(new Bson(b));
        ptrs.push_back(b);
    }
    bson_error_t e = {};
    Bson reply;
    // A single insert_many call; the reply document is included in the failure message so the
    // server's per-document write errors are visible.
    bool ok = mongoc_collection_insert_many(c, ptrs.data(), ptrs.size(), nullptr, reply.get(), &e);
    for (auto *o : owned) delete o;
    if (!ok) throw Fail{"insert_many: " + err_str(e) + " reply " + to_json(reply.get())};
}

std::vector<std::string> aggregate(mongoc_collection_t *c, const std::string &pipeline_json) {
    // The caller passes only the stage array; it is wrapped in a {"pipeline": [...]} document, the
    // form mongoc_collection_aggregate expects here.
    Bson pipeline = json("{\"pipeline\": " + pipeline_json + "}");
    mongoc_cursor_t *cur = mongoc_collection_aggregate(c, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
    return drain(cur);
}

std::string join(const std::vector<std::string> &v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s + "]";
}

// The comparison depends on order and on exact text. Both sides go through to_json, so spacing and
// number formats match, but the result order must equal want's order.
void expect_docs(const std::vector<std::string> &got, const std::vector<std::string> &want) {
    // compare via canonical re-serialisation of the expected JSON
    std::vector<std::string> w;
    for (const auto &s : want) {
        Bson b = json(s);
        w.push_back(to_json(b.get()));
    }
    if (got != w) throw Fail{"expected " + join(w) + " got " + join(got)};
}

// Sent as a write command, which is how createIndexes and dropIndexes are issued here. reply_out
// gets a copy of the server reply only on success.
void db_command(mongoc_database_t *db, const std::string &cmd_json, bson_t *reply_out = nullptr) {
    Bson cmd = json(cmd_json);
    Bson reply;
    bson_error_t e = {};
    bool ok = mongoc_database_write_command_with_opts(db, cmd.get(), nullptr, reply.get(), &e);
    if (!ok) throw Fail{"command " + cmd_json + ": " + err_str(e) + " reply " + to_json(reply.get())};
    if (reply_out) bson_copy_to(reply.get(), reply_out);
}

double now_s() {
    using namespace std::chrono;
    // A monotonic clock, used only for differences such as deadlines and transfer times.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t now_ms_epoch() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, used to build $date values that the server's TTL
    // logic compares against real time.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Deterministic pseudo-random bytes (xorshift64*).
void fill_pattern(std::vector<uint8_t> &buf, uint64_t &state) {
    // Only whole 8-byte words are written; the 1 MiB buffers used here are a multiple of 8, so
    // every byte is filled. state is updated in place, so consecutive calls continue one sequence
    // instead of repeating a block.
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t v = state * 2685821657736338717ULL;
        std::memcpy(&buf[i], &v, 8);
    }
}

std::string make_temp(const std::string &tag) {
    // mkstemp needs a writable buffer ending in six X characters, which it replaces in place;
    // hence the copy into a char vector.
    std::string tmpl = "/tmp/capcheck-" + tag + "-XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back('\0');
    int fd = mkstemp(t.data());
    if (fd < 0) throw Fail{"mkstemp failed"};
    // Only the name is wanted. The empty file stays on disk and is reopened or truncated later;
    // persist_verify's download stream depends on it already existing, since it opens without
    // O_CREAT.
    close(fd);
    return std::string(t.data());
}

// Write `size` pattern bytes into a temp file; returns path.
std::string write_pattern_file(const std::string &tag, size_t size, uint64_t seed) {
    std::string path = make_temp(tag);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw Fail{"cannot open " + path};
    std::vector<uint8_t> buf(1 << 20);
    uint64_t st = seed;
    size_t left = size;
    while (left > 0) {
        fill_pattern(buf, st);
        // The last block is cut to the bytes left. For example 716923 bytes fit in one pass with n
        // = 716923 of the 1048576-byte buffer.
        size_t n = left < buf.size() ? left : buf.size();
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::fclose(f);
            throw Fail{"write failed"};
        }
        left -= n;
    }
    std::fclose(f);
    return path;
}

// Compares two files in 1 MiB blocks. *why is filled with the offset of the first differing length
// or block when a mismatch is found while reading.
bool files_equal(const std::string &a, const std::string &b, std::string *why) {
    FILE *fa = std::fopen(a.c_str(), "rb");
    FILE *fb = std::fopen(b.c_str(), "rb");
    bool eq = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    size_t off = 0;
    while (eq) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        // Reads of equal-length files return equal counts; a shorter read on one side marks where
        // one file ended early.
        if (na != nb) { eq = false; *why = "length differs near offset " + std::to_string(off + std::min(na, nb)); break; }
        if (na == 0) break;
        if (std::memcmp(ba.data(), bb.data(), na) != 0) { eq = false; *why = "content differs in block at " + std::to_string(off); break; }
        off += na;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return eq;
}

// Returns -1 if the file cannot be opened; callers compare the result with byte counts reported by
// GridFS.
long file_size(const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long s = std::ftell(f);
    std::fclose(f);
    return s;
}

// Holds the id GridFS assigns to an upload. have_id is set only after a successful upload, so the
// destructor frees id only when it was filled in.
struct GridUpload {
    bson_value_t id;
    bool have_id = false;
    ~GridUpload() { if (have_id) bson_value_destroy(&id); }
};

void gridfs_upload(mongoc_gridfs_bucket_t *bucket, const std::string &filename, const std::string &src_path,
                   GridUpload &out) {
    // The stream is destroyed before the result is checked, so a failed upload leaks nothing;
    // have_id stays false in that case.
    mongoc_stream_t *src = mongoc_stream_file_new_for_path(src_path.c_str(), O_RDONLY, 0);
    if (!src) throw Fail{"cannot open stream for " + src_path};
    bson_error_t e = {};
    // The metadata.origin value is read back and checked in the gridfs_find check.
    Bson opts = json("{\"metadata\": {\"origin\": \"capability_check\"}}");
    bool ok = mongoc_gridfs_bucket_upload_from_stream(bucket, filename.c_str(), src, opts.get(), &out.id, &e);
    mongoc_stream_destroy(src);
    if (!ok) throw Fail{"upload_from_stream: " + err_str(e)};
    out.have_id = true;
}

void gridfs_download(mongoc_gridfs_bucket_t *bucket, const bson_value_t *id, const std::string &dst_path) {
    // Creates or truncates dst_path with owner-only permissions before GridFS writes the
    // downloaded chunks into it.
    mongoc_stream_t *dst = mongoc_stream_file_new_for_path(dst_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!dst) throw Fail{"cannot open stream for " + dst_path};
    bson_error_t e = {};
    bool ok = mongoc_gridfs_bucket_download_to_stream(bucket, id, dst, &e);
    mongoc_stream_destroy(dst);
    if (!ok) throw Fail{"download_to_stream: " + err_str(e)};
}

int64_t count_docs(mongoc_collection_t *c, const std::string &filter_json) {
    Bson filter = json(filter_json);
    bson_error_t e = {};
    // mongoc reports failure with a negative count, which is turned into a Fail here.
    int64_t n = mongoc_collection_count_documents(c, filter.get(), nullptr, nullptr, nullptr, &e);
    if (n < 0) throw Fail{"count_documents: " + err_str(e)};
    return n;
}

// ---------------------------------------------------------------------------------------------

int run_all(mongoc_client_t *client, const std::string &dbname, size_t large_mib, int ttl_wait_s) {
    // Every check below shares this database and its collections, and many depend on data left by
    // earlier ones, so their order matters.
    mongoc_database_t *db = mongoc_client_get_database(client, dbname.c_str());
    {
        bson_error_t e = {};
        // Dropping first makes a rerun start from empty collections, which the exact counts below
        // depend on.
        mongoc_database_drop_with_opts(db, nullptr, &e);  // fresh start; ignore errors
    }

    check("connect_ping", [&] {
        Bson cmd = json("{\"ping\": 1}");
        Bson reply;
        bson_error_t e = {};
        require(mongoc_client_command_simple(client, "admin", cmd.get(), nullptr, reply.get(), &e),
                "ping: " + err_str(e));
        Bson hello = json("{\"isMaster\": 1}");
        Bson hr;
        // isMaster and buildInfo are informational only: their failure or missing fields print
        // nothing and never fail the check.
        if (mongoc_client_command_simple(client, "admin", hello.get(), nullptr, hr.get(), &e)) {
            std::printf("INFO isMaster: maxWireVersion=%lld\n",
                        has_field(hr.get(), "maxWireVersion") ? (long long)get_int(hr.get(), "maxWireVersion") : -1LL);
        }
        Bson bi = json("{\"buildInfo\": 1}");
        Bson bir;
        if (mongoc_client_command_simple(client, "admin", bi.get(), nullptr, bir.get(), &e) &&
            has_field(bir.get(), "version")) {
            std::printf("INFO buildInfo: version=%s\n", get_str(bir.get(), "version").c_str());
        }
    });

    // items is changed by each following check in turn, and later expected values reflect those
    // changes. For example, banana's price becomes 11 in find_and_modify and daikon becomes kind
    // "root" in replace.
    Coll items(mongoc_client_get_collection(client, dbname.c_str(), "items"));
    check("insert", [&] {
        insert_json(items.c, {
            R"({"_id": 1, "name": "apple",  "kind": "fruit", "price": 3, "tags": ["red", "sweet"], "owner": "u1"})",
            R"({"_id": 2, "name": "banana", "kind": "fruit", "price": 1, "tags": ["yellow"], "owner": "u2"})",
            R"({"_id": 3, "name": "carrot", "kind": "veg",   "price": 2, "tags": ["orange", "crunchy"], "owner": "u1"})",
            R"({"_id": 4, "name": "daikon", "kind": "veg",   "price": 5, "tags": [], "owner": "u3"})",
        });
        Bson one = json(R"({"_id": 5, "name": "eggplant", "kind": "veg", "price": 4, "tags": ["purple"], "owner": "u2"})");
        bson_error_t e = {};
        require(mongoc_collection_insert_one(items.c, one.get(), nullptr, nullptr, &e), "insert_one: " + err_str(e));
        // Four from insert_many plus one from insert_one.
        require(count_docs(items.c, "{}") == 5, "expected 5 documents after insert");
    });

    check("find_filter_sort_projection", [&] {
        Bson filter = json(R"({"kind": "veg", "price": {"$gte": 2}})");
        Bson opts = json(R"({"sort": {"price": -1}, "projection": {"name": 1, "_id": 0}})");
        auto got = drain(mongoc_collection_find_with_opts(items.c, filter.get(), opts.get(), nullptr));
        // The veg items with price ≥ 2 are carrot 2, daikon 5 and eggplant 4; sorting by price
        // descending gives daikon, eggplant, carrot.
        expect_docs(got, {R"({"name": "daikon"})", R"({"name": "eggplant"})", R"({"name": "carrot"})"});
        // limit + skip + $in + exclusion projection
        Bson f2 = json(R"({"_id": {"$in": [1, 2, 3, 4, 5]}})");
        Bson o2 = json(R"({"sort": {"_id": 1}, "skip": 1, "limit": 2, "projection": {"tags": 0, "owner": 0, "kind": 0, "price": 0}})");
        auto got2 = drain(mongoc_collection_find_with_opts(items.c, f2.get(), o2.get(), nullptr));
        // Sorted ids 1..5 minus the first one (skip 1), capped at two (limit 2), gives ids 2 and
        // 3; the exclusion projection leaves only _id and name.
        expect_docs(got2, {R"({"_id": 2, "name": "banana"})", R"({"_id": 3, "name": "carrot"})"});
    });

    check("find_getmore_large_result", [&] {
        Coll many(mongoc_client_get_collection(client, dbname.c_str(), "many"));
        std::vector<std::string> docs;
        // With batchSize 100, 1500 documents need one find reply plus 14 getMore round trips.
        for (int i = 0; i < 1500; ++i) docs.push_back("{\"i\": " + std::to_string(i) + "}");
        insert_json(many.c, docs);
        Bson filter = json("{}");
        Bson opts = json(R"({"sort": {"i": 1}, "batchSize": 100})");
        auto got = drain(mongoc_collection_find_with_opts(many.c, filter.get(), opts.get(), nullptr));
        require(got.size() == 1500, "expected 1500 docs via getMore, got " + std::to_string(got.size()));
    });

    check("find_and_aggregate_result_over_48MB", [&] {
        // 60 documents of 1 MiB: a reply holding all of them would exceed maxMessageSizeBytes
        Coll big(mongoc_client_get_collection(client, dbname.c_str(), "bigdocs"));
        // The payload is 1048576 'x' characters. Sixty of them come to 60 MiB, so the server must
        // split the result across several batches.
        std::string payload(1 << 20, 'x');
        for (int i = 0; i < 60; ++i) {
            Bson d;
            BSON_APPEND_INT32(d.get(), "i", i);
            BSON_APPEND_UTF8(d.get(), "payload", payload.c_str());
            bson_error_t e = {};
            require(mongoc_collection_insert_one(big.c, d.get(), nullptr, nullptr, &e), "insert: " + err_str(e));
        }
        Bson filter = json("{}");
        Bson opts = json(R"({"sort": {"i": 1}})");
        mongoc_cursor_t *cur = mongoc_collection_find_with_opts(big.c, filter.get(), opts.get(), nullptr);
        const bson_t *doc;
        int n = 0;
        while (mongoc_cursor_next(cur, &doc)) {
            // Confirms the sort survives batch boundaries: the n-th document returned must carry i
            // == n.
            require(get_int(doc, "i") == n, "out of order");
            ++n;
        }
        bson_error_t e = {};
        bool err = mongoc_cursor_error(cur, &e);
        mongoc_cursor_destroy(cur);
        require(!err, "find: " + err_str(e));
        require(n == 60, "find returned " + std::to_string(n) + " of 60");
        Bson pipeline = json(R"({"pipeline": [{"$match": {}}, {"$sort": {"i": 1}}]})");
        cur = mongoc_collection_aggregate(big.c, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
        n = 0;
        while (mongoc_cursor_next(cur, &doc)) ++n;
        err = mongoc_cursor_error(cur, &e);
        mongoc_cursor_destroy(cur);
        require(!err, "aggregate: " + err_str(e));
        require(n == 60, "aggregate returned " + std::to_string(n) + " of 60");
        // abandoning a split cursor must not break anything (killCursors)
        cur = mongoc_collection_find_with_opts(big.c, filter.get(), nullptr, nullptr);
        require(mongoc_cursor_next(cur, &doc), "no first document");
        mongoc_cursor_destroy(cur);
        bson_error_t de = {};
        // Dropped at the end because 60 MiB of test data is not needed by any later check; drop
        // errors are ignored.
        mongoc_collection_drop_with_opts(big.c, nullptr, &de);
    });

    check("count", [&] {
        require(count_docs(items.c, R"({"kind": "fruit"})") == 2, "count kind=fruit != 2");
        // At this point only banana (1) and carrot (2) are below 3.
        require(count_docs(items.c, R"({"price": {"$lt": 3}})") == 2, "count price<3 != 2");
        bson_error_t e = {};
        int64_t est = mongoc_collection_estimated_document_count(items.c, nullptr, nullptr, nullptr, &e);
        require(est == 5, "estimated_document_count = " + std::to_string(est) + " (" + err_str(e) + ")");
    });

    // Among items with price > 1, apple and carrot belong to u1, daikon to u3 and eggplant to u2.
    // Banana is excluded, but u2 still appears through eggplant.
    check("distinct", [&] {
        Bson cmd = json(R"({"distinct": "items", "key": "owner", "query": {"price": {"$gt": 1}}})");
        Bson reply;
        bson_error_t e = {};
        require(mongoc_collection_read_command_with_opts(items.c, cmd.get(), nullptr, nullptr, reply.get(), &e),
                "distinct: " + err_str(e));
        bson_iter_t it, arr;
        require(bson_iter_init_find(&it, reply.get(), "values") && BSON_ITER_HOLDS_ARRAY(&it),
                "no values array in " + to_json(reply.get()));
        std::set<std::string> vals;
        bson_iter_recurse(&it, &arr);
        while (bson_iter_next(&arr)) vals.insert(bson_iter_utf8(&arr, nullptr));
        require((vals == std::set<std::string>{"u1", "u2", "u3"}), "distinct values wrong: " + to_json(reply.get()));
    });

    check("update_upsert", [&] {
        Bson sel = json(R"({"name": "fig"})");
        // $setOnInsert applies only when the upsert creates the document, so "created" is set
        // once.
        Bson upd = json(R"({"$set": {"price": 7, "kind": "fruit"}, "$setOnInsert": {"created": true}})");
        Bson opts = json(R"({"upsert": true})");
        Bson reply;
        bson_error_t e = {};
        require(mongoc_collection_update_one(items.c, sel.get(), upd.get(), opts.get(), reply.get(), &e),
                "update_one upsert: " + err_str(e));
        require(get_int(reply.get(), "upsertedCount") == 1 && has_field(reply.get(), "upsertedId"),
                "no upsert reported: " + to_json(reply.get()));
        Bson reply2;
        // The same selector now matches the fig document made above, so this update must modify it
        // rather than insert another.
        Bson upd2 = json(R"({"$inc": {"price": 1}, "$push": {"tags": "new"}})");
        require(mongoc_collection_update_one(items.c, sel.get(), upd2.get(), opts.get(), reply2.get(), &e),
                "update_one second: " + err_str(e));
        require(get_int(reply2.get(), "matchedCount") == 1 && get_int(reply2.get(), "modifiedCount") == 1 &&
                    get_int(reply2.get(), "upsertedCount") == 0,
                "second update counts wrong: " + to_json(reply2.get()));
        Bson f = json(R"({"name": "fig"})");
        Bson o = json(R"({"projection": {"_id": 0}})");
        auto got = drain(mongoc_collection_find_with_opts(items.c, f.get(), o.get(), nullptr));
        // Price is 7 from the upsert plus 1 from $inc; $push created the tags array.
        expect_docs(got, {R"({"name": "fig", "price": 8, "kind": "fruit", "created": true, "tags": ["new"]})"});
        // update_many
        Bson selm = json(R"({"kind": "veg"})");
        Bson updm = json(R"({"$set": {"veggie": true}})");
        Bson replym;
        require(mongoc_collection_update_many(items.c, selm.get(), updm.get(), nullptr, replym.get(), &e),
                "update_many: " + err_str(e));
        // The veg items at this point are carrot, daikon and eggplant; daikon is only changed to
        // "root" later, in replace.
        require(get_int(replym.get(), "modifiedCount") == 3, "update_many modified: " + to_json(replym.get()));
    });

    check("find_and_modify", [&] {
        Bson q = json(R"({"_id": 2})");
        Bson upd = json(R"({"$inc": {"price": 10}})");
        mongoc_find_and_modify_opts_t *fam = mongoc_find_and_modify_opts_new();
        mongoc_find_and_modify_opts_set_update(fam, upd.get());
        // With RETURN_NEW the reply's value field holds the updated document, so banana's price
        // reads 1 + 10 = 11.
        mongoc_find_and_modify_opts_set_flags(fam, MONGOC_FIND_AND_MODIFY_RETURN_NEW);
        Bson reply;
        bson_error_t e = {};
        bool ok = mongoc_collection_find_and_modify_with_opts(items.c, q.get(), fam, reply.get(), &e);
        mongoc_find_and_modify_opts_destroy(fam);
        require(ok, "findAndModify: " + err_str(e));
        require(get_int(reply.get(), "value.price") == 11, "findAndModify result: " + to_json(reply.get()));
    });

    check("replace", [&] {
        Bson sel = json(R"({"_id": 4})");
        // A replacement drops every field not listed, including daikon's tags and veggie flag;
        // aggregate_unwind relies on the missing tags.
        Bson repl = json(R"({"name": "daikon", "kind": "root", "price": 6})");
        Bson reply;
        bson_error_t e = {};
        require(mongoc_collection_replace_one(items.c, sel.get(), repl.get(), nullptr, reply.get(), &e),
                "replace_one: " + err_str(e));
        require(get_int(reply.get(), "modifiedCount") == 1, "replace counts: " + to_json(reply.get()));
        auto got = drain(mongoc_collection_find_with_opts(items.c, sel.get(), nullptr, nullptr));
        expect_docs(got, {R"({"_id": 4, "name": "daikon", "kind": "root", "price": 6})"});
        // replace with upsert
        Bson sel2 = json(R"({"_id": 42})");
        Bson repl2 = json(R"({"name": "guava", "kind": "fruit", "price": 9})");
        Bson opts = json(R"({"upsert": true})");
        Bson reply2;
        require(mongoc_collection_replace_one(items.c, sel2.get(), repl2.get(), opts.get(), reply2.get(), &e),
                "replace_one upsert: " + err_str(e));
        // _id 42 does not exist, so the replacement with upsert inserts guava.
        require(get_int(reply2.get(), "upsertedCount") == 1, "replace upsert counts: " + to_json(reply2.get()));
    });

    check("delete", [&] {
        Bson sel = json(R"({"_id": 42})");
        Bson reply;
        bson_error_t e = {};
        // Removes guava, the upserted replacement.
        require(mongoc_collection_delete_one(items.c, sel.get(), nullptr, reply.get(), &e), "delete_one: " + err_str(e));
        require(get_int(reply.get(), "deletedCount") == 1, "delete_one count: " + to_json(reply.get()));
        Bson selm = json(R"({"name": {"$in": ["fig", "nothing"]}})");
        Bson replym;
        require(mongoc_collection_delete_many(items.c, selm.get(), nullptr, replym.get(), &e),
                "delete_many: " + err_str(e));
        require(get_int(replym.get(), "deletedCount") == 1, "delete_many count: " + to_json(replym.get()));
        // Seven documents before (five original, fig, guava) minus the two deleted gives five.
        require(count_docs(items.c, "{}") == 5, "expected 5 documents after deletes");
    });

    check("bulk_write", [&] {
        Coll bulkc(mongoc_client_get_collection(client, dbname.c_str(), "bulk"));
        // Errors from the queueing calls below are not checked. mongoc_bulk_operation_execute
        // reports the combined result, and the bulk is destroyed before the require so it is freed
        // either way.
        mongoc_bulk_operation_t *bulk = mongoc_collection_create_bulk_operation_with_opts(bulkc.c, nullptr);
        Bson d1 = json(R"({"_id": "a", "v": 1})");
        Bson d2 = json(R"({"_id": "b", "v": 2})");
        Bson s1 = json(R"({"_id": "a"})");
        Bson u1 = json(R"({"$set": {"v": 10}})");
        Bson s2 = json(R"({"_id": "b"})");
        bson_error_t e = {};
        mongoc_bulk_operation_insert_with_opts(bulk, d1.get(), nullptr, &e);
        mongoc_bulk_operation_insert_with_opts(bulk, d2.get(), nullptr, &e);
        mongoc_bulk_operation_update_one_with_opts(bulk, s1.get(), u1.get(), nullptr, &e);
        mongoc_bulk_operation_remove_one_with_opts(bulk, s2.get(), nullptr, &e);
        Bson reply;
        uint32_t ok = mongoc_bulk_operation_execute(bulk, reply.get(), &e);
        mongoc_bulk_operation_destroy(bulk);
        require(ok != 0, "bulk execute: " + err_str(e));
        // Two inserts, one $set on "a" and one removal of "b".
        require(get_int(reply.get(), "nInserted") == 2 && get_int(reply.get(), "nModified") == 1 &&
                    get_int(reply.get(), "nRemoved") == 1,
                "bulk counts: " + to_json(reply.get()));
    });

    // Aggregation -----------------------------------------------------------------------------
    Coll users(mongoc_client_get_collection(client, dbname.c_str(), "users"));
    // Failure here is only reported as INFO; the aggregation checks that read users then fail on
    // their own.
    try {
        insert_json(users.c, {
            R"({"_id": "u1", "name": "Ann", "attrs": [{"k": "lang", "v": "en"}, {"k": "tz", "v": "UTC"}]})",
            R"({"_id": "u2", "name": "Bob", "attrs": [["lang", "de"]]})",
            R"({"_id": "u3", "name": "Cid", "attrs": []})",
        });
    } catch (const Fail &f) {
        std::printf("INFO users setup failed: %s\n", f.why.c_str());
    }

    check("aggregate_match_project", [&] {
        auto got = aggregate(items.c, R"([
            {"$match": {"kind": "fruit"}},
            {"$project": {"_id": 0, "name": 1, "double": {"$multiply": ["$price", 2]}, "ntags": {"$size": "$tags"}}},
            {"$sort": {"name": 1}}])");
        // Banana's doubled price is 22 because find_and_modify raised its price to 11.
        expect_docs(got, {R"({"name": "apple", "double": 6, "ntags": 2})",
                          R"({"name": "banana", "double": 22, "ntags": 1})"});
    });

    check("aggregate_unwind", [&] {
        auto got = aggregate(items.c, R"([
            {"$match": {"_id": {"$in": [1, 3]}}},
            {"$unwind": "$tags"},
            {"$project": {"_id": 1, "tags": 1}},
            {"$sort": {"_id": 1, "tags": 1}}])");
        expect_docs(got, {R"({"_id": 1, "tags": "red"})", R"({"_id": 1, "tags": "sweet"})",
                          R"({"_id": 3, "tags": "crunchy"})", R"({"_id": 3, "tags": "orange"})"});
        // Daikon has no tags field after replace, so plain $unwind would drop it.
        // preserveNullAndEmptyArrays keeps it, without a tags field.
        auto got2 = aggregate(items.c, R"([
            {"$match": {"_id": 4}},
            {"$unwind": {"path": "$tags", "preserveNullAndEmptyArrays": true}},
            {"$project": {"_id": 1, "tags": 1}}])");
        expect_docs(got2, {R"({"_id": 4})"});
    });

    check("aggregate_lookup", [&] {
        auto got = aggregate(items.c, R"([
            {"$match": {"_id": {"$in": [1, 2]}}},
            {"$lookup": {"from": "users", "localField": "owner", "foreignField": "_id", "as": "user"}},
            {"$unwind": "$user"},
            {"$project": {"_id": 0, "name": 1, "owner_name": "$user.name"}},
            {"$sort": {"name": 1}}])");
        // The owners of apple and banana are u1 and u2, which map to Ann and Bob.
        expect_docs(got, {R"({"name": "apple", "owner_name": "Ann"})", R"({"name": "banana", "owner_name": "Bob"})"});
    });

    check("aggregate_lookup_pipeline", [&] {
        // Runs from users into items, using $$uid in $expr; u1 owns apple and carrot.
        auto got = aggregate(users.c, R"([
            {"$match": {"_id": "u1"}},
            {"$lookup": {"from": "items", "let": {"uid": "$_id"},
                         "pipeline": [{"$match": {"$expr": {"$eq": ["$owner", "$$uid"]}}},
                                      {"$project": {"_id": 0, "name": 1}}, {"$sort": {"name": 1}}],
                         "as": "owned"}},
            {"$project": {"_id": 1, "owned": 1}}])");
        expect_docs(got, {R"({"_id": "u1", "owned": [{"name": "apple"}, {"name": "carrot"}]})"});
    });

    check("aggregate_replaceRoot", [&] {
        auto got = aggregate(items.c, R"([
            {"$match": {"_id": 1}},
            {"$lookup": {"from": "users", "localField": "owner", "foreignField": "_id", "as": "user"}},
            {"$unwind": "$user"},
            {"$replaceRoot": {"newRoot": "$user"}},
            {"$project": {"attrs": 0}}])");
        // Apple's owner u1 becomes the root; excluding attrs leaves _id and name.
        expect_docs(got, {R"({"_id": "u1", "name": "Ann"})"});
    });

    check("aggregate_arrayToObject", [&] {
        auto got = aggregate(users.c, R"([
            {"$sort": {"_id": 1}},
            {"$project": {"_id": 1, "o": {"$arrayToObject": "$attrs"}}}])");
        // This covers both accepted input shapes: u1 stores k/v documents, u2 stores [key, value]
        // pairs, and u3's empty array gives an empty object.
        expect_docs(got, {R"({"_id": "u1", "o": {"lang": "en", "tz": "UTC"}})",
                          R"({"_id": "u2", "o": {"lang": "de"}})",
                          R"({"_id": "u3", "o": {}})"});
        auto got2 = aggregate(users.c, R"([
            {"$match": {"_id": "u1"}},
            {"$replaceRoot": {"newRoot": {"$arrayToObject": "$attrs"}}}])");
        expect_docs(got2, {R"({"lang": "en", "tz": "UTC"})"});
    });

    check("aggregate_group_count", [&] {
        auto got = aggregate(items.c, R"([
            {"$group": {"_id": "$kind", "n": {"$sum": 1}, "total": {"$sum": "$price"}}},
            {"$sort": {"_id": 1}}])");
        // fruit: apple 3 + banana 11 = 14; root: daikon 6; veg: carrot 2 + eggplant 4 = 6.
        expect_docs(got, {R"({"_id": "fruit", "n": 2, "total": 14})", R"({"_id": "root", "n": 1, "total": 6})",
                          R"({"_id": "veg", "n": 2, "total": 6})"});
        auto got2 = aggregate(items.c, R"([{"$match": {"kind": "veg"}}, {"$count": "n"}])");
        // Daikon is no longer veg, leaving carrot and eggplant.
        expect_docs(got2, {R"({"n": 2})"});
    });

    // Indexes ---------------------------------------------------------------------------------
    Coll sessions(mongoc_client_get_collection(client, dbname.c_str(), "sessions"));
    check("index_unique_create", [&] {
        db_command(db, R"({"createIndexes": "sessions", "indexes": [
            {"key": {"token": 1}, "name": "token_1", "unique": true}]})");
        auto idx = drain(mongoc_collection_find_indexes_with_opts(sessions.c, nullptr));
        bool found = false;
        // The search expects the " : " spacing produced by to_json.
        for (auto &s : idx) if (s.find("\"token_1\"") != std::string::npos && s.find("\"unique\" : true") != std::string::npos) found = true;
        require(found, "unique index not listed: " + join(idx));
    });

    check("duplicate_key_error", [&] {
        Bson d1 = json(R"({"token": "t-1", "user": "u1"})");
        Bson d2 = json(R"({"token": "t-1", "user": "u2"})");
        bson_error_t e = {};
        require(mongoc_collection_insert_one(sessions.c, d1.get(), nullptr, nullptr, &e), "first insert: " + err_str(e));
        Bson reply;
        bool ok = mongoc_collection_insert_one(sessions.c, d2.get(), nullptr, reply.get(), &e);
        // The error code is read from e, so the second insert's failure must come right before
        // this check and nothing may overwrite e.
        require(!ok, "second insert with same unique key succeeded");
        require(e.code == 11000, "expected error code 11000, got " + err_str(e) + " reply " + to_json(reply.get()));
        // upsert that collides must also fail with 11000
        Bson d3 = json(R"({"token": "t-3"})");
        require(mongoc_collection_insert_one(sessions.c, d3.get(), nullptr, nullptr, &e), "third insert: " + err_str(e));
        Bson sel = json(R"({"token": "t-3"})");
        Bson upd = json(R"({"$set": {"token": "t-1"}})");
        Bson r2;
        // Renaming t-3 to t-1 would give two documents the same unique token.
        ok = mongoc_collection_update_one(sessions.c, sel.get(), upd.get(), nullptr, r2.get(), &e);
        require(!ok && e.code == 11000, "update to duplicate key: expected 11000, got ok=" + std::to_string(ok) + " " +
                                            err_str(e));
        require(count_docs(sessions.c, R"({"token": "t-1"})") == 1, "duplicate stored");
    });

    check("index_ttl_create", [&] {
        db_command(db, R"({"createIndexes": "sessions", "indexes": [
            {"key": {"createdAt": 1}, "name": "createdAt_ttl", "expireAfterSeconds": 60}]})");
        auto idx = drain(mongoc_collection_find_indexes_with_opts(sessions.c, nullptr));
        bool found = false;
        for (auto &s : idx) if (s.find("\"createdAt_ttl\"") != std::string::npos) found = true;
        require(found, "TTL index not listed: " + join(idx));
    });

    check("index_ttl_listed_with_option", [&] {
        auto idx = drain(mongoc_collection_find_indexes_with_opts(sessions.c, nullptr));
        bool found = false;
        for (auto &s : idx)
            if (s.find("\"createdAt_ttl\"") != std::string::npos && s.find("expireAfterSeconds") != std::string::npos)
                found = true;
        require(found, "listIndexes lacks expireAfterSeconds: " + join(idx));
    });

    check("index_ttl_expiry", [&] {
        int64_t now = now_ms_epoch();
        std::string old_doc = "{\"token\": \"ttl-old\", \"createdAt\": {\"$date\": {\"$numberLong\": \"" +
                              std::to_string(now - 3600 * 1000) + "\"}}}";
        std::string new_doc = "{\"token\": \"ttl-new\", \"createdAt\": {\"$date\": {\"$numberLong\": \"" +
                              std::to_string(now) + "\"}}}";
        insert_json(sessions.c, {old_doc, new_doc});
        double deadline = now_s() + ttl_wait_s;
        int64_t n_old = 1;
        // Polls every 250 ms until the old document is gone or ttl_wait_s seconds (default 5)
        // pass. The server's TTL sweep must therefore run within that window.
        while (now_s() < deadline) {
            n_old = count_docs(sessions.c, R"({"token": "ttl-old"})");
            if (n_old == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        require(n_old == 0, "expired document still present after " + std::to_string(ttl_wait_s) + " s");
        require(count_docs(sessions.c, R"({"token": "ttl-new"})") == 1, "fresh document was removed too");
        // a non-date value in the TTL field never expires (as in MongoDB)
        insert_json(sessions.c, {R"({"token": "ttl-num", "createdAt": 0})", R"({"token": "ttl-missing"})"});
        // The wait gives the TTL sweep time to run; after it, both documents must still be
        // present.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        require(count_docs(sessions.c, R"({"token": {"$in": ["ttl-num", "ttl-missing"]}})") == 2,
                "document without a date in the TTL field was removed");
    });

    check("index_drop", [&] {
        db_command(db, R"({"dropIndexes": "sessions", "index": "createdAt_ttl"})");
        auto idx = drain(mongoc_collection_find_indexes_with_opts(sessions.c, nullptr));
        // No listed index may still mention the dropped name.
        for (auto &s : idx) require(s.find("createdAt_ttl") == std::string::npos, "index still listed");
    });

    // GridFS ----------------------------------------------------------------------------------
    mongoc_gridfs_bucket_t *bucket = nullptr;
    check("gridfs_bucket_new", [&] {
        bson_error_t e = {};
        Bson opts = json(R"({"bucketName": "fs"})");
        // Created inside a check so a failure is recorded; all GridFS checks are skipped when
        // bucket stays null. The name "fs" gives collections fs.files and fs.chunks, which
        // gridfs_delete queries directly.
        bucket = mongoc_gridfs_bucket_new(db, opts.get(), nullptr, &e);
        require(bucket != nullptr, "gridfs_bucket_new: " + err_str(e));
    });

    if (bucket) {
        // Declared outside the lambdas so the uploaded id and temp paths carry over to the later
        // checks. Each later check first requires have_id.
        GridUpload small;
        std::string small_src, small_dst;
        check("gridfs_upload_from_stream", [&] {
            // 716923 bytes against the 261120-byte chunk size checked in gridfs_find works out to
            // three chunks.
            small_src = write_pattern_file("small", 700 * 1024 + 123, 12345);  // ~3 chunks of 255 KiB
            gridfs_upload(bucket, "small.bin", small_src, small);
        });

        check("gridfs_download_to_stream", [&] {
            require(small.have_id, "no upload");
            small_dst = make_temp("small-dl");
            gridfs_download(bucket, &small.id, small_dst);
            std::string why;
            require(files_equal(small_src, small_dst, &why), "downloaded data differs: " + why);
        });

        check("gridfs_open_download_stream", [&] {
            require(small.have_id, "no upload");
            bson_error_t e = {};
            mongoc_stream_t *s = mongoc_gridfs_bucket_open_download_stream(bucket, &small.id, &e);
            require(s != nullptr, "open_download_stream: " + err_str(e));
            std::vector<char> buf(64 * 1024);
            size_t total = 0;
            ssize_t n;
            while ((n = mongoc_stream_read(s, buf.data(), buf.size(), 1, 0)) > 0) total += (size_t)n;
            bool err = mongoc_gridfs_bucket_stream_error(s, &e);
            mongoc_stream_destroy(s);
            require(!err, "stream error: " + err_str(e));
            require((long)total == file_size(small_src), "read " + std::to_string(total) + " bytes");
        });

        check("gridfs_upload_stream_write", [&] {
            bson_error_t e = {};
            bson_value_t id;
            id.value_type = BSON_TYPE_UTF8;
            // A text _id chosen by the caller; 11 is the byte length of "custom-id-1".
            id.value.v_utf8.str = const_cast<char *>("custom-id-1");
            id.value.v_utf8.len = 11;
            mongoc_stream_t *s = mongoc_gridfs_bucket_open_upload_stream_with_id(bucket, &id, "written.txt", nullptr, &e);
            require(s != nullptr, "open_upload_stream_with_id: " + err_str(e));
            const char *msg = "hello gridfs\n";
            ssize_t w = mongoc_stream_write(s, const_cast<char *>(msg), std::strlen(msg), 0);
            bool err = mongoc_gridfs_bucket_stream_error(s, &e);
            // The files document is looked up only after the stream is closed and destroyed. It
            // must therefore exist by then.
            mongoc_stream_close(s);
            mongoc_stream_destroy(s);
            require(w == (ssize_t)std::strlen(msg) && !err, "write: " + err_str(e));
            Bson f = json(R"({"_id": "custom-id-1"})");
            auto got = drain(mongoc_gridfs_bucket_find(bucket, f.get(), nullptr));
            // "hello gridfs\n" is 13 bytes, so the files document must report that length.
            require(got.size() == 1 && got[0].find("\"length\" : 13") != std::string::npos, "files doc: " + join(got));
        });

        check("gridfs_find", [&] {
            Bson f = json(R"({"filename": "small.bin"})");
            std::vector<bson_t *> docs;
            // Copies are needed because drain destroys the cursor, and with it the documents
            // get_int and get_str read below.
            auto got = drain(mongoc_gridfs_bucket_find(bucket, f.get(), nullptr), &docs);
            bool ok = got.size() == 1 && get_int(docs[0], "length") == file_size(small_src) &&
                      has_field(docs[0], "uploadDate") && get_str(docs[0], "metadata.origin") == "capability_check" &&
                      get_int(docs[0], "chunkSize") == 255 * 1024;
            free_copies(docs);
            require(ok, "files doc wrong: " + join(got));
            Bson all = json("{}");
            Bson opts = json(R"({"sort": {"filename": 1}, "projection": {"filename": 1, "_id": 0}})");
            auto got2 = drain(mongoc_gridfs_bucket_find(bucket, all.get(), opts.get()));
            // This lists both uploads, so it depends on gridfs_upload_stream_write having run and
            // on gridfs_delete not having run yet.
            expect_docs(got2, {R"({"filename": "small.bin"})", R"({"filename": "written.txt"})"});
        });

        check("gridfs_delete", [&] {
            require(small.have_id, "no upload");
            bson_error_t e = {};
            require(mongoc_gridfs_bucket_delete_by_id(bucket, &small.id, &e), "delete_by_id: " + err_str(e));
            Coll files(mongoc_client_get_collection(client, dbname.c_str(), "fs.files"));
            Coll chunks(mongoc_client_get_collection(client, dbname.c_str(), "fs.chunks"));
            require(count_docs(files.c, R"({"filename": "small.bin"})") == 0, "files doc still there");
            Bson f;
            // Chunks point to their file through files_id, so the uploaded id is used directly as
            // the filter value.
            BSON_APPEND_VALUE(f.get(), "files_id", &small.id);
            bson_error_t e2 = {};
            int64_t n = mongoc_collection_count_documents(chunks.c, f.get(), nullptr, nullptr, nullptr, &e2);
            require(n == 0, "chunks still there: " + std::to_string(n));
            // deleting a missing file must fail
            require(!mongoc_gridfs_bucket_delete_by_id(bucket, &small.id, &e), "deleting a missing file succeeded");
        });

        if (large_mib > 0) {
            // With the default of 50, the checks are named gridfs_large_50MiB_upload, _download
            // and _delete.
            std::string name = "gridfs_large_" + std::to_string(large_mib) + "MiB";
            GridUpload big;
            std::string big_src, big_dst;
            check(name + "_upload", [&] {
                // large_mib << 20 converts MiB to bytes; 50 gives 52428800 bytes.
                big_src = write_pattern_file("large", large_mib << 20, 987654321);
                double t0 = now_s();
                gridfs_upload(bucket, "large.bin", big_src, big);
                double dt = now_s() - t0;
                // MiB per second is large_mib divided by the elapsed seconds; for example 50 MiB
                // in 2.00 s prints 25.0 MiB/s.
                std::printf("INFO gridfs upload %zu MiB: %.2f s, %.1f MiB/s\n", large_mib, dt, (double)large_mib / dt);
            });
            check(name + "_download", [&] {
                require(big.have_id, "no upload");
                big_dst = make_temp("large-dl");
                double t0 = now_s();
                gridfs_download(bucket, &big.id, big_dst);
                double dt = now_s() - t0;
                std::printf("INFO gridfs download %zu MiB: %.2f s, %.1f MiB/s\n", large_mib, dt, (double)large_mib / dt);
                std::string why;
                require(files_equal(big_src, big_dst, &why), "downloaded data differs: " + why);
            });
            check(name + "_delete", [&] {
                require(big.have_id, "no upload");
                bson_error_t e = {};
                double t0 = now_s();
                require(mongoc_gridfs_bucket_delete_by_id(bucket, &big.id, &e), "delete_by_id: " + err_str(e));
                std::printf("INFO gridfs delete %zu MiB: %.2f s\n", large_mib, now_s() - t0);
            });
            // Temp files are removed even when a large check failed, as long as their paths were
            // filled in.
            if (!big_src.empty()) unlink(big_src.c_str());
            if (!big_dst.empty()) unlink(big_dst.c_str());
        }
        if (!small_src.empty()) unlink(small_src.c_str());
        if (!small_dst.empty()) unlink(small_dst.c_str());
        // The bucket is released only after every GridFS check, since they all share it.
        mongoc_gridfs_bucket_destroy(bucket);
    }

    // A final check that also leaves the server without the test database.
    check("drop_database", [&] {
        bson_error_t e = {};
        require(mongoc_database_drop_with_opts(db, nullptr, &e), "drop: " + err_str(e));
    });
    mongoc_database_destroy(db);
    // Always returns 0; the outcome is carried by g_failed, not by this value.
    return 0;
}

// Prepares data that must survive a server restart: a marker document holding token, a unique
// index, and a GridFS file with a fixed id.
int persist_write(mongoc_client_t *client, const std::string &token) {
    const char *dbname = "capcheck_persist";
    mongoc_database_t *db = mongoc_client_get_database(client, dbname);
    bson_error_t e = {};
    // Clearing the database first leaves only this run's data for persist_verify to find.
    mongoc_database_drop_with_opts(db, nullptr, &e);
    Coll c(mongoc_client_get_collection(client, dbname, "marker"));
    check("persist_write_doc", [&] {
        // pass a fresh --token each run, so a verify after a crash cannot pass on older data
        insert_json(c.c, {"{\"_id\": \"marker\", \"v\": \"" + token + "\"}"});
        // Because the index is sparse and unique on u, the marker, which has no u field, does not
        // take part. Only documents that set u can clash.
        db_command(db, R"({"createIndexes": "marker", "indexes": [{"key": {"u": 1}, "name": "u_1", "unique": true, "sparse": true}]})");
    });
    check("persist_write_gridfs", [&] {
        mongoc_gridfs_bucket_t *b = mongoc_gridfs_bucket_new(db, nullptr, nullptr, &e);
        require(b, "bucket: " + err_str(e));
        // A file of 3145735 bytes, rebuilt with the same size and seed 4242 by persist_verify.
        std::string src = write_pattern_file("persist", 3 * 1024 * 1024 + 7, 4242);
        GridUpload up;
        try {
            mongoc_stream_t *s = mongoc_stream_file_new_for_path(src.c_str(), O_RDONLY, 0);
            bson_value_t id;
            id.value_type = BSON_TYPE_UTF8;
            id.value.v_utf8.str = const_cast<char *>("persist-file");
            // 12 is the byte length of "persist-file".
            id.value.v_utf8.len = 12;
            bool ok = mongoc_gridfs_bucket_upload_from_stream_with_id(b, &id, "persist.bin", s, nullptr, &e);
            mongoc_stream_destroy(s);
            require(ok, "upload: " + err_str(e));
        } catch (...) {
            unlink(src.c_str());
            mongoc_gridfs_bucket_destroy(b);
            throw;
        }
        unlink(src.c_str());
        mongoc_gridfs_bucket_destroy(b);
    });
    mongoc_database_destroy(db);
    return 0;
}

// Run against a restarted server after persist_write with the same token. It checks that the
// document, the index and the GridFS content survived.
int persist_verify(mongoc_client_t *client, const std::string &token) {
    const char *dbname = "capcheck_persist";
    mongoc_database_t *db = mongoc_client_get_database(client, dbname);
    Coll c(mongoc_client_get_collection(client, dbname, "marker"));
    check("persist_verify_doc", [&] {
        require(count_docs(c.c, "{\"_id\": \"marker\", \"v\": \"" + token + "\"}") == 1,
                "marker document with token " + token + " missing after restart");
        auto idx = drain(mongoc_collection_find_indexes_with_opts(c.c, nullptr));
        bool found = false;
        for (auto &s : idx) if (s.find("\"u_1\"") != std::string::npos) found = true;
        require(found, "unique index missing after restart: " + join(idx));
        Bson d1 = json(R"({"_id": "x1", "u": 5})");
        Bson d2 = json(R"({"_id": "x2", "u": 5})");
        bson_error_t e = {};
        Bson clean = json(R"({"_id": {"$in": ["x1", "x2"]}})");
        // Removing leftovers from earlier verify runs first lets this check be repeated on the
        // same data.
        require(mongoc_collection_delete_many(c.c, clean.get(), nullptr, nullptr, &e), "cleanup: " + err_str(e));
        require(mongoc_collection_insert_one(c.c, d1.get(), nullptr, nullptr, &e), "insert: " + err_str(e));
        // Both documents carry u = 5, so the second insert must fail with duplicate-key code
        // 11000.
        require(!mongoc_collection_insert_one(c.c, d2.get(), nullptr, nullptr, &e) && e.code == 11000,
                "unique index not enforced after restart");
    });
    check("persist_verify_gridfs", [&] {
        bson_error_t e = {};
        mongoc_gridfs_bucket_t *b = mongoc_gridfs_bucket_new(db, nullptr, nullptr, &e);
        require(b, "bucket: " + err_str(e));
        // Rebuilds the expected bytes from the same size and seed that persist_write used, instead
        // of keeping a copy on disk.
        std::string expect = write_pattern_file("persist-exp", 3 * 1024 * 1024 + 7, 4242);
        std::string got = make_temp("persist-got");
        bson_value_t id;
        id.value_type = BSON_TYPE_UTF8;
        id.value.v_utf8.str = const_cast<char *>("persist-file");
        id.value.v_utf8.len = 12;
        // No O_CREAT: the file made by make_temp just above is reused and truncated.
        mongoc_stream_t *s = mongoc_stream_file_new_for_path(got.c_str(), O_WRONLY | O_TRUNC, 0600);
        bool ok = mongoc_gridfs_bucket_download_to_stream(b, &id, s, &e);
        mongoc_stream_destroy(s);
        mongoc_gridfs_bucket_destroy(b);
        std::string why;
        bool eq = ok && files_equal(expect, got, &why);
        // Both temp files are removed before the require calls, which may throw.
        unlink(expect.c_str());
        unlink(got.c_str());
        require(ok, "download after restart: " + err_str(e));
        require(eq, "GridFS content differs after restart: " + why);
    });
    mongoc_database_destroy(db);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URI [--large-mib N] [--ttl-wait-s N] [--persist-write|--persist-verify [--token T]]\n", argv[0]);
        return 2;
    }
    std::string uri_s = argv[1];
    // Defaults: 50 MiB for the large GridFS round trip (0 skips it), a 5-second TTL wait and token
    // "1".
    size_t large_mib = 50;
    int ttl_wait_s = 5;
    std::string mode = "all";
    std::string token = "1";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // No validation: a non-numeric value gives 0, which turns off the large GridFS checks or
        // shrinks the TTL wait to nothing.
        if (a == "--large-mib" && i + 1 < argc) large_mib = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--ttl-wait-s" && i + 1 < argc) ttl_wait_s = std::atoi(argv[++i]);
        else if (a == "--token" && i + 1 < argc) token = argv[++i];
        else if (a == "--persist-write") mode = "persist-write";
        else if (a == "--persist-verify") mode = "persist-verify";
        else {
            // An unknown flag, or a value flag without its value, ends the run with status 2
            // before any connection is made.
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    // mongoc_init must run before any other libmongoc call, and mongoc_cleanup only after every
    // client and URI has been destroyed.
    mongoc_init();
    bson_error_t e = {};
    mongoc_uri_t *uri = mongoc_uri_new_with_error(uri_s.c_str(), &e);
    if (!uri) {
        std::fprintf(stderr, "bad URI: %s\n", e.message);
        return 2;
    }
    mongoc_client_t *client = mongoc_client_new_from_uri(uri);
    // Sets the error API version, which decides how the domain and code fields in bson_error_t are
    // reported.
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_set_appname(client, "capability_check");

    // Only one mode runs per invocation; persist-write and persist-verify use their own database
    // and leave "capcheck" alone.
    if (mode == "all") run_all(client, "capcheck", large_mib, ttl_wait_s);
    else if (mode == "persist-write") persist_write(client, token);
    else persist_verify(client, token);

    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    // Status 2 is kept for usage and URI errors, so 1 always means at least one check failed.
    return g_failed == 0 ? 0 : 1;
}
