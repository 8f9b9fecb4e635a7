#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/mongo/client.hpp"

namespace zorvan::platform::mongo::test {

// Where the tests find a server: ZORVAN_TEST_MONGO_URI when set, otherwise
// an embedded server (tools/embedded-mongo.sh) started on first use and
// stopped when the test program ends.
struct TestServer {
  enum class State { ready, unavailable, failed };
  State state;
  std::string uri;     // when ready
  std::string reason;  // why not
};
const TestServer& test_server();

// Each test gets a database of its own, dropped afterwards. Skips when no
// server can be had; fails when one should have started but did not.
class MongoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const Client& client() const { return *client_; }

 private:
  std::optional<Client> client_;
};

}  // namespace zorvan::platform::mongo::test
