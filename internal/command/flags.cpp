/*
 * Turns command-line words into typed variables and prints the flags as aligned help text. The
 * typed "Var" methods store the default in the caller's variable, wrap a raw pointer to it in a
 * Value and pass that to define(), so the variable must outlive the flag set. parse() hands each
 * flag word to parseLong() or parseShort(), which go through set() to convert the text and mark
 * the flag as changed; other words collect in args_. formal_ lists the flags that can be looked
 * up, including ones merged in from other sets, while owned_ holds those defined here.
 */
#include "internal/command/flags.h"

#include <algorithm>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"

namespace vost::command {
namespace {

// --- encoding/csv --------------------------------------------------------

bool fieldNeedsQuotes(const std::string& f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string::npos) return true;
  // The field is not empty at this point, so f[0] exists. Only leading white space forces quotes:
  // " a" is quoted, "a b" is not.
  unsigned char c = static_cast<unsigned char>(f[0]);
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xA0 ||
         f.starts_with("\u00a0") || f.starts_with("\u0085") || f.starts_with("\u2028") || f.starts_with("\u3000");
}

// csv.Reader.Read of one line (pflag reads a flag value as one record).
std::vector<std::string> readCSV(std::string_view line) {
  // The line a,"b,c",d gives the three fields a, b,c and d. A trailing comma adds an empty last
  // field, and an empty line gives one empty field, so callers that want none must test for that
  // first.
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    std::string field;
    if (i < n && line[i] == '"') {
      i++;
      while (true) {
        if (i >= n)
          throw go::errorf("parse error on line 1, column %d: extraneous or missing \" in quoted-field", n + 1);
        if (line[i] == '"') {
          // Two quotes in a row inside a quoted field stand for one literal quote; a single one
          // closes the field.
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        field += line[i++];
      }
      // Only a comma, a line break or the end may follow a closing quote. For "a"b the index is 3,
      // so the error names column 4.
      if (i < n && line[i] != ',' && line[i] != '\n') {
        throw go::errorf("parse error on line 1, column %d: extraneous or missing \" in quoted-field", i + 1);
      }
    } else {
      while (i < n && line[i] != ',' && line[i] != '\n') {
        if (line[i] == '"') throw go::errorf("parse error on line 1, column %d: bare \" in non-quoted-field", i + 1);
        field += line[i++];
      }
      if (i < n && line[i] == '\n' && field.ends_with('\r')) field.pop_back();
    }
    out.push_back(std::move(field));
    // One record is read: a line break ends it.
    if (i >= n || line[i] == '\n') break;
    i++;  // the comma
  }
  return out;
}

std::string joinInts(const std::vector<int64_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s;
}

// --- value types -----------------------------------------------------------

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string string() const override { return *p_ ? "true" : "false"; }
  // If the text cannot be parsed, the exception leaves before the assignment and the variable
  // keeps its old value.
  void set(std::string_view s) override { *p_ = go::parseBool(s); }
  std::string_view type() const override { return "bool"; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string string() const override { return *p_; }
  void set(std::string_view s) override { *p_ = std::string(s); }
  std::string_view type() const override { return "string"; }

 private:
  std::string* p_;
};

class IntValue : public Value {
 public:
  IntValue(int64_t* p, std::string_view type) : p_(p), type_(type) {}
  std::string string() const override { return std::to_string(*p_); }
  void set(std::string_view s) override { *p_ = go::parseInt(s, 0); }
  std::string_view type() const override { return type_; }

 private:
  int64_t* p_;
  // Only a view, so the name passed in must outlive this object; the calls in intVar() and
  // int64Var() pass string literals.
  std::string_view type_;
};

class UintValue : public Value {
 public:
  explicit UintValue(uint64_t* p) : p_(p) {}
  std::string string() const override { return std::to_string(*p_); }
  void set(std::string_view s) override { *p_ = go::parseUint(s, 0); }
  std::string_view type() const override { return "uint"; }

 private:
  uint64_t* p_;
};

class FloatValue : public Value {
 public:
  explicit FloatValue(double* p) : p_(p) {}
  // Precision -1 asks for the shortest text that reads back as the same number, so zero becomes
  // "0", the text defaultIsZeroValue() compares with.
  std::string string() const override { return go::formatFloat(*p_, 'g', -1); }
  void set(std::string_view s) override { *p_ = go::parseFloat(s); }
  std::string_view type() const override { return "float64"; }

 private:
  double* p_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(go::Duration* p) : p_(p) {}
  std::string string() const override { return p_->String(); }
  void set(std::string_view s) override { *p_ = go::parseDuration(s); }
  std::string_view type() const override { return "duration"; }

 private:
  go::Duration* p_;
};

// List of strings whose first set() replaces the default and whose later ones append. With default
// [a], the values "b,c" and then "d" leave [b, c, d] when splitting is on.
class StringSliceValue : public Value {
 public:
  StringSliceValue(std::vector<std::string>* p, bool split) : p_(p), split_(split) {}
  std::string string() const override { return "[" + csvLine(*p_) + "]"; }
  void set(std::string_view s) override {
    // Built apart from *p_, so a CSV error changes neither the list nor changed_. An empty value
    // adds no element when splitting, but one empty string when not.
    std::vector<std::string> v;
    if (!split_)
      v.emplace_back(s);
    else if (!s.empty())
      v = readCSV(s);
    if (!changed_)
      *p_ = std::move(v);
    else
      p_->insert(p_->end(), v.begin(), v.end());
    changed_ = true;
  }
  std::string_view type() const override { return split_ ? "stringSlice" : "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool changed_ = false;
};

class IntSliceValue : public Value {
 public:
  explicit IntSliceValue(std::vector<int64_t>* p) : p_(p) {}
  std::string string() const override { return "[" + joinInts(*p_) + "]"; }
  void set(std::string_view s) override {
    std::vector<int64_t> v;
    size_t start = 0;
    // Splits at plain commas with no quoting. The part after the last comma ends the loop, so an
    // empty value still passes one empty part to go::atoi().
    while (true) {
      size_t comma = s.find(',', start);
      std::string_view part = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      v.push_back(go::atoi(part));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (!changed_)
      *p_ = std::move(v);
    else
      p_->insert(p_->end(), v.begin(), v.end());
    changed_ = true;
  }
  std::string_view type() const override { return "intSlice"; }

 private:
  std::vector<int64_t>* p_;
  bool changed_ = false;
};

class StringToStringValue : public Value {
 public:
  explicit StringToStringValue(std::map<std::string, std::string>* p) : p_(p) {}
  std::string string() const override {
    std::vector<std::string> records;
    for (const auto& [k, v] : *p_) records.push_back(k + "=" + v);
    std::string line = csvLine(records);
    // strings.TrimSpace of the writer's output
    size_t b = line.find_first_not_of(" \t\r\n\v\f");
    size_t e = line.find_last_not_of(" \t\r\n\v\f");
    line = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    return "[" + line + "]";
  }
  void set(std::string_view s) override {
    std::vector<std::string> parts;
    // The number of "=" signs decides how the text is read. With one, it is a single pair and
    // commas belong to the value: "a=1,2" maps a to "1,2". With more, it is read as CSV: "a=1,b=2"
    // gives two pairs.
    size_t n = static_cast<size_t>(std::count(s.begin(), s.end(), '='));
    if (n == 0) throw go::errorf("%s must be formatted as key=value", s);
    if (n == 1) {
      size_t b = s.find_first_not_of('"');
      size_t e = s.find_last_not_of('"');
      parts.emplace_back(b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1));
    } else {
      parts = readCSV(s);
    }
    // Pairs collect here first, so a part without "=" throws before the target map is touched.
    std::map<std::string, std::string> out;
    for (const auto& pair : parts) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) throw go::errorf("%s must be formatted as key=value", pair);
      // The first "=" splits the pair, so "a=b=c" maps a to "b=c". A key repeated within one value
      // keeps the last one.
      out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if (!changed_)
      *p_ = std::move(out);
    else
      for (auto& [k, v] : out) (*p_)[k] = v;
    changed_ = true;
  }
  std::string_view type() const override { return "stringToString"; }

 private:
  std::map<std::string, std::string>* p_;
  bool changed_ = false;
};

std::string flagDisplayName(const Flag& f) {
  if (!f.shorthand.empty() && f.shorthandDeprecated.empty()) return "-" + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

}  // namespace

// Quotes only the fields that need it and doubles the quotes inside them: the fields a, b,c and
// "x" become a,"b,c","""x""". An empty field is written bare, so a list holding one empty string
// looks the same as an empty list.
std::string csvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (!fieldNeedsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"')
        out += "\"\"";
      else
        out += c;
    }
    out += '"';
  }
  return out;
}

bool Flag::required() const {
  auto it = annotations.find(std::string(kRequiredAnnotation));
  return it != annotations.end() && !it->second.empty() && it->second[0] == "true";
}

// Compares the default text saved by define() with the zero text of each type; flagUsages() leaves
// out "(default ...)" when they match. Types not named here are judged by the current value's text
// instead, so a new type may need its own line.
bool Flag::defaultIsZeroValue() const {
  std::string_view t = value->type();
  if (t == "bool") return defValue == "false";
  if (t == "duration") return defValue == "0" || defValue == "0s";
  if (t == "int" || t == "int64" || t == "uint" || t == "float64") return defValue == "0";
  if (t == "string") return defValue.empty();
  if (t == "stringSlice" || t == "stringArray" || t == "intSlice") return defValue == "[]";
  std::string s = value->string();
  return s == "false" || s == "<nil>" || s.empty() || s == "0";
}

std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  std::string usage = f.usage;
  // A back-quoted word names the value and loses its quotes: "write to `file` now" gives the name
  // "file" and the text "write to file now". A single unmatched back quote stays in the text, and
  // the name then comes from the type.
  size_t i = usage.find('`');
  if (i != std::string::npos) {
    size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  std::string name(f.value->type());
  if (name == "bool")
    name = "";
  else if (name == "float64")
    name = "float";
  else if (name == "int64")
    name = "int";
  else if (name == "stringSlice")
    name = "strings";
  else if (name == "intSlice")
    name = "ints";
  return {name, usage};
}

Flag& FlagSet::define(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
                      std::string_view usage) {
  // The lookup covers merged flags too, so a name taken by one of them is also refused.
  if (lookup(name)) throw go::errorf("flag redefined: %s", name);
  if (shorthand.size() > 1) throw go::errorf("%q shorthand is more than one ASCII character", shorthand);
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  if (!shorthand.empty()) {
    // Only flags defined in this set make a repeated shorthand an error.
    for (const auto& o : owned_)
      if (o->shorthand == shorthand)
        throw go::errorf("unable to redefine %q shorthand: it's already used for %q flag", shorthand, o->name);
    // A shorthand taken by a flag merged in from elsewhere stays with that flag.
    if (!shorthandLookup(shorthand)) f->shorthand = std::string(shorthand);
  }
  f->usage = std::string(usage);
  // The default is whatever the variable holds now, which is why the "Var" methods assign it
  // before calling define(). Callers of var() must do the same.
  f->defValue = value->string();
  // Lets "--verbose" stand alone without taking the next word as its value.
  if (value->type() == "bool") f->noOptDefVal = "true";
  f->value = std::move(value);
  // The raw pointer and the returned reference stay valid when owned_ grows, because the Flag
  // itself lives on the heap and only its unique_ptr moves.
  formal_.push_back(f.get());
  owned_.push_back(std::move(f));
  return *owned_.back();
}

Flag& FlagSet::var(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
                   std::string_view usage) {
  return define(std::move(value), name, shorthand, usage);
}

// Like the methods below, this overwrites the variable before define() runs, so the default is
// already stored even if define() throws over a repeated name.
Flag& FlagSet::boolVar(bool* p, std::string_view name, std::string_view sh, bool def, std::string_view usage) {
  *p = def;
  return define(std::make_unique<BoolValue>(p), name, sh, usage);
}
Flag& FlagSet::stringVar(std::string* p, std::string_view name, std::string_view sh, std::string_view def,
                         std::string_view usage) {
  *p = std::string(def);
  return define(std::make_unique<StringValue>(p), name, sh, usage);
}
Flag& FlagSet::intVar(int64_t* p, std::string_view name, std::string_view sh, int64_t def, std::string_view usage) {
  *p = def;
  return define(std::make_unique<IntValue>(p, "int"), name, sh, usage);
}
Flag& FlagSet::int64Var(int64_t* p, std::string_view name, std::string_view sh, int64_t def, std::string_view usage) {
  *p = def;
  return define(std::make_unique<IntValue>(p, "int64"), name, sh, usage);
}
Flag& FlagSet::uintVar(uint64_t* p, std::string_view name, std::string_view sh, uint64_t def, std::string_view usage) {
  *p = def;
  return define(std::make_unique<UintValue>(p), name, sh, usage);
}
Flag& FlagSet::float64Var(double* p, std::string_view name, std::string_view sh, double def, std::string_view usage) {
  *p = def;
  return define(std::make_unique<FloatValue>(p), name, sh, usage);
}
Flag& FlagSet::durationVar(go::Duration* p, std::string_view name, std::string_view sh, go::Duration def,
                           std::string_view usage) {
  *p = def;
  return define(std::make_unique<DurationValue>(p), name, sh, usage);
}
Flag& FlagSet::stringSliceVar(std::vector<std::string>* p, std::string_view name, std::string_view sh,
                              std::vector<std::string> def, std::string_view usage) {
  *p = std::move(def);
  return define(std::make_unique<StringSliceValue>(p, true), name, sh, usage);
}
// Uses the same value class with splitting off, so "a,b" is added as one element.
Flag& FlagSet::stringArrayVar(std::vector<std::string>* p, std::string_view name, std::string_view sh,
                              std::vector<std::string> def, std::string_view usage) {
  *p = std::move(def);
  return define(std::make_unique<StringSliceValue>(p, false), name, sh, usage);
}
Flag& FlagSet::intSliceVar(std::vector<int64_t>* p, std::string_view name, std::string_view sh,
                           std::vector<int64_t> def, std::string_view usage) {
  *p = std::move(def);
  return define(std::make_unique<IntSliceValue>(p), name, sh, usage);
}
Flag& FlagSet::stringToStringVar(std::map<std::string, std::string>* p, std::string_view name, std::string_view sh,
                                 std::map<std::string, std::string> def, std::string_view usage) {
  *p = std::move(def);
  return define(std::make_unique<StringToStringValue>(p), name, sh, usage);
}

// Stores only the pointer: the flag stays owned by the set that defined it, which must outlive
// this one, and both sets see the same value and changed mark. A name already present wins
// silently, so a flag defined here hides one merged in later.
void FlagSet::addFlag(Flag* f) {
  if (lookup(f->name)) return;
  formal_.push_back(f);
}

void FlagSet::addFlagSet(const FlagSet& other) {
  for (Flag* f : other.formal_) addFlag(f);
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (Flag* f : formal_)
    if (f->name == name) return f;
  return nullptr;
}

Flag* FlagSet::shorthandLookup(std::string_view sh) const {
  if (sh.empty()) return nullptr;
  // Merging does not compare shorthands, so two flags may share one; the flag that joined the set
  // first is found.
  for (Flag* f : formal_)
    if (f->shorthand == sh) return f;
  return nullptr;
}

bool FlagSet::changed(std::string_view name) const {
  Flag* f = lookup(name);
  return f && f->changed;
}

bool FlagSet::hasAvailableFlags() const {
  return std::any_of(formal_.begin(), formal_.end(), [](const Flag* f) { return !f->hidden; });
}

std::vector<Flag*> FlagSet::sorted() const {
  std::vector<Flag*> v = formal_;
  std::sort(v.begin(), v.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return v;
}

void FlagSet::visitAll(const std::function<void(Flag&)>& fn) const {
  // sorted() returns a copy, so fn may add flags to this set without upsetting the loop.
  for (Flag* f : sorted()) fn(*f);
}

static Flag& mustLookup(const FlagSet& fs, std::string_view name) {
  Flag* f = fs.lookup(name);
  if (!f) throw go::errorf("no such flag -%v", name);
  return *f;
}

void FlagSet::markHidden(std::string_view name) {
  mustLookup(*this, name).hidden = true;
}

// A deprecated flag disappears from the help but still works; set() prints the notice when it is
// used. The notice may not be empty because an empty one means "not deprecated".
void FlagSet::markDeprecated(std::string_view name, std::string_view notice) {
  Flag& f = mustLookup(*this, name);
  if (notice.empty()) throw go::errorf("deprecated message for flag %q must be set", name);
  f.deprecated = std::string(notice);
  f.hidden = true;
}

void FlagSet::markShorthandDeprecated(std::string_view name, std::string_view notice) {
  Flag& f = mustLookup(*this, name);
  if (notice.empty()) throw go::errorf("deprecated message for flag %q must be set", name);
  f.shorthandDeprecated = std::string(notice);
}

void FlagSet::setAnnotation(std::string_view name, std::string_view key, std::vector<std::string> values) {
  mustLookup(*this, name).annotations[std::string(key)] = std::move(values);
}

void FlagSet::set(std::string_view name, std::string_view value, std::ostream* notices) {
  Flag* f = lookup(name);
  if (!f) throw go::errorf("no such flag -%v", name);
  // Conversion errors are rethrown with the value and the flag's display name added. The changed
  // mark is set only after success, so a rejected value does not count as given.
  try {
    f->value->set(value);
  } catch (const std::exception& e) {
    throw go::errorf("invalid argument %q for %q flag: %v", value, flagDisplayName(*f), e);
  }
  f->changed = true;
  if (!f->deprecated.empty() && notices)
    *notices << go::sprintf("Flag --%s has been deprecated, %s\n", f->name, f->deprecated);
}

// Starts a new argument list on each call, but flag values and changed marks from earlier calls
// remain.
void FlagSet::parse(const std::vector<std::string>& args, std::ostream* notices) {
  args_.clear();
  argsLenAtDash_ = -1;
  std::vector<std::string> rest(args.begin(), args.end());
  size_t pos = 0;
  while (pos < rest.size()) {
    std::string s = rest[pos++];
    // An empty word and a lone "-" are too short to be flags and count as arguments.
    if (s.size() < 2 || s[0] != '-') {
      if (!interspersed_) {
        args_.push_back(s);
        args_.insert(args_.end(), rest.begin() + static_cast<long>(pos), rest.end());
        return;
      }
      args_.push_back(std::move(s));
      continue;
    }
    // The helpers get the words after the flag and return what is left once a value has been
    // taken. That becomes the new rest, which is why pos goes back to 0.
    std::vector<std::string> tail(rest.begin() + static_cast<long>(pos), rest.end());
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Counts the arguments before "--": for "a b -- c" it is 2 while args_ ends up as a, b, c.
        // It stays -1 if no "--" is met.
        argsLenAtDash_ = static_cast<int>(args_.size());
        args_.insert(args_.end(), tail.begin(), tail.end());
        return;
      }
      rest = parseLong(s, std::move(tail), notices);
    } else {
      rest = parseShort(s, std::move(tail), notices);
    }
    pos = 0;
  }
}

std::vector<std::string> FlagSet::parseLong(const std::string& s, std::vector<std::string> a, std::ostream* notices) {
  std::string name = s.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') throw go::errorf("bad flag syntax: %s", s);
  size_t eq = name.find('=');
  bool hasValue = eq != std::string::npos;
  std::string value = hasValue ? name.substr(eq + 1) : "";
  if (hasValue) name.resize(eq);
  Flag* f = lookup(name);
  if (!f) {
    if (name == "help") throw HelpRequested();
    throw go::errorf("unknown flag: --%s", name);
  }
  if (!hasValue) {
    // Such a flag takes a value only through "=": in "--verbose false" the word "false" stays an
    // argument. Other flags take the next word even if it starts with a dash.
    if (!f->noOptDefVal.empty()) {
      value = f->noOptDefVal;
    } else if (!a.empty()) {
      value = a.front();
      a.erase(a.begin());
    } else {
      throw go::errorf("flag needs an argument: %s", s);
    }
  }
  set(f->name, value, notices);
  return a;
}

// Reads a cluster letter by letter. In "-vofile" a bool v takes its implied value and the loop
// goes on; o then takes the remaining "file" and ends it. "-o=file" and "-o file" give the same
// value for o.
std::vector<std::string> FlagSet::parseShort(const std::string& s, std::vector<std::string> args,
                                             std::ostream* notices) {
  std::string shorthands = s.substr(1);
  std::vector<std::string> out = args;
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string rest = shorthands.substr(1);
    Flag* f = shorthandLookup(std::string_view(&c, 1));
    if (!f) {
      if (c == 'h') throw HelpRequested();
      // Go prints the byte with %q as a character literal: 'x'.
      throw go::errorf("unknown shorthand flag: %s in -%s", go::quoteRune(static_cast<unsigned char>(c)), shorthands);
    }
    std::string value;
    // The next word is consumed only when no letters are left, which also ends the loop, so a
    // cluster uses up one following word at most.
    out = args;
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest.clear();
    } else if (!f->noOptDefVal.empty()) {
      value = f->noOptDefVal;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest.clear();
    } else if (!args.empty()) {
      value = args.front();
      out.erase(out.begin());
    } else {
      throw go::errorf("flag needs an argument: %s in -%s", go::quoteRune(static_cast<unsigned char>(c)), shorthands);
    }
    // Printed before the value is converted, so the notice appears even if set() then rejects the
    // value.
    if (!f->shorthandDeprecated.empty() && notices)
      *notices << go::sprintf("Flag shorthand -%s has been deprecated, %s\n", f->shorthand, f->shorthandDeprecated);
    set(f->name, value, notices);
    shorthands = rest;
  }
  return out;
}

// Works in two passes. The first builds each line with a NUL between the flag column and the usage
// text and records the widest column; the second swaps the NUL for padding. "  -o, --output
// string" is 21 characters, or 22 with the NUL; if that is the widest, each usage text starts
// after 24 characters, which is the maxlen + 2 used to indent continued lines.
std::string FlagSet::flagUsages() const {
  std::vector<std::string> lines;
  size_t maxlen = 0;
  for (Flag* f : sorted()) {
    if (f->hidden) continue;
    std::string line;
    if (!f->shorthand.empty() && f->shorthandDeprecated.empty())
      line = "  -" + f->shorthand + ", --" + f->name;
    else
      line = "      --" + f->name;
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    if (!f->noOptDefVal.empty()) {
      std::string_view t = f->value->type();
      if (t == "string")
        line += "[=\"" + f->noOptDefVal + "\"]";
      else if (t == "bool") {
        // A bool flag's implied "true" goes without saying, so only an unusual value is shown.
        if (f->noOptDefVal != "true") line += "[=" + f->noOptDefVal + "]";
      } else {
        line += "[=" + f->noOptDefVal + "]";
      }
    }
    line += '\0';
    maxlen = std::max(maxlen, line.size());
    line += usage;
    if (!f->defaultIsZeroValue()) {
      if (f->value->type() == "string")
        line += go::sprintf(" (default %q)", f->defValue);
      else
        line += " (default " + f->defValue + ")";
    }
    if (!f->deprecated.empty()) line += " (DEPRECATED: " + f->deprecated + ")";
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : lines) {
    size_t sidx = line.find('\0');
    std::string usage = line.substr(sidx + 1);
    // Line breaks in a usage text continue under the usage column.
    std::string indented;
    for (char c : usage) {
      indented += c;
      if (c == '\n') indented += std::string(maxlen + 2, ' ');
    }
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + indented + "\n";
  }
  return out;
}

bool FlagSet::getBool(std::string_view name) const {
  Flag& f = mustLookup(*this, name);
  // The type is checked first because the result is read from the value's text, and a string flag
  // could also hold "true". An unknown name throws as well.
  if (f.value->type() != "bool") throw go::errorf("trying to get bool value of flag of type %s", f.value->type());
  return f.value->string() == "true";
}

std::string FlagSet::getString(std::string_view name) const {
  Flag& f = mustLookup(*this, name);
  if (f.value->type() != "string") throw go::errorf("trying to get string value of flag of type %s", f.value->type());
  return f.value->string();
}

}  // namespace vost::command
