// logs NAME: a container's output as it keeps it, streamed; with --search the
// location's logs store, through the log search of the monitoring commands.
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/verbs.h"
#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

// Without --search only follow and tail are read; with it tail is ignored and the other four go to
// the log search.
struct logsOptions {
  bool follow = false;
  int64_t tail = 200;
  std::string search;
  std::string since = "1h";
  int64_t limit = 1000;
};

}  // namespace

// The flags write through plain pointers into the options record, which the run function keeps
// alive by holding the shared pointer. The globals are held by reference and must outlive the
// command, while pathWord is copied because the view may be gone by the time the command runs.
CommandPtr logsCmd(globals& g, std::string_view use, std::string_view kindName, std::string_view pathWord) {
  api::KindLookup k = api::LookupKind(kindName);
  api::KindInfo kind = k.info;
  auto o = std::make_shared<logsOptions>();
  auto cmd = std::make_unique<command::Command>(std::string(use) + " NAME", "Show a container's output");
  cmd->longHelp =
      "With NAME, a container's output as it keeps it. With --search, the location's logs store: the\n"
      "output of your projects' containers and VMs' consoles (a location admin's also the nodes'\n"
      "components), a LogsQL query (words, \"phrases\", AND, OR, NOT, field:value), newest last; with\n"
      "NAME only that instance's; with -f the lines as they come.";
  cmd->example =
      "  vost logs web\n  vost logs web -f --tail 50\n  vost logs web -p public\n"
      "  vost logs --search error --since 6h\n  vost logs web --search 'timeout OR refused'\n"
      "  vost logs --search '*' -f";
  cmd->args = [](const command::Command& c, const std::vector<std::string>& args) {
    // The test is whether the flag was given, not whether its text is empty, so --search '' still
    // counts as a search. The run function asks the same question; the two must agree, or a plain
    // call could arrive without a name.
    if (c.flags().changed("search"))
      command::maximumNArgs(1)(c, args);
    else
      command::exactArgs(1)(c, args);
  };
  command::FlagSet& f = cmd->flags();
  f.boolVar(&o->follow, "follow", "f", false, "keep streaming new output");
  f.intVar(&o->tail, "tail", "", 200, "lines of recent output to show (0: all)");
  f.stringVar(&o->search, "search", "", "", "search the location's logs store (a LogsQL query; '*' for every line)");
  f.stringVar(&o->since, "since", "", "1h", "with --search: how far back");
  f.intVar(&o->limit, "limit", "", 1000, "with --search: at most this many lines");
  cmd->validArgsFunction = [&g, kind](command::Command&, const std::vector<std::string>& args, const std::string&) {
    command::Completions c;
    c.directive = command::kDirectiveNoFileComp;
    // Only the first argument has names to offer; after it the list stays empty.
    if (args.empty()) c.entries = completeNames(g, kind.Plural);
    return c;
  };
  cmd->run = [&g, o, kind, pathWord = std::string(pathWord)](command::Command& c,
                                                             const std::vector<std::string>& args) {
    // The name can be empty only with --search, where it means no single instance was chosen.
    std::string name = args.empty() ? "" : args[0];
    if (c.flags().changed("search")) {
      // The search is a hook that may be unset, so it is looked up when the command runs; the flag
      // is defined either way.
      auto search = services().searchLogs;
      if (!search) throw go::errorf("--search: the log search is not part of this build");
      search(c, g, name, o->search, o->since, o->limit, o->follow);
      return;
    }
    Resolved r = g.resolve();
    // The output is read from the instance's own resource path with pathWord as its last segment.
    streamOutput(c.outOrStdout(), *r.client, resourcePath(kind, r.account, r.project, name) + "/" + pathWord, o->tail,
                 o->follow);
  };
  return cmd;
}

}  // namespace vost::cli
