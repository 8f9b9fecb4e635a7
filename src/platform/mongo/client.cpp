#include "platform/mongo/client.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"
#include "platform/mongo/handles.hpp"
#include "platform/process/log.hpp"

namespace zorvan::platform::mongo {

namespace {

constexpr const char* kAppName = "zorvan";

// Warnings and errors go to the process log; the driver's chatter below
// that (e.g. a line per failed heartbeat while the server is down) does not.
void log_driver_message(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  if (level > MONGOC_LOG_LEVEL_WARNING) return;
  std::string line = "mongo driver ";
  line += mongoc_log_level_str(level);
  line += " (";
  line += domain ? domain : "";
  line += "): ";
  line += message ? message : "";
  process::log_line(line);
}

void init_driver_once() {
  // The driver's global state lives until the process ends; cleaning it up
  // at exit would race clients still owned by static objects.
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_log_set_handler(log_driver_message, nullptr);
    mongoc_init();
  });
}

}  // namespace

struct ClientLease::Pool {
  mongoc_client_pool_t* handle = nullptr;
  explicit Pool(mongoc_client_pool_t* h) : handle(h) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Runs after the last lease is back: leases share ownership of the pool.
  ~Pool() { mongoc_client_pool_destroy(handle); }
};

ClientLease::ClientLease(std::shared_ptr<Pool> pool, mongoc_client_t* client)
    : pool_(std::move(pool)), client_(client) {}

ClientLease::ClientLease(ClientLease&& other) noexcept
    : pool_(std::move(other.pool_)), client_(std::exchange(other.client_, nullptr)) {}

ClientLease& ClientLease::operator=(ClientLease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    client_ = std::exchange(other.client_, nullptr);
  }
  return *this;
}

ClientLease::~ClientLease() { give_back(); }

void ClientLease::give_back() noexcept {
  if (client_ != nullptr) {
    mongoc_client_pool_push(pool_->handle, std::exchange(client_, nullptr));
  }
}

Client::Client(std::string_view connection_string, std::string database_name)
    : database_name_(std::move(database_name)) {
  init_driver_once();
  if (database_name_.empty()) {
    throw Error(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "no database name", "connection string");
  }
  bson_error_t error;
  detail::UriPtr uri(mongoc_uri_new_with_error(std::string(connection_string).c_str(), &error));
  if (!uri) {
    throw_error(error, "connection string");
  }
  if (mongoc_uri_get_appname(uri.get()) == nullptr) {
    mongoc_uri_set_appname(uri.get(), kAppName);
  }
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri.get(), &error);
  if (pool == nullptr) {
    throw_error(error, "connection string");  // e.g. TLS options the driver cannot honour
  }
  pool_ = std::make_shared<ClientLease::Pool>(pool);
  // Server errors carry the server's own codes (e.g. 11000) in a server domain.
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
}

ClientLease Client::lease() const {
  mongoc_client_t* client = mongoc_client_pool_pop(pool_->handle);
  if (client == nullptr) {
    throw Error(MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_NOT_READY,
                "no pooled connection became free within waitQueueTimeoutMS", "connection pool");
  }
  return ClientLease(pool_, client);
}

value::Map Client::run_command(const value::Map& command) const {
  return run_command(database_name_, command);
}

value::Map Client::run_command(std::string_view database, const value::Map& command) const {
  constexpr std::string_view op = "command";
  value::BsonPtr cmd = detail::to_document(command, op);
  ClientLease lease = this->lease();
  detail::Reply reply;
  bson_error_t error;
  if (!mongoc_client_command_with_opts(lease.get(), std::string(database).c_str(), cmd.get(), nullptr,
                                       nullptr, reply.get(), &error)) {
    throw_error(error, op);
  }
  return value::from_bson(reply.get());
}

void Client::ping() const { run_command(value::Map{{"ping", 1}}); }

}  // namespace zorvan::platform::mongo
