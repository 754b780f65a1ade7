// YAML output made from a JSON form: block style, two-space indent, lines
// never folded, keys in the order the Go YAML writer sorts them (runs of
// digits compared as numbers), and strings that would read back as another
// type (true, 123, "", yes, 2026-01-02) double-quoted.
//
// The text is libyaml's emitter's, byte for byte: where a string goes plain,
// single-quoted, double-quoted or literal, how each is escaped and indented,
// sequences in mappings not indented, long or multi-line keys as "? " keys,
// and the "..." that ends a stream whose last literal keeps its final line
// breaks. Its state (column, indent, whether the line holds only indentation)
// is kept as libyaml keeps it. The JSON is read once into a small tree and
// written in one pass, without libyaml's event queue and its copy of every
// scalar: several times faster on long lists.
#include <cstring>

#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"
#include "internal/record/json.h"
#include "internal/yamlx/style.h"
#include "internal/yamlx/yamlx.h"

namespace vost::yamlx {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool letter(char32_t c) {
  return c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : go::isLetter(c);
}

bool digit(char32_t c) {
  return c < 0x80 ? (c >= '0' && c <= '9') : go::isDigit(c);
}

// The Go YAML writer's key order: letters by code point, and where both keys
// have digits, the numbers they spell. S holds one rune per element: the
// bytes of an ASCII key, or the runes of any key.
template <class S>
bool keyLess(const S& ar, const S& br) {
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = digit(static_cast<char32_t>(ar[i]));
      continue;
    }
    bool al = letter(static_cast<char32_t>(ar[i])), bl = letter(static_cast<char32_t>(br[i]));
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return digits ? al : bl;
    int64_t an = 0, bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && digit(static_cast<char32_t>(ar[j]));)
        if (ar[j] != '0') {
          an = bn = 1;
          break;
        }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && digit(static_cast<char32_t>(ar[ai])); ++ai)
      an = an * 10 + static_cast<int64_t>(ar[ai] - '0');
    for (; bi < br.size() && digit(static_cast<char32_t>(br[bi])); ++bi)
      bn = bn * 10 + static_cast<int64_t>(br[bi] - '0');
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

// A merge sort: it stays within bounds whatever the comparison answers.
template <class Less>
void mergeSort(std::vector<size_t>& idx, const Less& less) {
  std::vector<size_t> tmp(idx.size());
  for (size_t width = 1; width < idx.size(); width *= 2) {
    for (size_t lo = 0; lo < idx.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, idx.size()), hi = std::min(lo + 2 * width, idx.size());
      size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) tmp[o++] = less(idx[b], idx[a]) ? idx[b++] : idx[a++];
      while (a < mid) tmp[o++] = idx[a++];
      while (b < hi) tmp[o++] = idx[b++];
    }
    idx.swap(tmp);
  }
}

}  // namespace

namespace detail {

std::vector<size_t> keyOrder(const std::vector<std::string_view>& keys) {
  std::vector<size_t> idx(keys.size());
  bool ascii = true;
  for (size_t m = 0; m < keys.size(); m++) {
    idx[m] = m;
    for (char ch : keys[m]) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  }
  if (ascii) {
    auto less = [&](size_t a, size_t b) { return keyLess(keys[a], keys[b]); };
    // A few keys in order already (records are often written in it): when no
    // key is less than one before it, the merge sort keeps them as they are.
    bool sorted = keys.size() <= 8;
    for (size_t j = 1; j < keys.size() && sorted; j++)
      for (size_t i = 0; i < j && sorted; i++) sorted = !less(j, i);
    if (!sorted) mergeSort(idx, less);
    return idx;
  }
  std::vector<std::u32string> runes(keys.size());
  for (size_t m = 0; m < keys.size(); m++) {
    for (std::string_view s = keys[m]; !s.empty();) {
      go::DecodedRune d = go::decodeRune(s);
      runes[m] += d.rune;
      s.remove_prefix(d.width);
    }
  }
  mergeSort(idx, [&](size_t a, size_t b) { return keyLess(runes[a], runes[b]); });
  return idx;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ : YAML 1.1 sexagesimal numbers.
bool base60(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= n || !isDigit(s[i])) return false;
  while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    size_t st = i;
    while (i < n && isDigit(s[i]) && i - st < 2) ++i;
    if (i == st) return false;
    if (i - st == 2 && s[st] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

// Whether a YAML reader could take the plain text for something other than a string.
bool readsAsOther(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "y",     "Y",     "yes",   "Yes",  "YES",  "n",     "N",     "no",    "No",    "NO",    "on",   "On",
      "ON",    "off",   "Off",   "OFF",  "true", "True",  "TRUE",  "false", "False", "FALSE", "null", "Null",
      "NULL",  "~",     "<<",    ".nan", ".NaN", ".NAN",  ".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", "="};
  if (s.empty()) return true;
  if (s.size() <= 6)
    for (std::string_view w : kWords)
      if (s == w) return true;
  char c = s[0];
  if (!(isDigit(c) || c == '-' || c == '+' || c == '.')) return false;
  // Dates and times.
  if (s.size() >= 5 && isDigit(s[0]) && isDigit(s[1]) && isDigit(s[2]) && isDigit(s[3]) && s[4] == '-') return true;
  std::string plain;
  for (char ch : s)
    if (ch != '_') plain += ch;
  std::string_view p = plain;
  if (!p.empty() && (p[0] == '-' || p[0] == '+')) p.remove_prefix(1);
  if (p.empty()) return false;
  // Integers in any base the readers know.
  if (p.size() > 2 && p[0] == '0' && std::strchr("xXoObB", p[1])) {
    bool ok = true;
    for (char ch : p.substr(2)) ok = ok && std::isxdigit(static_cast<unsigned char>(ch));
    if (ok) return true;
  }
  // Decimal integers and floats: digits, one point, an exponent.
  size_t i = 0, n = p.size();
  size_t d0 = i;
  while (i < n && isDigit(p[i])) ++i;
  bool intDigits = i > d0;
  bool fracDigits = false;
  if (i < n && p[i] == '.') {
    ++i;
    size_t f0 = i;
    while (i < n && isDigit(p[i])) ++i;
    fracDigits = i > f0;
  }
  if (!intDigits && !fracDigits) return base60(s);
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
    size_t e0 = i;
    while (i < n && isDigit(p[i])) ++i;
    if (i == e0) return false;
  }
  return i == n || base60(s);
}

}  // namespace detail

namespace {

using detail::readsAsOther;

// ---- characters as libyaml's emitter classifies them (the text is UTF-8) ----

unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;  // libyaml's copy ends in a NUL
}

size_t width(unsigned char c) {
  return (c & 0x80) == 0 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
}

bool isBreak(std::string_view s, size_t i) {
  unsigned char c = at(s, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && at(s, i + 1) == 0x85) ||
         (c == 0xE2 && at(s, i + 1) == 0x80 && (at(s, i + 2) == 0xA8 || at(s, i + 2) == 0xA9));
}

bool isBlankZ(std::string_view s, size_t i) {
  unsigned char c = at(s, i);
  return c == ' ' || c == '\t' || c == 0 || isBreak(s, i);
}

bool isPrintable(std::string_view s, size_t i) {
  unsigned char c = at(s, i), c1 = at(s, i + 1), c2 = at(s, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && c1 >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && c1 < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(c1 == 0xBB && c2 == 0xBF) && !(c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)));
}

bool isBOM(std::string_view s, size_t i) {
  return at(s, i) == 0xEF && at(s, i + 1) == 0xBB && at(s, i + 2) == 0xBF;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// What a scalar allows, as libyaml's analysis finds it (flow context never
// arises: empty collections are the only flow nodes written).
struct Analysis {
  bool multiline = false;
  bool plain = true;   // block plain
  bool single = true;  // single-quoted
  bool block = true;   // literal
};

// Plain ASCII text that needs no look at its neighbours: letters, digits and
// the punctuation that is no indicator anywhere.
bool quiet(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
         c == '_' || c == '=' || c == '+' || c == '(' || c == ')' || c == ';' || c == '$' || c == '^' || c == '~' ||
         c == '<' || c == '\\';
}

// Printable ASCII text on one line that libyaml writes plain as it is: no
// indicator at its start, no ": " or " #" within, no blank or ':' at its end.
// Most names, numbers and messages are such text; the rest goes through the
// whole analysis.
bool plainASCII(std::string_view s) {
  unsigned char first = at(s, 0);
  if (first == ' ' || std::strchr("#,[]{}&*!|>'\"%@`", first)) return false;
  if ((first == '?' || first == ':' || first == '-') && (s.size() == 1 || s[1] == ' ')) return false;
  if (s.back() == ' ' || s.back() == ':' || s.starts_with("---") || s.starts_with("...")) return false;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) return false;
    // Not the last character (checked above): s[i + 1] is there.
    if ((c == ' ' && s[i + 1] == '#') || (c == ':' && s[i + 1] == ' ')) return false;
  }
  return true;
}

Analysis analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.block = false;
    return a;
  }
  if (plainASCII(s)) return a;
  bool indicators = (s.starts_with("---") || s.starts_with("..."));
  bool lineBreaks = false, special = false, leadingSpace = false, leadingBreak = false, trailingSpace = false,
       trailingBreak = false, breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  bool precededByWhitespace = true;
  bool followedByWhitespace = isBlankZ(s, width(at(s, 0)));
  for (size_t i = 0; i < s.size();) {
    unsigned char c = at(s, i);
    size_t w = width(c);
    if (i > 0 && quiet(c)) {
      // The common case, and what it comes to in the branches below.
      previousSpace = previousBreak = false;
      precededByWhitespace = false;
      i += w;
      if (i < s.size()) followedByWhitespace = isBlankZ(s, i + width(at(s, i)));
      continue;
    }
    if (i == 0) {
      if (c != 0 && std::strchr("#,[]{}&*!|>'\"%@`", c)) indicators = true;
      if ((c == '?' || c == ':' || c == '-') && followedByWhitespace) indicators = true;
    } else {
      if (c == ':' && followedByWhitespace) indicators = true;
      if (c == '#' && precededByWhitespace) indicators = true;
    }
    if (!isPrintable(s, i)) special = true;
    bool brk = isBreak(s, i);
    if (brk) lineBreaks = true;
    if (c == ' ') {
      if (i == 0) leadingSpace = true;
      if (i + w == s.size()) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (brk) {
      if (i == 0) leadingBreak = true;
      if (i + w == s.size()) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = previousBreak = false;
    }
    precededByWhitespace = isBlankZ(s, i);
    i += w;
    if (i < s.size()) followedByWhitespace = isBlankZ(s, i + width(at(s, i)));
  }
  a.multiline = lineBreaks;
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak || breakSpace || spaceBreak || special ||
      lineBreaks || indicators)
    a.plain = false;
  if (breakSpace || spaceBreak || special) a.single = false;
  if (trailingSpace || spaceBreak || special) a.block = false;
  return a;
}

enum class Style { Plain, Single, Double, Literal };

// JSON read once: scalars' texts in one arena, each container's children
// side by side in kids (an object's as key, value, key, value...).
struct Node {
  rec::Kind kind;
  size_t off = 0, len = 0;  // a scalar's text in the arena; a container's children in kids
};

class Tree {
 public:
  explicit Tree(std::string_view json) {
    arena_.reserve(json.size());
    rec::Reader r(json);
    root_ = parse(r);
    r.finish();
    std::vector<size_t>().swap(stack_);
  }
  size_t root() const { return root_; }
  const Node& node(size_t i) const { return nodes_[i]; }
  std::string_view text(const Node& n) const { return std::string_view(arena_).substr(n.off, n.len); }
  size_t kid(size_t i) const { return kids_[i]; }

 private:
  size_t scalar(rec::Kind k, std::string_view text) {
    nodes_.push_back({k, arena_.size(), text.size()});
    arena_.append(text);
    return nodes_.size() - 1;
  }

  size_t parse(rec::Reader& r) {
    rec::Kind k = r.peek();
    switch (k) {
      case rec::Kind::Null:
        r.readNull();
        return scalar(k, "null");
      case rec::Kind::Bool:
        return scalar(k, r.readBool() ? "true" : "false");
      case rec::Kind::Number:
        return scalar(k, r.readNumber());
      case rec::Kind::String:
        return scalar(k, r.readString());
      case rec::Kind::Array:
      case rec::Kind::Object:
        break;
    }
    // Children go on a stack while they are read (grandchildren come between
    // them), then side by side into kids.
    size_t mark = stack_.size();
    if (k == rec::Kind::Array) {
      r.beginArray();
      while (r.nextElement()) {
        size_t v = parse(r);
        stack_.push_back(v);
      }
    } else {
      r.beginObject();
      std::string_view key;
      while (r.nextKey(key)) {
        size_t kn = scalar(rec::Kind::String, key);
        size_t v = parse(r);
        stack_.push_back(kn);
        stack_.push_back(v);
      }
    }
    Node n{k, kids_.size(), stack_.size() - mark};
    kids_.insert(kids_.end(), stack_.begin() + static_cast<ptrdiff_t>(mark), stack_.end());
    stack_.resize(mark);
    nodes_.push_back(n);
    return nodes_.size() - 1;
  }

  std::vector<Node> nodes_;
  std::vector<size_t> kids_;
  std::vector<size_t> stack_;
  std::string arena_;
  size_t root_ = 0;
};

class Emitter {
 public:
  explicit Emitter(const Tree& t, std::string& out) : t_(t), out_(out) {}

  void document() {
    node(t_.root(), {.root = true});
    writeIndent();
    if (openEnded_ == 2) {
      indicator("...", true, false, false);
      writeIndent();
    }
  }

  // The tree as an entry of a block sequence at the start of a line, indented
  // by indent, ended by the line break that comes before whatever follows.
  // Returns what the stream's end depends on (appendListItem).
  int listItem(int indent) {
    indent_ = indent;
    writeIndent();
    indicator("-", true, false, true);
    node(t_.root(), {.sequence = true});
    writeIndent();
    return openEnded_;
  }

 private:
  struct Context {
    bool root = false, sequence = false, mapping = false, simpleKey = false;
  };

  void put(char c) {
    out_ += c;
    column_++;
  }
  void putBreak() {
    out_ += '\n';
    column_ = 0;
  }
  // One character of s at i, as it is.
  void writeChar(std::string_view s, size_t i, size_t w) {
    out_.append(s.data() + i, w);
    column_++;
  }

  void writeIndent() {
    int indent = indent_ >= 0 ? indent_ : 0;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) putBreak();
    while (column_ < indent) put(' ');
    whitespace_ = indention_ = true;
  }

  void indicator(std::string_view s, bool needWhitespace, bool isWhitespace, bool isIndention) {
    if (needWhitespace && !whitespace_) put(' ');
    out_ += s;
    column_ += static_cast<int>(s.size());
    whitespace_ = isWhitespace;
    indention_ = indention_ && isIndention;
  }

  void increaseIndent(bool flow, bool indentless) {
    if (indent_ < 0)
      indent_ = flow ? 2 : 0;
    else if (!indentless)
      indent_ += 2;
  }

  void node(size_t i, Context c) {
    const Node& n = t_.node(i);
    switch (n.kind) {
      case rec::Kind::Null:
      case rec::Kind::Bool:
      case rec::Kind::Number:
        scalar(t_.text(n), Style::Plain, c);
        break;
      case rec::Kind::String:
        string(t_.text(n), c);
        break;
      case rec::Kind::Array:
        sequence(n, c);
        break;
      case rec::Kind::Object:
        mapping(n, c);
        break;
    }
  }

  void string(std::string_view s, Context c) {
    Style style = Style::Plain;
    if (s.find('\n') != std::string_view::npos)
      style = Style::Literal;
    else if (readsAsOther(s))
      style = Style::Double;
    // Where plain or literal text can't carry the string, quotes take over.
    scalar(s, style, c);
  }

  void sequence(const Node& n, Context c) {
    int saved = indent_;
    if (n.len == 0) {
      indicator("[", true, true, false);
      indicator("]", false, false, false);
      return;
    }
    increaseIndent(false, c.mapping && !indention_);
    for (size_t k = 0; k < n.len; k++) {
      writeIndent();
      indicator("-", true, false, true);
      node(t_.kid(n.off + k), {.sequence = true});
    }
    indent_ = saved;
  }

  void mapping(const Node& n, Context) {
    int saved = indent_;
    if (n.len == 0) {
      indicator("{", true, true, false);
      indicator("}", false, false, false);
      return;
    }
    size_t members = n.len / 2;
    auto keyText = [&](size_t m) { return t_.text(t_.node(t_.kid(n.off + 2 * m))); };
    std::vector<std::string_view> keys(members);
    for (size_t m = 0; m < members; m++) keys[m] = keyText(m);
    std::vector<size_t> idx = detail::keyOrder(keys);
    increaseIndent(false, false);
    for (size_t k = 0; k < members; k++) {
      size_t m = idx[k];
      // A repeated key keeps its last value, as decoding into a map does (the sort is stable).
      if (k + 1 < members && keys[idx[k + 1]] == keys[m]) continue;
      std::string_view key = keys[m];
      size_t value = t_.kid(n.off + 2 * m + 1);
      writeIndent();
      // A key on one line of at most 128 bytes is written as it is, else after "? ".
      if (key.size() <= 128 && !analyze(key).multiline) {
        string(key, {.mapping = true, .simpleKey = true});
        indicator(":", false, false, false);
      } else {
        indicator("?", true, false, true);
        string(key, {.mapping = true});
        writeIndent();
        indicator(":", true, false, true);
      }
      node(value, {.mapping = true});
    }
    indent_ = saved;
  }

  void scalar(std::string_view s, Style style, Context c) {
    // (A simple key is never multi-line, and an empty string is never asked
    // for plain: libyaml's rules for those cases don't arise.)
    Analysis a = analyze(s);
    if (style == Style::Plain && !a.plain) style = Style::Single;
    if (style == Style::Single && !a.single) style = Style::Double;
    if (style == Style::Literal && (!a.block || c.simpleKey)) style = Style::Double;
    int saved = indent_;
    increaseIndent(true, false);
    switch (style) {
      case Style::Plain:
        plain(s, c);
        break;
      case Style::Single:
        single(s);
        break;
      case Style::Double:
        doubleQuoted(s);
        break;
      case Style::Literal:
        literal(s);
        break;
    }
    indent_ = saved;
  }

  // Plain text never holds a line break (analyze refuses it).
  void plain(std::string_view s, Context c) {
    if (!whitespace_ && !s.empty()) put(' ');
    out_ += s;
    column_ += static_cast<int>(runeCount(s));
    whitespace_ = indention_ = false;
    if (c.root) openEnded_ = 1;
  }

  void writeBreak(std::string_view s, size_t i, size_t w) {
    if (s[i] == '\n') {
      putBreak();
    } else {
      out_.append(s.data() + i, w);
      column_ = 0;
    }
  }

  void single(std::string_view s) {
    indicator("'", true, false, false);
    bool breaks = false;
    for (size_t i = 0; i < s.size();) {
      size_t w = width(at(s, i));
      if (s[i] == ' ') {
        put(' ');
      } else if (isBreak(s, i)) {
        if (!breaks && s[i] == '\n') putBreak();
        writeBreak(s, i, w);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) writeIndent();
        if (s[i] == '\'') out_ += '\'';
        writeChar(s, i, w);
        indention_ = false;
        breaks = false;
      }
      i += w;
    }
    if (breaks) writeIndent();
    indicator("'", false, false, false);
    whitespace_ = indention_ = false;
  }

  void doubleQuoted(std::string_view s) {
    indicator("\"", true, false, false);
    for (size_t i = 0; i < s.size();) {
      unsigned char c = at(s, i);
      size_t w = width(c);
      if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
        writeChar(s, i, 1);
      } else if (!isPrintable(s, i) || isBOM(s, i) || isBreak(s, i) || c == '"' || c == '\\') {
        escape(s, i, w);
      } else {
        writeChar(s, i, w);
      }
      i += w;
    }
    indicator("\"", false, false, false);
    whitespace_ = indention_ = false;
  }

  void escape(std::string_view s, size_t i, size_t w) {
    unsigned char c = at(s, i);
    uint32_t v = w == 1 ? c : w == 2 ? c & 0x1F : w == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < w; k++) v = (v << 6) + (at(s, i + k) & 0x3F);
    put('\\');
    char named = 0;
    switch (v) {
      case 0x00:
        named = '0';
        break;
      case 0x07:
        named = 'a';
        break;
      case 0x08:
        named = 'b';
        break;
      case 0x09:
        named = 't';
        break;
      case 0x0A:
        named = 'n';
        break;
      case 0x0B:
        named = 'v';
        break;
      case 0x0C:
        named = 'f';
        break;
      case 0x0D:
        named = 'r';
        break;
      case 0x1B:
        named = 'e';
        break;
      case 0x22:
        named = '"';
        break;
      case 0x5C:
        named = '\\';
        break;
      case 0x85:
        named = 'N';
        break;
      case 0xA0:
        named = '_';
        break;
      case 0x2028:
        named = 'L';
        break;
      case 0x2029:
        named = 'P';
        break;
      default:
        break;
    }
    if (named) {
      put(named);
      return;
    }
    int digits = 8;
    if (v <= 0xFF) {
      put('x');
      digits = 2;
    } else if (v <= 0xFFFF) {
      put('u');
      digits = 4;
    } else {
      put('U');
    }
    for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
      int d = static_cast<int>((v >> k) & 0x0F);
      put(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    }
  }

  void literal(std::string_view s) {
    indicator("|", true, false, false);
    // Block indentation and chomping indicators.
    if (s[0] == ' ' || isBreak(s, 0)) indicator("2", false, false, false);
    openEnded_ = 0;
    size_t last = s.size() - 1;
    while (last > 0 && (at(s, last) & 0xC0) == 0x80) last--;
    if (!isBreak(s, last)) {
      indicator("-", false, false, false);
    } else if (last == 0) {
      indicator("+", false, false, false);
      openEnded_ = 2;
    } else {
      size_t prev = last - 1;
      while (prev > 0 && (at(s, prev) & 0xC0) == 0x80) prev--;
      if (isBreak(s, prev)) {
        indicator("+", false, false, false);
        openEnded_ = 2;
      }
    }
    putBreak();
    indention_ = whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < s.size();) {
      size_t w = width(at(s, i));
      if (isBreak(s, i)) {
        writeBreak(s, i, w);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) writeIndent();
        writeChar(s, i, w);
        indention_ = false;
        breaks = false;
      }
      i += w;
    }
  }

  const Tree& t_;
  std::string& out_;
  int indent_ = -1;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
  // 2 after a literal that keeps its final line breaks: the stream then
  // ends with "..."; -1 until a literal or a root plain scalar says.
  int openEnded_ = -1;
};

}  // namespace

std::string fromJSON(std::string_view json) {
  Tree t(json);
  std::string out;
  out.reserve(json.size() + json.size() / 4);
  Emitter(t, out).document();
  return out;
}

int appendListItem(std::string& out, std::string_view json) {
  Tree t(json);
  return Emitter(t, out).listItem(0);
}

}  // namespace vost::yamlx
