#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zorvan::platform::value {

// A database document identity: 12 bytes, written as 24 lower-case
// hexadecimal digits wherever it leaves the process.
struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};

  // Exactly 24 hexadecimal digits, either case; nullopt otherwise.
  static std::optional<ObjectId> parse(std::string_view hex);
  // A new, process-unique identifier (time, random per process, counter).
  static ObjectId generate();
  std::string hex() const;
  bool is_zero() const;
  auto operator<=>(const ObjectId&) const = default;
};

// A point in time, milliseconds since 1970-01-01T00:00:00Z.
struct DateTime {
  std::int64_t millis = 0;
  auto operator<=>(const DateTime&) const = default;
};

struct Binary {
  std::string bytes;
  std::uint8_t subtype = 0;
  bool operator==(const Binary&) const = default;
};

class Value;
using List = std::vector<Value>;

// Hashes map keys with a per-process random key, so crafted inputs cannot
// force collisions in a map's index.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept;
};

// A text-keyed map that keeps its keys in insertion order (a client's key
// order matters, e.g. for compound sort keys). Keys are unique: setting an
// existing key replaces its value in place.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  // Defined below Value: the entries' type is incomplete until then.
  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value, inserted as null when absent.
  Value& operator[](std::string_view key);
  void set(std::string key, Value value);
  bool erase(std::string_view key);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  bool operator==(const Map& other) const;  // same entries, order ignored

 private:
  std::vector<Entry> entries_;
  // Built once a map grows large, so lookups stay cheap for big inputs.
  std::unique_ptr<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>> index_;
  void reindex();
 public:
  Map(const Map& other);
  Map& operator=(const Map& other);
  Map(Map&&) noexcept = default;
  Map& operator=(Map&&) noexcept = default;
  ~Map();
};

// One generic value: everything that crosses JSON and BSON.
class Value {
 public:
  enum class Kind { null, boolean, int64, double_, string, list, map, object_id, date, binary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(ObjectId id) : v_(id) {}
  Value(DateTime d) : v_(d) {}
  Value(Binary b) : v_(std::move(b)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_int() const { return kind() == Kind::int64; }
  bool is_double() const { return kind() == Kind::double_; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_list() const { return kind() == Kind::list; }
  bool is_map() const { return kind() == Kind::map; }
  bool is_object_id() const { return kind() == Kind::object_id; }
  bool is_date() const { return kind() == Kind::date; }
  bool is_binary() const { return kind() == Kind::binary; }

  // Typed access; each throws std::bad_variant_access on a kind mismatch.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_double(); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const List& as_list() const { return std::get<List>(v_); }
  List& as_list() { return std::get<List>(v_); }
  const Map& as_map() const { return std::get<Map>(v_); }
  Map& as_map() { return std::get<Map>(v_); }
  const ObjectId& as_object_id() const { return std::get<ObjectId>(v_); }
  const DateTime& as_date() const { return std::get<DateTime>(v_); }
  const Binary& as_binary() const { return std::get<Binary>(v_); }

  // nullptr when the value is of another kind.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Map* if_map() const { return std::get_if<Map>(&v_); }
  Map* if_map() { return std::get_if<Map>(&v_); }
  const List* if_list() const { return std::get_if<List>(&v_); }
  List* if_list() { return std::get_if<List>(&v_); }

  // Deep equality; an int64 and a double of the same number are equal.
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map, ObjectId, DateTime, Binary> v_;
};

inline std::size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }

}  // namespace zorvan::platform::value
