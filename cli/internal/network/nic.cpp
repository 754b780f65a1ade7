// nic: moving a network interface to another instance, and adding or
// releasing its addresses while it runs.
#include "api/v1/kinds.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/ip.h"

namespace vost::cli {
namespace {

// The instance as the move request carries it, split from the --to value: vm/web-2 becomes kind
// "vm" and name "web-2". The kind is sent as typed and is not checked against a list here.
struct NICMoveTarget {
  std::string kind;
  std::string name;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // These strings are the JSON keys. The end-to-end test compares the whole body as text, so the
    // order of the two calls matters as well as the spelling.
    v("kind", s.kind);
    v("name", s.name);
  }
};

struct NICMove {
  NICMoveTarget to;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("to", s.to);
  }
};

// The static is filled on the first call and lives until the program ends, so the returned
// reference stays valid.
const api::KindInfo& nicKind() {
  static const api::KindInfo kind = api::LookupKind("NetworkInterface").info;
  return kind;
}

// The NIC's path; its name is one escaped segment, and "." or ".." (which
// would name another endpoint) is refused.
std::string nicPath(const Resolved& r, const std::string& name) {
  return resourcePath(nicKind(), r.account, r.project, name);
}

CommandPtr nicMoveCmd(globals& g) {
  // The flag set holds only the raw pointer; the copy captured by run keeps the string alive after
  // this function returns.
  auto to = std::make_shared<std::string>();
  auto cmd = std::make_unique<command::Command>(
      "move NIC --to vm/NAME", "Move a NIC to another instance (in one apply: it keeps its MAC and addresses)");
  cmd->example = "  vost nic move web-public --to vm/web-2";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(to.get(), "to", "", "", "the instance to move the NIC to: vm/NAME or ct/NAME");
  cmd->markFlagRequired("to");
  cmd->run = [&g, to](command::Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    // Splits at the first slash, so vm/a/b gives kind "vm" and name "a/b". Both "vm" and "vm/" are
    // refused because they leave no name.
    size_t slash = to->find('/');
    if (slash == std::string::npos || slash + 1 == to->size())
      throw go::errorf("--to is KIND/NAME, e.g. vm/web-2 or ct/api");
    pathSegment(name);  // a bad name fails before anything is sent
    Resolved r = g.resolve();
    std::string path = nicPath(r, name);
    NICMove body{{to->substr(0, slash), to->substr(slash + 1)}};
    // The second path is the older spelling of the same action, tried when the location does not
    // know the first.
    r.client->Keyed().Action(bg(), "POST", path + ":move", path + "/move", body);
    c.outOrStdout() << go::sprintf("networkinterface/%s moved to %s\n", name, *to);
  };
  return cmd;
}

CommandPtr nicAddressAddCmd(globals& g) {
  auto subnet = std::make_shared<std::string>();
  auto cmd = std::make_unique<command::Command>(
      "add NIC [ADDRESS]", "Give a NIC another address: a specific one, or any free one in --subnet");
  cmd->example = "  vost nic address add web-public 10.20.0.15\n  vost nic address add web-public --subnet app-v6";
  cmd->args = command::rangeArgs(1, 2);
  cmd->flags().stringVar(subnet.get(), "subnet", "", "", "the subnet to take the address from");
  cmd->run = [&g, subnet](command::Command& c, const std::vector<std::string>& args) {
    std::string address = args.size() > 1 ? args[1] : "";
    // A typed address is checked first, so a malformed one is refused even when --subnet is given.
    // Address and subnet may be given together.
    if (!address.empty() && !go::tryParseAddr(address)) throw go::errorf("%q is not an address", address);
    if (address.empty() && subnet->empty()) throw go::errorf("give an address or --subnet");
    api::NICAddressEdit edit;
    // Either string may be empty, and an empty one is left out of the body: --subnet app-v6 alone
    // sends {"add":[{"subnet":"app-v6"}]}.
    edit.add.push_back({*subnet, address});
    editNIC(c, g, args[0], edit);
  };
  return cmd;
}

CommandPtr nicAddressRemoveCmd(globals& g) {
  auto cmd = std::make_unique<command::Command>("remove NIC ADDRESS...", "Release some of a NIC's addresses");
  // Two arguments are the NIC and at least one address.
  cmd->args = command::minimumNArgs(2);
  cmd->run = [&g](command::Command& c, const std::vector<std::string>& args) {
    api::NICAddressEdit edit;
    edit.remove.assign(args.begin() + 1, args.end());
    editNIC(c, g, args[0], edit);
  };
  return cmd;
}

}  // namespace

// Shared end of the add and remove commands: it posts the edit, then reads the NIC back and prints
// the addresses it now has. The read is needed because an address taken from a subnet is not known
// from the arguments. If the read fails, the command fails with no output, although the edit has
// already been accepted.
void editNIC(command::Command& cmd, globals& g, const std::string& name, const api::NICAddressEdit& edit) {
  pathSegment(name);  // a bad name fails before anything is sent
  Resolved r = g.resolve();
  std::string path = nicPath(r, name);
  r.client->Keyed().Action(bg(), "POST", path + ":editAddresses", path + "/addresses", edit);
  api::Object nic;
  r.client->DoContext(bg(), "GET", path, {}, &nic);
  auto st = decodeLoose<api::NetworkInterfaceStatus>(nic.status);
  cmd.outOrStdout() << linef("networkinterface/%s: %s\n", name,
                             st.addresses.empty() ? std::string("no addresses") : join(st.addresses, ", "));
}

CommandPtr nicCmd(globals& g) {
  auto cmd = std::make_unique<command::Command>(
      "nic", "Network interfaces: move them between instances, change their addresses");
  cmd->addCommand(nicMoveCmd(g));
  auto address = std::make_unique<command::Command>("address", "Add or remove a NIC's addresses at runtime");
  address->addCommand(nicAddressAddCmd(g));
  address->addCommand(nicAddressRemoveCmd(g));
  // The subcommands are added before this move, because it hands the group over and leaves address
  // empty.
  cmd->addCommand(std::move(address));
  return cmd;
}

}  // namespace vost::cli
