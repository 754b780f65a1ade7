// Records: one field list per record drives strict decoding, lenient decoding,
// encoding and equality, with Go's encoding/json behaviour.
//
//   struct ObjectMeta {
//     std::string name;
//     std::map<std::string, std::string> labels;
//     int64_t generation = 0;
//     std::optional<go::Time> createdAt;
//     template <class S, class V>
//     static void fields(S& s, V& v) {
//       v("name", s.name);                                // always written
//       v("labels", s.labels, rec::Omit::Empty);          // Go's omitempty
//       v("generation", s.generation, rec::Omit::Empty);
//       v("createdAt", s.createdAt, rec::Omit::Empty);    // optional: omitted when absent
//     }
//   };
//
//   auto m = rec::decodeStrict<ObjectMeta>(text);   // unknown keys refused: json: unknown field "x"
//   auto r = rec::decodeLenient<ObjectMeta>(text);  // unknown keys ignored
//   rec::decodeInto(text, m);                       // a reply into a filled record keeps absent fields
//   std::string out = rec::encodeJSON(m);           // json.MarshalIndent(m, "", "  "), no final newline
//   std::string line = rec::encodeCompact(m);       // json.Marshal(m)
//   rec::encodeTo(list, [&](std::string_view s) { fwrite(s.data(), 1, s.size(), stdout); });  // in pieces
//   bool same = rec::equal(a, b);
//
// Field types:
//   std::string, bool, int64_t (any integer type: range-checked), double,
//   std::optional<T> (a Go pointer: absent is null, or omitted with Omit::Empty),
//   std::vector<T> (empty is [] when written; optional<vector<T>> tells absent / empty / filled:
//     nullopt is written null), rec::List<T> (a Go slice: a std::vector that is written null
//     until it is filled or set, so a list a reply left out stays null and [] stays []),
//     std::map<std::string, T> (keys sorted, as Go writes maps; an empty
//     map is {} when written, optional<map> gives null),
//   RawJSON (kept as received), records (anything with fields()), go::Duration (nanoseconds,
//   as Go's time.Duration), go::Time (RFC 3339 with fractional seconds, offset kept),
//   and any type with a Codec specialisation.
//
// Omit::Empty is Go's omitempty: not written when "", 0, false, an empty list or map,
// an absent optional, a RawJSON without bytes, a zero time; for a record (which Go
// would always write) it means all of its fields are empty.
//
// Custom JSON forms (a port range that is a number or "a-b"):
//   template <> struct rec::Codec<api::PortRange> {
//     static constexpr std::string_view goType = "v1.PortRange";         // for type errors
//     static void decode(rec::Reader& r, api::PortRange& out) {
//       if (r.peek() == rec::Kind::Number) { ... r.readNumber() ... }
//       else if (r.peek() == rec::Kind::String) { ... r.readString() ...;
//         on a bad value: r.saveError(go::errorf(...)) }
//       else if (r.peek() == rec::Kind::Null) r.readNull();
//       else r.typeError(rec::kindName(r.peek()), goType);                // skips the value
//     }
//     static void encode(rec::Writer& w, const api::PortRange& v) { w.integer(...) or w.string(...) }
//     static bool empty(const api::PortRange& v);   // optional: what Omit::Empty tests
//   };
// Codec types compare with operator== when they have one, else by their compact JSON.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/time.h"
#include "internal/record/json.h"

namespace vost::rec {

enum class Omit { Never, Empty };

// Specialise for a type with its own JSON form (see the example above).
template <class T, class Enable = void>
struct Codec;

enum class Mode { Lenient, Strict };

// A list as Go's slices are: one that was never filled (left out of the JSON
// it was decoded from, decoded from null, or never set) is written as null; an
// empty list that was set, or decoded from [], as []. It is a std::vector
// otherwise: assigning a vector or a braced list sets it, and so does anything
// that makes it non-empty.
template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> items) : std::vector<T>(items), set_(true) {}
  List(const std::vector<T>& items) : std::vector<T>(items), set_(true) {}
  List(std::vector<T>&& items) : std::vector<T>(std::move(items)), set_(true) {}
  List(const List&) = default;
  List(List&&) noexcept = default;
  List& operator=(const List&) = default;
  List& operator=(List&&) noexcept = default;
  List& operator=(const std::vector<T>& items) {
    std::vector<T>::operator=(items);
    set_ = true;
    return *this;
  }
  List& operator=(std::vector<T>&& items) {
    std::vector<T>::operator=(std::move(items));
    set_ = true;
    return *this;
  }
  List& operator=(std::initializer_list<T> items) {
    std::vector<T>::operator=(items);
    set_ = true;
    return *this;
  }

  // Written as null: never set, and empty.
  bool isNull() const { return !set_ && this->empty(); }
  // Empties the list and marks it set: written as [].
  void setEmpty() {
    this->clear();
    set_ = true;
  }
  // Empties the list and marks it never set: written as null.
  void setNull() {
    this->clear();
    set_ = false;
  }

 private:
  bool set_ = false;
};

// ---------------------------------------------------------------------------
// Type traits and names.

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};

struct NullVisitor {
  template <class F>
  void operator()(std::string_view, F&, Omit = Omit::Never) {}
};

template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};
template <class T>
concept IsRecord = requires(T& t, NullVisitor& v) {
  T::fields(t, v);
};
template <class T>
concept IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// "VolumeSpec" and its package ("v1" for the object model) from the C++ name.
struct TypeName {
  std::string name, pkg;
};
TypeName parseTypeName(std::string_view pretty);
template <class T>
const TypeName& typeName() {
  static const TypeName n = parseTypeName(__PRETTY_FUNCTION__);
  return n;
}

template <class T>
std::string goTypeName() {
  if constexpr (HasCodec<T>) {
    if constexpr (requires { Codec<T>::goType; }) {
      return std::string(Codec<T>::goType);
    } else {
      const auto& n = typeName<T>();
      return n.pkg.empty() ? n.name : n.pkg + "." + n.name;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (IsInteger<T>) {
    std::string s = std::is_signed_v<T> ? "int" : "uint";
    return s + std::to_string(sizeof(T) * 8);
  } else if constexpr (IsOptional<T>::value) {
    return goTypeName<typename T::value_type>();
  } else if constexpr (IsVector<T>::value || IsList<T>::value) {
    return "[]" + goTypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + goTypeName<typename T::mapped_type>();
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    return "json.RawMessage";
  } else {
    const auto& n = typeName<T>();
    return n.pkg.empty() ? n.name : n.pkg + "." + n.name;
  }
}

bool parseInt64(std::string_view s, int64_t& out);
bool parseUint64(std::string_view s, uint64_t& out);
bool parseFloat(std::string_view s, double& out);
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace detail

template <class T>
void decodeValue(Reader& r, T& v);
template <class T>
void writeValue(Writer& w, const T& v);
template <class T>
bool isEmpty(const T& v);
template <class T>
bool equalValue(const T& a, const T& b);

// ---------------------------------------------------------------------------
// The field table of a record, built once from its field list.

namespace detail {

struct FieldInfo {
  std::string_view name;
  Omit omit;
  size_t offset;
  void (*decode)(Reader&, void*);
  void (*write)(Writer&, const void*);
  bool (*empty)(const void*);
  bool (*equal)(const void*, const void*);
  std::string quoted;  // the name as a JSON string, written as each record's key
};

template <class F>
void decodeAt(Reader& r, void* p) {
  decodeValue(r, *static_cast<F*>(p));
}
template <class F>
void writeAt(Writer& w, const void* p) {
  writeValue(w, *static_cast<const F*>(p));
}
template <class F>
bool emptyAt(const void* p) {
  return isEmpty(*static_cast<const F*>(p));
}
template <class F>
bool equalAt(const void* a, const void* b) {
  return equalValue(*static_cast<const F*>(a), *static_cast<const F*>(b));
}

struct FieldTable {
  std::vector<FieldInfo> fields;
  std::string_view structName;
  // Go's rule: the exact key first, then a key equal but for case.
  const FieldInfo* find(std::string_view key) const {
    for (const auto& f : fields)
      if (f.name == key) return &f;
    for (const auto& f : fields)
      if (equalFoldASCII(f.name, key)) return &f;
    return nullptr;
  }
};

template <class T>
struct TableBuilder {
  T* base;
  FieldTable* table;
  template <class F>
  void operator()(std::string_view name, F& field, Omit omit = Omit::Never) {
    size_t off = reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(base);
    std::string quoted;
    appendQuoted(quoted, name);
    table->fields.push_back({name, omit, off, &decodeAt<F>, &writeAt<F>, &emptyAt<F>, &equalAt<F>, std::move(quoted)});
  }
};

template <class T>
const FieldTable& fieldTable() {
  static const FieldTable table = [] {
    FieldTable t;
    T sample{};
    TableBuilder<T> b{&sample, &t};
    T::fields(sample, b);
    t.structName = typeName<T>().name;
    return t;
  }();
  return table;
}

template <class T>
void decodeRecord(Reader& r, T& out) {
  const FieldTable& table = fieldTable<T>();
  r.beginObject();
  std::string_view key;
  while (r.nextKey(key)) {
    const FieldInfo* f = table.find(key);
    if (!f) {
      r.unknownField(key);
      r.skipValue();
      continue;
    }
    r.pushField(f->name, table.structName);
    f->decode(r, reinterpret_cast<char*>(&out) + f->offset);
    r.popField();
  }
}

template <class T>
void writeRecord(Writer& w, const T& v) {
  const FieldTable& table = fieldTable<T>();
  w.beginObject();
  for (const auto& f : table.fields) {
    const void* p = reinterpret_cast<const char*>(&v) + f.offset;
    if (f.omit == Omit::Empty && f.empty(p)) continue;
    w.quotedKey(f.quoted);
    f.write(w, p);
  }
  w.endObject();
}

template <class T>
bool recordEmpty(const T& v) {
  for (const auto& f : fieldTable<T>().fields)
    if (!f.empty(reinterpret_cast<const char*>(&v) + f.offset)) return false;
  return true;
}

template <class T>
bool recordEqual(const T& a, const T& b) {
  for (const auto& f : fieldTable<T>().fields)
    if (!f.equal(reinterpret_cast<const char*>(&a) + f.offset, reinterpret_cast<const char*>(&b) + f.offset))
      return false;
  return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Values.

// Decodes the next value into v as Go's decoder does: null leaves strings,
// numbers, flags and records as they are and clears optionals, lists and maps;
// a map gains the keys decoded; a list is replaced.
template <class T>
void decodeValue(Reader& r, T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    Codec<T>::decode(r, v);
  } else {
    Kind k = r.peek();
    if constexpr (IsOptional<T>::value) {
      if (k == Kind::Null) {
        r.readNull();
        v.reset();
      } else {
        if (!v) v.emplace();
        decodeValue(r, *v);
      }
    } else if constexpr (std::is_same_v<T, RawJSON>) {
      std::string_view raw = r.skipValue();
      v.bytes().assign(raw.data(), raw.size());
    } else if (k == Kind::Null) {
      r.readNull();
      if constexpr (IsList<T>::value)
        v.setNull();
      else if constexpr (IsVector<T>::value || IsMap<T>::value)
        v.clear();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (k == Kind::String) {
        std::string_view s = r.readString();
        v.assign(s.data(), s.size());
      } else {
        r.typeError(kindName(k), "string");
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      if (k == Kind::Bool)
        v = r.readBool();
      else
        r.typeError(kindName(k), "bool");
    } else if constexpr (IsInteger<T>) {
      if (k != Kind::Number) {
        r.typeError(kindName(k), goTypeName<T>());
        return;
      }
      std::string_view text = r.readNumber();
      bool ok;
      if constexpr (std::is_signed_v<T>) {
        int64_t n;
        ok = parseInt64(text, n) && n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
        if (ok) v = static_cast<T>(n);
      } else {
        uint64_t n;
        ok = parseUint64(text, n) && n <= std::numeric_limits<T>::max();
        if (ok) v = static_cast<T>(n);
      }
      if (!ok) r.typeError(std::string("number ").append(text), goTypeName<T>(), false);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (k != Kind::Number) {
        r.typeError(kindName(k), goTypeName<T>());
        return;
      }
      std::string_view text = r.readNumber();
      double d;
      if (parseFloat(text, d) && (sizeof(T) == sizeof(double) || std::fabs(d) <= std::numeric_limits<T>::max()))
        v = static_cast<T>(d);
      else
        r.typeError(std::string("number ").append(text), goTypeName<T>(), false);
    } else if constexpr (IsVector<T>::value || IsList<T>::value) {
      if (k != Kind::Array) {
        r.typeError(kindName(k), goTypeName<T>());
        return;
      }
      if constexpr (IsList<T>::value)
        v.setEmpty();
      else
        v.clear();
      r.beginArray();
      while (r.nextElement()) decodeValue(r, v.emplace_back());
    } else if constexpr (IsMap<T>::value) {
      if (k != Kind::Object) {
        r.typeError(kindName(k), goTypeName<T>());
        return;
      }
      r.beginObject();
      std::string_view key;
      while (r.nextKey(key)) {
        typename T::mapped_type elem{};
        std::string name(key);
        decodeValue(r, elem);
        v.insert_or_assign(std::move(name), std::move(elem));
      }
    } else if constexpr (IsRecord<T>) {
      if (k != Kind::Object) {
        r.typeError(kindName(k), goTypeName<T>());
        return;
      }
      decodeRecord(r, v);
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type: add fields() or a rec::Codec specialisation");
    }
  }
}

template <class T>
void writeValue(Writer& w, const T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    Codec<T>::encode(w, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (IsInteger<T>) {
    if constexpr (std::is_signed_v<T>)
      w.integer(v);
    else
      w.unsignedInteger(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      writeValue(w, *v);
    else
      w.null();
  } else if constexpr (IsVector<T>::value || IsList<T>::value) {
    if constexpr (IsList<T>::value) {
      if (v.isNull()) {
        w.null();
        return;
      }
    }
    w.beginArray();
    for (const auto& e : v) writeValue(w, e);
    w.endArray();
  } else if constexpr (IsMap<T>::value) {
    w.beginObject();
    for (const auto& [k, e] : v) {
      w.key(k);
      writeValue(w, e);
    }
    w.endObject();
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    if (v.empty())
      w.null();  // Go writes a nil RawMessage as null
    else
      w.raw(v.bytes());
  } else if constexpr (IsRecord<T>) {
    writeRecord(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: add fields() or a rec::Codec specialisation");
  }
}

// What Omit::Empty tests (Go's isEmptyValue, and "all fields empty" for records).
template <class T>
bool isEmpty(const T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    if constexpr (requires { Codec<T>::empty(v); })
      return Codec<T>::empty(v);
    else if constexpr (requires { v == T{}; })
      return v == T{};
    else
      return false;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsList<T>::value || IsMap<T>::value ||
                       std::is_same_v<T, RawJSON>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsRecord<T>) {
    return recordEmpty(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
bool equalValue(const T& a, const T& b) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    if constexpr (requires { a == b; }) {
      return a == b;
    } else {
      std::string x, y;
      Writer wx(x, false), wy(y, false);
      writeValue(wx, a);
      writeValue(wy, b);
      return x == y;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || equalValue(*a, *b);
  } else if constexpr (IsVector<T>::value || IsList<T>::value) {
    // The elements decide: null and [] hold the same (no) items.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!equalValue(a[i], b[i])) return false;
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i->first != j->first || !equalValue(i->second, j->second)) return false;
    return true;
  } else if constexpr (IsRecord<T>) {
    return recordEqual(a, b);
  } else {
    return a == b;
  }
}

// ---------------------------------------------------------------------------
// Entry points.

// Decodes one JSON text into `into` (which keeps what the text leaves out) and
// returns the first type error or unknown key, if any, leaving everything else
// decoded (Go's Unmarshal fills what it can). Syntax errors throw.
template <class T>
std::optional<go::Error> decodePartial(std::string_view json, T& into, Mode mode = Mode::Lenient) {
  Reader r(json, mode == Mode::Strict);
  decodeValue(r, into);
  r.finish();
  return r.firstError();
}

// Decodes into a filled record; throws the first error (Go's json.Unmarshal).
template <class T>
void decodeInto(std::string_view json, T& into, Mode mode = Mode::Lenient) {
  if (auto err = decodePartial(json, into, mode)) throw *err;
}

// Unknown keys refused at every record level (keys inside maps are free).
template <class T>
T decodeStrict(std::string_view json) {
  T v{};
  decodeInto(json, v, Mode::Strict);
  return v;
}

// Unknown keys ignored; type errors still throw.
template <class T>
T decodeLenient(std::string_view json) {
  T v{};
  decodeInto(json, v, Mode::Lenient);
  return v;
}

// json.MarshalIndent(v, "", "  "), without a final newline.
template <class T>
std::string encodeJSON(const T& v) {
  std::string out;
  Writer w(out, true);
  writeValue(w, v);
  return out;
}

// json.Marshal(v).
template <class T>
std::string encodeCompact(const T& v) {
  std::string out;
  Writer w(out, false);
  writeValue(w, v);
  return out;
}

// encodeJSON (indent) or encodeCompact, handed to sink in pieces as it is
// written: what printers use for long outputs.
template <class T>
void encodeTo(const T& v, const std::function<void(std::string_view)>& sink, bool indent = true) {
  std::string buf;
  Writer w(buf, indent);
  w.setSink(sink);
  writeValue(w, v);
  w.flush();
}

// The compact JSON of v as a raw value (to put a typed record into a RawJSON field).
template <class T>
RawJSON toRaw(const T& v) {
  return RawJSON(encodeCompact(v));
}

// The compact JSON of a record, followed by the keys of read (the JSON object
// the record was decoded from) that the record doesn't declare, in byte
// order: how a command writes back an object it read and changed without
// losing what a newer server keeps there. A key that decoding would have
// matched to a field (exactly or but for case) is the field's; read that is
// no JSON object adds nothing.
template <class T>
RawJSON withUnknownKeys(const T& v, const RawJSON& read) {
  std::string out = encodeCompact(v);
  std::map<std::string, RawJSON> keys;
  try {
    decodeInto(read.bytes(), keys);
  } catch (const std::exception&) {
    return RawJSON(std::move(out));
  }
  const auto& table = detail::fieldTable<T>();
  std::string extra;
  for (const auto& [key, value] : keys) {
    if (table.find(key)) continue;
    extra += ',';
    appendQuoted(extra, key);
    extra += ':' + encodeCompact(value);
  }
  if (out == "{}" && !extra.empty()) extra.erase(0, 1);
  out.insert(out.size() - 1, extra);
  return RawJSON(std::move(out));
}

template <class T>
bool equal(const T& a, const T& b) {
  return equalValue(a, b);
}

// ---------------------------------------------------------------------------
// Codecs of the Go types the records use.

// time.Duration is a count of nanoseconds in JSON.
template <>
struct Codec<go::Duration> {
  static constexpr std::string_view goType = "time.Duration";
  static void decode(Reader& r, go::Duration& out) {
    int64_t ns = out.Nanoseconds();
    if (r.peek() == Kind::Number) {
      std::string_view text = r.readNumber();
      if (!detail::parseInt64(text, ns)) {
        r.typeError(std::string("number ").append(text), goType, false);
        return;
      }
      out = go::Duration(ns);
    } else if (r.peek() == Kind::Null) {
      r.readNull();
    } else {
      r.typeError(kindName(r.peek()), goType);
    }
  }
  static void encode(Writer& w, const go::Duration& d) { w.integer(d.Nanoseconds()); }
  static bool empty(const go::Duration& d) { return d.Nanoseconds() == 0; }
};

// time.Time: RFC 3339 with fractional seconds when they are not zero; the
// offset read is the offset written back.
template <>
struct Codec<go::Time> {
  static constexpr std::string_view goType = "time.Time";
  static void decode(Reader& r, go::Time& out) {
    Kind k = r.peek();
    if (k == Kind::Null) {
      r.readNull();
      return;
    }
    std::string_view raw = r.skipValue();
    if (k != Kind::String) {
      r.saveError(go::Error("Time.UnmarshalJSON: input is not a JSON string"));
      return;
    }
    // Go reads the bytes between the quotes as they are, escapes included.
    try {
      out = go::parse(go::kRFC3339, raw.substr(1, raw.size() - 2));
    } catch (const go::Error& e) {
      r.saveError(e);
    }
  }
  static void encode(Writer& w, const go::Time& t) {
    int y = t.Year();
    if (y < 0 || y > 9999)
      throw go::Error(
          "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
    w.string(t.Format(go::kRFC3339Nano));
  }
  static bool empty(const go::Time& t) { return t.IsZero(); }
};

}  // namespace vost::rec
