/*
 * Turns the collection's insert, update, replace and delete calls into libmongoc calls. Inserts
 * first build each stored document with its _id, generating an ObjectId when the caller gave none,
 * so the id can be returned without reading a server reply. Update, replace and delete all go
 * through change or remove, which take the driver function as a parameter. These convert the
 * filter and document, open a driver handle through detail::Target and read the counts out of the
 * reply document. Driver failures go to detail::fail with the operation's name, and conversion
 * failures surface as mongo::Error from the detail helpers.
 */
#include "platform/mongo/collection.hpp"

#include "platform/mongo/collection_support.hpp"
#include "platform/mongo/documents.hpp"
#include "platform/mongo/error.hpp"

namespace zorvan::platform::mongo {

namespace {

// Options document for the update calls, carrying only the upsert flag; it is sent even when the
// flag is false.
value::BsonPtr upsert_option(bool upsert) {
  value::BsonPtr opts(bson_new());
  BSON_APPEND_BOOL(opts.get(), "upsert", upsert);
  return opts;
}

// Reads matchedCount and modifiedCount through detail::count_field, and copies upsertedId only
// when the reply has one, so upserted_id keeps its default when nothing was inserted.
UpdateResult update_result(const bson_t* reply_doc) {
  Map reply = value::from_bson(reply_doc);
  UpdateResult result;
  result.matched = detail::count_field(reply, "matchedCount");
  result.modified = detail::count_field(reply, "modifiedCount");
  if (Value* id = reply.find("upsertedId")) {
    // The reply map is a local copy, so its id can be moved out rather than copied.
    result.upserted_id = std::move(*id);
  }
  return result;
}

// The document as stored, with its _id in `id`: the caller's, or a new
// ObjectId placed first, where the server would put one.
value::BsonPtr document_with_id(const Map& document, Value& id, std::string_view op) {
  // A caller-supplied _id is copied out and the document converts unchanged, keeping that _id
  // wherever the caller put it.
  if (const Value* existing = document.find("_id")) {
    id = *existing;
    return detail::to_document(document, op);
  }
  // Appending _id before the caller's keys keeps their order after it, e.g. {name: a} is stored as
  // {_id: new id, name: a}.
  id = ObjectId::generate();
  value::BsonPtr doc(bson_new());
  detail::append(doc.get(), "_id", id, op);
  for (const auto& [key, v] : document) detail::append(doc.get(), key, v, op);
  return doc;
}

}  // namespace

// Returns the _id written, the caller's or a generated one, since no reply document is requested
// here.
Value Collection::insert_one(const Map& document) const {
  constexpr std::string_view op = "insert_one";
  Value id;
  value::BsonPtr doc = document_with_id(document, id, op);
  detail::Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_insert_one(target.get(), doc.get(), nullptr, nullptr, &error)) {
    detail::fail(error, op, *this);
  }
  return id;
}

std::vector<Value> Collection::insert_many(const std::vector<Map>& documents) const {
  constexpr std::string_view op = "insert_many";
  // ids is sized up front so document_with_id can fill ids[i] in place; an empty input returns the
  // empty vector without calling the driver.
  std::vector<Value> ids(documents.size());
  if (documents.empty()) return ids;
  // docs owns the converted documents while pointers borrows them for the driver's array, so docs
  // must outlive the insert call.
  std::vector<value::BsonPtr> docs;
  docs.reserve(documents.size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // bson_t's alignment; pointers are unaffected
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  pointers.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    docs.push_back(document_with_id(documents[i], ids[i], op));
    pointers.push_back(docs.back().get());
  }
  detail::Target target(client_, database_, collection_);
  bson_error_t error;
  if (!mongoc_collection_insert_many(target.get(), pointers.data(), pointers.size(), nullptr, nullptr,
                                     &error)) {
    detail::fail(error, op, *this);
  }
  return ids;
}

UpdateResult Collection::update_one(const Map& filter, const Map& update, bool upsert) const {
  // update_one, update_many and replace_one differ only in the driver function and the operation
  // name handed to change.
  return change(mongoc_collection_update_one, "update_one", filter, update, upsert);
}

UpdateResult Collection::update_many(const Map& filter, const Map& update, bool upsert) const {
  return change(mongoc_collection_update_many, "update_many", filter, update, upsert);
}

UpdateResult Collection::replace_one(const Map& filter, const Map& replacement, bool upsert) const {
  return change(mongoc_collection_replace_one, "replace_one", filter, replacement, upsert);
}

// Shared body of the three update forms: converts filter and document with op as the failure
// label, passes upsert as the only option, and turns the reply into matched and modified counts
// plus any upserted id.
UpdateResult Collection::change(ChangeFn fn, std::string_view op, const Map& filter, const Map& document,
                                bool upsert) const {
  value::BsonPtr selector = detail::to_document(filter, op);
  value::BsonPtr doc = detail::to_document(document, op);
  value::BsonPtr opts = upsert_option(upsert);
  detail::Target target(client_, database_, collection_);
  // Reply starts empty and is destroyed on every path, including when detail::fail leaves by
  // exception.
  detail::Reply reply;
  bson_error_t error;
  if (!fn(target.get(), selector.get(), doc.get(), opts.get(), reply.get(), &error)) detail::fail(error, op, *this);
  return update_result(reply.get());
}

// Shared body of delete_one and delete_many; no options are passed, and the result is the reply's
// deletedCount.
std::int64_t Collection::remove(RemoveFn fn, std::string_view op, const Map& filter) const {
  value::BsonPtr selector = detail::to_document(filter, op);
  detail::Target target(client_, database_, collection_);
  detail::Reply reply;
  bson_error_t error;
  if (!fn(target.get(), selector.get(), nullptr, reply.get(), &error)) detail::fail(error, op, *this);
  return detail::count_field(value::from_bson(reply.get()), "deletedCount");
}

std::int64_t Collection::delete_one(const Map& filter) const {
  return remove(mongoc_collection_delete_one, "delete_one", filter);
}

std::int64_t Collection::delete_many(const Map& filter) const {
  return remove(mongoc_collection_delete_many, "delete_many", filter);
}

}  // namespace zorvan::platform::mongo
