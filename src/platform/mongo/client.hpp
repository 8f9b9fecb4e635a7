#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/value/value.hpp"

namespace zorvan::platform::mongo {

class Client;

// One pooled driver client, taken for the duration of one operation (or one
// open stream) and given back when destroyed. A thread uses its lease alone.
class ClientLease {
 public:
  ClientLease(ClientLease&& other) noexcept;
  ClientLease& operator=(ClientLease&& other) noexcept;
  ClientLease(const ClientLease&) = delete;
  ~ClientLease();
  ClientLease& operator=(const ClientLease&) = delete;

  mongoc_client_t* get() const { return client_; }

 private:
  friend class Client;
  struct Pool;
  ClientLease(std::shared_ptr<Pool> pool, mongoc_client_t* client);
  void give_back() noexcept;
  std::shared_ptr<Pool> pool_;
  mongoc_client_t* client_;
};

// Connection to one deployment, shared by all threads. Copies are cheap and
// share the same pool of connections. Options such as the server selection
// timeout, TLS and pool size come from the connection string.
class Client {
 public:
  // Throws mongo::Error when the connection string is unusable. Does not
  // contact the server; ping() does.
  Client(std::string_view connection_string, std::string database_name);

  const std::string& database_name() const { return database_name_; }

  // Round trip to the server; throws mongo::Error with the driver's message.
  void ping() const;
  // A command on this client's database (or on `database`); the reply.
  value::Map run_command(const value::Map& command) const;
  value::Map run_command(std::string_view database, const value::Map& command) const;

  // Blocks while the pool is exhausted (maxPoolSize, waitQueueTimeoutMS).
  ClientLease lease() const;

 private:
  std::shared_ptr<ClientLease::Pool> pool_;
  std::string database_name_;
};

}  // namespace zorvan::platform::mongo
