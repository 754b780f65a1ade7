// The JSON layer under records: a pull reader that reports errors in the words
// of Go's encoding/json, a writer that produces byte for byte what Go's
// json.Marshal / json.MarshalIndent(v, "", "  ") produce, and RawJSON, a value
// kept as the bytes received.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"

namespace vost::rec {

// A JSON value kept as received (Go's json.RawMessage). Written back token by
// token: key order and number texts stay as they were, only white space and
// the HTML-sensitive characters change (as Go's encoder treats raw values).
class RawJSON {
 public:
  RawJSON() = default;
  explicit RawJSON(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  // No bytes at all (what "omitted when empty" means for raw values).
  bool empty() const { return bytes_.empty(); }
  // The JSON literal null (possibly surrounded by white space).
  bool isNull() const;

  friend bool operator==(const RawJSON&, const RawJSON&) = default;

 private:
  std::string bytes_;
};

// Go's json.SyntaxError, json.UnmarshalTypeError and friends are all plain
// go::Error values carrying Go's message; syntax errors are this type so that
// callers can tell them apart.
class SyntaxError : public go::ErrorBase<SyntaxError> {
 public:
  SyntaxError(std::string message, int64_t offset) : ErrorBase(std::move(message)), offset(offset) {}
  int64_t offset;  // bytes read before the error
};

enum class Kind { Null, Bool, Number, String, Array, Object };
// The word Go's type errors use for a JSON value: "null", "bool", "number", "string", "array", "object".
std::string_view kindName(Kind k);

// A pull reader over a whole JSON text. Syntax errors throw SyntaxError at
// once (Go checks the whole text before decoding, so they win over any other
// error); type errors and unknown keys are saved (the first one wins) while
// decoding goes on, as Go's decoder does.
class Reader {
 public:
  explicit Reader(std::string_view text, bool strict = false);

  // Unknown keys of records are refused.
  bool strict() const { return strict_; }

  // The kind of the next value (skips white space). Throws on a character
  // that cannot start a value, or at the end of the input.
  Kind peek();

  // Objects: beginObject(); while (nextKey(k)) { <read or skip the value> }
  void beginObject();
  // Reads the next key and its ':' (false at the closing '}'). The view stays
  // valid until the next call of nextKey or readString.
  bool nextKey(std::string_view& key);
  // The same, appending the key as received (quotes included, <, >, &,
  // U+2028 and U+2029 escaped) to out after calling before().
  bool nextRawKey(std::string& out, const std::function<void()>& before);
  // Appends the string value at hand to out in the same way.
  void copyRawString(std::string& out);
  // Arrays: beginArray(); while (nextElement()) { <read or skip the value> }
  void beginArray();
  bool nextElement();

  // The next value, which must be of the kind asked (check with peek()).
  // Strings are unescaped; invalid UTF-8 and lone surrogates become U+FFFD.
  // The view stays valid until the next readString or nextKey.
  std::string_view readString();
  std::string_view readNumber();  // the number text as written
  bool readBool();
  void readNull();
  // Skips one value (checking its syntax) and returns its bytes as received.
  std::string_view skipValue();
  // Skips one value by its brackets and strings alone, without checking its
  // syntax, several times faster than skipValue: for a value that is decoded
  // properly elsewhere (a long list's items, passed over to read the list's
  // metadata first). Broken JSON leaves the reader at a place of no meaning.
  std::string_view skimValue();
  // After the top-level value: only white space may follow.
  void finish();

  // Saves Go's UnmarshalTypeError for the value at hand and skips it:
  //   "json: cannot unmarshal <value> into Go struct field <Struct>.<path> of type <goType>"
  // (or "... into Go value of type <goType>" outside any record). `value` is
  // a kindName, or "number 5.0" for a number that does not fit.
  void typeError(std::string_view value, std::string_view goType, bool skip = true);
  // Saves an error of a custom codec (Go's UnmarshalJSON errors pass as they are).
  void saveError(const go::Error& e);
  // Saves `json: unknown field "k"` when strict.
  void unknownField(std::string_view key);
  const std::optional<go::Error>& firstError() const { return first_; }

  // The field path for messages: entered when a record field's value is decoded.
  void pushField(std::string_view jsonName, std::string_view structName);
  void popField();

  size_t offset() const { return pos_; }

  // Go's decoder refuses deeper nesting ("exceeded max depth"); it also keeps
  // the recursion of readers and writers bounded.
  static constexpr int kMaxDepth = 10000;

 private:
  [[noreturn]] void syntax(std::string_view context);
  [[noreturn]] void unexpectedEnd();
  void skipSpace();
  bool memberKey(std::string_view* key, std::string* rawOut, const std::function<void()>& before);
  void scanString(std::string* out);
  void skipStringRaw();
  void scanNumber();
  std::string_view checkValue();  // skipValue's checking path
  void expectLiteral(std::string_view lit);
  std::string_view parseString(std::string& out);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool strict_ = false;
  // After beginObject/beginArray: the first member has not been read yet.
  bool first_member_ = false;
  std::string scratch_;
  std::optional<go::Error> first_;
  std::vector<std::string_view> path_;
  std::vector<std::string_view> structs_;
};

// Writes JSON as Go's encoder does: HTML-sensitive characters and U+2028,
// U+2029 escaped, invalid UTF-8 as \ufffd, floats in Go's form, and (when
// indenting) MarshalIndent's layout with two spaces, "[]" and "{}" kept short.
class Writer {
 public:
  Writer(std::string& out, bool indent) : out_(out), indent_(indent) {}
  // Indented output as if inside this many containers already (the caller
  // writes the first line's indent): how a printer writes one item of a long
  // list in its place without re-indenting it afterwards.
  void setBaseDepth(size_t depth) { base_ = depth; }

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  // key() of a name already written as a JSON string (quotes and escapes).
  void quotedKey(std::string_view quoted);
  void string(std::string_view s);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  // Go's float64 encoding: 8, 2.5, 1e-7, 1e+21; NaN and infinities throw
  // "json: unsupported value: NaN".
  void number(double v);
  // A number whose text is already right (checked to be a JSON number).
  void numberText(std::string_view text);
  void boolean(bool v);
  void null();
  // A whole JSON value, re-indented token by token (throws SyntaxError when
  // it is not valid JSON).
  void raw(std::string_view json);

  // Hands the text written so far to sink each time it passes 64 KiB, so that
  // a long output goes out in one pass without being held whole; flush()
  // hands over the rest.
  void setSink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  void flush() {
    if (sink_ && !out_.empty()) {
      sink_(out_);
      out_.clear();
    }
  }

 private:
  void beforeValue();
  void newline();
  void rawValue(Reader& r);

  std::string& out_;
  bool indent_;
  size_t base_ = 0;
  bool afterKey_ = false;
  // One entry per open container: true until its first member is written.
  std::vector<bool> empty_;
  std::function<void(std::string_view)> sink_;
};

// Appends s as a Go JSON string (quotes included).
void appendQuoted(std::string& out, std::string_view s);
// Go's float64 text in JSON.
void appendFloat(std::string& out, double v);

// Checks that text is one valid JSON value (throws SyntaxError with Go's message).
void validate(std::string_view text);
// Go's json.Valid: whether text is one valid JSON value.
bool valid(std::string_view text);
// json.Indent(dst, src, "", "  ") / json.Compact with Go's HTML escaping.
std::string indent(std::string_view json);
std::string compact(std::string_view json);

}  // namespace vost::rec
