// The start of every run: the command tree, its help layout and argument
// checks, and the version and docs commands.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/core/globals.h"
#include "internal/command/command.h"
#include "internal/gocompat/errors.h"

namespace vost::cli {

// Runs one command line (without the program name); 0 on success, 1 on any error.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct Root {
  std::unique_ptr<command::Command> cmd;
  std::unique_ptr<globals> g;  // bound to the root's persistent flags
};
// The whole tree, polished.
Root newRoot();
// The tree a command line needs, polished: when its first word names a root
// command (not an alias), that command alone; else the whole tree.
Root newRoot(const std::vector<std::string>& args);

// Help groups, usage template, group commands and argument checks.
void polish(command::Command& root);

// The argument check of group commands: a word that names no subcommand.
void unknownSubcommand(const command::Command& cmd, const std::vector<std::string>& args);

// The help groups in help order: ID, title and the root's subcommands in it.
struct HelpGroup {
  std::string_view id;
  std::string_view title;
  std::vector<std::string_view> commands;
};
const std::vector<HelpGroup>& helpGroups();

// vost --help of a build with all the root's commands, as the whole tree's
// help template writes it (roothelp.cpp; the end-to-end test of the root
// compares the two, so a change to a root command's short help or to a
// global flag is made in both).
extern const std::string_view kRootHelp;

}  // namespace vost::cli
