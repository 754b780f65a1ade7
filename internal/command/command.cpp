/*
 * Runs a command line against a tree of commands, following cobra's behaviour. executeC starts at
 * the root, adds the default commands, checks the groups and lets find descend by the words that
 * aren't flags; execute then parses the flags, checks arguments and required flags, and calls run.
 * Each command owns its children and points back to its parent, and streams, templates and hooks
 * are looked up along that parent chain. Persistent flags of the ancestors are merged into a
 * command's own set on demand, so methods that read flags merge first. Errors and help requests
 * travel as exceptions until executeC turns them into output and a result.
 */
#include "internal/command/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#include "internal/gocompat/format.h"

namespace vost::command {
namespace {

// Lower bound of the name and path columns, so that lists of short names still line up.
constexpr int kMinNamePadding = 11;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: tolower is undefined for the negative values a plain char
  // can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An unknown flag gives false, so the scans below treat it like a flag that takes the next word as
// its value.
bool hasNoOptDefVal(std::string_view name, const FlagSet& fs) {
  Flag* f = fs.lookup(name);
  return f && !f->noOptDefVal.empty();
}

bool shortHasNoOptDefVal(std::string_view name, const FlagSet& fs) {
  if (name.empty()) return false;
  Flag* f = fs.shorthandLookup(name.substr(0, 1));
  return f && !f->noOptDefVal.empty();
}

// The words of args that are not flags or flag values (cobra's stripFlags,
// quirks included: a value-taking flag as the second-to-last word ends the scan).
std::vector<std::string> stripFlags(const std::vector<std::string>& in, const Command& c) {
  if (in.empty()) return in;
  // Without the merge a parent's switch would be unknown here and would swallow the word after it:
  // with a boolean --verbose on the root, "--verbose get" would lose "get".
  c.mergePersistentFlags();
  const FlagSet& flags = c.flags();
  std::vector<std::string> commands;
  size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i++];
    size_t remaining = in.size() - i;
    if (s == "--") break;
    bool longWithValue = s.starts_with("--") && s.find('=') == std::string::npos && !hasNoOptDefVal(s.substr(2), flags);
    // Only a bare two-character flag such as -n takes the next word. In -nfoo the value is
    // attached, and with = it is in the same word.
    bool shortWithValue = s.starts_with("-") && s.find('=') == std::string::npos && s.size() == 2 &&
                          !shortHasNoOptDefVal(s.substr(1), flags);
    if (longWithValue || shortWithValue) {
      // At most one word is left and it is this flag's value, so no command word can follow.
      if (remaining <= 1) break;
      i++;
      continue;
    }
    // Drops empty words, a lone "-" and flags that carry their value or need none.
    if (!s.empty() && !s.starts_with("-")) commands.push_back(s);
  }
  return commands;
}

// Removes the first x that is a word of its own, keeping all flags for the later parse. It skips
// flag values by the same rules as stripFlags, so it hits the word stripFlags reported: with a
// value-taking --name, removing "get" from {"--name", "get", "get", "pod"} leaves {"--name",
// "get", "pod"}. A plain search would have taken the flag's value.
std::vector<std::string> argsMinusFirstX(const Command& c, const std::vector<std::string>& args, std::string_view x) {
  if (args.empty()) return args;
  c.mergePersistentFlags();
  const FlagSet& flags = c.flags();
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    bool longWithValue = s.starts_with("--") && s.find('=') == std::string::npos && !hasNoOptDefVal(s.substr(2), flags);
    bool shortWithValue = s.starts_with("-") && s.find('=') == std::string::npos && s.size() == 2 &&
                          !shortHasNoOptDefVal(s.substr(1), flags);
    if (longWithValue || shortWithValue) {
      // Together with the loop's own increment this passes the flag and its value. If the value is
      // missing, pos runs beyond the size and the loop ends.
      pos++;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      std::vector<std::string> ret(args.begin(), args.begin() + static_cast<long>(pos));
      ret.insert(ret.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return ret;
    }
  }
  return args;
}

// Go's %#q of a list of strings: backquoted where possible.
std::string backquoteList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += ' ';
    // A backquoted Go string has no escapes, so a backquote or a control character other than tab
    // forces the quoted form.
    bool canBackquote = std::none_of(v[i].begin(), v[i].end(), [](char c) {
      return c == '`' || c == '\x7f' || (static_cast<unsigned char>(c) < 0x20 && c != '\t');
    });
    out += canBackquote ? "`" + v[i] + "`" : go::quote(v[i]);
  }
  return out + "]";
}

}  // namespace

// --- argument checks --------------------------------------------------------

ArgsFn noArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) {
    if (!args.empty()) throw go::errorf("unknown command %q for %q", args[0], cmd.commandPath());
  };
}

// Not the same as leaving args unset: find refuses unknown words at a root with subcommands only
// while no check is set, so this one lets them through to run.
ArgsFn arbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) {};
}

ArgsFn exactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (static_cast<int>(args.size()) != n) throw go::errorf("accepts %d arg(s), received %d", n, args.size());
  };
}

ArgsFn minimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (static_cast<int>(args.size()) < n)
      throw go::errorf("requires at least %d arg(s), only received %d", n, args.size());
  };
}

ArgsFn maximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (static_cast<int>(args.size()) > n) throw go::errorf("accepts at most %d arg(s), received %d", n, args.size());
  };
}

ArgsFn rangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) throw go::errorf("accepts between %d and %d arg(s), received %d", min, max, n);
  };
}

ArgsFn onlyValidArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) {
    // An empty list means no restriction, not that every argument is refused.
    if (cmd.validArgs.empty()) return;
    std::vector<std::string> valid;
    // An entry may carry a description after a tab; only the part before it is compared. Without a
    // tab, find gives npos and substr keeps the whole entry.
    for (const auto& v : cmd.validArgs) valid.push_back(v.substr(0, v.find('\t')));
    for (const auto& a : args) {
      if (std::find(valid.begin(), valid.end(), a) == valid.end())
        throw go::errorf("invalid argument %q for %q%s", a, cmd.commandPath(), cmd.findSuggestions(args[0]));
    }
  };
}

// Runs the checks in the given order and stops at the first that throws, so the order decides
// which message the user sees. Empty entries are skipped.
ArgsFn matchAll(std::vector<ArgsFn> checks) {
  return [checks = std::move(checks)](const Command& cmd, const std::vector<std::string>& args) {
    for (const auto& c : checks)
      if (c) c(cmd, args);
  };
}

// Edit distance in bytes, with insertion, deletion and substitution costing 1 each: "stauts" to
// "status" is 2, because a swap of neighbours counts as two substitutions.
int levenshtein(std::string_view a, std::string_view b, bool ignoreCase) {
  std::string s(a), t(b);
  if (ignoreCase) {
    s = lower(s);
    t = lower(t);
  }
  // Two rows are enough: prev[j] is the distance from the first i-1 bytes of s to the first j
  // bytes of t, and cur is the row for i.
  std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); j++) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); i++) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); j++) {
      int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap has put the last finished row into prev. If s is empty the loop never ran, and prev
  // still holds the start row, giving t's length.
  return prev[t.size()];
}

// --- the tree ------------------------------------------------------------------

Command::~Command() = default;

// Takes ownership and returns a plain pointer to the child. The pointer stays good when further
// children are added, since the list holds pointers and the command itself doesn't move.
Command* Command::addCommand(std::unique_ptr<Command> child) {
  if (!child) return nullptr;
  if (child.get() == this) throw go::newError("command can't be a child of itself");
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Hands ownership of a direct child back to the caller, or null if it isn't one; deeper
// descendants aren't searched.
std::unique_ptr<Command> Command::removeCommand(Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      // Moved out before the erase, which would otherwise destroy the command.
      std::unique_ptr<Command> out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::commands() const {
  std::vector<Command*> v;
  v.reserve(children_.size());
  for (const auto& c : children_) v.push_back(c.get());
  // Sorts a copy for listings. children_ keeps the order of adding, which findNext goes by, and
  // equal names keep that order here too.
  std::stable_sort(v.begin(), v.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return v;
}

// The first word of use: "get [name]" gives "get".
std::string Command::name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::commandPath() const {
  if (parent_) return parent_->commandPath() + " " + name();
  return name();
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use : use;
  if (disableFlagsInUseLine) return line;
  // The marker is added only if use doesn't already place it somewhere itself.
  if (hasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::nameAndAliases() const {
  std::string s = name();
  for (const auto& a : aliases) s += ", " + a;
  return s;
}

bool Command::hasAlias(std::string_view s) const {
  return std::find(aliases.begin(), aliases.end(), s) != aliases.end();
}

bool Command::isAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  // The help command is left out although it can run; code that wants it listed has to test for it
  // separately, as the help completion and the group check do.
  if (parent_ && parent_->helpCommand_ == this) return false;
  // Recurses through hasAvailableSubCommands, so a command that can't run and has only hidden or
  // deprecated children is unavailable as well.
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailableCommand(); });
}

// A command that only carries text: it can't run, and neither can anything below it. A leaf
// without run qualifies, as the loop then has nothing to object to.
bool Command::isAdditionalHelpTopicCommand() const {
  if (runnable() || !deprecated.empty() || hidden) return false;
  for (const auto& c : children_)
    if (!c->isAdditionalHelpTopicCommand()) return false;
  return true;
}

bool Command::hasHelpSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->isAdditionalHelpTopicCommand(); });
}

int Command::namePadding() const {
  if (!parent_) return kMinNamePadding;
  int max = 0;
  // Measures all siblings, hidden ones included, so each child of a parent gets the same width.
  for (const auto& c : parent_->children_) max = std::max(max, static_cast<int>(c->name().size()));
  return std::max(max, kMinNamePadding);
}

int Command::commandPathPadding() const {
  if (!parent_) return kMinNamePadding;
  int max = 0;
  for (const auto& c : parent_->children_) max = std::max(max, static_cast<int>(c->commandPath().size()));
  return std::max(max, kMinNamePadding);
}

// --- flags ---------------------------------------------------------------------

FlagSet Command::parentsPersistentFlags() const {
  FlagSet fs;
  for (const Command* p = parent_; p; p = p->parent_) fs.addFlagSet(p->pflags_);
  return fs;
}

// Const although it fills flags_, so that the read-only queries can call it. It is called again
// and again on the same command and has to stand repetition.
void Command::mergePersistentFlags() const {
  flags_.addFlagSet(pflags_);
  for (const Command* p = parent_; p; p = p->parent_) flags_.addFlagSet(p->pflags_);
}

FlagSet Command::localFlags() const {
  mergePersistentFlags();
  FlagSet parents = parentsPersistentFlags();
  FlagSet local;
  auto add = [&](Flag* f) {
    // Compares Flag pointers, not names. After the merge flags_ also holds the ancestors' flags,
    // and those are the very objects parents finds. A command's own --output that shadows a
    // parent's --output is a different object and so counts as local.
    if (!local.lookup(f->name) && f != parents.lookup(f->name)) local.addFlag(f);
  };
  for (Flag* f : flags_.sorted()) add(f);
  for (Flag* f : pflags_.sorted()) add(f);
  return local;
}

FlagSet Command::inheritedFlags() const {
  FlagSet local = localFlags();
  FlagSet inherited;
  FlagSet parents = parentsPersistentFlags();
  for (Flag* f : parents.inOrder())
    if (!inherited.lookup(f->name) && !local.lookup(f->name)) inherited.addFlag(f);
  return inherited;
}

FlagSet Command::localNonPersistentFlags() const {
  FlagSet out;
  FlagSet local = localFlags();
  for (Flag* f : local.inOrder())
    if (!pflags_.lookup(f->name)) out.addFlag(f);
  return out;
}

bool Command::hasAvailableFlags() const {
  mergePersistentFlags();
  return flags_.hasAvailableFlags();
}

// Only leaves a mark on the flag; the check itself comes in validateRequiredFlags, after parsing.
void Command::markFlagRequired(std::string_view name) {
  flags_.setAnnotation(name, kRequiredAnnotation, {"true"});
}

void Command::markPersistentFlagRequired(std::string_view name) {
  pflags_.setAnnotation(name, kRequiredAnnotation, {"true"});
}

void Command::registerFlagCompletionFunc(std::string_view name, CompletionFn fn) {
  Flag* f = flags_.lookup(name);
  // Persistent flags reach flags_ only with a merge, so one declared on this command may so far be
  // found in pflags_ alone.
  if (!f) f = pflags_.lookup(name);
  if (!f) throw go::errorf("RegisterFlagCompletionFunc: flag '%s' does not exist", name);
  // One function per flag: a second registration throws instead of replacing the first.
  if (f->completion) throw go::errorf("RegisterFlagCompletionFunc: flag '%s' already registered", name);
  f->completion = std::move(fn);
}

void Command::initDefaultHelpFlag() {
  // Merged first so that a help flag or an -h of an ancestor is seen. If -h is taken, say by a
  // persistent --host, help is added without a shorthand. An existing help flag is kept, which
  // also makes repeated calls harmless.
  mergePersistentFlags();
  if (flags_.lookup("help")) return;
  std::string usage = "help for " + (name().empty() ? std::string("this command") : name());
  Flag& f = flags_.boolVar(&helpValue_, "help", flags_.shorthandLookup("h") ? "" : "h", false, usage);
  f.annotations["cobra_annotation_flag_set_by_cobra"] = {"true"};
}

// --- groups ---------------------------------------------------------------------

void Command::addGroup(std::string id, std::string title) {
  groups_.push_back({std::move(id), std::move(title)});
}

bool Command::containsGroup(std::string_view id) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.id == id; });
}

bool Command::allChildCommandsHaveGroup() const {
  for (const auto& c : children_)
    if ((c->isAvailableCommand() || c.get() == helpCommand_) && c->groupID.empty()) return false;
  return true;
}

void Command::setHelpCommandGroupID(std::string id) {
  // Works before and after the help command exists: an existing one is changed at once, and the
  // stored id is used by initDefaultHelpCmd when it creates one.
  if (helpCommand_) helpCommand_->groupID = id;
  helpCommandGroupID_ = std::move(id);
}

void Command::setCompletionCommandGroupID(std::string id) {
  for (const auto& c : children_)
    if (c->name() == "completion") c->groupID = id;
  root().completionCommandGroupID_ = std::move(id);
}

// --- help and usage ------------------------------------------------------------

std::string Command::usageTemplate() const {
  // An empty template means unset: the nearest ancestor with one decides, then the built-in
  // default.
  if (!usageTemplate_.empty()) return usageTemplate_;
  if (parent_) return parent_->usageTemplate();
  return std::string(defaultUsageTemplate());
}

std::string Command::helpTemplate() const {
  if (!helpTemplate_.empty()) return helpTemplate_;
  if (parent_) return parent_->helpTemplate();
  return std::string(defaultHelpTemplate());
}

void Command::addTemplateFunc(std::string name, TemplatePredicate fn) {
  // Functions are kept at the root whichever command adds them, so all templates of the tree share
  // them; a name given again replaces the earlier function.
  Command& r = root();
  for (auto& [n, f] : r.templateFuncs_)
    if (n == name) {
      f = std::move(fn);
      return;
    }
  r.templateFuncs_.emplace_back(std::move(name), std::move(fn));
}

const TemplatePredicate* Command::templateFunc(std::string_view name) const {
  for (const auto& [n, f] : root().templateFuncs_)
    if (n == name) return &f;
  return nullptr;
}

const FlagErrorFn* Command::flagErrorFunc() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->flagErrorFunc_) return &c->flagErrorFunc_;
  return nullptr;
}

std::string Command::usageString() const {
  // The template reads the command's flags, so the ancestors' persistent flags have to be in place
  // before it is rendered.
  mergePersistentFlags();
  return renderTemplate(usageTemplate(), *this);
}

std::string Command::helpString() const {
  mergePersistentFlags();
  return renderTemplate(helpTemplate(), *this);
}

void Command::help() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->helpFunc_) {
      // The hook may belong to an ancestor but is given the command help was asked for, so one
      // hook at the root can serve the whole tree.
      c->helpFunc_(*this, {});
      return;
    }
  }
  outOrStdout() << helpString();
}

void Command::usage() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->usageFunc_) {
      c->usageFunc_(*this);
      return;
    }
  }
  errOrStderr() << usageString();
}

std::ostream& Command::outOrStdout() const {
  // The nearest stream set on the way up wins, so those executeC sets at the root reach every
  // command without one of its own.
  for (const Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cout;
}

std::ostream& Command::errOrStderr() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return std::cerr;
}

// --- finding ----------------------------------------------------------------------

Command* Command::findNext(std::string_view word) const {
  for (const auto& c : children_) {
    // Exact and case-sensitive, in the order of adding, so the first match wins if names or
    // aliases clash.
    if (c->name() == word || c->hasAlias(word)) {
      // Remembers the word as typed, which may be an alias. This happens on every lookup, also
      // when help or completion searches the tree.
      c->calledAs_ = std::string(word);
      return c.get();
    }
  }
  return nullptr;
}

std::string Command::firstWord(const std::vector<std::string>& args) const {
  std::vector<std::string> words = stripFlags(args, *this);
  return words.empty() ? std::string() : words[0];
}

std::vector<std::string> Command::suggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string lowTyped = lower(typed);
  for (Command* c : commands()) {
    if (!c->isAvailableCommand()) continue;
    std::string n = c->name();
    // Despite its name the field is an upper limit: names at this distance or nearer are
    // suggested.
    bool byDistance = levenshtein(typed, n, true) <= suggestionsMinimumDistance;
    bool byPrefix = lower(n).starts_with(lowTyped);
    if (byDistance || byPrefix) out.push_back(n);
    // Independent of the test above, so a name that matches both ways is listed twice.
    for (const auto& s : c->suggestFor)
      if (lower(s) == lowTyped) out.push_back(n);
  }
  return out;
}

std::string Command::findSuggestions(std::string_view arg) const {
  if (disableSuggestions) return "";
  std::vector<std::string> s = suggestionsFor(arg);
  if (s.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& x : s) out += "\t" + x + "\n";
  return out;
}

FindResult Command::find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    // Stripped anew at each level, because which flags take a value depends on the command
    // reached. With get below the root and pod below get, {"get", "pod", "x"} shrinks to {"pod",
    // "x"} and then {"x"}, which is returned with pod.
    std::vector<std::string> words = stripFlags(rest, *c);
    if (words.empty()) break;
    Command* next = c->findNext(words[0]);
    if (!next) break;
    rest = argsMinusFirstX(*c, rest, words[0]);
    c = next;
  }
  FindResult r{c, rest, nullptr};
  // Applies only if the search ended at the root and it has no argument check of its own. Surplus
  // words at a deeper command are left to its validateArgs. The error is returned, not thrown, as
  // the help command also calls find and words the failure its own way.
  if (!c->args && c->hasSubCommands() && !c->hasParent()) {
    // cobra's legacy check: the root refuses an unknown word.
    std::vector<std::string> words = stripFlags(rest, *c);
    if (!words.empty()) {
      r.err =
          go::errorf("unknown command %q for %q%s", words[0], c->commandPath(), c->findSuggestions(words[0])).clone();
    }
  }
  return r;
}

// --- running ------------------------------------------------------------------------

void Command::validateArgs(const std::vector<std::string>& a) const {
  if (args) args(*this, a);
}

void Command::validateRequiredFlags() const {
  std::vector<std::string> missing;
  for (Flag* f : flags_.sorted())
    if (f->required() && !f->changed) missing.push_back(f->name);
  if (missing.empty()) return;
  std::string names;
  // The outer quotes are in the message, so the separator closes one and opens the next: a and b
  // come out as "a", "b".
  for (size_t i = 0; i < missing.size(); i++) names += (i ? "\", \"" : "") + missing[i];
  throw go::errorf("required flag(s) \"%s\" not set", names);
}

void Command::parseFlags(const std::vector<std::string>& a) {
  if (disableFlagParsing) return;
  mergePersistentFlags();
  // Notices are gathered during the parse and written in one go after it.
  std::ostringstream notices;
  flags_.parse(a, &notices);
  if (!notices.str().empty()) errOrStderr() << notices.str();
}

void Command::execute(const std::vector<std::string>& a) {
  if (!deprecated.empty()) errOrStderr() << go::sprintf("Command %q is deprecated, %s\n", name(), deprecated);
  // Has to come before the parse, or --help would be an unknown flag.
  initDefaultHelpFlag();
  try {
    parseFlags(a);
  } catch (const HelpRequested&) {
    // Passed on untouched, so a request for help never reaches the flag error hook.
    throw;
  } catch (const go::Error& e) {
    // The hook can replace the error by throwing its own; if it returns, the original goes on.
    if (const FlagErrorFn* fn = flagErrorFunc()) (*fn)(*this, e);
    throw;
  }
  // Asked before any other check, so --help works without the arguments and flags the command
  // requires. A command that can't run shows its help the same way.
  if (flags_.getBool("help")) throw HelpRequested();
  if (!runnable()) throw HelpRequested();
  const std::vector<std::string>& rest = disableFlagParsing ? a : flags_.args();
  std::vector<std::string> argsWoFlags = rest;
  // Arguments are checked before required flags, so if both are wrong the argument error is the
  // one reported.
  validateArgs(argsWoFlags);
  validateRequiredFlags();
  run(*this, argsWoFlags);
}

ExecResult Command::executeC(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Called on a subcommand, it starts over at the root, so args must hold the words from the root
  // down.
  if (parent_) return root().executeC(args, out, err);
  // The pointers stay set after the return, so both streams must live as long as anything may
  // still print through this tree.
  out_ = &out;
  err_ = &err;
  Command* cmd = this;
  try {
    // The default commands are added before the groups are checked, so their group ids are checked
    // too, and before find, so it can reach them.
    initDefaultHelpCmd();
    initDefaultCompletionCmd();
    checkCommandGroups();
    initCompleteCmd(args);
    FindResult fr = find(args);
    if (fr.err) {
      Command* c = fr.cmd ? fr.cmd : this;
      if (!c->silenceErrors) {
        // A failed search gets a one-line hint instead of the full usage and skips the handler
        // below.
        err << "Error: " << fr.err->what() << "\n";
        err << go::sprintf("Run '%v --help' for usage.\n", c->commandPath());
      }
      return {c, fr.err};
    }
    cmd = fr.cmd;
    // No word was looked up if the root itself is run, so its own name stands in.
    if (cmd->calledAs_.empty()) cmd->calledAs_ = cmd->name();
    try {
      cmd->execute(fr.args);
    } catch (const HelpRequested&) {
      // A request for help is no failure: it prints the help and returns without an error.
      cmd->help();
    }
    return {cmd, nullptr};
  } catch (const std::exception& e) {
    std::shared_ptr<const go::Error> er = go::toError(e);
    // Silence set on either the command or the root is enough. cmd is still the root if the error
    // came before the search finished.
    if (!cmd->silenceErrors && !silenceErrors) cmd->errOrStderr() << "Error: " << er->what() << "\n";
    if (!cmd->silenceUsage && !silenceUsage) {
      try {
        cmd->errOrStderr() << cmd->usageString() << "\n";
      } catch (const go::Error& te) {
        // A usage template can fail to render; its error is then printed in place of the usage,
        // and the result still carries the first error.
        cmd->errOrStderr() << te.what() << "\n";
      }
    }
    return {cmd, er};
  }
}

// A subcommand naming a group its parent doesn't have is a mistake in the
// tree: reported before anything runs.
void Command::checkCommandGroups() const {
  for (const auto& c : children_) {
    if (!c->groupID.empty() && !containsGroup(c->groupID))
      throw go::errorf("group id '%s' is not defined for subcommand '%s'", c->groupID, c->commandPath());
    c->checkCommandGroups();
  }
}

void Command::initDefaultHelpCmd() {
  // A single command without children gets no help command; its --help flag is enough.
  if (!hasSubCommands()) return;
  if (!helpCommand_) {
    auto h = std::make_unique<Command>("help [command]", "Help about any command");
    h->longHelp = "Help provides help for any command in the application.\nSimply type " + name() +
                  " help [path to command] for full details.";
    h->groupID = helpCommandGroupID_;
    h->validArgsFunction = [](Command& c, const std::vector<std::string>& args, const std::string& toComplete) {
      Completions out;
      out.directive = kDirectiveNoFileComp;
      // The words already typed select the command whose children are offered, so completion after
      // "help get" lists what is below get.
      FindResult fr = c.root().find(args);
      if (fr.err) return out;
      Command* target = fr.cmd ? fr.cmd : &c.root();
      for (Command* sub : target->commands()) {
        if ((sub->isAvailableCommand() || sub == target->helpCommand_) && sub->name().starts_with(toComplete))
          out.entries.push_back(sub->name() + "\t" + sub->shortHelp);
      }
      return out;
    };
    h->run = [](Command& c, const std::vector<std::string>& args) {
      FindResult fr = c.root().find(args);
      if (!fr.cmd || fr.err) {
        // An unknown topic prints a message and the usage but doesn't throw, so executeC returns
        // no error for it.
        c.errOrStderr() << "Unknown help topic " << backquoteList(args) << "\n";
        c.root().usage();
        return;
      }
      // The target was only looked up and not executed, so its help flag may not exist yet and
      // would be missing from the flags shown.
      fr.cmd->initDefaultHelpFlag();
      fr.cmd->help();
    };
    // Taken before the move. addCommand moves the owning pointer and not the command, so this one
    // stays valid, and later runs find it set and don't add a second help command.
    helpCommand_ = h.get();
    addCommand(std::move(h));
    return;
  }
  // Moved to the end, as cobra does (help is listed by name anyway).
  auto h = removeCommand(helpCommand_);
  if (h) addCommand(std::move(h));
}

}  // namespace vost::command
