// Shell completion: the `completion SHELL` commands that print the scripts,
// and the hidden `__complete` / `__completeNoDesc` commands the scripts call
// with the words typed so far.
#include <algorithm>
#include <cstdlib>

#include "internal/command/command.h"
#include "internal/gocompat/format.h"

namespace vost::command {
namespace {

constexpr std::string_view kCompRequestCmd = "__complete";
constexpr std::string_view kCompNoDescRequestCmd = "__completeNoDesc";

Completions noFileCompletions(Command&, const std::vector<std::string>&, const std::string&) {
  return {{}, kDirectiveNoFileComp};
}

bool isFlagArg(std::string_view arg) {
  return (arg.size() >= 3 && arg[1] == '-') || (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-');
}

// Persistent flags are merged in first so that the lookup covers them too. A one-letter name is
// tried as a shorthand and then as a full name; null means neither matched.
Flag* findFlag(Command& cmd, std::string_view name) {
  cmd.mergePersistentFlags();
  if (name.size() == 1) {
    if (Flag* f = cmd.flags().shorthandLookup(name)) return f;
  }
  return cmd.flags().lookup(name);
}

// Result of checkIfFlagCompletion(). A non-null flag means the word is that flag's value. args are
// the words still to be parsed, and toComplete is the part to match: for "--output=js" that is
// just "js".
struct FlagCheck {
  Flag* flag = nullptr;
  std::vector<std::string> args;
  std::string toComplete;
  std::shared_ptr<const go::Error> err;
  // Set together with err when the flag is unknown. getCompletions() drops that error if the word
  // turns out to follow "--", where a word with a dash is a plain argument.
  bool compError = false;
};

// Whether the word under completion is a flag's value; if so, that flag.
FlagCheck checkIfFlagCompletion(Command& finalCmd, const std::vector<std::string>& args, const std::string& lastArg) {
  FlagCheck r{nullptr, args, lastArg, nullptr, false};
  if (finalCmd.disableFlagParsing) return r;
  std::string flagName;
  bool withEqual = false;
  std::string last = lastArg;
  if (!last.empty() && last[0] == '-') {
    size_t eq = last.find('=');
    if (eq == std::string::npos) return r;  // completing a flag name
    // In the short form the letter just before "=" counts: in "-vo=js" the "=" is at index 3, so
    // substr(2, 1) gives "o", the last flag of the cluster.
    flagName = last.starts_with("--") ? last.substr(2, eq - 2) : last.substr(eq - 1, 1);
    last = last.substr(eq + 1);
    withEqual = true;
  }
  std::vector<std::string> trimmed = args;
  if (flagName.empty() && !args.empty()) {
    const std::string& prev = args.back();
    if (isFlagArg(prev) && prev.find('=') == std::string::npos) {
      flagName = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      // The flag word is taken out because its value is still being typed. Left in, it would make
      // the later parse of these args fail with "flag needs an argument".
      trimmed.pop_back();
    }
  }
  if (flagName.empty()) {
    r.args = trimmed;
    r.toComplete = last;
    return r;
  }
  Flag* f = findFlag(finalCmd, flagName);
  if (!f) {
    r.err = go::errorf("Subcommand '%s' does not support flag '%s'", finalCmd.name(), flagName).clone();
    r.compError = true;
    return r;
  }
  // A flag with a noOptDefVal can stand alone, so only the "=" form can be completing its value.
  // The untrimmed args go back because the flag word itself must still be parsed.
  if (!withEqual && !f->noOptDefVal.empty()) {
    // A bool flag takes no value: the word is an argument after all.
    r.args = args;
    r.toComplete = last;
    return r;
  }
  r.flag = f;
  r.args = trimmed;
  r.toComplete = last;
  return r;
}

void flagNameCompletions(const Flag& f, const std::string& toComplete, std::vector<std::string>& out) {
  if (f.hidden || !f.deprecated.empty()) return;
  // The tab divides the candidate from its description, and the run handler cuts there when
  // descriptions are off. The word "-" matches both "--output" and "-o", while "--" matches only
  // the long form.
  std::string longName = "--" + f.name;
  if (longName.starts_with(toComplete)) out.push_back(longName + "\t" + f.usage);
  std::string shortName = "-" + f.shorthand;
  if (!f.shorthand.empty() && shortName.starts_with(toComplete)) out.push_back(shortName + "\t" + f.usage);
}

std::vector<std::string> completeRequiredFlags(Command& cmd, const std::string& toComplete) {
  std::vector<std::string> out;
  auto visit = [&](Flag& f) {
    // Having the annotation is enough here, whatever values it holds. Flags already given are
    // skipped, so the list shrinks as the user supplies them.
    if (f.annotations.count(std::string(kRequiredAnnotation)) && !f.changed) flagNameCompletions(f, toComplete, out);
  };
  cmd.inheritedFlags().visitAll(visit);
  cmd.localFlags().visitAll(visit);
  return out;
}

// The environment variable that turns descriptions off: VOST_COMPLETION_DESCRIPTIONS.
std::string configEnvVar(const std::string& name, std::string_view suffix) {
  std::string v;
  for (char c : name) v += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return v + "_" + std::string(suffix);
}

}  // namespace

// Directives are bits that can be combined: NoSpace with NoFileComp gives both names joined by ",
// ". No known bit gives the Default name, and a value of 64 or more is reported as an error
// instead of being decoded.
std::string directiveString(int d) {
  if (d >= 64) return go::sprintf("ERROR: unexpected ShellCompDirective value: %d", d);
  std::vector<std::string> names;
  if (d & kDirectiveError) names.push_back("ShellCompDirectiveError");
  if (d & kDirectiveNoSpace) names.push_back("ShellCompDirectiveNoSpace");
  if (d & kDirectiveNoFileComp) names.push_back("ShellCompDirectiveNoFileComp");
  if (d & kDirectiveFilterFileExt) names.push_back("ShellCompDirectiveFilterFileExt");
  if (d & kDirectiveFilterDirs) names.push_back("ShellCompDirectiveFilterDirs");
  if (d & kDirectiveKeepOrder) names.push_back("ShellCompDirectiveKeepOrder");
  if (names.empty()) names.push_back("ShellCompDirectiveDefault");
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i ? ", " : "") + names[i];
  return out;
}

// Finds the command the typed words lead to, parses the flags before the last word, then draws
// candidates from flag names, from subcommands and fixed arguments, or from a callback. The last
// element of args is the word under completion and may be empty. On failure err is set and no
// entries are filled in.
Command::CompletionOutcome Command::getCompletions(const std::vector<std::string>& args) {
  CompletionOutcome o;
  o.cmd = this;
  std::string toComplete = args.empty() ? "" : args.back();
  std::vector<std::string> trimmedArgs(args.begin(), args.empty() ? args.end() : args.end() - 1);
  Command& rootCmd = root();
  FindResult fr = rootCmd.find(trimmedArgs);
  if (fr.err || !fr.cmd) {
    o.err = go::errorf("unable to find a command for arguments: %v", trimmedArgs).clone();
    return o;
  }
  Command& finalCmd = *fr.cmd;
  o.cmd = &finalCmd;
  if (!finalCmd.disableFlagParsing) finalCmd.initDefaultHelpFlag();

  FlagCheck fc = checkIfFlagCompletion(finalCmd, fr.args, toComplete);
  Flag* flag = fc.flag;
  std::vector<std::string> finalArgs = fc.args;
  toComplete = fc.toComplete;

  // After "--" (or when interspersed flags are off), no flag completion.
  bool flagCompletion = true;
  size_t newArgCount = 0;
  {
    // An extra "--" serves as a probe. Normally it is consumed as the terminator, but after an
    // earlier "--" it is kept as an argument: for "a -- b" the probe counts 3 arguments and the
    // real parse 2, which turns flag completion off. Errors are ignored because the real parse
    // reports them.
    std::vector<std::string> withDash = finalArgs;
    withDash.push_back("--");
    try {
      finalCmd.parseFlags(withDash);
    } catch (const go::Error&) {
    }
    newArgCount = finalCmd.flags().nArg();
  }
  try {
    // Must come after the probe, so that the argument list read through args() below describes the
    // real words.
    finalCmd.parseFlags(finalArgs);
  } catch (const go::Error& e) {
    o.err = go::errorf("Error while parsing flags from args %v: %s", finalArgs, e.what()).clone();
    return o;
  }
  if (newArgCount > finalCmd.flags().nArg()) flagCompletion = false;
  // Only the two parses show whether an unknown flag sat after "--", so the saved error cannot be
  // judged any earlier.
  if (fc.err && !(fc.compError && !flagCompletion)) {
    o.err = fc.err;
    return o;
  }
  if (Flag* h = finalCmd.flags().lookup("help");
      h && h->changed && h->annotations.count("cobra_annotation_flag_set_by_cobra")) {
    o.result.directive = kDirectiveNoFileComp;
    return o;
  }
  // From here on finalArgs holds positional arguments only; with flag parsing off it stays the raw
  // words.
  if (!finalCmd.disableFlagParsing) finalArgs = finalCmd.flags().args();

  std::vector<std::string> completions;
  int directive = kDirectiveDefault;
  if (!flag && !toComplete.empty() && toComplete[0] == '-' && toComplete.find('=') == std::string::npos &&
      flagCompletion) {
    completions = completeRequiredFlags(finalCmd, toComplete);
    if (completions.empty()) {
      auto visit = [&](Flag& f) {
        std::string_view t = f.value->type();
        if (!f.changed || t.find("Slice") != std::string_view::npos || t.find("Array") != std::string_view::npos)
          flagNameCompletions(f, toComplete, completions);
      };
      finalCmd.inheritedFlags().visitAll(visit);
      finalCmd.localFlags().visitAll(visit);
    }
    directive = kDirectiveNoFileComp;
    if (completions.size() == 1 && completions[0].ends_with("=")) directive = kDirectiveNoSpace;
    if (!finalCmd.disableFlagParsing) {
      o.result = {completions, directive};
      return o;
    }
  } else {
    directive = kDirectiveDefault;
    if (!flag) {
      bool localNonPersistentGiven = false;
      FlagSet lnp = finalCmd.localNonPersistentFlags();
      for (Flag* f : lnp.inOrder())
        if (f->changed) localNonPersistentGiven = true;
      if (finalArgs.empty() && !localNonPersistentGiven) {
        for (Command* sub : finalCmd.commands()) {
          if (sub->isAvailableCommand() || sub == finalCmd.helpCommand_) {
            if (sub->name().starts_with(toComplete)) completions.push_back(sub->name() + "\t" + sub->shortHelp);
            // Set even when no name matches the prefix, so a mistyped subcommand does not bring up
            // file names.
            directive = kDirectiveNoFileComp;
          }
        }
      }
      auto required = completeRequiredFlags(finalCmd, toComplete);
      completions.insert(completions.end(), required.begin(), required.end());
      // A fixed list ends the search here even when nothing matches, so validArgsFunction is not
      // asked. Its values are offered for the first argument only.
      if (!finalCmd.validArgs.empty()) {
        if (finalArgs.empty()) {
          for (const auto& v : finalCmd.validArgs)
            if (v.starts_with(toComplete)) completions.push_back(v);
          if (!completions.empty()) directive = kDirectiveNoFileComp;
        }
        o.result = {completions, directive};
        return o;
      }
    }
  }
  CompletionFn fn;
  // While flag completion is on, a flag's value is not completed with the command's own callback.
  // If the flag has no completion function, fn stays empty and the result has no entries and the
  // default directive.
  if (flag && flagCompletion)
    fn = flag->completion;
  else
    fn = finalCmd.validArgsFunction;
  if (fn) {
    Completions c = fn(finalCmd, finalArgs, toComplete);
    completions.insert(completions.end(), c.entries.begin(), c.entries.end());
    directive = c.directive;
  }
  o.result = {completions, directive};
  return o;
}

// Adds the hidden command, checks whether args lead to it, and removes it again if they do not, so
// that ordinary runs do not carry an extra child command.
void Command::initCompleteCmd(const std::vector<std::string>& args) {
  auto cc = std::make_unique<Command>("__complete [command-line]",
                                      "Request shell completion choices for the specified command-line");
  cc->aliases = {std::string(kCompNoDescRequestCmd)};
  cc->longHelp =
      "__complete is a special command that is used by the shell completion logic\n"
      "to request completion choices for the specified command-line.";
  cc->disableFlagsInUseLine = true;
  cc->hidden = true;
  // The words belong to the command being completed, so flags among them must reach
  // getCompletions() untouched.
  cc->disableFlagParsing = true;
  cc->args = minimumNArgs(1);
  cc->run = [](Command& cmd, const std::vector<std::string>& a) {
    CompletionOutcome o = cmd.getCompletions(a);
    if (o.err) cmd.errOrStderr() << "[Error] " << o.err->what() << "\n";
    bool noDesc = cmd.calledAs() == kCompNoDescRequestCmd;
    if (!noDesc) {
      if (const char* v = std::getenv(configEnvVar(cmd.root().name(), "COMPLETION_DESCRIPTIONS").c_str())) {
        std::string_view s = v;
        if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") noDesc = true;
      }
    }
    std::ostream& out = o.cmd->outOrStdout();
    for (std::string comp : o.result.entries) {
      if (noDesc) comp = comp.substr(0, comp.find('\t'));
      // Each candidate takes one output line, so text after a line break is dropped: "get\tShow
      // one\nMore" becomes "get\tShow one".
      comp = comp.substr(0, comp.find('\n'));
      size_t b = comp.find_first_not_of(" \t\r\n\v\f");
      size_t e = comp.find_last_not_of(" \t\r\n\v\f");
      comp = b == std::string::npos ? "" : comp.substr(b, e - b + 1);
      out << comp << "\n";
    }
    // The output ends with the directive as a number for the script to read; its names go to the
    // error stream for people.
    out << ":" << o.result.directive << "\n";
    o.cmd->errOrStderr() << "Completion ended with directive: " << directiveString(o.result.directive) << "\n";
  };
  Command* added = addCommand(std::move(cc));
  FindResult fr = find(args);
  if (fr.err || !fr.cmd || fr.cmd->name() != kCompRequestCmd) removeCommand(added);
}

// A program without subcommands gets no completion command, and one that defines its own, by name
// or alias, keeps it. Call this after the program's own commands are added, or both checks miss
// them.
void Command::initDefaultCompletionCmd() {
  if (!hasSubCommands()) return;
  for (const auto& c : children_)
    if (c->name() == "completion" || c->hasAlias("completion")) return;
  const std::string rootName = name();
  auto comp = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  comp->longHelp = go::sprintf(
      "Generate the autocompletion script for %s for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      rootName);
  comp->args = noArgs();
  comp->validArgsFunction = noFileCompletions;
  comp->groupID = completionCommandGroupID_;

  struct Shell {
    const char* name;
    const char* shortHelp;
    std::string longHelp;
    void (*gen)(std::ostream&, const std::string&, bool);
  };
  const std::string& n = rootName;
  std::vector<Shell> shells = {
      {"bash", "Generate the autocompletion script for bash",
       "Generate the autocompletion script for the bash shell.\n\n"
       "This script depends on the 'bash-completion' package.\n"
       "If it is not installed already, you can install it via your OS's package manager.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(@N@ completion bash)\n\n"
       "To load completions for every new session, execute once:\n\n"
       "#### Linux:\n\n"
       "\t@N@ completion bash > /etc/bash_completion.d/@N@\n\n"
       "#### macOS:\n\n"
       "\t@N@ completion bash > $(brew --prefix)/etc/bash_completion.d/@N@\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       genBashCompletionV2},
      {"zsh", "Generate the autocompletion script for zsh",
       "Generate the autocompletion script for the zsh shell.\n\n"
       "If shell completion is not already enabled in your environment you will need\n"
       "to enable it.  You can execute the following once:\n\n"
       "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(@N@ completion zsh)\n\n"
       "To load completions for every new session, execute once:\n\n"
       "#### Linux:\n\n"
       "\t@N@ completion zsh > \"${fpath[1]}/_@N@\"\n\n"
       "#### macOS:\n\n"
       "\t@N@ completion zsh > $(brew --prefix)/share/zsh/site-functions/_@N@\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       genZshCompletion},
      {"fish", "Generate the autocompletion script for fish",
       "Generate the autocompletion script for the fish shell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\t@N@ completion fish | source\n\n"
       "To load completions for every new session, execute once:\n\n"
       "\t@N@ completion fish > ~/.config/fish/completions/@N@.fish\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       genFishCompletion},
      {"powershell", "Generate the autocompletion script for powershell",
       "Generate the autocompletion script for powershell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\t@N@ completion powershell | Out-String | Invoke-Expression\n\n"
       "To load completions for every new session, add the output of the above command\n"
       "to your powershell profile.\n",
       genPowerShellCompletion},
  };
  for (auto& sh : shells) {
    auto c = std::make_unique<Command>(sh.name, sh.shortHelp);
    // For a program "app", "@N@ completion fish" becomes "app completion fish". Moving past the
    // inserted name keeps a name that itself contains "@N@" from looping forever.
    for (size_t at = sh.longHelp.find("@N@"); at != std::string::npos; at = sh.longHelp.find("@N@", at)) {
      sh.longHelp.replace(at, 3, n);
      at += n.size();
    }
    c->longHelp = sh.longHelp;
    c->args = noArgs();
    c->disableFlagsInUseLine = true;
    c->validArgsFunction = noFileCompletions;
    // The flag's BoolValue holds only a raw pointer, so the shared_ptr captured by run keeps the
    // bool alive after this function returns. Each shell gets its own.
    auto noDesc = std::make_shared<bool>(false);
    c->flags().boolVar(noDesc.get(), "no-descriptions", "", false, "disable completion descriptions");
    auto gen = sh.gen;
    c->run = [noDesc, gen](Command& cmd, const std::vector<std::string>&) {
      gen(cmd.outOrStdout(), cmd.root().name(), !*noDesc);
    };
    comp->addCommand(std::move(c));
  }
  addCommand(std::move(comp));
}

}  // namespace vost::command
