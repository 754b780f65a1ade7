/*
 * Fills placeholders in a tree of values from a tree of names, and decides whether a condition on
 * those names holds. Scope::subst walks objects and lists down to their texts, substString finds
 * the placeholders in each text, and lookup resolves a name by its dotted parts. Scope::when
 * splits its condition into terms and uses the same lookup. The values must be set before any of
 * these calls; names not known yet collect in the scope's pending list. Errors gain a prefix at
 * each level on the way out, so the message spells the path to the fault.
 */
#include "client/kit/template.h"

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"
#include "internal/record/json.h"

namespace vost::kit {
namespace {

// The name is the shortest run between the braces, white space at its ends
// left out; "{" and "}" can't be inside it, so "{{ {{a}}" holds one
// placeholder, the second.
constinit const go::Regexp kPlaceholder(R"re(\{\{\s*([^{}]*?)\s*\}\})re");

// The four groups are the "!", the name, the operator and the value, quoted or bare. Scope::when
// reads them from g[0], without the whole match, whereas sub[0] from kPlaceholder's search is the
// whole match.
constinit const go::Regexp kTerm(
    R"re(^(!?)\s*([A-Za-z][A-Za-z0-9_.-]*)(?:\s*(==|!=)\s*("(?:[^"\\]|\\.)*"|[A-Za-z0-9_.-]+))?$)re");

// The pieces are views into s and must not outlive it. Empty pieces are kept, so "a." gives "a"
// and "", and the empty part is then looked up like another.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// A JSON string literal, the whole text (json.Unmarshal into a string).
std::string decodeJSONString(std::string_view s) {
  rec::Reader r(s);
  if (r.peek() != rec::Kind::String) throw go::Error("not a JSON string");
  std::string out(r.readString());
  r.finish();
  return out;
}

std::string joined(const std::vector<std::string_view>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

Value Scope::lookup(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    try {
      return decodeJSONString(name);
    } catch (const go::Error&) {
      throw go::errorf("{{%s}}: not a quoted string", name);
    }
  }
  if (name.empty()) throw go::Error("{{}}: empty");
  std::vector<std::string_view> parts = split(name, ".");
  const Value* cur = &values;
  for (size_t i = 0; i < parts.size(); i++) {
    std::string_view part = parts[i];
    // A secret's two fields can be named only as the last part: for vault/pg, store gives "vault"
    // and secret gives "pg". Any other field falls to the error below.
    if (cur->type() == Value::Type::Secret && i + 1 == parts.size()) {
      if (part == "store") return cur->secret().store;
      if (part == "secret") return cur->secret().secret;
    }
    if (!cur->isObject()) {
      if (sampleInputs && i >= 2 && parts[0] == "inputs") return "sample";
      throw go::errorf("{{%s}}: %s has no field %s", name, joined(parts, i), part);
    }
    const Value* next = cur->find(part);
    if (!next) {
      if (i == 0 && part == "loadBalancer" && !outputs)
        throw go::errorf("{{%s}}: only outputs name loadBalancer", name);
      throw go::errorf("{{%s}}: unknown name", name);
    }
    // The first pending value on the path ends the walk. The full name is noted and null returned,
    // so the caller goes on and can collect further names.
    if (next->isPending()) {
      pending.emplace_back(name);
      return nullptr;
    }
    cur = next;
  }
  if (cur->type() == Value::Type::Secret) return cur->secret().store + "/" + cur->secret().secret;
  // A scope object is a set of names, not a value to paste; an input may
  // carry a whole object from another role.
  if (cur->isObject() && parts[0] != "inputs") throw go::errorf("{{%s}}: name a field (%s.NAME)", name, name);
  return *cur;
}

Value Scope::substString(const std::string& s) {
  if (s.find("{{") == std::string::npos) return s;
  std::vector<std::string_view> sub;
  if (!kPlaceholder.search(s, 0, sub)) return s;
  // A text that is one placeholder and nothing else gives the value itself, so a number or a list
  // keeps its type. In "{{a}}{{b}}" the first match is shorter than the text, so both are joined
  // as text.
  if (sub[0].data() == s.data() && sub[0].size() == s.size()) return lookup(sub[1]);
  std::string out;
  size_t pos = 0;
  // For "--size={{params.size}}" with size 3 this appends "--size=", then "3", and the tail after
  // the loop is empty. The search goes on in s, so braces inside a substituted value aren't
  // expanded again.
  do {
    size_t start = static_cast<size_t>(sub[0].data() - s.data());
    out.append(s, pos, start - pos);
    Value v = lookup(sub[1]);
    try {
      out += text(v);
    } catch (const go::Error& e) {
      throw go::errorf("{{%s}}: %w", sub[1], e);
    }
    pos = start + sub[0].size();
  } while (kPlaceholder.search(s, pos, sub));
  out.append(s, pos);
  return out;
}

Value Scope::subst(const Value& v) {
  switch (v.type()) {
    case Value::Type::Object: {
      Fields out;
      for (const auto& [k, e] : v.object()) {
        if (k.find("{{") != std::string::npos) throw go::errorf("key %q: keys aren't substituted", k);
        try {
          // The keys arrive in sorted order, so each belongs at the end and the hint saves a
          // search.
          out.emplace_hint(out.end(), k, subst(e));
        } catch (const go::Error& err) {
          throw go::errorf("%s: %w", k, err);
        }
      }
      return out;
    }
    case Value::Type::List: {
      List out;
      out.reserve(v.list().size());
      for (size_t i = 0; i < v.list().size(); i++) {
        try {
          out.push_back(subst(v.list()[i]));
        } catch (const go::Error& err) {
          throw go::errorf("[%d]: %w", i, err);
        }
      }
      return out;
    }
    case Value::Type::Text:
      return substString(v.text());
    default:
      return v;
  }
}

// Terms are taken from left to right and the first that fails ends the check, so later terms are
// neither looked up nor judged for form. An empty condition holds.
bool Scope::when(std::string_view condition) {
  std::string_view c = go::trimSpace(condition);
  if (c.empty()) return true;
  for (std::string_view raw : split(c, "&&")) {
    std::string_view term = go::trimSpace(raw);
    std::vector<std::string> g;
    // The pattern alone would let "!" stand with a comparison, so that pair is refused here.
    if (!kTerm.match(term, &g) || (!g[0].empty() && !g[2].empty()))
      throw go::errorf(R"(when %q: %q isn't NAME, !NAME, NAME == "v" or NAME != "v")", c, term);
    const std::string& name = g[1];
    if (!name.starts_with("params.") && !name.starts_with("inputs.") && !name.starts_with("roles."))
      throw go::errorf("when %q: name params.X, inputs.X or roles.ROLE", c);
    Value v;
    try {
      v = lookup(name);
    } catch (const go::Error& e) {
      throw go::errorf("when %q: %w", c, e);
    }
    bool holds;
    if (g[2].empty()) {
      // With "!" the right side is true, so the term holds when the value isn't truthy.
      holds = truthy(v) != !g[0].empty();
    } else {
      std::string want = g[3];
      try {
        if (want.starts_with('"')) want = decodeJSONString(want);
        // Both sides are compared as text, so a value of 3 equals both 3 and "3" in the condition.
        holds = (text(v) == want) == (g[2] == "==");
      } catch (const go::Error& e) {
        throw go::errorf("when %q: %w", c, e);
      }
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace vost::kit
