#include "internal/command/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace vost::command {
namespace {

// A toy program: a root with persistent flags and a group, a leaf with one
// flag of every type, a group command with two children.
struct Toy {
  std::unique_ptr<Command> root;
  bool verbose = false;
  std::string context;
  int64_t count = 0;
  std::string name;
  std::vector<std::string> tags, labels;
  go::Duration timeout;
  double ratio = 0;
  std::map<std::string, std::string> env;
  std::vector<int64_t> ids;
  bool force = false;
  uint64_t size = 0;
  int64_t big = 0;
  std::string req;
  std::vector<std::string> ranArgs;
  std::string ran;

  Toy() {
    root = std::make_unique<Command>("toy", "Toy program");
    root->silenceErrors = true;
    root->silenceUsage = true;
    root->persistentFlags().boolVar(&verbose, "verbose", "v", false, "talk more");
    root->persistentFlags().stringVar(&context, "context", "", "", "context to use");
    root->addGroup("main", "Main Commands:");

    auto leaf = std::make_unique<Command>("leaf NAME", "Do a leaf thing");
    leaf->groupID = "main";
    leaf->args = exactArgs(1);
    auto& f = leaf->flags();
    f.intVar(&count, "count", "c", 3, "how many `N`");
    f.stringVar(&name, "name", "", "x", "the name");
    f.stringSliceVar(&tags, "tags", "", {}, "tags to add");
    f.stringArrayVar(&labels, "labels", "", {}, "labels, whole");
    f.durationVar(&timeout, "timeout", "", go::Duration(30 * go::kSecond), "how long to wait");
    f.float64Var(&ratio, "ratio", "", 0, "a ratio");
    f.stringToStringVar(&env, "env", "", {}, "variables");
    f.intSliceVar(&ids, "ids", "", {}, "numbers");
    f.boolVar(&force, "force", "f", false, "don't ask");
    f.uintVar(&size, "size", "", 0, "bytes");
    f.int64Var(&big, "big", "", 0, "a big one");
    f.stringVar(&req, "req", "", "", "must be given");
    leaf->markFlagRequired("req");
    f.markHidden("big");
    leaf->run = [this](Command& c, const std::vector<std::string>& a) {
      ran = c.commandPath();
      ranArgs = a;
    };
    root->addCommand(std::move(leaf));

    auto sub = std::make_unique<Command>("sub", "A group of things");
    auto one = std::make_unique<Command>("one", "First");
    one->run = [this](Command& c, const std::vector<std::string>& a) {
      ran = c.commandPath();
      ranArgs = a;
    };
    auto two = std::make_unique<Command>("two ITEM", "Second");
    two->aliases = {"deux"};
    two->example = "  toy sub two x";
    two->run = one->run;
    sub->addCommand(std::move(one));
    sub->addCommand(std::move(two));
    auto hidden = std::make_unique<Command>("secret", "Hidden");
    hidden->hidden = true;
    hidden->run = [](Command&, const std::vector<std::string>&) {};
    sub->addCommand(std::move(hidden));
    root->addCommand(std::move(sub));
  }

  struct Out {
    std::string out, err, error;
    Command* cmd = nullptr;
  };
  Out run(std::vector<std::string> args) {
    std::ostringstream o, e;
    ExecResult r = root->executeC(args, o, e);
    return {o.str(), e.str(), r.err ? r.err->what() : "", r.cmd};
  }
};

TEST(CommandHelp, RootWithGroups) {
  Toy t;
  auto r = t.run({});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, R"(Toy program

Usage:
  toy [command]

Main Commands:
  leaf        Do a leaf thing

Additional Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  sub         A group of things

Flags:
      --context string   context to use
  -h, --help             help for toy
  -v, --verbose          talk more

Use "toy [command] --help" for more information about a command.
)");
}

TEST(CommandHelp, GroupCommand) {
  Toy t;
  auto r = t.run({"sub"});
  EXPECT_EQ(r.out, R"(A group of things

Usage:
  toy sub [command]

Available Commands:
  one         First
  two         Second

Flags:
  -h, --help   help for sub

Global Flags:
      --context string   context to use
  -v, --verbose          talk more

Use "toy sub [command] --help" for more information about a command.
)");
}

TEST(CommandHelp, LeafWithFlags) {
  Toy t;
  auto r = t.run({"leaf", "--help"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, R"(Do a leaf thing

Usage:
  toy leaf NAME [flags]

Flags:
  -c, --count N              how many N (default 3)
      --env stringToString   variables (default [])
  -f, --force                don't ask
  -h, --help                 help for leaf
      --ids ints             numbers
      --labels stringArray   labels, whole
      --name string          the name (default "x")
      --ratio float          a ratio
      --req string           must be given
      --size uint            bytes
      --tags strings         tags to add
      --timeout duration     how long to wait (default 30s)

Global Flags:
      --context string   context to use
  -v, --verbose          talk more
)");
}

TEST(CommandHelp, InheritedFlagsAliasesExamples) {
  Toy t;
  auto r = t.run({"help", "sub", "deux"});
  EXPECT_EQ(r.out, R"(Second

Usage:
  toy sub two ITEM [flags]

Aliases:
  two, deux

Examples:
  toy sub two x

Flags:
  -h, --help   help for two

Global Flags:
      --context string   context to use
  -v, --verbose          talk more
)");
}

TEST(CommandHelp, UsageTemplateEditedAndPredicate) {
  // The hooks a caller uses to change the layout: a predicate callable from
  // the template and an edited copy of the default template.
  Toy t;
  t.root->addTemplateFunc("isGroup", [](const Command& c) { return c.annotations.count("group") > 0; });
  std::string tmpl = t.root->usageTemplate();
  tmpl.replace(tmpl.find("{{if .Runnable}}"), 16, "{{if and .Runnable (not (isGroup .))}}");
  t.root->setUsageTemplate(tmpl);
  Command* sub = t.root->findNext("sub");
  sub->annotations["group"] = "true";
  sub->run = [](Command& c, const std::vector<std::string>&) { c.help(); };
  auto r = t.run({"sub"});
  EXPECT_TRUE(r.out.find("Usage:\n  toy sub [command]\n\nAvailable") != std::string::npos) << r.out;
  EXPECT_TRUE(t.root->findNext("leaf")->usageString().starts_with("Usage:\n  toy leaf NAME [flags]\n"));
}

TEST(CommandArgs, Messages) {
  Command c("cmd");
  struct Case {
    ArgsFn fn;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {noArgs(), {"x"}, R"(unknown command "x" for "cmd")"},
      {noArgs(), {}, ""},
      {exactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {exactArgs(1), {"a"}, ""},
      {minimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {maximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {rangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {rangeArgs(1, 2), {"a"}, ""},
  };
  for (const auto& tc : cases) {
    std::string got;
    try {
      tc.fn(c, tc.args);
    } catch (const go::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, tc.want);
  }
  c.validArgs = {"status\tthe status", "health"};
  try {
    onlyValidArgs()(c, {"helth"});
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "invalid argument \"helth\" for \"cmd\"");
  }
}

TEST(CommandFind, UnknownCommandSuggestions) {
  struct Case {
    std::string word, want;
  } cases[] = {
      {"lef", "unknown command \"lef\" for \"toy\"\n\nDid you mean this?\n\tleaf\n"},
      {"SU", "unknown command \"SU\" for \"toy\"\n\nDid you mean this?\n\tsub\n"},
      {"zzzzzz", "unknown command \"zzzzzz\" for \"toy\""},
  };
  for (const auto& tc : cases) {
    Toy t;
    auto r = t.run({tc.word});
    EXPECT_EQ(r.error, tc.want);
    EXPECT_EQ(r.cmd, t.root.get());
  }
  Toy t;
  t.root->findNext("sub")->suggestFor = {"group"};
  EXPECT_EQ(t.root->suggestionsFor("group"), std::vector<std::string>{"sub"});
}

TEST(CommandFind, UnsilencedErrorsAndUsage) {
  Toy t;
  t.root->silenceErrors = false;
  auto r = t.run({"lef"});
  EXPECT_EQ(
      r.err,
      "Error: unknown command \"lef\" for \"toy\"\n\nDid you mean this?\n\tleaf\n\nRun 'toy --help' for usage.\n");
  Toy u;
  u.root->silenceErrors = false;
  u.root->silenceUsage = false;
  r = u.run({"sub", "one", "--bad"});
  EXPECT_TRUE(r.err.starts_with("Error: unknown flag: --bad\nUsage:\n  toy sub one [flags]\n\nFlags:")) << r.err;
  EXPECT_TRUE(r.err.ends_with("talk more\n\n")) << r.err;
}

TEST(CommandParse, FlagsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> wantArgs;
    int64_t count;
    bool verbose, force;
    std::string context;
  } cases[] = {
      {{"leaf", "a", "--req", "r"}, {"a"}, 3, false, false, ""},
      {{"-v", "leaf", "--req=r", "a"}, {"a"}, 3, true, false, ""},
      {{"--context", "ctx", "leaf", "a", "--req", "r"}, {"a"}, 3, false, false, "ctx"},
      {{"leaf", "-vfc5", "a", "--req", "r"}, {"a"}, 5, true, true, ""},
      {{"leaf", "-c=7", "a", "--req", "r", "--force=false"}, {"a"}, 7, false, false, ""},
      {{"leaf", "--count", "0x10", "--req", "r", "--", "-a"}, {"-a"}, 16, false, false, ""},
      {{"leaf", "-c", "9", "--req", "r", "a", "--verbose"}, {"a"}, 9, true, false, ""},
  };
  for (const auto& tc : cases) {
    Toy t;
    auto r = t.run(tc.args);
    EXPECT_EQ(r.error, "") << tc.args[1];
    EXPECT_EQ(t.ran, "toy leaf");
    EXPECT_EQ(t.ranArgs, tc.wantArgs);
    EXPECT_EQ(t.count, tc.count);
    EXPECT_EQ(t.verbose, tc.verbose);
    EXPECT_EQ(t.force, tc.force);
    EXPECT_EQ(t.context, tc.context);
  }
}

TEST(CommandParse, ChangedAtDefaultValue) {
  Toy t;
  auto r = t.run({"leaf", "a", "--count", "3", "--req", "r"});
  ASSERT_EQ(r.error, "");
  Command* leaf = t.root->findNext("leaf");
  EXPECT_TRUE(leaf->flags().changed("count"));
  EXPECT_FALSE(leaf->flags().changed("name"));
  EXPECT_EQ(t.count, 3);
}

TEST(CommandParse, ListsAndMaps) {
  Toy t;
  auto r = t.run({"leaf",  "a",        "--req",     "r",     "--tags",  "a,b",   "--tags", "c",     "--labels",
                  "a,b",   "--labels", "c",         "--ids", "1,2",     "--ids", "3",      "--env", "k=v",
                  "--env", "a=1,b=2",  "--timeout", "1m30s", "--ratio", "2.5",   "--size", "7"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.labels, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(t.ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(t.env, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"k", "v"}}));
  EXPECT_EQ(t.timeout.Nanoseconds(), 90 * go::kSecond.Nanoseconds());
  EXPECT_EQ(t.ratio, 2.5);
  EXPECT_EQ(t.size, 7u);
  Command* leaf = t.root->findNext("leaf");
  EXPECT_EQ(leaf->flags().lookup("tags")->value->string(), "[a,b,c]");
  EXPECT_EQ(leaf->flags().lookup("labels")->value->string(), "[\"a,b\",c]");
  EXPECT_EQ(leaf->flags().lookup("env")->value->string(), "[a=1,b=2,k=v]");
}

TEST(CommandParse, BadFlagsOneLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"leaf", "a", "--req", "r", "--count", "x"},
       R"(invalid argument "x" for "-c, --count" flag: strconv.ParseInt: parsing "x": invalid syntax)"},
      {{"leaf", "a", "--req", "r", "--count", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "-c, --count" flag: strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {{"leaf", "a", "--nope"}, "unknown flag: --nope"},
      {{"leaf", "a", "-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"leaf", "a", "-fz"}, "unknown shorthand flag: 'z' in -z"},
      {{"leaf", "a", "--name"}, "flag needs an argument: --name"},
      {{"leaf", "a", "-c"}, "flag needs an argument: 'c' in -c"},
      {{"leaf", "a"}, R"(required flag(s) "req" not set)"},
      {{"leaf", "a", "--req", "r", "--timeout", "5"},
       R"(invalid argument "5" for "--timeout" flag: time: missing unit in duration "5")"},
      {{"leaf", "a", "--req", "r", "--force=maybe"},
       R"(invalid argument "maybe" for "-f, --force" flag: strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"leaf", "a", "--req", "r", "--ratio", "1x"},
       R"(invalid argument "1x" for "--ratio" flag: strconv.ParseFloat: parsing "1x": invalid syntax)"},
      {{"leaf", "a", "--req", "r", "--size", "-1"},
       R"(invalid argument "-1" for "--size" flag: strconv.ParseUint: parsing "-1": invalid syntax)"},
      {{"leaf", "a", "--req", "r", "--env", "novalue"},
       R"(invalid argument "novalue" for "--env" flag: novalue must be formatted as key=value)"},
      {{"leaf", "a", "---x"}, "bad flag syntax: ---x"},
      {{"leaf", "a", "b", "--req", "r"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& tc : cases) {
    Toy t;
    auto r = t.run(tc.args);
    EXPECT_EQ(r.error, tc.want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.ran, "");
  }
}

TEST(CommandParse, FlagErrorHookAndDeprecation) {
  Toy t;
  struct Wrapped : go::ErrorBase<Wrapped> {
    using go::ErrorBase<Wrapped>::ErrorBase;
  };
  t.root->setFlagErrorFunc([](Command&, const go::Error& e) { throw Wrapped(std::string("wrapped: ") + e.what()); });
  auto r = t.run({"sub", "one", "--bad"});
  EXPECT_EQ(r.error, "wrapped: unknown flag: --bad");
  EXPECT_EQ(r.cmd->commandPath(), "toy sub one");

  Toy d;
  Command* leaf = d.root->findNext("leaf");
  leaf->flags().markDeprecated("name", "use --req");
  leaf->flags().markShorthandDeprecated("force", "use --force");
  leaf->deprecated = "use something else";
  r = d.run({"leaf", "a", "--req", "r", "--name", "n", "-f"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.err,
            "Command \"leaf\" is deprecated, use something else\n"
            "Flag --name has been deprecated, use --req\n"
            "Flag shorthand -f has been deprecated, use --force\n");
  EXPECT_EQ(leaf->flags().flagUsages().find("--name"), std::string::npos);
  EXPECT_NE(leaf->flags().flagUsages().find("      --force "), std::string::npos);
}

TEST(CommandParse, PersistentFlagOfAMiddleCommand) {
  Toy t;
  Command* sub = t.root->findNext("sub");
  std::string zone;
  sub->persistentFlags().stringVar(&zone, "zone", "z", "", "the zone");
  auto r = t.run({"sub", "-z", "a", "one", "x"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(zone, "a");
  EXPECT_EQ(t.ranArgs, std::vector<std::string>{"x"});
  Toy u;
  std::string zone2;
  u.root->findNext("sub")->persistentFlags().stringVar(&zone2, "zone", "z", "", "the zone");
  r = u.run({"leaf", "a", "--req", "r", "--zone", "b"});
  EXPECT_EQ(r.error, "unknown flag: --zone");
  EXPECT_NE(u.root->findNext("sub")->findNext("one")->usageString().find(
                "Global Flags:\n      --context string   context to use\n  -v, --verbose          talk more\n  -z, "
                "--zone string      the zone\n"),
            std::string::npos);
}

TEST(CommandHelp, HelpCommandUnknownTopic) {
  Toy t;
  auto r = t.run({"help", "nosuch"});
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.err.starts_with("Unknown help topic [`nosuch`]\nUsage:\n  toy [command]\n")) << r.err;
  Toy u;
  r = u.run({"sub", "one", "-h"});
  EXPECT_TRUE(r.out.starts_with("First\n\nUsage:\n  toy sub one [flags]\n")) << r.out;
  EXPECT_EQ(u.ran, "");
}

TEST(CommandIntrospection, LocalAndInheritedFlags) {
  Toy t;
  Command* leaf = t.root->findNext("leaf");
  std::vector<std::string> local, inherited;
  leaf->localFlags().visitAll([&](Flag& f) { local.push_back(f.name); });
  leaf->inheritedFlags().visitAll([&](Flag& f) { inherited.push_back(f.name); });
  EXPECT_EQ(inherited, (std::vector<std::string>{"context", "verbose"}));
  EXPECT_EQ(local.front(), "big");
  Flag* big = leaf->flags().lookup("big");
  EXPECT_TRUE(big->hidden);
  EXPECT_EQ(big->value->type(), "int64");
  EXPECT_TRUE(leaf->flags().lookup("req")->required());
  EXPECT_EQ(leaf->flags().lookup("timeout")->defValue, "30s");
  EXPECT_EQ(leaf->flags().lookup("tags")->value->type(), "stringSlice");
  std::vector<std::string> rootLocal;
  t.root->localFlags().visitAll([&](Flag& f) { rootLocal.push_back(f.name); });
  EXPECT_EQ(rootLocal, (std::vector<std::string>{"context", "verbose"}));
  EXPECT_EQ(leaf->useLine(), "toy leaf NAME [flags]");
}

TEST(Completion, SubcommandEntriesAndDirective) {
  Toy t;
  auto r = t.run({"__complete", "sub", ""});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "one\tFirst\ntwo\tSecond\n:4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  Toy n;
  r = n.run({"__completeNoDesc", ""});
  EXPECT_EQ(r.out, "completion\nhelp\nleaf\nsub\n:4\n");
}

TEST(Completion, FlagsAndValues) {
  Toy t;
  Command* leaf = t.root->findNext("leaf");
  leaf->registerFlagCompletionFunc("name", [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completions{{"alpha", "beta"}, kDirectiveNoFileComp | kDirectiveKeepOrder};
  });
  leaf->validArgsFunction = [](Command&, const std::vector<std::string>&, const std::string&) {
    return Completions{{"n1\tfirst name", "n2"}, kDirectiveNoFileComp};
  };
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"leaf", "--ti"}, "--timeout\thow long to wait\n:4\n"},
      {{"leaf", "--name", ""}, "alpha\nbeta\n:36\n"},
      {{"leaf", "--name="}, "alpha\nbeta\n:36\n"},
      {{"leaf", ""}, "--req\tmust be given\nn1\tfirst name\nn2\n:4\n"},
      {{"leaf", "--req", "r", ""}, "n1\tfirst name\nn2\n:4\n"},
      {{"leaf", "-"}, "--req\tmust be given\n:4\n"},
  };
  for (const auto& tc : cases) {
    Toy u;
    Command* l = u.root->findNext("leaf");
    l->registerFlagCompletionFunc("name", leaf->flags().lookup("name")->completion);
    l->validArgsFunction = leaf->validArgsFunction;
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    auto r = u.run(args);
    EXPECT_EQ(r.out, tc.want) << tc.args.back();
  }
  Toy b;
  auto r = b.run({"__complete", "nosuch", "x", ""});
  EXPECT_EQ(r.out, ":0\n");
  EXPECT_EQ(r.err,
            "[Error] unable to find a command for arguments: [nosuch x]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

TEST(Completion, ScriptsAndCommand) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Toy t;
    auto r = t.run({"completion", shell});
    EXPECT_EQ(r.error, "");
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
    EXPECT_EQ(r.out.find("@N@"), std::string::npos);
  }
  Toy t;
  auto r = t.run({"completion", "bash"});
  std::string path = ::testing::TempDir() + "/toy_completion.bash";
  std::ofstream(path) << r.out;
  EXPECT_EQ(std::system(("bash -n " + path).c_str()), 0);
  EXPECT_NE(r.out.find("complete -o default -F __start_toy toy"), std::string::npos);
  r = t.run({"completion", "bash", "--no-descriptions"});
  EXPECT_NE(r.out.find("requestComp=\"${words[0]} __completeNoDesc ${args[*]}\""), std::string::npos);
  Toy u;
  r = u.run({"completion", "--help"});
  EXPECT_TRUE(
      r.out.starts_with("Generate the autocompletion script for toy for the specified shell.\n"
                        "See each sub-command's help for details on how to use the generated script.\n\n"
                        "Usage:\n  toy completion [command]\n"))
      << r.out;
}

TEST(Template, Constructs) {
  Command c("x", "short");
  c.aliases = {"a", "b"};
  struct Case {
    std::string tmpl, want;
  } cases[] = {
      {"{{.Name}}-{{.Short}}", "x-short"},
      {"{{if .Runnable}}r{{else if .HasExample}}e{{else}}n{{end}}", "n"},
      {"{{range .Aliases}}[{{.}}]{{end}}", "[a][b]"},
      {"{{$n := .Name}}{{range .Aliases}}{{$n}}{{.}} {{end}}", "xa xb "},
      {"{{with .Long}}L{{else}}none{{end}}", "none"},
      {"{{rpad .Name 4}}|", "x   |"},
      {"{{\"a  \" | trimTrailingWhitespaces}}|", "a|"},
      {"{{if and (eq .Name \"x\") (gt (len .Aliases) 1)}}yes{{end}}", "yes"},
      {"{{- \"a\" -}}   {{.Name}}", "ax"},
  };
  for (const auto& tc : cases) EXPECT_EQ(renderTemplate(tc.tmpl, c), tc.want) << tc.tmpl;
  for (const char* bad :
       {"{{if .Name}}", "{{.Nope}}", "{{nofunc .}}", "{{end}}", "{{rpad .Name 1x}}", "{{(.Name}}", "{{\"open}}"}) {
    EXPECT_THROW(renderTemplate(bad, c), go::Error) << bad;
  }
}

TEST(Suggestions, Levenshtein) {
  EXPECT_EQ(levenshtein("kitten", "sitting", false), 3);
  EXPECT_EQ(levenshtein("LEAF", "leaf", true), 0);
  EXPECT_EQ(levenshtein("", "abc", false), 3);
}

// Any command line runs a command or ends in one error, help, completion and
// suggestions included: words of the toy program, their misspellings and
// stray bytes.
TEST(CommandParse, RandomCommandLines) {
  std::mt19937 rng(31);
  const std::string words[] = {"leaf",
                               "lef",
                               "sub",
                               "su",
                               "one",
                               "two",
                               "deux",
                               "secret",
                               "help",
                               "__complete",
                               "__completeNoDesc",
                               "completion",
                               "bash",
                               "zsh",
                               "fish",
                               "powershell",
                               "--req",
                               "--req=r",
                               "-c",
                               "-vfc5",
                               "--count=0x",
                               "--timeout=1x",
                               "--env=a",
                               "--ids=1,x",
                               "--tags=\"",
                               "--size=-1",
                               "--ratio=1e999",
                               "--context",
                               "--",
                               "-",
                               "--help",
                               "-h",
                               "--nope",
                               "x",
                               "",
                               "\xff",
                               "\xc3\xa9",
                               "-\xff"};
  for (int n = 0; n < 3000; n++) {
    std::vector<std::string> args;
    for (size_t k = rng() % 6; k > 0; k--) {
      std::string w = words[rng() % std::size(words)];
      if (rng() % 5 == 0) w.insert(rng() % (w.size() + 1), 1, char(rng()));
      args.push_back(w);
    }
    Toy t;
    auto r = t.run(args);
    // An error names what went wrong (suggestions may follow on further lines).
    if (!r.error.empty()) {
      ASSERT_NE(r.error.front(), '\n') << r.error;
    }
  }
}

}  // namespace
}  // namespace vost::command
