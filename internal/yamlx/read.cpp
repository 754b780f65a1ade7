// YAML to JSON on libyaml's event API. Each document is read into a small node
// tree (anchors resolved to node indexes), then written as compact JSON with
// the scalar rules of the Go YAML reader: YAML 1.2 core booleans and nulls,
// Go's integer prefixes (0x, 0o, 0b, a leading 0 for octal), underscores
// between digits, timestamps kept as the text written.
#include <yaml.h>

#include <algorithm>
#include <span>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "internal/gocompat/format.h"
#include "internal/record/json.h"
#include "internal/yamlx/yamlx.h"

namespace vost::yamlx {

namespace {

struct Node {
  enum Kind : uint8_t { Scalar, Sequence, Mapping, Alias };
  Kind kind = Scalar;
  bool quoted = false;         // a scalar not written plain (quoted, literal or folded)
  std::string_view tag;        // short form ("!!int", "!x"); empty for none or the non-specific "!"
  std::string_view value;      // scalar text; for an alias, the anchor's name
  uint32_t target = 0;         // alias: the anchored node
  std::span<const uint32_t> children;  // mapping: key, value, key, value ...
  // Where tag, value and children sit in the document's buffers while it is read.
  uint32_t tagOff = 0, tagLen = 0, valOff = 0, valLen = 0, kidOff = 0, kidLen = 0;
};

// One document: its nodes (the root first) and the buffers that hold their
// texts and child lists, so that reading a document allocates little.
struct Doc {
  std::vector<Node> nodes;
  std::string text;
  std::vector<uint32_t> kids;
  void clear() {
    nodes.clear();
    text.clear();
    kids.clear();
  }
  void finish() {
    for (auto& n : nodes) {
      n.tag = std::string_view(text).substr(n.tagOff, n.tagLen);
      n.value = std::string_view(text).substr(n.valOff, n.valLen);
      n.children = std::span<const uint32_t>(kids.data() + n.kidOff, n.kidLen);
    }
  }
};

// Appends the short form of a tag to text ("tag:yaml.org,2002:int" is "!!int";
// the non-specific "!" is no tag).
void appendTag(Doc& d, Node& n, const yaml_char_t* t) {
  if (!t) return;
  std::string_view s(reinterpret_cast<const char*>(t));
  if (s == "!") return;
  n.tagOff = static_cast<uint32_t>(d.text.size());
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (s.substr(0, kPrefix.size()) == kPrefix) {
    d.text += "!!";
    d.text.append(s.substr(kPrefix.size()));
  } else {
    d.text.append(s);
  }
  n.tagLen = static_cast<uint32_t>(d.text.size() - n.tagOff);
}

void appendValue(Doc& d, Node& n, const void* p, size_t len) {
  n.valOff = static_cast<uint32_t>(d.text.size());
  d.text.append(static_cast<const char*>(p), len);
  n.valLen = static_cast<uint32_t>(len);
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads the next document into nodes (its root is node 0). False at the end of the stream.
  bool next(Doc& doc);

 private:
  struct Event {
    yaml_event_t e;
    ~Event() { yaml_event_delete(&e); }
  };
  [[noreturn]] void fail();
  void parse(Event& ev) {
    if (!yaml_parser_parse(&p_, &ev.e)) fail();
  }

  yaml_parser_t p_;
  bool ended_ = false;
};

void Parser::fail() {
  // The reader's marks count lines from 0; scanner errors are reported one line on.
  size_t line = 0;
  if (p_.context_mark.line != 0) line = p_.context_mark.line;
  else if (p_.problem_mark.line != 0) line = p_.problem_mark.line;
  if (line != 0 && p_.error == YAML_SCANNER_ERROR) ++line;
  std::string msg = "yaml: ";
  if (line != 0) msg += "line " + std::to_string(line) + ": ";
  msg += p_.problem ? p_.problem : "unknown problem parsing YAML content";
  throw go::Error(msg);
}

bool Parser::next(Doc& doc) {
  doc.clear();
  if (ended_) return false;
  auto& nodes = doc.nodes;
  std::unordered_map<std::string, uint32_t> anchors;
  // The open collections, and the children gathered so far for each of them
  // (a collection's children follow its entry in pending).
  std::vector<std::pair<uint32_t, size_t>> stack;
  std::vector<uint32_t> pending;
  bool inDocument = false;
  auto add = [&](const Node& n, const yaml_char_t* anchor) -> uint32_t {
    uint32_t idx = static_cast<uint32_t>(nodes.size());
    nodes.push_back(n);
    if (!stack.empty()) pending.push_back(idx);
    if (anchor) anchors[reinterpret_cast<const char*>(anchor)] = idx;
    return idx;
  };
  while (true) {
    Event ev;
    parse(ev);
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT: break;
      case YAML_STREAM_END_EVENT: ended_ = true; return false;
      case YAML_DOCUMENT_START_EVENT: inDocument = true; break;
      case YAML_DOCUMENT_END_EVENT:
        if (doc.text.size() > UINT32_MAX || doc.kids.size() > UINT32_MAX) throw go::Error("yaml: document too large");
        doc.finish();
        return inDocument;
      case YAML_SCALAR_EVENT: {
        Node n;
        n.kind = Node::Scalar;
        n.quoted = e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE && e.data.scalar.style != YAML_ANY_SCALAR_STYLE;
        appendTag(doc, n, e.data.scalar.tag);
        appendValue(doc, n, e.data.scalar.value, e.data.scalar.length);
        add(n, e.data.scalar.anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack.size() >= static_cast<size_t>(kMaxDepth))
          throw go::Error(go::sprintf("yaml: line %d: exceeded max depth of %d", e.start_mark.line + 1, kMaxDepth));
        Node n;
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        n.kind = seq ? Node::Sequence : Node::Mapping;
        appendTag(doc, n, seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
        // Registered before its content, so an alias inside it refers to it (and is refused later).
        uint32_t idx = add(n, seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
        stack.emplace_back(idx, pending.size());
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        auto [idx, from] = stack.back();
        stack.pop_back();
        nodes[idx].kidOff = static_cast<uint32_t>(doc.kids.size());
        nodes[idx].kidLen = static_cast<uint32_t>(pending.size() - from);
        doc.kids.insert(doc.kids.end(), pending.begin() + static_cast<ptrdiff_t>(from), pending.end());
        pending.resize(from);
        break;
      }
      case YAML_ALIAS_EVENT: {
        const char* name = reinterpret_cast<const char*>(e.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) throw go::Error("yaml: unknown anchor '" + std::string(name) + "' referenced");
        Node n;
        n.kind = Node::Alias;
        appendValue(doc, n, name, std::strlen(name));
        n.target = it->second;
        add(n, nullptr);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Scalars

struct Value {
  enum Type { Null, Bool, Int, Uint, Float, Str, Merge } type = Str;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;  // the text: the node's own, or owned below
  std::string owned;
};

const char* tagOf(Value::Type t) {
  switch (t) {
    case Value::Null: return "!!null";
    case Value::Bool: return "!!bool";
    case Value::Int:
    case Value::Uint: return "!!int";
    case Value::Float: return "!!float";
    case Value::Merge: return "!!merge";
    case Value::Str: break;
  }
  return "!!str";
}

// strconv.ParseUint(s, 0, 64) without underscores: 0x, 0o, 0b prefixes, a leading 0 is octal.
bool goParseUint(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    char c = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
    if (c == 'b') base = 2, s.remove_prefix(2);
    else if (c == 'o') base = 8, s.remove_prefix(2);
    else if (c == 'x') base = 16, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  uint64_t n = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') d = (ch | 0x20) - 'a' + 10;
    else return false;
    if (d >= base) return false;
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    n = n * base + d;
  }
  out = n;
  return true;
}

// strconv.ParseInt(s, 0, 64).
bool goParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u;
  if (!goParseUint(s, u)) return false;
  if (neg) {
    if (u > (uint64_t{1} << 63)) return false;
    out = static_cast<int64_t>(0 - u);
  } else {
    if (u >= (uint64_t{1} << 63)) return false;
    out = static_cast<int64_t>(u);
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool yamlStyleFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t st = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == st) return false;
  } else {
    size_t st = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == st) return false;
    if (i < n && s[i] == '.') {
      ++i;
      while (i < n && isDigit(s[i])) ++i;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t st = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == st) return false;
  }
  return i == n;
}

// strconv.ParseFloat(s, 64) for the decimal forms the callers let through
// ("1.", ".5", "1e3" with an optional sign): an overflow fails, an underflow is zero.
bool goParseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string z(s);
  char* end = nullptr;
  double d = std::strtod(z.c_str(), &end);
  if (end != z.c_str() + z.size() || std::isinf(d)) return false;
  out = d;
  return true;
}

const std::unordered_map<std::string_view, Value>& resolveMap() {
  static const auto* m = [] {
    auto* m = new std::unordered_map<std::string_view, Value>();
    Value t, f, n;
    t.type = f.type = Value::Bool;
    t.b = true;
    n.type = Value::Null;
    for (auto s : {"true", "True", "TRUE"}) (*m)[s] = t;
    for (auto s : {"false", "False", "FALSE"}) (*m)[s] = f;
    for (auto s : {"", "~", "null", "Null", "NULL"}) (*m)[s] = n;
    Value v;
    v.type = Value::Float;
    v.f = std::numeric_limits<double>::quiet_NaN();
    for (auto s : {".nan", ".NaN", ".NAN"}) (*m)[s] = v;
    v.f = std::numeric_limits<double>::infinity();
    for (auto s : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) (*m)[s] = v;
    v.f = -std::numeric_limits<double>::infinity();
    for (auto s : {"-.inf", "-.Inf", "-.INF"}) (*m)[s] = v;
    v.f = -0.0;
    for (auto s : {"-0", "-0.0"}) (*m)[s] = v;
    Value merge;
    merge.type = Value::Merge;
    (*m)["<<"] = merge;
    return m;
  }();
  return *m;
}

// What a plain text reads as, given its tag ("" for none).
Value resolveText(std::string_view tag, std::string_view in) {
  Value v;
  v.type = Value::Str;
  char first = in.empty() ? 'N' : in[0];
  bool hinted = in.empty() || first == '+' || first == '-' || isDigit(first) || first == '.' ||
                std::strchr("yYnNtTfFoO~", first);
  if (hinted && tag != "!!str") {
    auto& m = resolveMap();
    if (auto it = m.find(in); it != m.end()) {
      v = it->second;
      v.s = in;
      return v;
    }
    if (first == '.') {
      double d;
      if (goParseFloat(in, d)) {
        v.type = Value::Float;
        v.f = d;
        return v;
      }
    } else if (first == '+' || first == '-' || isDigit(first)) {
      std::string plain;
      plain.reserve(in.size());
      for (char c : in)
        if (c != '_') plain += c;
      if (goParseInt(plain, v.i)) {
        v.type = Value::Int;
        return v;
      }
      if (goParseUint(plain, v.u)) {
        v.type = Value::Uint;
        return v;
      }
      double d;
      if (yamlStyleFloat(plain) && goParseFloat(plain, d)) {
        v.type = Value::Float;
        v.f = d;
        return v;
      }
    }
  }
  v.s = in;
  return v;
}

// base64.StdEncoding.DecodeString, line breaks ignored.
bool decodeBase64(std::string_view in, std::string& out) {
  std::string s;
  for (char c : in)
    if (c != '\n' && c != '\r') s += c;
  if (s.size() % 4 != 0) return false;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < s.size(); i += 4) {
    int a = val(s[i]), b = val(s[i + 1]);
    if (a < 0 || b < 0) return false;
    bool last = i + 4 == s.size();
    out += static_cast<char>((a << 2) | (b >> 4));
    if (last && s[i + 2] == '=') {
      if (s[i + 3] != '=' || (b & 0xF)) return false;
      break;
    }
    int c = val(s[i + 2]);
    if (c < 0) return false;
    out += static_cast<char>(((b & 0xF) << 4) | (c >> 2));
    if (last && s[i + 3] == '=') {
      if (c & 0x3) return false;
      break;
    }
    int d = val(s[i + 3]);
    if (d < 0) return false;
    out += static_cast<char>(((c & 0x3) << 6) | d);
  }
  return true;
}

Value resolveScalar(const Node& n) {
  std::string_view tag = n.tag;
  // Timestamps stay the text that was written.
  if (tag == "!!timestamp") tag = "!!str";
  Value v;
  if (n.quoted && (tag.empty() || tag == "!!str")) {
    v.s = n.value;
    return v;
  }
  if (tag == "!!binary") {
    if (!decodeBase64(n.value, v.owned)) throw go::Error("yaml: !!binary value contains invalid base64 data");
    v.s = v.owned;
    return v;
  }
  bool resolvable = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" || tag == "!!float";
  if (!resolvable) {
    v.s = n.value;
    return v;
  }
  v = resolveText(tag, n.value);
  if (tag.empty() || tag == "!!str") {
    if (v.type == Value::Merge) {
      v.type = Value::Str;
      v.s = n.value;
    }
    return v;
  }
  if (tagOf(v.type) == tag) return v;
  if (tag == "!!float" && v.type == Value::Int) {
    v.type = Value::Float;
    v.f = static_cast<double>(v.i);
    return v;
  }
  throw go::Error(go::sprintf("yaml: cannot decode %s `%s` as a %s", tagOf(v.type), n.value, tag));
}

// ---------------------------------------------------------------------------
// Conversion

class Converter {
 public:
  // textBytes: the document's own scalar and tag bytes, which bound what its
  // aliases may add.
  Converter(const std::vector<Node>& nodes, size_t textBytes, std::string& out)
      : nodes_(nodes),
        out_(out),
        w_(out, false),
        active_(nodes.size(), 0),
        aliasBytesLimit_(std::max(kAliasBytesFloor, kAliasBytesPerByte * textBytes)) {}

  void run() { value(0, 0); }

 private:
  struct Entry {
    std::string key;  // the JSON key
    char cls;         // what the key was: s(tring), i(nteger), f(loat), b(ool)
    uint32_t value;
  };

  const Node& deref(uint32_t i) {
    while (nodes_[i].kind == Node::Alias) i = nodes_[i].target;
    return nodes_[i];
  }

  // Counting nodes is not enough: a few aliases of one long scalar make
  // gigabytes of few nodes. The bytes written while expanding aliases are
  // bounded too, by a multiple of the document's own size (at least a few
  // MiB), checked before each node: past the bound by one scalar at most.
  static constexpr size_t kAliasBytesFloor = size_t{4} << 20;
  static constexpr size_t kAliasBytesPerByte = 4;

  void count() {
    ++decodeCount_;
    if (aliasDepth_ > 0) ++aliasCount_;
    if (aliasCount_ > 100 && decodeCount_ > 1000 &&
        static_cast<double>(aliasCount_) / decodeCount_ > allowedAliasRatio(decodeCount_))
      throw go::Error("yaml: document contains excessive aliasing");
    if (aliasDepth_ > 0 && aliasBytes_ + (out_.size() - aliasStart_) > aliasBytesLimit_)
      throw go::Error("yaml: document contains excessive aliasing");
  }

  // Expanding aliases may be most of a small document but only a tenth of a large one.
  static double allowedAliasRatio(int64_t n) {
    constexpr double kLow = 400000, kHigh = 4000000;
    if (n <= kLow) return 0.99;
    if (n >= kHigh) return 0.10;
    return 0.99 - 0.89 * ((n - kLow) / (kHigh - kLow));
  }

  void enterAlias(uint32_t i) {
    if (active_[i]) throw go::Error("yaml: anchor '" + std::string(nodes_[i].value) + "' value contains itself");
    active_[i] = 1;
    if (aliasDepth_++ == 0) aliasStart_ = out_.size();
  }
  void leaveAlias(uint32_t i) {
    active_[i] = 0;
    if (--aliasDepth_ == 0) aliasBytes_ += out_.size() - aliasStart_;
  }

  void value(uint32_t i, int depth) {
    count();
    const Node& n = nodes_[i];
    if (depth > kMaxDepth) throw go::Error(go::sprintf("yaml: exceeded max depth of %d", kMaxDepth));
    switch (n.kind) {
      case Node::Alias:
        enterAlias(i);
        value(n.target, depth);
        leaveAlias(i);
        return;
      case Node::Scalar: scalar(resolveScalar(n)); return;
      case Node::Sequence:
        w_.beginArray();
        for (uint32_t c : n.children) value(c, depth + 1);
        w_.endArray();
        return;
      case Node::Mapping: mapping(i, depth); return;
    }
  }

  void scalar(const Value& v) {
    switch (v.type) {
      case Value::Null: w_.null(); break;
      case Value::Bool: w_.boolean(v.b); break;
      case Value::Int: w_.integer(v.i); break;
      case Value::Uint: w_.unsignedInteger(v.u); break;
      case Value::Float: w_.number(v.f); break;
      case Value::Str:
      case Value::Merge: w_.string(v.s); break;
    }
  }

  // Go's %v of a decoded value, for the message about a key that can't be a JSON key.
  std::string plain(uint32_t i, int depth) {
    count();
    const Node& n = nodes_[i];
    if (depth > kMaxDepth) throw go::Error(go::sprintf("yaml: exceeded max depth of %d", kMaxDepth));
    switch (n.kind) {
      case Node::Alias: {
        enterAlias(i);
        std::string s = plain(n.target, depth);
        leaveAlias(i);
        return s;
      }
      case Node::Scalar: {
        // The text of a key made of aliases is bounded as their output is.
        plainBytes_ += n.value.size();
        if (plainBytes_ > aliasBytesLimit_) throw go::Error("yaml: document contains excessive aliasing");
        Value v = resolveScalar(n);
        switch (v.type) {
          case Value::Null: return "<nil>";
          case Value::Bool: return v.b ? "true" : "false";
          case Value::Int: return std::to_string(v.i);
          case Value::Uint: return std::to_string(v.u);
          case Value::Float: return go::formatFloat(v.f, 'g', -1);
          default: return std::string(v.s);
        }
      }
      case Node::Sequence: {
        std::string s = "[";
        for (size_t k = 0; k < n.children.size(); ++k) {
          if (k) s += ' ';
          s += plain(n.children[k], depth + 1);
        }
        return s + "]";
      }
      default: {
        std::vector<std::pair<std::string, std::string>> kv;
        for (size_t k = 0; k + 1 < n.children.size(); k += 2)
          kv.emplace_back(plain(n.children[k], depth + 1), plain(n.children[k + 1], depth + 1));
        std::sort(kv.begin(), kv.end());
        std::string s = "map[";
        for (size_t k = 0; k < kv.size(); ++k) {
          if (k) s += ' ';
          s += kv[k].first + ":" + kv[k].second;
        }
        return s + "]";
      }
    }
  }

  bool isMergeKey(const Node& k) {
    return k.kind == Node::Scalar && !k.quoted && k.value == "<<" && (k.tag.empty() || k.tag == "!!merge");
  }

  Entry key(uint32_t ki) {
    count();
    const Node& k = deref(ki);
    if (k.kind != Node::Scalar)
      throw go::Error("mapping key " + plain(ki, 0) + ": keys must be strings, numbers or booleans");
    Value v = resolveScalar(k);
    switch (v.type) {
      case Value::Str:
      case Value::Merge: return {std::string(v.s), 's', 0};
      case Value::Int: return {std::to_string(v.i), 'i', 0};
      case Value::Uint: return {std::to_string(v.u), 'i', 0};
      case Value::Float: return {go::formatFloat(v.f, 'g', -1), 'f', 0};
      case Value::Bool: return {v.b ? "true" : "false", 'b', 0};
      case Value::Null: break;
    }
    throw go::Error("mapping key <nil>: keys must be strings, numbers or booleans");
  }

  // The entries of a mapping: its own keys, then, from the mappings merged in
  // ("<<"), those keys not there yet (so the first merged mapping wins). A
  // mapping merged in contributes its own keys before those it merges itself.
  void collect(uint32_t mi, std::vector<Entry>& out, std::unordered_set<std::string>& seen, bool top, int depth) {
    const Node& m = deref(mi);
    if (depth > kMaxDepth) throw go::Error(go::sprintf("yaml: exceeded max depth of %d", kMaxDepth));
    std::vector<uint32_t> merges;
    for (size_t k = 0; k + 1 < m.children.size(); k += 2) {
      uint32_t ki = m.children[k], vi = m.children[k + 1];
      if (isMergeKey(deref(ki))) {
        merges.push_back(vi);
        continue;
      }
      Entry e = key(ki);
      e.value = vi;
      // Collisions among a mapping's own keys are refused after sorting.
      bool fresh = seen.insert(std::string(1, e.cls) + e.key).second;
      if (top || fresh) out.push_back(std::move(e));
    }
    for (uint32_t vi : merges) {
      const Node& mv = deref(vi);
      if (mv.kind == Node::Mapping) {
        mergeFrom(vi, out, seen, depth);
      } else if (mv.kind == Node::Sequence) {
        for (uint32_t c : mv.children) {
          if (deref(c).kind != Node::Mapping)
            throw go::Error("yaml: map merge requires map or sequence of maps as the value");
          mergeFrom(c, out, seen, depth);
        }
      } else {
        throw go::Error("yaml: map merge requires map or sequence of maps as the value");
      }
    }
  }

  void mergeFrom(uint32_t src, std::vector<Entry>& out, std::unordered_set<std::string>& seen, int depth) {
    bool alias = nodes_[src].kind == Node::Alias;
    if (alias) enterAlias(src);
    collect(src, out, seen, false, depth + 1);
    if (alias) leaveAlias(src);
  }

  void mapping(uint32_t i, int depth) {
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    collect(i, entries, seen, true, depth);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (size_t k = 1; k < entries.size(); ++k)
      if (entries[k].key == entries[k - 1].key)
        throw go::Error("mapping key " + go::quote(entries[k].key) + " is defined twice");
    w_.beginObject();
    for (const auto& e : entries) {
      w_.key(e.key);
      value(e.value, depth + 1);
    }
    w_.endObject();
  }

  const std::vector<Node>& nodes_;
  const std::string& out_;
  rec::Writer w_;
  std::vector<char> active_;
  int64_t decodeCount_ = 0, aliasCount_ = 0;
  int aliasDepth_ = 0;
  // Bytes written inside the outermost aliases so far, and where the one
  // being expanded began.
  size_t aliasBytes_ = 0, aliasStart_ = 0;
  size_t plainBytes_ = 0;
  const size_t aliasBytesLimit_;
};

std::string convert(const Doc& doc) {
  const auto& nodes = doc.nodes;
  std::string out;
  if (nodes.empty()) return "null";
  Converter(nodes, doc.text.size(), out).run();
  return out;
}

}  // namespace

namespace {

struct Stream {
  std::vector<Document> docs;
  int count = 0;  // every document seen, skipped ones included
};

Stream readStream(std::string_view text) {
  Parser p(text);
  Stream s;
  Doc nodes;
  while (true) {
    bool more;
    try {
      more = p.next(nodes);
    } catch (const go::Error& e) {
      throw go::errorf("document %d: %w", s.count + 1, e);
    }
    if (!more) break;
    ++s.count;
    std::string json;
    try {
      json = convert(nodes);
    } catch (const go::Error& e) {
      throw go::errorf("document %d: %w", s.count, e);
    }
    if (json == "null") continue;
    s.docs.push_back({s.count, std::move(json)});
  }
  return s;
}

// Where documents may begin: the start, and every line that begins with
// "---" and a blank. Such a line always starts a document (or is an error
// inside a quoted scalar or a flow collection, which the sequential reading
// then reports). Empty when the stream can't be cut safely: directives apply
// across documents, and other encodings don't show "---" as these bytes.
std::vector<size_t> documentStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  if (text.find('\0') != std::string_view::npos) return {};
  if (text.find("\xEF\xBB\xBF", 1) != std::string_view::npos) return {};
  size_t pos = 0;
  while (true) {
    if (text.compare(pos, 1, "%") == 0) return {};
    if (pos > 0 && text.compare(pos, 3, "---") == 0 &&
        (pos + 3 == text.size() || std::strchr(" \t\r\n", text[pos + 3])))
      starts.push_back(pos);
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return starts;
}

}  // namespace

std::vector<Document> readDocuments(std::string_view text) {
  // A long stream is cut at document starts into pieces read in parallel; any
  // error sends the whole stream through one sequential reading, so messages
  // and document numbers are those of the stream as a whole.
  constexpr size_t kParallelFrom = 1 << 20;
  unsigned threads = std::min(8u, std::thread::hardware_concurrency());
  std::vector<size_t> starts;
  if (text.size() >= kParallelFrom && threads >= 2) starts = documentStarts(text);
  if (starts.size() < 2 * threads) return readStream(text).docs;

  std::vector<std::string_view> pieces;
  size_t want = text.size() / (threads * 4) + 1, begin = 0;
  for (size_t i = 1; i <= starts.size(); ++i) {
    size_t end = i < starts.size() ? starts[i] : text.size();
    if (end - begin >= want || end == text.size()) {
      pieces.push_back(text.substr(begin, end - begin));
      begin = end;
    }
  }
  std::vector<Stream> results(pieces.size());
  std::vector<char> failed(pieces.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      try {
        results[i] = readStream(pieces[i]);
      } catch (const std::exception&) {
        // Reported by the sequential reading below, with the stream's own numbers.
        failed[i] = 1;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return readStream(text).docs;

  std::vector<Document> docs;
  int offset = 0;
  for (auto& r : results) {
    for (auto& d : r.docs) docs.push_back({d.number + offset, std::move(d.json)});
    offset += r.count;
  }
  return docs;
}

std::string ToJSON(std::string_view text) {
  Parser p(text);
  Doc first, second;
  if (!p.next(first)) throw go::Error("empty document");
  if (p.next(second)) throw go::Error("one document only");
  return convert(first);
}

}  // namespace vost::yamlx
