/*
 * Parses one mail address, with an optional display name, by recursive descent. The parser holds a
 * view of the unread input, and each grammar method removes what it has matched from the front. A
 * bare addr-spec is tried first; if that fails the input is rewound and read as a phrase followed
 * by an address in angle brackets. Failures are thrown as Error, and addrSpec and phrase also
 * catch them, the one to rewind and the other to end a run of words. Input left over after the
 * address is an error.
 */
#include "internal/gocompat/mail.h"

#include <arpa/inet.h>

#include <vector>

#include "internal/gocompat/format.h"
#include "internal/gocompat/utf8.h"

namespace vost::go {
namespace {

bool isVchar(char32_t r) {
  // Everything from 0x80 up is accepted, which lets non-ASCII text into atoms, quoted strings and
  // domain literals.
  return ('!' <= r && r <= '~') || r >= 0x80;
}
bool isWSP(char32_t r) {
  return r == ' ' || r == '\t';
}
bool isQtext(char32_t r) {
  return r != '\\' && r != '"' && isVchar(r);
}
bool isDtext(char32_t r) {
  return r != '[' && r != ']' && r != '\\' && isVchar(r);
}
// Spaces and control characters are not listed in the switch; they fall through to isVchar, which
// refuses them.
bool isAtext(char32_t r, bool dot) {
  switch (r) {
    case '.':
      return dot;
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case ':':
    case ';':
    case '@':
    case '\\':
    case ',':
    case '"':
      return false;
  }
  return isVchar(r);
}

// The width tells malformed input from a real U+FFFD in the text, which takes three bytes in
// UTF-8.
bool invalid(DecodedRune d) {
  return d.width == 1 && d.rune == kRuneError;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) out += (i ? " " : "") + words[i];
  return out;
}

// The parser of Go's net/mail, for one address.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  MailAddress single() {
    MailAddress a = address();
    if (!skipCFWS()) throw newError("mail: misformatted parenthetical comment");
    if (!s_.empty()) throw errorf("mail: expected single address, got %q", s_);
    return a;
  }

 private:
  std::string_view s_;

  bool consume(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  void skipSpace() {
    while (!s_.empty() && (s_[0] == ' ' || s_[0] == '\t')) s_.remove_prefix(1);
  }
  bool skipCFWS() {
    skipSpace();
    while (consume('(')) {
      if (!comment().second) return false;
      skipSpace();
    }
    return true;
  }
  // After "(": the comment's text and whether its parentheses were closed.
  std::pair<std::string, bool> comment() {
    // Starts at 1 for the parenthesis the caller has consumed. For "a(b)c)" the depth goes 1, 2,
    // 1, 0 and the text is "a(b)c": inner parentheses are kept and the closing one is not.
    int depth = 1;
    std::string text;
    while (!s_.empty() && depth != 0) {
      if (s_[0] == '\\' && s_.size() > 1) {
        // Drops the backslash, so the character after it is added below without being counted as a
        // parenthesis.
        s_.remove_prefix(1);
      } else if (s_[0] == '(') {
        depth++;
      } else if (s_[0] == ')') {
        depth--;
      }
      if (depth > 0) text += s_[0];
      s_.remove_prefix(1);
    }
    return {text, depth == 0};
  }

  MailAddress address() {
    skipSpace();
    if (s_.empty()) throw newError("mail: no address");
    // An addr-spec alone is tried first; its grammar is the narrower one.
    MailAddress a;
    bool alone = true;
    try {
      a.Address = addrSpec();  // leaves the input as it was when it fails
    } catch (const Error&) {
      alone = false;
    }
    if (alone) {
      skipSpace();
      // A trailing comment serves as the name here: "a@b (Bob  Smith)" gives the name "Bob Smith".
      if (!s_.empty() && s_[0] == '(') a.Name = displayNameComment();
      return a;
    }
    if (s_.empty() || s_[0] != '<') a.Name = phrase();
    skipSpace();
    if (!s_.empty() && s_[0] == ':') throw newError("mail: a group is not one address");
    if (!consume('<')) {
      // Picks the message by what was read: a lone word such as "bob" looks like an address
      // without its "@", while "Bob Smith" has a space and looks like a name without an address.
      bool atext = true;
      for (size_t i = 0; i < a.Name.size();) {
        auto d = decodeRune(std::string_view(a.Name).substr(i));
        if (!isAtext(d.rune, true)) atext = false;
        i += d.width;
      }
      if (atext) throw newError("mail: missing '@' or angle-addr");
      throw newError("mail: no angle-addr");
    }
    a.Address = addrSpec();
    if (!consume('>')) throw newError("mail: unclosed angle-addr");
    return a;
  }

  std::string addrSpec() {
    // For "Bob <b@x>" the atom "Bob" is consumed before the "@" is found missing. Restoring the
    // view lets phrase read the same word again as the name.
    std::string_view saved = s_;
    try {
      skipSpace();
      if (s_.empty()) throw newError("mail: no addr-spec");
      std::string local;
      if (s_[0] == '"') {
        local = quotedString();
        if (local.empty()) throw newError("mail: empty quoted-string in addr-spec");
      } else {
        local = atom(true, false);
      }
      if (!consume('@')) throw newError("mail: missing @ in addr-spec");
      skipSpace();
      if (s_.empty()) throw newError("mail: no domain in addr-spec");
      std::string domain = s_[0] == '[' ? domainLiteral() : atom(true, false);
      return local + "@" + domain;
    } catch (const Error&) {
      s_ = saved;
      throw;
    }
  }

  std::string atom(bool dot, bool permissive) {
    size_t i = 0;
    while (i < s_.size()) {
      auto d = decodeRune(s_.substr(i));
      if (invalid(d)) throw errorf("mail: invalid utf-8 in address: %q", s_);
      if (!isAtext(d.rune, dot)) break;
      i += d.width;
    }
    if (i == 0) throw newError("mail: invalid string");
    std::string a(s_.substr(0, i));
    s_.remove_prefix(i);
    // Phrases pass permissive, so a display name may hold words such as "Q."; the local part and
    // the domain must have their dots singly and between other characters.
    if (!permissive) {
      if (a.front() == '.') throw newError("mail: leading dot in atom");
      if (a.find("..") != std::string::npos) throw newError("mail: double dot in atom");
      if (a.back() == '.') throw newError("mail: trailing dot in atom");
    }
    return a;
  }

  std::string quotedString() {
    size_t i = 1;  // past the opening quote
    std::string out;
    bool escaped = false;
    while (true) {
      auto d = decodeRune(s_.substr(i));
      // A width of 0 means the input ended before the closing quote.
      if (d.width == 0) throw newError("mail: unclosed quoted-string");
      if (invalid(d)) throw errorf("mail: invalid utf-8 in quoted-string: %q", s_);
      if (escaped) {
        if (!isVchar(d.rune) && !isWSP(d.rune))
          throw errorf("mail: bad character in quoted-string: %s", quoteRune(d.rune));
        appendRune(out, d.rune);
        escaped = false;
      } else if (isQtext(d.rune) || isWSP(d.rune)) {
        appendRune(out, d.rune);
      } else if (d.rune == '"') {
        break;
      } else if (d.rune == '\\') {
        escaped = true;
      } else {
        throw errorf("mail: bad character in quoted-string: %s", quoteRune(d.rune));
      }
      i += d.width;
    }
    // Index i is at the closing quote, hence the extra 1. Until here the view is untouched, so the
    // errors above quote the string from its opening quote.
    s_.remove_prefix(i + 1);
    return out;
  }

  std::string domainLiteral() {
    if (!consume('[')) throw newError("mail: missing \"[\" in domain-literal");
    std::string text;
    while (true) {
      if (s_.empty()) throw newError("mail: unclosed domain-literal");
      if (s_[0] == ']') break;
      auto d = decodeRune(s_);
      if (invalid(d)) throw errorf("mail: invalid utf-8 in domain-literal: %q", s_);
      if (!isDtext(d.rune)) throw errorf("mail: bad character in domain-literal: %s", quoteRune(d.rune));
      text += s_.substr(0, d.width);
      s_.remove_prefix(d.width);
    }
    consume(']');
    // Sixteen bytes hold the larger, IPv6 result. Only the return value matters, as the literal is
    // kept as text. isDtext has refused NUL characters, so c_str() passes the whole of it.
    unsigned char buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) != 1 && inet_pton(AF_INET6, text.c_str(), buf) != 1)
      throw errorf("mail: invalid IP address in domain-literal: %q", text);
    return "[" + text + "]";
  }

  std::string phrase() {
    std::vector<std::string> words;
    std::string firstError;
    while (true) {
      if (!words.empty() && !skipCFWS()) throw newError("mail: misformatted parenthetical comment");
      skipSpace();
      if (s_.empty()) break;
      try {
        words.push_back(s_[0] == '"' ? quotedString() : atom(true, true));
      } catch (const Error& e) {
        // An unreadable word is an error only when it is the first. After that it just ends the
        // phrase, as "<" does in "Bob <b@x>".
        firstError = e.what();
        break;
      }
    }
    if (words.empty())
      throw errorf("mail: missing word in phrase: %s", firstError.empty() ? "mail: invalid string" : firstError);
    return joinWords(words);
  }

  std::string displayNameComment() {
    if (!consume('(')) throw newError("mail: comment does not start with (");
    auto [text, ok] = comment();
    if (!ok) throw newError("mail: misformatted parenthetical comment");
    std::vector<std::string> words;
    std::string w;
    for (char c : text) {
      if (c == ' ' || c == '\t') {
        if (!w.empty()) words.push_back(std::move(w));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // collected.
        w.clear();
      } else {
        w += c;
      }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return joinWords(words);
  }
};

}  // namespace

MailAddress parseMailAddress(std::string_view address) {
  return Parser(address).single();
}

}  // namespace vost::go
