// The command reference: every visible command with its flags and help, as
// the hidden `docs` command prints it.
#pragma once

#include <string>
#include <vector>

#include "internal/command/command.h"
#include "internal/record/record.h"

namespace vost::cli {

struct FlagDoc {
  std::string Name;
  std::string Shorthand;
  std::string Type;
  std::string Default;
  std::string Usage;
  bool Required = false;
  std::string Deprecated;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.Name);
    v("shorthand", s.Shorthand, rec::Omit::Empty);
    v("type", s.Type);
    v("default", s.Default, rec::Omit::Empty);
    v("usage", s.Usage);
    v("required", s.Required, rec::Omit::Empty);
    v("deprecated", s.Deprecated, rec::Omit::Empty);
  }
};

struct CommandDoc {
  std::string Path;
  std::string Usage;
  std::string Short;
  std::string Long;
  std::string Example;
  std::vector<std::string> Aliases;
  std::string Deprecated;
  std::vector<std::string> Subcommands;
  bool Runnable = false;
  std::vector<FlagDoc> Flags;
  std::vector<FlagDoc> InheritedFlags;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("path", s.Path);
    v("usage", s.Usage);
    v("short", s.Short, rec::Omit::Empty);
    v("long", s.Long, rec::Omit::Empty);
    v("example", s.Example, rec::Omit::Empty);
    v("aliases", s.Aliases, rec::Omit::Empty);
    v("deprecated", s.Deprecated, rec::Omit::Empty);
    v("subcommands", s.Subcommands, rec::Omit::Empty);
    v("runnable", s.Runnable);
    v("flags", s.Flags, rec::Omit::Empty);
    v("inheritedFlags", s.InheritedFlags, rec::Omit::Empty);
  }
};

struct CLIDocs {
  std::string Version;
  std::vector<CommandDoc> Commands;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.Version);
    v("commands", s.Commands);
  }
};

// Every visible command, root first, each followed by its children in name order.
CLIDocs BuildDocs(const command::Command& root);
// False for hidden commands and for `help` and `completion`.
bool visible(const command::Command& cmd);
// The flags of a set in name order, without hidden flags and "help".
std::vector<FlagDoc> flagDocs(const command::FlagSet& flags);
// The reference as JSON indented by two blanks (no final line break).
std::string encodeDocs(const CLIDocs& docs);

}  // namespace vost::cli
