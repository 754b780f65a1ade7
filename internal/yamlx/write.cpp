// YAML output made from a JSON form, through libyaml's emitter: block style,
// two-space indent, lines never folded, keys in the order the Go YAML writer
// sorts them (runs of digits compared as numbers), and strings that would read
// back as another type (true, 123, "", yes, 2026-01-02) double-quoted.
#include <yaml.h>

#include <cstring>

#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"
#include "internal/record/json.h"
#include "internal/yamlx/yamlx.h"

namespace vost::yamlx {

namespace {

std::u32string runes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    go::DecodedRune d = go::decodeRune(s);
    out += d.rune;
    s.remove_prefix(d.width);
  }
  return out;
}

// The Go YAML writer's key order: letters by code point, and where both keys
// have digits, the numbers they spell.
bool keyLess(const std::u32string& ar, const std::u32string& br) {
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = go::isDigit(ar[i]);
      continue;
    }
    bool al = go::isLetter(ar[i]), bl = go::isLetter(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return digits ? al : bl;
    int64_t an = 0, bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && go::isDigit(ar[j]);)
        if (ar[j] != '0') {
          an = bn = 1;
          break;
        }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && go::isDigit(ar[ai]); ++ai) an = an * 10 + static_cast<int64_t>(ar[ai] - '0');
    for (; bi < br.size() && go::isDigit(br[bi]); ++bi) bn = bn * 10 + static_cast<int64_t>(br[bi] - '0');
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

// A merge sort: it stays within bounds whatever the comparison answers.
void sortKeys(std::vector<size_t>& idx, const std::vector<std::u32string>& keys) {
  std::vector<size_t> tmp(idx.size());
  for (size_t width = 1; width < idx.size(); width *= 2) {
    for (size_t lo = 0; lo < idx.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, idx.size()), hi = std::min(lo + 2 * width, idx.size());
      size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) tmp[o++] = keyLess(keys[idx[b]], keys[idx[a]]) ? idx[b++] : idx[a++];
      while (a < mid) tmp[o++] = idx[a++];
      while (b < hi) tmp[o++] = idx[b++];
    }
    idx.swap(tmp);
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
  static const char* const kWords[] = {"y",    "Y",    "yes",  "Yes",  "YES",  "n",     "N",     "no",    "No",
                                       "NO",   "on",   "On",   "ON",   "off",  "Off",   "OFF",   "true",  "True",
                                       "TRUE", "false", "False", "FALSE", "null", "Null", "NULL", "~",    "<<",
                                       ".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
                                       "-.inf", "-.Inf", "-.INF", "="};
  if (s.empty()) return true;
  for (const char* w : kWords)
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

class Emitter {
 public:
  explicit Emitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {
    yaml_emitter_initialize(&e_);
    yaml_emitter_set_output(&e_, &Emitter::write, this);
    yaml_emitter_set_unicode(&e_, 1);
    yaml_emitter_set_width(&e_, -1);
    yaml_emitter_set_indent(&e_, 2);
  }
  ~Emitter() { yaml_emitter_delete(&e_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void document(rec::Reader& root) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    emit(ev);
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    emit(ev);
    node(root);
    root.finish();
    yaml_document_end_event_initialize(&ev, 1);
    emit(ev);
    yaml_stream_end_event_initialize(&ev);
    emit(ev);
    yaml_emitter_flush(&e_);
  }

 private:
  static int write(void* self, unsigned char* buf, size_t size) {
    static_cast<Emitter*>(self)->sink_(std::string_view(reinterpret_cast<const char*>(buf), size));
    return 1;
  }

  void emit(yaml_event_t& ev) {
    if (!yaml_emitter_emit(&e_, &ev))
      throw go::Error(std::string("yaml: ") + (e_.problem ? e_.problem : "cannot write YAML"));
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                 reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                 static_cast<int>(text.size()), 1, 1, style);
    emit(ev);
  }

  // Arrays are written as they are read; an object's members are first
  // gathered as keys and value texts, sorted, then each value is read again
  // from its text. Memory stays small whatever the input's size.
  void node(rec::Reader& r) {
    yaml_event_t ev;
    switch (r.peek()) {
      case rec::Kind::Null:
        r.readNull();
        scalar("null", YAML_PLAIN_SCALAR_STYLE);
        break;
      case rec::Kind::Bool: scalar(r.readBool() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); break;
      case rec::Kind::Number: scalar(r.readNumber(), YAML_PLAIN_SCALAR_STYLE); break;
      case rec::Kind::String: str(r.readString()); break;
      case rec::Kind::Array:
        yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(ev);
        r.beginArray();
        while (r.nextElement()) node(r);
        yaml_sequence_end_event_initialize(&ev);
        emit(ev);
        break;
      case rec::Kind::Object: {
        std::vector<std::string> names;
        std::vector<std::string_view> values;
        r.beginObject();
        std::string_view k;
        while (r.nextKey(k)) {
          names.emplace_back(k);
          values.push_back(r.skipValue());
        }
        yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        emit(ev);
        std::vector<std::u32string> keys;
        keys.reserve(names.size());
        for (const auto& name : names) keys.push_back(runes(name));
        std::vector<size_t> idx(names.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        sortKeys(idx, keys);
        for (size_t k = 0; k < idx.size(); ++k) {
          size_t i = idx[k];
          // A repeated key keeps its last value, as decoding into a map does (the sort is stable).
          if (k + 1 < idx.size() && names[idx[k + 1]] == names[i]) continue;
          str(names[i]);
          rec::Reader sub(values[i]);
          node(sub);
        }
        yaml_mapping_end_event_initialize(&ev);
        emit(ev);
        break;
      }
    }
  }

  void str(std::string_view s) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (s.find('\n') != std::string_view::npos) style = YAML_LITERAL_SCALAR_STYLE;
    else if (readsAsOther(s)) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    // Where plain or literal text can't carry the string, libyaml falls back to quotes.
    scalar(s, style);
  }

  yaml_emitter_t e_;
  const std::function<void(std::string_view)>& sink_;
};

}  // namespace

void fromJSONTo(std::string_view json, const std::function<void(std::string_view)>& sink) {
  rec::Reader r(json);
  Emitter(sink).document(r);
}

std::string fromJSON(std::string_view json) {
  std::string out;
  fromJSONTo(json, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace vost::yamlx
