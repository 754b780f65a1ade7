// `registry rebuild`: the location builds a source's VM disks again.
#include <memory>

#include "cli/internal/apps/image.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr const char* kRegistryLong =
    "The location's registry of VM disks and images. The location keeps every VM's base disk, and the\n"
    "images it built or pulled, by digest on its nodes: built once per source and shared by every VM made\n"
    "from it, with two copies kept of what VMs, backups and images still need.";

constexpr const char* kRebuildLong =
    "Build a source's VM disks again. The location builds a VM's disk from a source once, and every VM\n"
    "made from that source shares it, whatever its ovell version. rebuild has every build of the source\n"
    "made again, on a node the location picks: VMs made from then on get the new disk, while VMs and\n"
    "backups that have a disk keep theirs.\n"
    "\n"
    "REF is repository@sha256:<digest>, or repository:tag for the digest the location resolved the tag to\n"
    "last.";

// fields hands each JSON key with its member to the visitor, so the body comes out as
// {"ref":"..."}.
struct RegistryRebuildRequest {
  std::string ref;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.ref);
  }
};

// builds counts the builds the location will make again; it stays 0 if the reply leaves it out.
struct RegistryRebuildResult {
  std::string source;
  int64_t builds = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("source", s.source);
    v("builds", s.builds);
  }
};

}  // namespace

// The group has no run of its own: the work is done by the rebuild subcommand, which is attached
// at the end.
CommandPtr registryCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("registry", "The location's registry of VM disks and images (location administrators)");
  cmd->longHelp = kRegistryLong;
  auto rebuild = std::make_unique<Command>("rebuild REF", "Build a source's VM disks again");
  rebuild->longHelp = kRebuildLong;
  rebuild->example = "  vost registry rebuild registry.example.com/base/noble:24.04";
  // run reads args[0] without a check and relies on this rule.
  rebuild->args = command::exactArgs(1);
  // g is captured by reference and resolved only when the command runs, so it has to outlive the
  // command.
  rebuild->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    RegistryRebuildResult result;
    // REF is sent as it was typed: whether it holds a tag or a digest is for the location to work
    // out. The request goes through the keyed client, which sends an Idempotency-Key header with
    // it.
    r.client->Keyed().DoContext(bg(), "POST", "/v1/location/registry:rebuild", RegistryRebuildRequest{.ref = args[0]},
                                &result);
    // Printed as soon as the location has answered. The builds are still to be made, and the
    // command doesn't wait for them.
    c.outOrStdout() << linef("%s: %d build(s) to be made again\n", result.source, result.builds);
  };
  // Ownership moves to the parent, so rebuild must be fully set up before this line.
  cmd->addCommand(std::move(rebuild));
  return cmd;
}

}  // namespace vost::cli
