// The part of Go's text/template that help and usage templates use: text,
// {{.Field}}, {{$v := ...}}, {{if}}/{{else if}}/{{else}}/{{end}}, {{range}},
// {{with}}, pipelines with "|", parenthesised calls, and the functions and,
// or, not, eq, ne, lt, le, gt, ge, len, rpad, trimTrailingWhitespaces plus
// the predicates registered on the root. Templates are short and rendered
// once per run, so they are parsed each time they are rendered.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "internal/command/command.h"
#include "internal/gocompat/format.h"

namespace vost::command {
namespace {

// Renders a Go-style template against a command in two phases. Parser cuts the source at the {{ }}
// marks and builds a tree of Node values, passing each action's text through Lexer and PipeParser;
// Exec then walks that tree with a current value (dot) and a stack of variables, appending to one
// output string. Values travel as TVal, whose kind says which member is meaningful. Command fields
// are looked up by name during the walk, so a field in a branch not taken is never computed. Bad
// syntax and bad evaluation both throw and abandon the render. TVal holds bare pointers to
// commands and groups, which must stay in place until rendering ends.
struct TVal {
  enum Kind { Nil, Bool, Int, Str, Cmd, Flags, Cmds, Groups, Grp, Strs } kind = Nil;
  bool b = false;
  int64_t i = 0;
  std::string s;
  const Command* cmd = nullptr;
  // Shared, so copying a TVal, which happens for every operand and variable read, does not copy
  // the flag set.
  std::shared_ptr<const FlagSet> flags;
  std::vector<const Command*> cmds;
  std::vector<const Group*> groups;
  const Group* group = nullptr;
  std::vector<std::string> strs;

  static TVal ofBool(bool v) {
    TVal t;
    t.kind = Bool;
    t.b = v;
    return t;
  }
  static TVal ofInt(int64_t v) {
    TVal t;
    t.kind = Int;
    t.i = v;
    return t;
  }
  static TVal ofStr(std::string v) {
    TVal t;
    t.kind = Str;
    t.s = std::move(v);
    return t;
  }
  static TVal ofCmd(const Command* c) {
    TVal t;
    t.kind = Cmd;
    t.cmd = c;
    return t;
  }

  // Decides {{if}}, {{with}}, and, or and not. Zero, the empty string, an empty list and a null
  // pointer all count as false, so {{if .Example}} tests for a non-empty string without a
  // comparison.
  bool truth() const {
    switch (kind) {
      case Nil:
        return false;
      case Bool:
        return b;
      case Int:
        return i != 0;
      case Str:
        return !s.empty();
      case Cmd:
        return cmd != nullptr;
      case Flags:
        return flags != nullptr;
      case Cmds:
        return !cmds.empty();
      case Groups:
        return !groups.empty();
      case Grp:
        return group != nullptr;
      case Strs:
        return !strs.empty();
    }
    return false;
  }

  // The text an action writes to the output; rpad, print and the trim functions also pass their
  // arguments through it, so they accept numbers and booleans too. A string list comes out as "[a
  // b]".
  std::string print() const {
    switch (kind) {
      case Nil:
        return "<no value>";
      case Bool:
        return b ? "true" : "false";
      case Int:
        return std::to_string(i);
      case Str:
        return s;
      case Strs: {
        std::string out = "[";
        for (size_t k = 0; k < strs.size(); k++) out += (k ? " " : "") + strs[k];
        return out + "]";
      }
      // Commands, flag sets, groups and lists of them have no text form. The placeholder also ends
      // up in the error messages of range and len.
      default:
        return "<object>";
    }
  }
};

// Builds the error but does not throw it; callers write the throw themselves. The message goes in
// as a %s argument, so a percent sign in template text is not read as a format verb.
go::Error templateError(std::string_view msg) {
  return go::errorf("template: %s", msg);
}

// --- parsing -------------------------------------------------------------------

struct Pipe;

// One argument of a command. The kind picks the starting value, and the names in fields are then
// looked up on it from left to right: "$group.ID" is a Var named "$group" with fields {"ID"}.
struct Operand {
  enum Kind { Dot, Field, Var, Str, Num, Bool, Ident, Sub } kind = Dot;
  std::string name;                 // variable or function name
  std::vector<std::string> fields;  // field chain after it
  std::string str;
  int64_t num = 0;
  bool boolean = false;
  // Pipe is still incomplete here, so it can only be held through a pointer. Copies of the operand
  // share the same parsed pipeline.
  std::shared_ptr<Pipe> sub;
};

struct Cmd {
  std::vector<Operand> args;
};

struct Pipe {
  std::string decl;  // "$x" of "$x :="
  std::vector<Cmd> cmds;
};

// Text uses only text, Action only pipe. If, Range and With use pipe as the condition or source,
// and body and elseBody as the two branches.
struct Node {
  enum Kind { Text, Action, If, Range, With } kind = Text;
  std::string text;
  Pipe pipe;
  std::vector<Node> body;
  // Also run when a range has no items. An {{else if}} is stored as a single nested If node in
  // here.
  std::vector<Node> elseBody;
};

// Splits at each dot, so "LocalFlags.FlagUsages" gives two names. Empty pieces are kept: "a."
// gives "a" and "", and the empty name fails later as an unknown field instead of being dropped
// silently.
std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Holds only a view, so the action's text must outlive the lexer; the tokens it returns are copies
// and have no such tie.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // Tokens of one action: words, "(", ")", "|", ":=", strings kept with quotes.
  std::vector<std::string> tokens() {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s_.size()) {
      char c = s_[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        i++;
      } else if (c == '(' || c == ')' || c == '|') {
        out.emplace_back(1, c);
        i++;
      } else if (c == ':' && i + 1 < s_.size() && s_[i + 1] == '=') {
        // Recognised only where a new token starts. The word branch below does not stop at a
        // colon, so a declaration needs a space between the variable and ":=".
        out.emplace_back(":=");
        i += 2;
      } else if (c == '"' || c == '`') {
        // In a double-quoted string a backslash skips two characters, so an escaped quote does not
        // end the token. Backquoted strings have no escapes. The skip can carry j one past the
        // end, which is why the check below uses >= and not ==.
        size_t j = i + 1;
        while (j < s_.size() && s_[j] != c) j += (c == '"' && s_[j] == '\\') ? 2 : 1;
        if (j >= s_.size()) throw templateError("unterminated quoted string");
        // The quotes stay on so that parseOperand can tell the string "true" from the word true,
        // and a quoted "|" or ")" from the operator.
        out.emplace_back(s_.substr(i, j - i + 1));
        i = j + 1;
      } else {
        size_t j = i;
        while (j < s_.size() && !std::isspace(static_cast<unsigned char>(s_[j])) && s_[j] != '(' && s_[j] != ')' &&
               s_[j] != '|')
          j++;
        out.emplace_back(s_.substr(i, j - i));
        i = j;
      }
    }
    return out;
  }

 private:
  std::string_view s_;
};

// Expects a whole quoted token from Lexer, with both quotes present. Backquoted text is taken as
// it stands.
std::string unquote(const std::string& tok) {
  if (tok[0] == '`') return tok.substr(1, tok.size() - 2);
  std::string out;
  for (size_t i = 1; i + 1 < tok.size(); i++) {
    char c = tok[i];
    // The bound keeps the closing quote from being taken as an escaped character. Escapes other
    // than n, t and r give the character itself, which covers \" and \\.
    if (c == '\\' && i + 2 < tok.size()) {
      char n = tok[++i];
      switch (n) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        default:
          out += n;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Recursive descent over the tokens of one action. Nested parentheses are parsed by the same
// object and share pos_, so when an inner parsePipe returns, the outer one carries on just after
// the ")".
class PipeParser {
 public:
  explicit PipeParser(std::vector<std::string> toks) : t_(std::move(toks)) {}

  // Reads commands separated by "|", with an optional "$x :=" in front. With inParens set it must
  // stop at a ")", which it consumes; otherwise it must reach the end of the tokens. ".A | f"
  // gives two commands of one operand each.
  Pipe parsePipe(bool inParens) {
    Pipe p;
    if (t_.size() - pos_ >= 2 && t_[pos_][0] == '$' && t_[pos_ + 1] == ":=") {
      p.decl = t_[pos_];
      pos_ += 2;
    }
    while (pos_ < t_.size()) {
      Cmd cmd;
      while (pos_ < t_.size() && t_[pos_] != "|" && t_[pos_] != ")") cmd.args.push_back(parseOperand());
      // Catches "()" and a leading "|". Exec::command relies on this when it reads args[0] without
      // checking.
      if (cmd.args.empty()) throw templateError("missing command in pipeline");
      p.cmds.push_back(std::move(cmd));
      if (pos_ < t_.size() && t_[pos_] == "|") {
        pos_++;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == ")") {
        if (!inParens) throw templateError("unexpected \")\"");
        pos_++;
        return p;
      }
    }
    if (inParens) throw templateError("unclosed left paren");
    // Reached when there are no tokens to read, as in a bare {{if}}.
    if (p.cmds.empty()) throw templateError("missing value for command");
    return p;
  }

  bool done() const { return pos_ >= t_.size(); }

 private:
  Operand parseOperand() {
    // Callers have already checked that a token is left and that it is neither "|" nor ")".
    const std::string tok = t_[pos_++];
    Operand o;
    if (tok == "(") {
      o.kind = Operand::Sub;
      o.sub = std::make_shared<Pipe>(parsePipe(true));
      // A field chain may follow the closing paren: (x).Field
      if (pos_ < t_.size() && t_[pos_].starts_with(".") && t_[pos_] != ".") {
        auto f = splitFields(std::string_view(t_[pos_]).substr(1));
        o.fields = f;
        pos_++;
      }
      return o;
    }
    if (tok == ".") {
      o.kind = Operand::Dot;
    } else if (tok[0] == '.') {
      o.kind = Operand::Field;
      o.fields = splitFields(std::string_view(tok).substr(1));
    } else if (tok[0] == '$') {
      o.kind = Operand::Var;
      size_t dot = tok.find('.');
      // With no dot, substr gets npos and takes the whole token. For "$.Name" the name is "$", the
      // variable that Exec binds to the root value.
      o.name = tok.substr(0, dot);
      if (dot != std::string::npos) o.fields = splitFields(std::string_view(tok).substr(dot + 1));
    } else if (tok[0] == '"' || tok[0] == '`') {
      o.kind = Operand::Str;
      o.str = unquote(tok);
    } else if (tok == "true" || tok == "false") {
      o.kind = Operand::Bool;
      o.boolean = tok == "true";
    } else if (std::isdigit(static_cast<unsigned char>(tok[0])) || tok[0] == '-') {
      o.kind = Operand::Num;
      auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), o.num);
      // The whole token has to be a number that fits 64 bits, so "3x", a lone "-" and an
      // overflowing value are all rejected.
      if (ec != std::errc() || end != tok.data() + tok.size()) throw templateError("bad number syntax: " + tok);
    } else {
      o.kind = Operand::Ident;
      o.name = tok;
    }
    return o;
  }

  std::vector<std::string> t_;
  size_t pos_ = 0;
};

// Builds the node tree by mutual recursion: parseList reads a run of nodes, and parseControl calls
// it back for each branch. Both advance the one pos_, so nesting needs no other bookkeeping.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  std::vector<Node> parseAll() {
    std::string term;
    std::vector<Node> nodes = parseList(term, nullptr);
    // A keyword left over at the top level has no open if, range or with to close.
    if (!term.empty()) throw templateError("unexpected {{" + term + "}}");
    return nodes;
  }

 private:
  // Reads nodes until {{end}} or {{else ...}}; term gets that keyword and
  // rest the tokens after it.
  std::vector<Node> parseList(std::string& term, std::vector<std::string>* rest) {
    std::vector<Node> nodes;
    while (pos_ < src_.size()) {
      size_t open = src_.find("{{", pos_);
      std::string text(src_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_));
      if (open == std::string_view::npos) {
        pushText(nodes, text);
        pos_ = src_.size();
        break;
      }
      size_t inner = open + 2;
      // The minus trims only when whitespace follows it; that keeps {{-3}} a negative number. The
      // text before the action must be trimmed before it is pushed, since it becomes a node
      // straight away.
      bool trimLeft =
          src_.size() > inner + 1 && src_[inner] == '-' && std::isspace(static_cast<unsigned char>(src_[inner + 1]));
      if (trimLeft) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        inner += 2;
      }
      pushText(nodes, text);
      size_t close = src_.find("}}", inner);
      if (close == std::string_view::npos) throw templateError("unclosed action");
      size_t end = close;
      bool trimRight =
          close >= 2 && src_[close - 1] == '-' && std::isspace(static_cast<unsigned char>(src_[close - 2]));
      if (trimRight) end = close - 1;
      std::string_view action = src_.substr(inner, end - inner);
      // Has to move past the action before parseControl is called, because the nested parseList
      // starts reading the body from pos_.
      pos_ = close + 2;
      if (trimRight)
        while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) pos_++;
      std::vector<std::string> toks = Lexer(action).tokens();
      if (toks.empty()) throw templateError("missing value for command");
      // A template comment yields no node, but its trim markers have already taken effect on the
      // text around it.
      if (toks[0].starts_with("/*")) continue;
      const std::string& kw = toks[0];
      if (kw == "end" || kw == "else") {
        term = kw;
        if (rest) *rest = std::vector<std::string>(toks.begin() + 1, toks.end());
        return nodes;
      }
      if (kw == "if" || kw == "range" || kw == "with") {
        nodes.push_back(parseControl(kw, std::vector<std::string>(toks.begin() + 1, toks.end())));
        continue;
      }
      Node n;
      n.kind = Node::Action;
      PipeParser pp(toks);
      n.pipe = pp.parsePipe(false);
      nodes.push_back(std::move(n));
    }
    // An empty term tells the caller that the source ran out: normal for parseAll, an error for
    // parseControl.
    term.clear();
    return nodes;
  }

  // Called with pos_ just past the opening action; toks are the tokens after the keyword. It reads
  // the body, then an optional else branch, and returns once the matching {{end}} is consumed.
  Node parseControl(const std::string& kw, std::vector<std::string> toks) {
    Node n;
    n.kind = kw == "if" ? Node::If : kw == "range" ? Node::Range : Node::With;
    PipeParser pp(std::move(toks));
    n.pipe = pp.parsePipe(false);
    std::string term;
    std::vector<std::string> rest;
    n.body = parseList(term, &rest);
    if (term == "else") {
      if (!rest.empty() && rest[0] == "if" && n.kind == Node::If) {
        // {{else if x}} opens an if that shares this one's {{end}}.
        n.elseBody.push_back(parseControl("if", std::vector<std::string>(rest.begin() + 1, rest.end())));
        // Returns without looking at term, since the nested call has already consumed the shared
        // {{end}}. Reading on here would swallow the {{end}} of an enclosing block.
        return n;
      }
      n.elseBody = parseList(term, &rest);
    }
    // Covers source that ran out before {{end}} as well as a second {{else}} in the same block.
    if (term != "end") throw templateError("unexpected EOF");
    return n;
  }

  static void pushText(std::vector<Node>& nodes, std::string text) {
    // Adjacent actions, or text trimmed away completely, leave nothing between them and get no
    // node.
    if (text.empty()) return;
    Node n;
    n.kind = Node::Text;
    n.text = std::move(text);
    nodes.push_back(std::move(n));
  }

  std::string_view src_;
  size_t pos_ = 0;
};

// --- evaluation --------------------------------------------------------------------

TVal commandField(const Command& c, const std::string& f) {
  // Names are matched exactly and the value is computed at each use, so a template that needs a
  // list several times does better to keep it in a variable.
  if (f == "Runnable") return TVal::ofBool(c.runnable());
  if (f == "UseLine") return TVal::ofStr(c.useLine());
  if (f == "CommandPath") return TVal::ofStr(c.commandPath());
  if (f == "Name") return TVal::ofStr(c.name());
  if (f == "Use") return TVal::ofStr(c.use);
  if (f == "Short") return TVal::ofStr(c.shortHelp);
  if (f == "Long") return TVal::ofStr(c.longHelp);
  if (f == "Example") return TVal::ofStr(c.example);
  if (f == "GroupID") return TVal::ofStr(c.groupID);
  if (f == "Deprecated") return TVal::ofStr(c.deprecated);
  if (f == "Hidden") return TVal::ofBool(c.hidden);
  if (f == "NameAndAliases") return TVal::ofStr(c.nameAndAliases());
  if (f == "HasExample") return TVal::ofBool(!c.example.empty());
  if (f == "HasAvailableSubCommands") return TVal::ofBool(c.hasAvailableSubCommands());
  if (f == "HasSubCommands") return TVal::ofBool(c.hasSubCommands());
  if (f == "HasParent") return TVal::ofBool(c.hasParent());
  if (f == "IsAvailableCommand") return TVal::ofBool(c.isAvailableCommand());
  if (f == "IsAdditionalHelpTopicCommand") return TVal::ofBool(c.isAdditionalHelpTopicCommand());
  if (f == "HasHelpSubCommands") return TVal::ofBool(c.hasHelpSubCommands());
  if (f == "AllChildCommandsHaveGroup") return TVal::ofBool(c.allChildCommandsHaveGroup());
  if (f == "HasAvailableLocalFlags") return TVal::ofBool(c.hasAvailableLocalFlags());
  if (f == "HasAvailableInheritedFlags") return TVal::ofBool(c.hasAvailableInheritedFlags());
  if (f == "HasAvailableFlags") return TVal::ofBool(c.hasAvailableFlags());
  if (f == "NamePadding") return TVal::ofInt(c.namePadding());
  if (f == "CommandPathPadding") return TVal::ofInt(c.commandPathPadding());
  if (f == "UsageString") return TVal::ofStr(c.usageString());
  // A command without a parent gives Nil, which is false in {{if}} and {{with}}, so a template can
  // test for it.
  if (f == "Parent") return c.parent() ? TVal::ofCmd(c.parent()) : TVal();
  if (f == "Root") return TVal::ofCmd(&c.root());
  if (f == "Aliases") {
    TVal t;
    t.kind = TVal::Strs;
    t.strs = c.aliases;
    return t;
  }
  if (f == "Commands") {
    TVal t;
    t.kind = TVal::Cmds;
    for (Command* x : c.commands()) t.cmds.push_back(x);
    return t;
  }
  if (f == "Groups") {
    TVal t;
    t.kind = TVal::Groups;
    // Only addresses are stored, so the Group objects have to outlive the render.
    for (const Group& g : c.groups()) t.groups.push_back(&g);
    return t;
  }
  if (f == "LocalFlags" || f == "InheritedFlags" || f == "Flags" || f == "PersistentFlags") {
    TVal t;
    t.kind = TVal::Flags;
    if (f == "LocalFlags")
      t.flags = std::make_shared<FlagSet>(c.localFlags());
    else if (f == "InheritedFlags")
      t.flags = std::make_shared<FlagSet>(c.inheritedFlags());
    else {
      auto fs = std::make_shared<FlagSet>();
      fs->addFlagSet(f == "Flags" ? c.flags() : c.persistentFlags());
      t.flags = fs;
    }
    return t;
  }
  // An unknown name stops the whole render. A new field usable from templates needs its own line
  // above.
  throw templateError("can't evaluate field " + f + " in type *cobra.Command");
}

TVal field(const TVal& v, const std::string& f) {
  switch (v.kind) {
    case TVal::Cmd:
      return commandField(*v.cmd, f);
    case TVal::Grp:
      if (f == "ID") return TVal::ofStr(v.group->id);
      if (f == "Title") return TVal::ofStr(v.group->title);
      break;
    case TVal::Flags:
      if (f == "FlagUsages") return TVal::ofStr(v.flags->flagUsages());
      if (f == "HasAvailableFlags") return TVal::ofBool(v.flags->hasAvailableFlags());
      if (f == "HasFlags") return TVal::ofBool(v.flags->hasFlags());
      break;
    // Any field of Nil is Nil again, so .Parent.Name on a root command prints "<no value>" instead
    // of throwing.
    case TVal::Nil:
      return TVal();
    default:
      break;
  }
  throw templateError("can't evaluate field " + f);
}

// Nil equals only Nil. Any other mix of kinds throws, so comparing a number with a string is an
// error and not simply false. Lists and flag sets cannot be compared even with their own kind.
bool equal(const TVal& a, const TVal& b) {
  if (a.kind != b.kind) {
    if (a.kind == TVal::Nil || b.kind == TVal::Nil) return false;
    throw templateError("error calling eq: incompatible types for comparison");
  }
  switch (a.kind) {
    case TVal::Nil:
      return true;
    case TVal::Bool:
      return a.b == b.b;
    case TVal::Int:
      return a.i == b.i;
    case TVal::Str:
      return a.s == b.s;
    case TVal::Cmd:
      return a.cmd == b.cmd;
    case TVal::Grp:
      return a.group == b.group;
    default:
      throw templateError("error calling eq: invalid type for comparison");
  }
}

// Only the sign of the result has meaning: strings return whatever std::string::compare gives,
// which follows byte order.
int compare(const TVal& a, const TVal& b) {
  if (a.kind == TVal::Int && b.kind == TVal::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (a.kind == TVal::Str && b.kind == TVal::Str) return a.s.compare(b.s);
  throw templateError("incompatible types for comparison");
}

// Walks the tree and appends to the caller's string. vars_ works as a stack: a block notes its
// size on entry and cuts back to it on exit, which is what gives variables their scope. The output
// string and the command are held by reference and must outlive the object.
class Exec {
 public:
  Exec(const Command& root, std::string& out) : data_(TVal::ofCmd(&root)), out_(out), cmd_(root) {
    // Sits at the bottom, below every mark that run takes, so "$" keeps naming the starting
    // command however deep the nesting gets.
    vars_.emplace_back("$", data_);
  }

  void run(const std::vector<Node>& nodes, const TVal& dot) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Text:
          out_ += n.text;
          break;
        case Node::Action: {
          TVal v = pipe(n.pipe, dot);
          // A declaration such as {{$cmds := .Commands}} prints nothing. No mark is taken here, so
          // the variable lasts until the enclosing block ends.
          if (n.pipe.decl.empty()) out_ += v.print();
          break;
        }
        case Node::If:
        case Node::With: {
          // Taken before the pipeline runs, so a variable declared in the condition is visible in
          // both branches and dropped after them.
          size_t mark = vars_.size();
          TVal v = pipe(n.pipe, dot);
          if (v.truth())
            run(n.body, n.kind == Node::With ? v : dot);
          else
            run(n.elseBody, dot);
          vars_.resize(mark);
          break;
        }
        case Node::Range: {
          size_t mark = vars_.size();
          // The copy has its declaration removed because pipe would otherwise bind the variable to
          // the whole list. Here the name must stand for one item at a time.
          Pipe p = n.pipe;
          std::string decl = p.decl;
          p.decl.clear();
          TVal v = pipe(p, dot);
          // Every source is flattened into values first, so a single loop serves them all. An
          // integer n counts from 0, so 3 gives 0, 1 and 2; zero, a negative number and Nil give
          // no items and lead to the else branch.
          std::vector<TVal> items;
          if (v.kind == TVal::Cmds)
            for (const Command* c : v.cmds) items.push_back(TVal::ofCmd(c));
          else if (v.kind == TVal::Groups)
            for (const Group* g : v.groups) {
              TVal t;
              t.kind = TVal::Grp;
              t.group = g;
              items.push_back(t);
            }
          else if (v.kind == TVal::Strs)
            for (const auto& s : v.strs) items.push_back(TVal::ofStr(s));
          else if (v.kind == TVal::Int)
            for (int64_t k = 0; k < v.i; k++) items.push_back(TVal::ofInt(k));
          else if (v.kind != TVal::Nil)
            throw templateError("range can't iterate over " + v.print());
          if (items.empty()) {
            run(n.elseBody, dot);
          } else {
            for (const TVal& item : items) {
              // Cutting back after each item removes both the loop variable and anything the body
              // declared, so nothing piles up or leaks into the next round.
              size_t inner = vars_.size();
              if (!decl.empty()) vars_.emplace_back(decl, item);
              run(n.body, item);
              vars_.resize(inner);
            }
          }
          vars_.resize(mark);
          break;
        }
      }
    }
  }

 private:
  TVal pipe(const Pipe& p, const TVal& dot) {
    TVal last;
    bool haveLast = false;
    for (const Cmd& c : p.cmds) {
      // Each result becomes the last argument of the next command. last is overwritten only after
      // command has returned, so the pointer stays valid during the call.
      last = command(c, dot, haveLast ? &last : nullptr);
      haveLast = true;
    }
    // Bound after evaluation, so "$x := $x" reads the older $x. It adds a new entry that hides the
    // old one and does not change it.
    if (!p.decl.empty()) vars_.emplace_back(p.decl, last);
    return last;
  }

  TVal operand(const Operand& o, const TVal& dot) {
    TVal v;
    switch (o.kind) {
      case Operand::Dot:
        return dot;
      case Operand::Field:
        v = dot;
        break;
      case Operand::Var:
        v = variable(o.name);
        break;
      case Operand::Str:
        return TVal::ofStr(o.str);
      case Operand::Num:
        return TVal::ofInt(o.num);
      case Operand::Bool:
        return TVal::ofBool(o.boolean);
      case Operand::Sub:
        v = pipe(*o.sub, dot);
        break;
      case Operand::Ident:
        // A function name used as an argument is called with no arguments. To give it some, the
        // call has to be in parentheses, as in (len .Aliases).
        return call(o.name, {}, dot);
    }
    for (const auto& f : o.fields) v = field(v, f);
    return v;
  }

  TVal variable(const std::string& name) {
    // Searched from the newest entry back, so an inner declaration hides an outer one of the same
    // name.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return it->second;
    throw templateError("undefined variable: " + name);
  }

  TVal command(const Cmd& c, const TVal& dot, const TVal* piped) {
    const Operand& first = c.args[0];
    // and, or: the arguments are evaluated in order only until one decides
    // (as Go's templates do), so a group's loop over the commands skips the
    // rest of its test for the commands of the other groups.
    if (first.kind == Operand::Ident && (first.name == "and" || first.name == "or") && !piped && c.args.size() > 1) {
      bool wantTrue = first.name == "or";
      TVal v;
      for (size_t k = 1; k < c.args.size(); k++) {
        v = operand(c.args[k], dot);
        if (v.truth() == wantTrue) break;
      }
      // The result is the deciding argument itself, not a boolean, or the last one if none
      // decided. Thus (or .Long .Short) gives the Short text when Long is empty.
      return v;
    }
    if (first.kind == Operand::Ident) {
      std::vector<TVal> args;
      for (size_t k = 1; k < c.args.size(); k++) args.push_back(operand(c.args[k], dot));
      // The piped value goes last: "11 | rpad .Name" means rpad .Name 11.
      if (piped) args.push_back(*piped);
      return call(first.name, args, dot);
    }
    if (c.args.size() > 1 || piped) throw templateError("can't give argument to non-function");
    return operand(first, dot);
  }

  // Gets its arguments already evaluated. Built-in names are tried first, so a registered
  // predicate with the same name as one of them is never reached.
  TVal call(const std::string& fn, const std::vector<TVal>& args, const TVal&) {
    auto need = [&](size_t n) {
      if (args.size() != n) throw templateError("wrong number of args for " + fn);
    };
    // Taken when a value is piped in or no arguments are given; other uses are settled in command,
    // which can stop evaluating early.
    if (fn == "and" || fn == "or") {
      if (args.empty()) throw templateError("wrong number of args for " + fn);
      for (const TVal& a : args)
        if (a.truth() == (fn == "or")) return a;
      return args.back();
    }
    if (fn == "not") {
      need(1);
      return TVal::ofBool(!args[0].truth());
    }
    if (fn == "eq") {
      if (args.size() < 2) throw templateError("missing argument for comparison");
      // The first argument is compared with each of the others and one match is enough: "eq .Name
      // "a" "b"" is true for either name. Arguments after a match are not compared.
      for (size_t k = 1; k < args.size(); k++)
        if (equal(args[0], args[k])) return TVal::ofBool(true);
      return TVal::ofBool(false);
    }
    if (fn == "ne") {
      need(2);
      return TVal::ofBool(!equal(args[0], args[1]));
    }
    if (fn == "lt" || fn == "le" || fn == "gt" || fn == "ge") {
      need(2);
      int r = compare(args[0], args[1]);
      bool v = fn == "lt" ? r < 0 : fn == "le" ? r <= 0 : fn == "gt" ? r > 0 : r >= 0;
      return TVal::ofBool(v);
    }
    if (fn == "len") {
      need(1);
      const TVal& a = args[0];
      switch (a.kind) {
        case TVal::Str:
          // For strings this is the length in bytes, whereas rpad counts runes.
          return TVal::ofInt(static_cast<int64_t>(a.s.size()));
        case TVal::Strs:
          return TVal::ofInt(static_cast<int64_t>(a.strs.size()));
        case TVal::Cmds:
          return TVal::ofInt(static_cast<int64_t>(a.cmds.size()));
        case TVal::Groups:
          return TVal::ofInt(static_cast<int64_t>(a.groups.size()));
        default:
          throw templateError("error calling len: len of " + a.print());
      }
    }
    if (fn == "rpad") {
      need(2);
      std::string s = args[0].print();
      int64_t width = args[1].i;
      // Counting runes keeps columns aligned when a name holds multi-byte characters. A
      // five-letter name at width 11 gets six spaces; text already at or over the width is left as
      // it is, never cut.
      int64_t runes = static_cast<int64_t>(go::runeCount(s));
      if (runes < width) s.append(static_cast<size_t>(width - runes), ' ');
      return TVal::ofStr(s);
    }
    if (fn == "trimTrailingWhitespaces" || fn == "trimRightSpace") {
      need(1);
      std::string s = args[0].print();
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
      return TVal::ofStr(s);
    }
    if (fn == "print") {
      std::string s;
      for (const TVal& a : args) s += a.print();
      return TVal::ofStr(s);
    }
    if (const TemplatePredicate* p = cmd_.templateFunc(fn)) {
      // A command piped into the predicate counts as its one argument.
      need(1);
      if (args[0].kind != TVal::Cmd) throw templateError("error calling " + fn + ": not a command");
      return TVal::ofBool((*p)(*args[0].cmd));
    }
    throw templateError("function \"" + fn + "\" not defined");
  }

  TVal data_;
  std::string& out_;
  const Command& cmd_;
  // Innermost scope last. Entries may repeat a name, and the one nearest the end wins.
  std::vector<std::pair<std::string, TVal>> vars_;
};

}  // namespace

// The whole template is parsed before anything is evaluated, so a syntax error shows up even in a
// branch that would not run. If either phase throws, the partial output is lost with the local
// string. Both dot and "$" start out as cmd.
std::string renderTemplate(std::string_view tmpl, const Command& cmd) {
  std::vector<Node> nodes = Parser(tmpl).parseAll();
  std::string out;
  Exec ex(cmd, out);
  ex.run(nodes, TVal::ofCmd(&cmd));
  return out;
}

// Line breaks sit inside the {{if}} blocks, so a section left out leaves no blank lines behind.
// $cmds is needed because dot is a Group inside the range over .Groups, and a Group has no
// Commands field. In the inner loop dot is a command while $group still names the group. Commands
// are listed flat when there are no groups; otherwise they go under their group, and those with an
// empty GroupID under "Additional Commands". "help" is listed even when it does not count as
// available.
std::string_view defaultUsageTemplate() {
  return R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Additional Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";
}

std::string_view defaultHelpTemplate() {
  return R"({{with (or .Long .Short)}}{{. | trimTrailingWhitespaces}}

{{end}}{{if or .Runnable .HasSubCommands}}{{.UsageString}}{{end}})";
}

}  // namespace vost::command
