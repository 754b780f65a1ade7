// Nested commands as cobra has them: finding the command among the words,
// flags anywhere (persistent flags below the command that defines them),
// argument checks, help and usage through text templates, groups, the
// built-in `help` and `completion` commands and the hidden `__complete`.
//
//   auto root = std::make_unique<command::Command>();
//   root->use = "vost";
//   auto* get = root->addCommand(getCmd(g));
//   int status = root->execute(args, std::cout, std::cerr) ? 0 : 1;
//
// Commands own their children; builders return std::unique_ptr<Command>.
// Errors are exceptions: run functions and argument checks throw, execute
// catches what derives from std::exception and reports it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/command/flags.h"
#include "internal/gocompat/errors.h"

namespace vost::command {

class Command;

using RunFn = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
// Throws (go::Error) when the arguments don't fit.
using ArgsFn = std::function<void(const Command& cmd, const std::vector<std::string>& args)>;
// Given a flag-parsing error; throws the error to report (returning normally
// reports the original error).
using FlagErrorFn = std::function<void(Command& cmd, const go::Error& err)>;
using HelpFn = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
using UsageFn = std::function<void(Command& cmd)>;
// Template functions callable from help and usage templates, given a command.
using TemplatePredicate = std::function<bool(const Command& cmd)>;

struct Group {
  std::string id;
  std::string title;
};

// The outcome of Command::find: the command reached, the words left for it
// (flags included) and the error of the legacy argument check, if any.
struct FindResult {
  Command* cmd = nullptr;
  std::vector<std::string> args;
  std::shared_ptr<const go::Error> err;
};

// The outcome of an execution: the command that ran (or failed), and the
// error, if any.
struct ExecResult {
  Command* cmd = nullptr;
  std::shared_ptr<const go::Error> err;
};

// Argument checks with cobra's messages.
ArgsFn noArgs();
ArgsFn arbitraryArgs();
ArgsFn exactArgs(int n);
ArgsFn minimumNArgs(int n);
ArgsFn maximumNArgs(int n);
ArgsFn rangeArgs(int min, int max);
ArgsFn onlyValidArgs();
ArgsFn matchAll(std::vector<ArgsFn> checks);

// Edit distance by bytes; ignoreCase lower-cases ASCII first.
int levenshtein(std::string_view a, std::string_view b, bool ignoreCase);

// The default templates (cobra's).
std::string_view defaultUsageTemplate();
std::string_view defaultHelpTemplate();

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string shortHelp = {})
      : use(std::move(use)), shortHelp(std::move(shortHelp)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // What the command is.
  std::string use;  // "name ARGS..."; the first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::vector<std::string> aliases;
  std::vector<std::string> suggestFor;  // words that suggest this command
  bool hidden = false;
  std::string deprecated;  // non-empty: hidden from help, a notice when run
  std::map<std::string, std::string> annotations;
  std::string groupID;
  ArgsFn args;  // empty: any arguments (the root refuses unknown words)
  RunFn run;    // empty: not runnable (help is shown)
  std::vector<std::string> validArgs;
  CompletionFn validArgsFunction;
  bool silenceErrors = false;
  bool silenceUsage = false;
  bool disableFlagsInUseLine = false;
  bool disableFlagParsing = false;
  bool disableSuggestions = false;
  int suggestionsMinimumDistance = 2;

  // The tree.
  Command* addCommand(std::unique_ptr<Command> child);
  std::unique_ptr<Command> removeCommand(Command* child);
  Command* parent() const { return parent_; }
  Command& root();
  const Command& root() const;
  bool hasParent() const { return parent_ != nullptr; }
  // The children in name order.
  std::vector<Command*> commands() const;
  // Adding order.
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }

  std::string name() const;
  std::string commandPath() const;
  std::string useLine() const;
  std::string nameAndAliases() const;
  bool hasAlias(std::string_view s) const;
  std::string calledAs() const { return calledAs_; }
  bool runnable() const { return static_cast<bool>(run); }
  bool hasSubCommands() const { return !children_.empty(); }
  bool hasAvailableSubCommands() const;
  bool isAvailableCommand() const;
  bool isAdditionalHelpTopicCommand() const;
  bool hasHelpSubCommands() const;
  int namePadding() const;
  int commandPathPadding() const;

  // Flags. flags() are this command's own flags (and, once merged, those it
  // inherits); persistentFlags() also apply to every command below.
  FlagSet& flags() { return flags_; }
  FlagSet& persistentFlags() { return pflags_; }
  const FlagSet& flags() const { return flags_; }
  const FlagSet& persistentFlags() const { return pflags_; }
  // Views (not owning): own flags (local and persistent), inherited ones.
  FlagSet localFlags() const;
  FlagSet inheritedFlags() const;
  FlagSet localNonPersistentFlags() const;
  bool hasAvailableLocalFlags() const { return localFlags().hasAvailableFlags(); }
  bool hasAvailableInheritedFlags() const { return inheritedFlags().hasAvailableFlags(); }
  bool hasAvailableFlags() const;
  // Adds the ancestors' persistent flags to flags().
  void mergePersistentFlags() const;
  void markFlagRequired(std::string_view name);
  void markPersistentFlagRequired(std::string_view name);
  void registerFlagCompletionFunc(std::string_view name, CompletionFn fn);
  // "--help"/"-h", added when the command runs or shows its help.
  void initDefaultHelpFlag();

  // Groups (of the subcommands in help).
  void addGroup(std::string id, std::string title);
  const std::vector<Group>& groups() const { return groups_; }
  bool containsGroup(std::string_view id) const;
  bool allChildCommandsHaveGroup() const;
  void setHelpCommandGroupID(std::string id);
  void setCompletionCommandGroupID(std::string id);

  // Help and usage.
  void setUsageTemplate(std::string t) { usageTemplate_ = std::move(t); }
  void setHelpTemplate(std::string t) { helpTemplate_ = std::move(t); }
  std::string usageTemplate() const;  // own, else the parent's, else the default
  std::string helpTemplate() const;
  void setUsageFunc(UsageFn f) { usageFunc_ = std::move(f); }
  void setHelpFunc(HelpFn f) { helpFunc_ = std::move(f); }
  // Registered on the root; used by the templates of every command.
  void addTemplateFunc(std::string name, TemplatePredicate fn);
  const TemplatePredicate* templateFunc(std::string_view name) const;
  void setFlagErrorFunc(FlagErrorFn f) { flagErrorFunc_ = std::move(f); }
  const FlagErrorFn* flagErrorFunc() const;
  // Help to the output, usage to the error writer (as cobra does).
  void help();
  void usage();
  std::string usageString() const;
  std::string helpString() const;

  // Writers: set on the root for a run; commands below inherit them.
  void setOut(std::ostream* out) { out_ = out; }
  void setErr(std::ostream* err) { err_ = err; }
  std::ostream& outOrStdout() const;
  std::ostream& errOrStderr() const;

  // Finding the command: words up to the first one that is no subcommand.
  FindResult find(const std::vector<std::string>& args);
  Command* findNext(std::string_view word) const;
  // The first word of args that this command's flags leave, which find looks
  // up first among the children; "" when none is left.
  std::string firstWord(const std::vector<std::string>& args) const;
  std::vector<std::string> suggestionsFor(std::string_view typed) const;
  // "\n\nDid you mean this?\n\t...\n", or "".
  std::string findSuggestions(std::string_view arg) const;

  // Runs the command line against this command's root. Writes the error
  // ("Error: ...") and usage unless silenced; returns what ran and the error.
  ExecResult executeC(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  // The flags given on the command line (after parsing) and the checks.
  void validateArgs(const std::vector<std::string>& args) const;
  void validateRequiredFlags() const;
  void parseFlags(const std::vector<std::string>& args);

  // The built-in commands, added by executeC (or by hand, for tests and docs).
  void initDefaultHelpCmd();
  void initDefaultCompletionCmd();
  Command* helpCommand() const { return helpCommand_; }

  // Completion (__complete): the completions for the words typed so far,
  // the last one being the word under completion.
  struct CompletionOutcome {
    Command* cmd = nullptr;
    Completions result;
    std::shared_ptr<const go::Error> err;
  };
  CompletionOutcome getCompletions(const std::vector<std::string>& args);

 private:
  void execute(const std::vector<std::string>& args);
  void initCompleteCmd(const std::vector<std::string>& args);
  void checkCommandGroups() const;
  FlagSet parentsPersistentFlags() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  mutable FlagSet flags_;
  FlagSet pflags_;
  std::vector<Group> groups_;
  std::string usageTemplate_;
  std::string helpTemplate_;
  UsageFn usageFunc_;
  HelpFn helpFunc_;
  FlagErrorFn flagErrorFunc_;
  std::vector<std::pair<std::string, TemplatePredicate>> templateFuncs_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::string calledAs_;
  Command* helpCommand_ = nullptr;
  bool helpValue_ = false;  // the "--help" flag's value
  std::string helpCommandGroupID_;
  std::string completionCommandGroupID_;
  friend class CompletionAccess;
};

// The completion scripts of `completion SHELL`, for the root's name.
void genBashCompletionV2(std::ostream& out, const std::string& name, bool includeDesc);
void genZshCompletion(std::ostream& out, const std::string& name, bool includeDesc);
void genFishCompletion(std::ostream& out, const std::string& name, bool includeDesc);
void genPowerShellCompletion(std::ostream& out, const std::string& name, bool includeDesc);

// The text of a directive for humans, as `__complete` writes it on stderr.
std::string directiveString(int directive);

// Renders a help or usage template for a command (Go text/template subset
// that cobra's templates use). Throws go::Error on a malformed template.
std::string renderTemplate(std::string_view tmpl, const Command& cmd);

}  // namespace vost::command
