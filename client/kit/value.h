// The values kit templates work on: what a decoded JSON document or a scope
// holds. Numbers read from JSON keep the decimal text they were written with,
// so "1.50" and "1e3" are written back unchanged; integers only come from the
// scope (replica counts, int parameters). A secret parameter is a reference to
// a store's secret, and the pending marker stands for a value the location
// hasn't allocated yet (a load balancer's address).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vost::kit {

class Value;
using List = std::vector<Value>;
// Keys in byte order: the order in which Go writes a map, so encoding needs no
// sorting.
using Fields = std::map<std::string, Value, std::less<>>;

// A number as written in JSON.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

// A secret parameter's value, STORE/SECRET split at the first "/".
struct SecretRef {
  std::string store;
  std::string secret;
  bool operator==(const SecretRef&) const = default;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, Number, Text, List, Object, Secret, Pending };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Fields f) : v_(std::move(f)) {}
  Value(SecretRef r) : v_(std::move(r)) {}

  // The one pending marker; isPending() tells it apart from every other value.
  static const Value& pending();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isPending() const { return type() == Type::Pending; }
  bool isText() const { return type() == Type::Text; }
  bool isList() const { return type() == Type::List; }
  bool isObject() const { return type() == Type::Object; }

  // The held value; the type must match (std::bad_variant_access otherwise).
  bool boolean() const { return std::get<bool>(v_); }
  int64_t integer() const { return std::get<int64_t>(v_); }
  const std::string& numberText() const { return std::get<Number>(v_).text; }
  const std::string& text() const { return std::get<std::string>(v_); }
  const List& list() const { return std::get<List>(v_); }
  List& list() { return std::get<List>(v_); }
  const Fields& object() const { return std::get<Fields>(v_); }
  Fields& object() { return std::get<Fields>(v_); }
  const SecretRef& secret() const { return std::get<SecretRef>(v_); }

  // The field of an object, or nullptr (also when this isn't an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  bool operator==(const Value&) const = default;

 private:
  struct PendingTag {
    bool operator==(const PendingTag&) const = default;
  };
  explicit Value(PendingTag t) : v_(t) {}
  // The order of the alternatives is Type's.
  std::variant<std::nullptr_t, bool, int64_t, Number, std::string, List, Fields, SecretRef, PendingTag> v_ = nullptr;
};

// Decodes the first JSON value of the input, every number kept as its text.
// An empty input, one whose first value doesn't decode and the JSON null all
// give null; what follows the first value is not read.
Value decodeAny(std::string_view json);
// The text when it is exactly one JSON value (white space around it only),
// else nullopt.
std::optional<Value> decodeExact(std::string_view json);

// The value as compact JSON, object keys sorted, numbers as written, strings
// escaped as Go's encoder does. A secret reference or the pending marker has
// no JSON form (go::Error).
std::string encodeJSON(const Value& v);

// A scalar written into text: an integer in decimal, a number as written,
// "true" or "false", a text itself, null as "". An object or a list fails with
// "an object or a list can't be written into text: make it the whole value".
std::string text(const Value& v);

// null false; a boolean itself; a number true unless it is 0; a text false
// when empty or "false" ("0" is true); a list or an object true.
bool truthy(const Value& v);

// True when the text is one JSON number (what a number may be written as).
bool isJSONNumber(std::string_view text);

}  // namespace vost::kit
