/*
 * Flattens the command tree into records and encodes them as JSON. BuildDocs sets the version and
 * starts walk at the root; walk asks visible about a command, fills its record with the help of
 * flagDocs, and then goes down to its children. The order of the list therefore comes from the
 * recursion, and the tree's shape survives only in the paths and subcommand lists.
 */
#include "cli/internal/core/docs.h"

#include "vost_constants.h"

namespace vost::cli {
namespace {

bool blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) return false;
  return true;
}

void walk(const command::Command& cmd, std::vector<CommandDoc>& out) {
  // Returning here drops the whole subtree: children of a hidden command are left out even if they
  // aren't hidden themselves.
  if (!visible(cmd)) return;
  CommandDoc d;
  d.Path = cmd.commandPath();
  d.Usage = cmd.useLine();
  d.Short = cmd.shortHelp;
  d.Long = cmd.longHelp;
  d.Example = cmd.example;
  d.Aliases = cmd.aliases;
  d.Deprecated = cmd.deprecated;
  auto group = cmd.annotations.find("vost/group");
  // A command with a non-empty vost/group value is listed as not runnable even if it has a run
  // function.
  d.Runnable = cmd.runnable() && (group == cmd.annotations.end() || group->second.empty());
  d.Flags = flagDocs(cmd.localFlags());
  d.InheritedFlags = flagDocs(cmd.inheritedFlags());
  std::vector<command::Command*> children = cmd.commands();
  for (const command::Command* c : children)
    if (visible(*c)) d.Subcommands.push_back(c->commandPath());
  // The parent goes in before the recursion adds its children; d is moved from and must not be
  // read after this.
  out.push_back(std::move(d));
  for (const command::Command* c : children) walk(*c, out);
}

}  // namespace

bool visible(const command::Command& cmd) {
  if (cmd.hidden) return false;
  std::string name = cmd.name();
  return name != "help" && name != "completion";
}

std::vector<FlagDoc> flagDocs(const command::FlagSet& flags) {
  std::vector<FlagDoc> out;
  for (const command::Flag* f : flags.sorted()) {
    if (f->hidden || f->name == "help") continue;
    FlagDoc d;
    d.Name = f->name;
    if (f->shorthandDeprecated.empty()) d.Shorthand = f->shorthand;
    d.Type = std::string(f->value->type());
    const std::string& def = f->defValue;
    // Zero-like defaults stay empty, and the encoder then omits the key: "0s" is dropped, "10s" is
    // kept. The test is on text, whatever the flag's type.
    if (!(def == "0" || def == "false" || def == "0s" || def == "[]" || blank(def))) d.Default = def;
    d.Usage = f->usage;
    auto req = f->annotations.find(std::string(command::kRequiredAnnotation));
    d.Required = req != f->annotations.end() && !req->second.empty() && req->second.front() == "true";
    d.Deprecated = f->deprecated;
    out.push_back(std::move(d));
  }
  return out;
}

CLIDocs BuildDocs(const command::Command& root) {
  CLIDocs docs;
  docs.Version = build::kVersion;
  walk(root, docs.Commands);
  return docs;
}

std::string encodeDocs(const CLIDocs& docs) { return rec::encodeJSON(docs); }

}  // namespace vost::cli
