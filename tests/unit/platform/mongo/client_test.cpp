/*
 * Checks how Client reports failures and runs commands. The first two tests need no server:
 * connection strings that cannot be used must throw Error in the command domain with a message,
 * and a port with nothing listening must fail each kind of operation as unreachable within the
 * short selection timeout. The live tests run against the shared test server through the MongoTest
 * fixture, which gives each test a fresh database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mongoc/mongoc.h>

#include "mongo_test_env.hpp"
#include "platform/mongo/client.hpp"
#include "platform/mongo/collection.hpp"
#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo {
namespace {

TEST(MongoClient, UnusableConnectionStringsThrowWithTheDriversReason) {
  // Covers empty input, text that is not a URI, a scheme with no host, the wrong scheme, and a
  // port above 65535; each one must throw from the constructor.
  for (const char* uri : {"", "not a uri", "mongodb://", "http://127.0.0.1:27017", "mongodb://127.0.0.1:99999"}) {
    SCOPED_TRACE(uri);
    try {
      Client client(uri, "zorvan");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // The test requires parse failures to use the command domain, not the server domain.
      EXPECT_EQ(e.domain(), static_cast<std::uint32_t>(MONGOC_ERROR_COMMAND));
      EXPECT_FALSE(e.message().empty());
    }
  }
}

TEST(MongoClient, UnreachableServerFailsWithinTheSelectionTimeout) {
  // Port 1 has nothing listening, and the 500 ms selection timeout keeps each failing operation
  // short.
  Client client("mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=500", "zorvan");
  Collection items(client, "items");
  auto started = std::chrono::steady_clock::now();
  // Commands, cursors and writes each select a server on their own path.
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    try {
      if (op == 0) client.ping();
      if (op == 1) items.find({});
      if (op == 2) items.insert_one({{"a", 1}});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.is_unreachable()) << e.what();
      EXPECT_FALSE(e.is_duplicate_key());
    }
  }
  // Three operations at about 500 ms each stay far below 10 s, so this bound fails only if an
  // operation ignores the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

class MongoClientLive : public test::MongoTest {};

TEST_F(MongoClientLive, PingsAndRunsCommandsOnItsDatabase) {
  client().ping();
  Map reply = client().run_command({{"create", "things"}});
  // The database is fresh for each test, so this create succeeds instead of reporting that the
  // collection already exists.
  EXPECT_EQ(reply.find("ok")->as_number(), 1.0);
  Map listed = client().run_command({{"listCollections", 1}, {"nameOnly", true}});
  const List& names = listed["cursor"].as_map().find("firstBatch")->as_list();
  // Exactly one name is expected because the fixture's database held nothing before the create.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].as_map().find("name")->as_string(), "things");
}

TEST_F(MongoClientLive, UnknownCommandCarriesTheServersMessage) {
  try {
    client().run_command({{"noSuchCommand", 1}});
    FAIL() << "no error";
  } catch (const Error& e) {
    // The server rejected the command, so the domain is the server's and the code is nonzero,
    // unlike the client-side parse failures above.
    EXPECT_EQ(e.domain(), static_cast<std::uint32_t>(MONGOC_ERROR_SERVER));
    EXPECT_NE(e.code(), 0u);
    EXPECT_NE(std::string(e.what()).find("noSuchCommand"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zorvan::platform::mongo
