/*
 * Checks the command tree in process, from whole command lines down to the parsing of a use line.
 * Some tests go through run(), which captures what Run prints and its exit status; others build a
 * Root and call executeC themselves, to reach the error objects and the bound flags that Run does
 * not hand back. The polish rules are tried on a small hand-built Tree, so they don't depend on
 * the real commands. The static withGroups has to register the group services before a tree is
 * built, and the route flags are one static shared by the trees, so tests that set them also reset
 * them.
 */
#include "cli/internal/core/root.h"
#include "cli/internal/core/services.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/core/docs.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/strings.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;

// The whole tree, as the program puts it together.
const bool withGroups = (setGroupServices(addGroupServices), true);

struct Outcome {
  int status;
  std::string out, err;
};

// Each Root owns its globals, but the route flags live in a single static, so they are put back to
// their defaults before every run.
Outcome run(std::vector<std::string> args) {
  resetRouteFlags();
  std::ostringstream out, err;
  int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

// In the order of helpGroups(): the help test searches forward only, so a group moved there has to
// move here too.
const std::vector<std::string> kTitles = {
    "Containers, VMs and other resources:",
    "Apps:",
    "Signing in and contexts:",
    "Accounts, quotas and audit:",
    "The platform's checks and alerts (contacts, endpoint checks):",
    "Running a location (location admins):",
    "Running the platform (platform operators):",
    "Other:",
};

// An empty command line counts as asking for the root's help, since all_of holds for no words. Run
// then writes kRootHelp if the build has all the root's commands, and otherwise renders the help
// from the one-line entries; the checks below hold for either text.
TEST(RunTest, NoArgumentsPrintsRootHelpWithGroupsInOrder) {
  Outcome o = run({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.out.starts_with("Vostrel CLI: manage containers, VMs and locations\n\nUsage:\n  vost [command]\n"))
      << o.out;
  size_t at = 0;
  for (const auto& title : kTitles) {
    size_t next = o.out.find("\n" + title + "\n", at);
    ASSERT_NE(next, std::string::npos) << title << "\n" << o.out;
    // Steps past the leading newline only, so the newline that ends this title can still open the
    // next one, and a title that comes earlier in the text is not found.
    at = next + 1;
  }
  // The commands the root builds itself sit in their groups; docs stays hidden.
  EXPECT_NE(o.out.find("Other:\n  completion  "), std::string::npos) << o.out;
  // Names are padded to the longest command's width, whichever groups are built.
  size_t version = o.out.find("\n  version  ");
  ASSERT_NE(version, std::string::npos) << o.out;
  // Drops the leading newline and stops before the next. The indent and the name take 2 + 7 = 9
  // characters, so substr(9) below is the padding and the short help, whatever the column width
  // is.
  std::string line = o.out.substr(version + 1, o.out.find('\n', version + 1) - version - 1);
  EXPECT_EQ(go::trimSpace(line.substr(9)), "Print the CLI version") << line;
  // Searches the whole text, so a short help that merely contains this word fails here as well.
  EXPECT_EQ(o.out.find("docs"), std::string::npos);
  EXPECT_NE(o.out.find("\nFlags:\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  -a, --account string"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("Use \"vost [command] --help\" for more information about a command.\n")) << o.out;
}

TEST(RunTest, Version) {
  Outcome o = run({"version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(build::kVersion) + "\n");
  EXPECT_EQ(o.err, "");
}

// polishTree leaves the root's own argument check alone, so the suggestions here come from the
// command parser and not from unknownSubcommand, which matches prefixes only and would offer
// nothing for "verison". The unknown-command errors are not usage errors, hence no Usage and More
// lines after them.
TEST(RunTest, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"version", "x"},
       "error: vost version takes no arguments (got \"x\")\nUsage: vost version [flags]\nMore: vost version --help\n"},
      {{"qqqqqqqq"}, "error: unknown command \"qqqqqqqq\" for \"vost\". Commands: vost --help\n"},
      {{"verison"}, "error: unknown command \"verison\" for \"vost\"; did you mean version? Commands: vost --help\n"},
      {{"vers"}, "error: unknown command \"vers\" for \"vost\"; did you mean version? Commands: vost --help\n"},
      {{"--bogus"}, "error: unknown flag: --bogus\nUsage: vost [flags]\nMore: vost --help\n"},
      {{"docs", "x"},
       "error: vost docs takes no arguments (got \"x\")\nUsage: vost docs [flags]\nMore: vost docs --help\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

// polishTree wraps a failed argument check as a usageError around an argsError. A flag error
// becomes a usageError alone, through the root's flag error function, and an unknown root command
// stays a plain error.
TEST(RootTest, ErrorsThatBlameTheCommandLineAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool usage, args_;
  };
  const Case cases[] = {
      {{"version", "x"}, true, true},
      {{"version", "--bogus"}, true, false},
      {{"--account"}, true, false},
      {{"bogus"}, false, false},
  };
  for (const auto& c : cases) {
    // A new tree for each case, because parsing stores flag values in the Root.
    Root r = newRoot();
    std::ostringstream out, err;
    auto res = r.cmd->executeC(c.args, out, err);
    ASSERT_TRUE(res.err) << c.args[0];
    EXPECT_EQ(go::as<usageError>(*res.err) != nullptr, c.usage) << c.args[0];
    const argsError* ae = go::as<argsError>(*res.err);
    EXPECT_EQ(ae != nullptr, c.args_) << c.args[0];
    if (ae) {
      EXPECT_EQ(ae->cmd->commandPath(), "vost version");
      EXPECT_EQ(ae->args, std::vector<std::string>{"x"});
    }
    EXPECT_EQ(err.str(), "");  // printing is Run's job
  }
}

// Covers the spellings a flag can have (shorthand, equals sign, separate value) after the command
// word. The account, project, location, context and workload values land in this Root's own
// globals, the two route flags in the shared static.
TEST(RootTest, PersistentFlagsBind) {
  resetRouteFlags();
  Root r = newRoot();
  std::ostringstream out, err;
  auto res = r.cmd->executeC(
      {"version", "-a", "acme", "--project=p1", "-l", "loc", "--context", "c", "--via-platform", "--as-workload"}, out,
      err);
  ASSERT_FALSE(res.err) << res.err->what();
  EXPECT_EQ(r.g->account, "acme");
  EXPECT_EQ(r.g->project, "p1");
  EXPECT_EQ(r.g->location, "loc");
  EXPECT_EQ(r.g->context, "c");
  EXPECT_TRUE(r.g->asWorkload);
  EXPECT_TRUE(routeFlags().viaPlatform);
  EXPECT_FALSE(routeFlags().direct);
  resetRouteFlags();

  // The same flags before the command word: "other" must be taken as the value of --account, not
  // as the command to run.
  Root r2 = newRoot();
  res = r2.cmd->executeC({"--account", "other", "--direct", "version"}, out, err);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(r2.g->account, "other");
  EXPECT_TRUE(routeFlags().direct);
  resetRouteFlags();
}

// A command line that names a root command builds that command alone, and
// what it prints is what the whole tree prints for it.
TEST(RootTest, ACommandLineNamingARootCommandBuildsItAlone) {
  Root whole = newRoot();
  size_t built = 0;
  for (const auto& child : whole.cmd->children()) {
    // buildRoot adds docs only along with the whole tree, so it can't be built alone.
    if (child->name() == "docs") continue;
    SCOPED_TRACE(child->name());
    // The second command line puts flags first: firstWord has to pass over "acme", the value of
    // -a, to find the command's name.
    for (std::vector<std::string> args :
         {std::vector<std::string>{child->name(), "--help"}, {"-a", "acme", "--context=c", child->name(), "--help"}}) {
      Root one = newRoot(args);
      ASSERT_EQ(one.cmd->children().size(), 1u);
      EXPECT_EQ(one.cmd->children()[0]->name(), child->name());
      std::ostringstream wholeOut, wholeErr, oneOut, oneErr;
      // The runs use another whole tree: the outer loop is still walking the children of the first
      // one, and their number is compared again at the end.
      Root fresh = newRoot();
      fresh.cmd->executeC(args, wholeOut, wholeErr);
      one.cmd->executeC(args, oneOut, oneErr);
      EXPECT_EQ(oneOut.str(), wholeOut.str());
      EXPECT_EQ(oneErr.str(), wholeErr.str());
    }
    built++;
  }
  // Keeps the loop from passing on a nearly empty tree: version is the only command that
  // subcommands() adds without asking services() for it.
  EXPECT_GT(built, 40u);
  // Help, docs, completion, an alias, an unknown word or no word: the whole tree.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{},
                                                                             {"--help"},
                                                                             {"help", "get"},
                                                                             {"docs"},
                                                                             {"__complete", "ge"},
                                                                             {"completion", "bash"},
                                                                             {"pn"},
                                                                             {"vesion"},
                                                                             {"--", "version"},
                                                                             {"--output", "version"}}) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    // Only the number of children is compared. For no words and for --help they are bare help
    // lines instead of real commands, but there is one for each command, plus docs, so the count
    // agrees. An alias such as "pn" matches no name in subcommands(), which leaves the list empty
    // and leads to the whole tree.
    EXPECT_EQ(newRoot(args).cmd->children().size(), whole.cmd->children().size());
  }
}

TEST(DocsTest, RootFirstWithItsPersistentFlagsNothingHidden) {
  Outcome o = run({"docs"});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(o.out.ends_with("}\n"));
  auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["version"], build::kVersion);
  const auto& cmds = j["commands"];
  ASSERT_GE(cmds.size(), 2u);
  const auto& root = cmds[0];
  EXPECT_EQ(root["path"], "vost");
  EXPECT_EQ(root["usage"], "vost [flags]");
  EXPECT_EQ(root["runnable"], false);
  EXPECT_FALSE(root.contains("inheritedFlags"));
  std::vector<std::string> names;
  for (const auto& f : root["flags"]) names.push_back(f["name"]);
  // In name order, not in the order buildRoot defines them, which starts with context. The indexes
  // 0 and 3 below rely on this.
  EXPECT_EQ(names, (std::vector<std::string>{"account", "as-workload", "context", "direct", "location", "project",
                                             "via-platform"}));
  EXPECT_EQ(root["flags"][0], nlohmann::json::parse(R"j({"name":"account","shorthand":"a","type":"string",
      "usage":"account (default: context default)"})j"));
  // Compared as a whole object, so a flag without a shorthand must leave that key out rather than
  // give it empty.
  EXPECT_EQ(root["flags"][3], nlohmann::json::parse(R"({"name":"direct","type":"bool",
      "usage":"location contexts: reach the location at its own addresses only, never through the platform"})"));
  for (const auto& c : cmds) {
    std::string path = c["path"];
    EXPECT_EQ(path.find("docs"), std::string::npos);
    EXPECT_EQ(path.find("help"), std::string::npos);
    EXPECT_EQ(path.find("completion"), std::string::npos);
    // The root has no inheritedFlags, and operator[] on a const JSON object needs the key to
    // exist.
    if (path == "vost") continue;
    // Every root flag is inherited, except where the command has a flag of its own by that name.
    size_t own = 0;
    if (c.contains("flags"))
      for (const auto& f : c["flags"])
        if (std::find(names.begin(), names.end(), f["name"].get<std::string>()) != names.end()) own++;
    // A command with its own --project, for example, would list 6 inherited flags and 1 of its
    // own, which still makes 7.
    EXPECT_EQ(c["inheritedFlags"].size() + own, 7u) << path;
  }
  std::vector<std::string> subs = root["subcommands"];
  EXPECT_NE(std::find(subs.begin(), subs.end(), "vost version"), subs.end());
  EXPECT_TRUE(std::is_sorted(subs.begin(), subs.end()));
}

// A small tree polished as the real one is: a group command, a command that
// runs and has subcommands, and commands with and without argument words.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("vost", "root");
  Tree() {
    auto node = std::make_unique<Command>("node", "Manage nodes");
    for (const char* n : {"list", "logs", "drain NAME", "secret"}) {
      auto c = std::make_unique<Command>(n, std::string("do ") + n);
      c->run = [](Command&, const std::vector<std::string>&) {};
      // Hidden, so that a word matching its start can show that it is not suggested.
      if (std::string(n) == "secret") c->hidden = true;
      node->addCommand(std::move(c));
    }
    root->addCommand(std::move(node));
    auto audit = std::make_unique<Command>("audit", "Show the audit log");
    // With a run function of its own, audit does not become a group command despite its
    // subcommand; as its use line names no arguments, polish gives it the no-arguments check.
    audit->run = [](Command& c, const std::vector<std::string>&) { c.outOrStdout() << "audit ran\n"; };
    auto verify = std::make_unique<Command>("verify", "Verify");
    verify->run = [](Command&, const std::vector<std::string>&) {};
    audit->addCommand(std::move(verify));
    root->addCommand(std::move(audit));
    auto exact = std::make_unique<Command>("pick NAME", "Pick one");
    // Brings its own check, which polish keeps and only wraps.
    exact->args = command::exactArgs(1);
    exact->run = [](Command&, const std::vector<std::string>&) {};
    root->addCommand(std::move(exact));
    root->silenceErrors = root->silenceUsage = true;
    // Has to come last: polish changes only the commands already attached. Names in helpGroups()
    // that this tree lacks are skipped.
    polish(*root);
  }
  command::ExecResult exec(std::vector<std::string> args, std::string* out = nullptr) {
    std::ostringstream o, e;
    auto r = root->executeC(args, o, e);
    if (out) *out = o.str();
    return r;
  }
};

// polish gives a group command a run function that prints its help, which makes it runnable.
// Without the vostGroup condition put into the usage template, the help would then also show a
// "vost node [flags]" line.
TEST(PolishTest, GroupCommandShowsHelpWithoutUsageLine) {
  Tree t;
  std::string out;
  auto res = t.exec({"node"}, &out);
  ASSERT_FALSE(res.err) << res.err->what();
  EXPECT_NE(out.find("Usage:\n  vost node [command]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("vost node [flags]"), std::string::npos) << out;
  Command* node = t.root->find({"node"}).cmd;
  EXPECT_EQ(node->annotations.at("vost/group"), "true");
}

// Suggestions are the visible subcommands that start with the word, ignoring case, in name order:
// "L" gives list and logs. The word itself is quoted as typed. A group's check is not wrapped, so
// the error is not a usageError.
TEST(PolishTest, UnknownSubcommandOfAGroup) {
  struct Case {
    std::string word, err;
  };
  const Case cases[] = {
      {"bogus", "unknown command \"bogus\" for \"vost node\". Commands: vost node --help"},
      {"L", "unknown command \"L\" for \"vost node\"; did you mean list or logs? Commands: vost node --help"},
      {"DRAIN", "unknown command \"DRAIN\" for \"vost node\"; did you mean drain? Commands: vost node --help"},
      {"sec", "unknown command \"sec\" for \"vost node\". Commands: vost node --help"},  // hidden
  };
  for (const auto& c : cases) {
    Tree t;
    auto res = t.exec({"node", c.word});
    ASSERT_TRUE(res.err) << c.word;
    EXPECT_EQ(res.err->message(), c.err);
    EXPECT_EQ(go::as<usageError>(*res.err), nullptr) << "a plain error";
  }
}

// The messages are those of the checks themselves: wrapping must not change them. The "takes no
// arguments" wording in the Run tests appears only once the error is printed.
TEST(PolishTest, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: runs
    bool argsErr;
  };
  const Case cases[] = {
      {{"audit"}, "", false},
      {{"audit", "x"}, "unknown command \"x\" for \"vost audit\"", true},
      {{"audit", "verify"}, "", false},
      {{"node", "list", "x"}, "unknown command \"x\" for \"vost node list\"", true},
      {{"node", "drain", "a", "b"}, "", false},  // names arguments, checks them itself
      {{"pick"}, "accepts 1 arg(s), received 0", true},
      {{"pick", "a"}, "", false},
  };
  for (const auto& c : cases) {
    Tree t;
    auto res = t.exec(c.args);
    if (c.err.empty()) {
      // The streamed text is evaluated only if the expectation fails, so res.err is set whenever
      // it is dereferenced here.
      EXPECT_FALSE(res.err) << c.args.back() << ": " << res.err->what();
      continue;
    }
    ASSERT_TRUE(res.err) << c.args.back();
    EXPECT_EQ(res.err->message(), c.err);
    EXPECT_NE(go::as<usageError>(*res.err), nullptr);
    EXPECT_EQ(go::as<argsError>(*res.err) != nullptr, c.argsErr);
  }
  Tree t;
  EXPECT_FALSE(t.root->find({"audit"}).cmd->annotations.count("vost/group"));
}

// polishTree gives the no-arguments check to a runnable command without a check whose use line
// yields nothing here, so an argument word missed by useArgs would make that command refuse its
// own arguments. The value after a flag, like FILE in "apply -f FILE", is not an argument, and a
// repeated word keeps its dots in the list.
TEST(UseArgsTest, Table) {
  struct Case {
    std::string use;
    std::vector<std::string> required, optional;
    bool repeats;
  };
  const Case cases[] = {
      {"version", {}, {}, false},
      {"get TYPE [NAME]", {"TYPE"}, {"NAME"}, false},
      {"delete TYPE NAME...", {"TYPE", "NAME..."}, {}, true},
      {"apply -f FILE", {}, {}, false},
      {"x [-o json] NAME [flags]", {"NAME"}, {}, false},
      {"x --all", {}, {}, false},
      {"label TYPE NAME KEY=VALUE... KEY-...", {"TYPE", "NAME", "KEY=VALUE..."}, {"KEY-..."}, true},
      {"ls [NAME...]", {}, {"NAME..."}, true},
      {"  ", {}, {}, false},
      // Flags offered as alternatives, in brackets or parentheses, name no argument.
      {"list [--volume V | --vm VM | --policy P]", {}, {}, false},
      {"assign NAME (--volume V | --vm VM)... | --none ...", {"NAME"}, {}, false},
      {"set NAME (--http URL | --tls HOST[:PORT] | --tcp HOST:PORT)", {"NAME"}, {}, false},
      {"install NAME SOURCE[:VERSION|@DIGEST]", {"NAME", "SOURCE[:VERSION|@DIGEST]"}, {}, false},
      // Nested brackets: every word inside them is optional.
      {"address [NODE [NETWORK ADDRESS]]", {}, {"NODE", "NETWORK", "ADDRESS"}, false},
  };
  for (const auto& c : cases) {
    UseArgs u = useArgs(c.use);
    EXPECT_EQ(u.required, c.required) << c.use;
    EXPECT_EQ(u.optional, c.optional) << c.use;
    EXPECT_EQ(u.repeats, c.repeats) << c.use;
  }
}

}  // namespace
}  // namespace vost::cli
