/*
 * Reads JSON into Value trees, writes them back, and gives the text and truth of a single value.
 * Both decoders run the recursive readValue over a rec::Reader and turn its errors into null or
 * nullopt, while encodeJSON runs writeValue the other way and lets errors reach the caller.
 * Numbers stay text from input to output, so even the zero test and the number grammar work on
 * characters and no rounding takes place.
 */
#include "client/kit/value.h"

#include "internal/gocompat/errors.h"
#include "internal/record/json.h"

namespace vost::kit {

const Value& Value::pending() {
  // Made on the first call and shared from then on. A copy is pending too, since isPending looks
  // at the type and not at the address.
  static const Value marker{PendingTag{}};
  return marker;
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  const Fields& f = object();
  auto it = f.find(key);
  return it == f.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  // as_const selects the const overload; without it this would call itself without end. Casting
  // const away is allowed because this object isn't const here.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

namespace {

// Takes exactly one value off the reader and leaves it just behind that value, which the array and
// object loops rely on. It calls itself once for each level of nesting.
Value readValue(rec::Reader& r) {
  switch (r.peek()) {
    case rec::Kind::Null:
      r.readNull();
      return nullptr;
    case rec::Kind::Bool:
      return r.readBool();
    case rec::Kind::Number:
      return Number{std::string(r.readNumber())};
    case rec::Kind::String:
      return std::string(r.readString());
    case rec::Kind::Array: {
      List out;
      r.beginArray();
      while (r.nextElement()) out.push_back(readValue(r));
      return out;
    }
    case rec::Kind::Object: {
      Fields out;
      r.beginObject();
      std::string_view key;
      while (r.nextKey(key)) {
        // The view dies with the next string read: keep the key first. A key
        // given twice keeps its last value, as Go's decoder does.
        std::string k(key);
        out.insert_or_assign(std::move(k), readValue(r));
      }
      return out;
    }
  }
  return nullptr;
}

void writeValue(rec::Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      w.null();
      break;
    case Value::Type::Bool:
      w.boolean(v.boolean());
      break;
    case Value::Type::Int:
      w.integer(v.integer());
      break;
    case Value::Type::Number:
      w.numberText(v.numberText());
      break;
    case Value::Type::Text:
      w.string(v.text());
      break;
    case Value::Type::List:
      w.beginArray();
      for (const auto& e : v.list()) writeValue(w, e);
      w.endArray();
      break;
    case Value::Type::Object:
      w.beginObject();
      for (const auto& [k, e] : v.object()) {
        w.key(k);
        writeValue(w, e);
      }
      w.endObject();
      break;
    case Value::Type::Secret:
    case Value::Type::Pending:
      // This may come after part of the document was written. The exception then discards
      // encodeJSON's string, so no caller sees half a document.
      throw go::Error("a secret reference or a pending value has no JSON form");
  }
}

}  // namespace

Value decodeAny(std::string_view json) {
  try {
    rec::Reader r(json);
    return readValue(r);
  } catch (const go::Error&) {
    // Empty or broken input reads as null; the caller decides what a missing
    // value means.
    return nullptr;
  }
}

// Unlike decodeAny this tells broken input from a JSON null: the first gives nullopt, the second a
// Value holding null.
std::optional<Value> decodeExact(std::string_view json) {
  try {
    rec::Reader r(json);
    Value v = readValue(r);
    // Fails when anything but white space is left: "[1] [2]" gives [1] in decodeAny but nullopt
    // here.
    r.finish();
    return v;
  } catch (const go::Error&) {
    return std::nullopt;
  }
}

std::string encodeJSON(const Value& v) {
  std::string out;
  rec::Writer w(out, false);
  writeValue(w, v);
  return out;
}

std::string text(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Pending:
      return "";
    case Value::Type::Bool:
      return v.boolean() ? "true" : "false";
    case Value::Type::Int:
      return std::to_string(v.integer());
    case Value::Type::Number:
      return v.numberText();
    case Value::Type::Text:
      return v.text();
    case Value::Type::Secret:
      // This writes the reference, as in vault/db, not what the secret holds.
      return v.secret().store + "/" + v.secret().secret;
    case Value::Type::List:
    case Value::Type::Object:
      break;
  }
  throw go::Error("an object or a list can't be written into text: make it the whole value");
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Pending:
      return false;
    case Value::Type::Bool:
      return v.boolean();
    case Value::Type::Int:
      return v.integer() != 0;
    case Value::Type::Number: {
      // Zero exactly when no digit of the mantissa is: read as written, so
      // 1e-400 is not taken for 0 by a float's underflow.
      for (char c : v.numberText()) {
        // The digits of the exponent don't count: without this stop, 0.0e5 would be true because
        // of its 5.
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
      }
      return false;
    }
    case Value::Type::Text:
      return !v.text().empty() && v.text() != "false";
    case Value::Type::List:
    case Value::Type::Object:
    case Value::Type::Secret:
      return true;
  }
  return false;
}

bool isJSONNumber(std::string_view text) {
  if (text.empty()) return false;
  // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  size_t i = 0, n = text.size();
  // Moves i past a run of digits and tells whether there was at least one, so "1." and "1e" fail.
  auto digits = [&] {
    size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') i++;
    return i > start;
  };
  if (text[i] == '-') i++;
  // A leading zero stands alone. For "01" i stops at 1, neither a point nor an exponent follows,
  // and the final check against n refuses it.
  if (i < n && text[i] == '0') {
    i++;
  } else if (!(i < n && text[i] >= '1' && text[i] <= '9') || !digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    i++;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    if (i < n && (text[i] == '+' || text[i] == '-')) i++;
    if (!digits()) return false;
  }
  return i == n;
}

}  // namespace vost::kit
