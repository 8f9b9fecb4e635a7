/*
 * Exercises Collection against a live server through the MongoTest fixture. Each test starts on an
 * empty per-test database and reaches the "items" collection through a fresh handle from items().
 * The tests cover value round trips and key order, caller and generated _id values, find options
 * and streaming, update and upsert results, counting, distinct and deletes, indexes, aggregation,
 * server rejections, several threads on one client, and drop. Expected values are chosen so each
 * case can be traced by hand from the documents the test inserts.
 */
#include <gtest/gtest.h>

#include <mongoc/mongoc.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mongo_test_env.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/error.hpp"

// Options are written with designated initializers; GCC 12 warns about the
// members they leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zorvan::platform::mongo {
namespace {

using value::Binary;
using value::DateTime;

class MongoCollection : public test::MongoTest {
 protected:
  // Builds a new handle on every call, so handles share nothing but the fixture's client and
  // database.
  Collection items() const { return Collection(client(), "items"); }

  void insert_numbers(int count) const {
    std::vector<Map> docs;
    // For example, a count of 4 yields n 0, 1, 2, 3 with odd false, true, false, true.
    for (int n = 0; n < count; ++n) docs.push_back({{"n", n}, {"odd", n % 2 == 1}});
    items().insert_many(docs);
  }

  static std::vector<std::int64_t> numbers(const std::vector<Map>& docs) {
    std::vector<std::int64_t> out;
    // Assumes every document carries an integer "n", which holds for documents from
    // insert_numbers.
    for (const Map& d : docs) out.push_back(d.find("n")->as_int());
    return out;
  }
};

TEST_F(MongoCollection, RoundTripsEveryValueKind) {
  Map doc{
      {"null", nullptr},
      {"yes", true},
      {"big", std::int64_t{1} << 53},
      {"negative", -7},
      {"ratio", 0.125},
      {"text", "grüße, 世界"},
      {"list", List{1, "two", List{3.5}, Map{{"four", 4}}}},
      {"map", Map{{"z", 1}, {"a", Map{{"deep", List{}}}}}},
      {"ref", ObjectId::generate()},
      {"when", DateTime{1700000000123}},
      {"blob", Binary{std::string("\x00\x01\xff", 3), 0}},
      {"uuid", Binary{std::string(16, '\x42'), 4}},
  };
  Value id = items().insert_one(doc);
  ASSERT_TRUE(id.is_object_id());

  std::optional<Map> stored = items().find_one({{"_id", id}});
  ASSERT_TRUE(stored);
  // A generated _id is stored first, the caller's keys after it in order.
  std::vector<std::string> keys;
  for (const auto& [key, v] : *stored) keys.push_back(key);
  // Twelve caller keys plus the generated _id make thirteen.
  ASSERT_EQ(keys.size(), doc.size() + 1);
  EXPECT_EQ(keys.front(), "_id");
  EXPECT_EQ(keys[1], "null");
  EXPECT_EQ(keys.back(), "uuid");

  Map expected = doc;
  // The stored document also holds the generated _id, so the expected map needs it before the
  // comparison.
  expected.set("_id", id);
  EXPECT_EQ(*stored, expected);
}

TEST_F(MongoCollection, InsertKeepsTheCallersId) {
  for (Value id : {Value("custom"), Value(42), Value(ObjectId::generate()), Value(Map{{"part", 1}})}) {
    // _id is placed after another key, yet the returned id must still be the caller's value,
    // whatever its type.
    Value returned = items().insert_one({{"v", 1}, {"_id", id}});
    EXPECT_EQ(returned, id);
    EXPECT_TRUE(items().find_one({{"_id", id}}));
  }
  // Ids come back in input order: the first document keeps "x" and the second, which had no _id,
  // gets a generated ObjectId.
  std::vector<Value> ids = items().insert_many({{{"_id", "x"}}, {{"v", 2}}});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], Value("x"));
  EXPECT_TRUE(ids[1].is_object_id());
  EXPECT_EQ(items().count({{"_id", ids[1]}}), 1);
}

TEST_F(MongoCollection, FindAppliesItsOptions) {
  insert_numbers(10);
  struct Case {
    const char* name;
    Map filter;
    FindOptions options;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"sorted descending", {{"odd", true}}, {.sort = {{"n", -1}}}, {9, 7, 5, 3, 1}},
      {"skip and limit", {}, {.sort = {{"n", 1}}, .limit = 3, .skip = 4}, {4, 5, 6}},
      {"compound sort keeps key order", {{"n", Map{{"$lt", 4}}}}, {.sort = {{"odd", -1}, {"n", 1}}}, {1, 3, 0, 2}},
      {"no match", {{"n", 100}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbers(items().find(c.filter, c.options)), c.expected);
  }

  // Excluding _id makes the projected document equal to a map holding n alone.
  std::vector<Map> projected = items().find({{"n", 2}}, {.projection = {{"n", 1}, {"_id", 0}}});
  ASSERT_EQ(projected.size(), 1u);
  EXPECT_EQ(projected[0], (Map{{"n", 2}}));

  // find_one honours the sort, so it returns the highest n rather than whichever document comes
  // first.
  std::optional<Map> highest = items().find_one({}, {.sort = {{"n", -1}}});
  ASSERT_TRUE(highest);
  EXPECT_EQ(highest->find("n")->as_int(), 9);
  EXPECT_FALSE(items().find_one({{"n", 100}}));
}

TEST_F(MongoCollection, ForEachWalksPastTheFirstBatchAndStopsWhenAsked) {
  // More than the server's first batch (101), so later batches are fetched.
  insert_numbers(250);
  std::int64_t seen = 0;
  std::int64_t sum = 0;
  // The callback returns nothing here, which lets the walk go on to the end; the ascending sort
  // lets each document be checked against a running counter.
  items().for_each(Find{{}, {.sort = {{"n", 1}}}}, [&](Map&& doc) {
    EXPECT_EQ(doc.find("n")->as_int(), seen);
    sum += doc.find("n")->as_int();
    ++seen;
  });
  EXPECT_EQ(seen, 250);
  // The sum of 0 to 249 is 31125, which confirms that no document was skipped or repeated across
  // batches.
  EXPECT_EQ(sum, 249 * 250 / 2);

  int visited = 0;
  // Returning false stops the walk: ++visited < 3 yields true, true, false, so only three of the
  // 125 odd documents are visited.
  items().for_each(Aggregate{{Map{{"$match", Map{{"odd", true}}}}}}, [&](Map&&) { return ++visited < 3; });
  EXPECT_EQ(visited, 3);
}

TEST_F(MongoCollection, UpdatesReportMatchedModifiedAndUpsertedIds) {
  items().insert_many({{{"_id", 1}, {"n", 1}}, {{"_id", 2}, {"n", 1}}, {{"_id", 3}, {"n", 2}}});

  // Setting n to the value it already has matches one document but modifies none.
  UpdateResult same = items().update_one({{"_id", 1}}, {{"$set", Map{{"n", 1}}}});
  EXPECT_EQ(same.matched, 1);
  EXPECT_EQ(same.modified, 0);
  EXPECT_FALSE(same.upserted_id);

  // Documents 1 and 2 both go from n 1 to 11; document 3 is untouched.
  UpdateResult many = items().update_many({{"n", 1}}, {{"$inc", Map{{"n", 10}}}});
  EXPECT_EQ(many.matched, 2);
  EXPECT_EQ(many.modified, 2);
  EXPECT_EQ(items().count({{"n", 11}}), 2);

  // Without upsert a missed filter inserts nothing, so the count stays at 3.
  UpdateResult none = items().update_one({{"_id", 99}}, {{"$set", Map{{"n", 5}}}});
  EXPECT_EQ(none.matched, 0);
  EXPECT_FALSE(none.upserted_id);
  EXPECT_EQ(items().count(), 3);

  UpdateResult replaced = items().replace_one({{"_id", 3}}, {{"name", "three"}});
  EXPECT_EQ(replaced.modified, 1);
  // The replacement drops "n" entirely and keeps only the matched document's _id.
  EXPECT_EQ(*items().find_one({{"_id", 3}}), (Map{{"_id", 3}, {"name", "three"}}));
}

TEST_F(MongoCollection, UpsertsInsertWithTheFiltersIdOrAGeneratedOne) {
  struct Case {
    const char* name;
    Map filter;
    bool replace;
  };
  const std::vector<Case> cases = {
      {"update, id in filter", {{"_id", "given"}}, false},
      {"update, no id", {{"slug", "made-up"}}, false},
      {"replace, id in filter", {{"_id", 7}}, true},
      {"replace, no id", {{"slug", "replaced"}}, true},
  };
  // A replacement is stored as given (plus _id): unlike an update, it does
  // not take the filter's fields, so it repeats them to be found again.
  auto upsert = [&](const Case& c, int v) {
    // The trailing true asks for an upsert.
    if (!c.replace) return items().update_one(c.filter, {{"$set", Map{{"v", v}}}}, true);
    Map replacement = c.filter;
    // The replacement does not carry _id, so any upserted _id has to come from the filter.
    replacement.erase("_id");
    replacement.set("v", v);
    return items().replace_one(c.filter, replacement, true);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateResult first = upsert(c, 1);
    EXPECT_EQ(first.matched, 0);
    ASSERT_TRUE(first.upserted_id);
    // When the filter names an _id the upsert must use it; otherwise the server generates an
    // ObjectId.
    if (const Value* id = c.filter.find("_id")) {
      EXPECT_EQ(*first.upserted_id, *id);
    } else {
      EXPECT_TRUE(first.upserted_id->is_object_id());
    }
    std::optional<Map> stored = items().find_one({{"_id", *first.upserted_id}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("v")->as_int(), 1);

    // The same upsert again finds the document instead of inserting another.
    UpdateResult second = upsert(c, 2);
    // v goes from 1 to 2, so the second upsert matches one document and modifies it.
    EXPECT_EQ(second.matched, 1);
    EXPECT_EQ(second.modified, 1);
    EXPECT_FALSE(second.upserted_id);
  }
  // Each of the four cases inserted exactly one document.
  EXPECT_EQ(items().count(), 4);
}

TEST_F(MongoCollection, CountsDistinctsAndDeletes) {
  items().insert_many({{{"tag", "a"}, {"n", 1}},
                       {{"tag", "b"}, {"n", 2}},
                       {{"tag", "a"}, {"n", 3}},
                       {{"tag", List{"c", "a"}}, {"n", 4}}});
  EXPECT_EQ(items().count(), 4);
  // Documents n 1 and 3 and the array holding "a" make 3.
  EXPECT_EQ(items().count({{"tag", "a"}}), 3);

  // distinct unwinds array values, so "c" and "a" come from the list.
  List tags = items().distinct("tag");
  std::vector<std::string> names;
  for (const Value& v : tags) names.push_back(v.as_string());
  // The order of distinct results is unspecified, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(items().distinct("n", {{"tag", "b"}}), (List{2}));
  EXPECT_TRUE(items().distinct("missing").empty());

  EXPECT_EQ(items().delete_one({{"tag", "a"}}), 1);
  EXPECT_EQ(items().delete_one({{"tag", "zzz"}}), 0);
  // Three matches hold when delete_one removed the first-inserted n 1 document, leaving n 2, 3 and
  // 4.
  EXPECT_EQ(items().delete_many({{"n", Map{{"$gte", 2}}}}), 3);
  EXPECT_EQ(items().count(), 0);
}

TEST_F(MongoCollection, UniqueIndexRejectsDuplicatesAsDuplicateKey) {
  // The returned name is built from the key and its direction, email ascending giving email_1.
  EXPECT_EQ(items().create_index({{"email", 1}}, {.unique = true}), "email_1");
  // Asking again for the same index is not an error.
  EXPECT_EQ(items().create_index({{"email", 1}}, {.unique = true}), "email_1");
  items().insert_one({{"email", "a@example.org"}});
  Value second = items().insert_one({{"email", "b@example.org"}});

  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"insert_one", [&] { items().insert_one({{"email", "a@example.org"}}); }},
      {"insert_many", [&] { items().insert_many({{{"email", "c@example.org"}}, {{"email", "a@example.org"}}}); }},
      {"update_one", [&] { items().update_one({{"_id", second}}, {{"$set", Map{{"email", "a@example.org"}}}}); }},
      {"same _id", [&] { items().insert_one({{"_id", second}, {"email", "d@example.org"}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.write();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.is_duplicate_key()) << e.what();
      // 11000 is the server's duplicate key error code, and is_duplicate_key must agree with it.
      EXPECT_EQ(e.code(), 11000u);
    }
  }
  // None of the failed writes left a second document with the first address.
  EXPECT_EQ(items().count({{"email", "a@example.org"}}), 1);
  // The rejected update must leave the second document's address unchanged.
  EXPECT_EQ(items().find_one({{"_id", second}})->find("email")->as_string(), "b@example.org");
}

TEST_F(MongoCollection, TtlIndexIsCreatedWithItsExpiry) {
  EXPECT_EQ(items().create_index({{"created", 1}}, {.expire_after_seconds = 3600, .name = "created_ttl"}),
            "created_ttl");
  // Without a name option, the name joins each field and direction with underscores.
  EXPECT_EQ(items().create_index({{"owner", 1}, {"at", -1}}), "owner_1_at_-1");
  // listIndexes also returns the default _id index, so the TTL index is picked out by its name.
  Map listed = client().run_command({{"listIndexes", "items"}});
  std::optional<Map> ttl;
  for (const Value& index : listed["cursor"].as_map().find("firstBatch")->as_list()) {
    if (index.as_map().find("name")->as_string() == "created_ttl") ttl = index.as_map();
  }
  ASSERT_TRUE(ttl);
  // expireAfterSeconds is read through as_number, so the comparison holds whatever numeric type
  // the server stored.
  EXPECT_EQ(ttl->find("expireAfterSeconds")->as_number(), 3600.0);
  EXPECT_EQ(*ttl->find("key"), Value(Map{{"created", 1}}));
}

TEST_F(MongoCollection, AggregateJoinsUnwindsAndReshapes) {
  Collection products(client(), "products");
  products.insert_many({
      {{"_id", "p1"}, {"name", "lamp"}, {"attrs", List{Map{{"k", "color"}, {"v", "red"}}, Map{{"k", "watts"}, {"v", 40}}}}},
      {{"_id", "p2"}, {"name", "desk"}, {"attrs", List{Map{{"k", "color"}, {"v", "oak"}}}}},
  });
  items().insert_many({
      {{"_id", 1}, {"product", "p1"}, {"qty", 2}},
      {{"_id", 2}, {"product", "p2"}, {"qty", 1}},
      {{"_id", 3}, {"product", "p2"}, {"qty", 5}},
      {{"_id", 4}, {"product", "missing"}, {"qty", 9}},
  });
  List pipeline = {
      Map{{"$match", Map{{"qty", Map{{"$gte", 2}}}}}},
      Map{{"$lookup", Map{{"from", "products"}, {"localField", "product"}, {"foreignField", "_id"}, {"as", "p"}}}},
      Map{{"$unwind", "$p"}},  // drops the order whose product is missing
      Map{{"$replaceRoot",
           Map{{"newRoot", Map{{"order", "$_id"}, {"name", "$p.name"}, {"attrs", Map{{"$arrayToObject", "$p.attrs"}}}}}}}},
      Map{{"$sort", Map{{"order", 1}}}},
  };
  std::vector<Map> rows = items().aggregate(pipeline);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Map{{"order", 1}, {"name", "lamp"}, {"attrs", Map{{"color", "red"}, {"watts", 40}}}}));
  // Order 4 was dropped by the unwind and order 2 by the match.
  EXPECT_EQ(rows[1], (Map{{"order", 3}, {"name", "desk"}, {"attrs", Map{{"color", "oak"}}}}));
}

TEST_F(MongoCollection, RejectedRequestsThrowMongoErrors) {
  items().insert_one({{"n", 1}});
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"unknown query operator", [&] { items().find({{"n", Map{{"$nope", 1}}}}); }},
      {"unknown pipeline stage", [&] { items().aggregate({Map{{"$nope", Map{}}}}); }},
      {"streamed unknown stage", [&] { items().for_each(Aggregate{{Map{{"$nope", Map{}}}}}, [](Map&&) {}); }},
      {"update without operators", [&] { items().update_one({{"n", 1}}, {{"n", 2}}); }},
      {"replacement with operators", [&] { items().replace_one({{"n", 1}}, {{"$set", Map{{"n", 2}}}}); }},
      {"key with a NUL byte", [&] { items().insert_one({{std::string("a\0b", 3), 1}}); }},
      {"index on nothing", [&] { items().create_index({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), Error);
  }
  // The count stays at 1, showing that none of the rejected writes stored anything.
  EXPECT_EQ(items().count(), 1);
}

TEST_F(MongoCollection, ThreadsShareOneClient) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Failures are captured per thread and reported from the main thread, because an exception
    // escaping a thread function would end the program.
    threads.emplace_back([&, t] {
      try {
        // Each thread uses its own Collection handle; only the client is shared.
        Collection mine = items();
        for (int i = 0; i < kEach; ++i) {
          mine.insert_one({{"t", t}, {"i", i}});
          // Reads are interleaved with the writes so both kinds of operation run concurrently on
          // the shared client.
          if (i % 10 == 0) mine.count({{"t", t}});
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // Four threads writing 50 each gives 200.
  EXPECT_EQ(items().count(), kThreads * kEach);
  EXPECT_EQ(items().distinct("t").size(), static_cast<std::size_t>(kThreads));
}

TEST_F(MongoCollection, DropRemovesDocumentsAndIndexesAndToleratesAbsence) {
  items().create_index({{"email", 1}}, {.unique = true});
  items().insert_one({{"email", "a@example.org"}});
  items().drop();
  EXPECT_EQ(items().count(), 0);
  items().insert_one({{"email", "a@example.org"}});
  // Succeeding here proves the drop also removed the unique index, which would otherwise reject
  // the duplicate.
  EXPECT_NO_THROW(items().insert_one({{"email", "a@example.org"}}));  // the unique index went too
  items().drop();
  EXPECT_NO_THROW(items().drop());
  // Dropping a collection that was never created must not throw either.
  EXPECT_NO_THROW(Collection(client(), "never_created").drop());
}

}  // namespace
}  // namespace zorvan::platform::mongo
