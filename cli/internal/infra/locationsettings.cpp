/*
 * Shows and changes two settings that hold for a whole location. Both commands take the same path:
 * read the current settings with a GET, send a PUT only if a flag asks for a change, then print
 * the reply that came last. The time command lays its flags over the settings it read, because its
 * PUT carries the complete set; the VM command has one value and builds its body from the flag
 * alone. An error leaves before the printing, so a refused change gives no report.
 */
#include "cli/internal/infra/locationsettings.h"

#include <memory>

#include "api/v1/maintenance.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kTimePath = "/v1/location/time-settings";
constexpr const char* kVMSettingsPath = "/v1/location/vm-settings";

struct NestedVirtualizationSettings {
  bool allowed = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("allowed", s.allowed);
  }
};

// The body of the PUT. It leaves out the reply's count of VMs, which is not a setting, and writes
// allowed even when false: turning it off sends {"nestedVirtualization":{"allowed":false}}.
struct VirtualMachineSettings {
  NestedVirtualizationSettings nestedVirtualization;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nestedVirtualization", s.nestedVirtualization);
  }
};

// The reply that shows the settings: their own keys, then how many running
// VMs have nested virtualization (for administrators only).
struct VirtualMachineSettingsInfo {
  NestedVirtualizationSettings nestedVirtualization;
  // Absent and 0 differ: without a count showVMSettings prints no line about running VMs, while a
  // 0 is still printed when nested virtualization is allowed.
  std::optional<int64_t> nestedVirtualizationVMs;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nestedVirtualization", s.nestedVirtualization);
    v("nestedVirtualizationVMs", s.nestedVirtualizationVMs, rec::Omit::Empty);
  }
};

constexpr const char* kTimeHelp =
    "The control-plane members serve time to the location's other nodes and synchronize to the servers named\n"
    "here; without any, to the servers their host networks name or learn from DHCP, else the default pools.\n"
    "\n"
    "--server replaces the list (repeat it for several) and --default-servers empties it. --isolated=true says\n"
    "that the location has no time source outside it: the members agree among themselves.\n"
    "\n"
    "Changes need a local session or token. Anyone signed in may see the settings; administrators also see\n"
    "each member's source.";

constexpr const char* kVMSettingsHelp =
    "--nested-virtualization=true lets VMs ask for nested virtualization (spec.nestedVirtualization): their\n"
    "guest sees the CPU's virtualization extensions (VMX or SVM) and can run its own virtual machines (KVM,\n"
    "Hyper-V, WSL2). That exposes more of the nodes' hypervisor to those guests, so turning it on needs a\n"
    "local session or token. --nested-virtualization=false takes it back: VMs that have it keep it until they\n"
    "start again.\n"
    "\n"
    "Anyone signed in may see the settings.";

// The isolated flag wins over a server list: with both set, only the isolation is printed,
// although the list is still part of the settings. With neither, the line falls back to the
// default pools that the reply names.
void showTime(std::ostream& out, const api::TimeSettingsInfo& info) {
  Table w(out);
  if (info.isolated)
    w.text("Upstream:\tnone: the location is isolated, its members agree among themselves\n");
  else if (!info.servers.empty())
    w.rowf("Upstream:\t%s\n", join(info.servers, ", "));
  else
    w.rowf("Upstream:\tthe servers the members' host networks name or learn from DHCP, else %s\n",
           join(info.defaultPools, ", "));
  if (!info.members.empty()) {
    w.text("\nMEMBER\tSERVING\tSOURCE\tKIND\tOFFSET\n");
    for (const api::TimeMemberInfo& m : info.members) {
      std::string source = "-", kind = "-", offset = "-";
      // An unsynchronized member keeps the dashes even if the reply gives it a source or an
      // offset, so the table doesn't show a stale source as the one it follows.
      if (m.synchronized) {
        source = m.source;
        kind = m.sourceKind;
        // Seconds become milliseconds with the sign written out: 0.0012 prints as +1.200 ms and
        // -0.0005 as -0.500 ms.
        offset = go::sprintf("%+.3f ms", m.offsetSeconds * 1000);
      }
      w.rowf("%s\t%t\t%s\t%s\t%s\n", m.node, m.serving, source, kind, offset);
    }
  }
  w.flush();
}

void showVMSettings(std::ostream& out, const VirtualMachineSettingsInfo& info) {
  bool allowed = info.nestedVirtualization.allowed;
  Table w(out);
  w.text(allowed ? "Nested virtualization:\tallowed: VMs may ask for it (spec.nestedVirtualization)\n"
                 : "Nested virtualization:\tnot allowed: every VM starts with the CPU's virtualization extensions "
                   "masked\n");
  // The count is left out when it would say nothing: 0 VMs while not allowed prints no line. With
  // 3 VMs still running after it was taken back, the line reads "3 (until they start again)";
  // while allowed, even 0 is shown.
  if (info.nestedVirtualizationVMs && (*info.nestedVirtualizationVMs > 0 || allowed))
    w.rowf("Running VMs with it:\t%d%s\n", *info.nestedVirtualizationVMs, allowed ? "" : " (until they start again)");
  w.flush();
}

}  // namespace

CommandPtr locationTimeCmd(globals& g) {
  struct Flags {
    std::vector<std::string> servers;
    bool defaultServers = false, isolated = false;
  };
  // The flag set gets raw pointers into this object, so it must outlive this function; the run
  // closure's copy of the shared pointer keeps it alive.
  auto f = std::make_shared<Flags>();
  auto cmd =
      std::make_unique<Command>("time [--server HOST[:PORT]]... [--default-servers] [--isolated=true|false]",
                                "Show or change the NTP servers the location's control-plane members synchronize to");
  cmd->longHelp = kTimeHelp;
  cmd->example =
      "  vost location time\n"
      "  vost location time --server time.example.net --server 10.20.0.1\n"
      "  vost location time --default-servers\n"
      "  vost location time --isolated=true";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringArrayVar(&f->servers, "server", "", {},
                    "an NTP server for the members (host or address, :port optional); repeat for several");
  fl.boolVar(&f->defaultServers, "default-servers", "", false,
             "name no servers: the host networks' or DHCP's, else the default pools");
  fl.boolVar(&f->isolated, "isolated", "", false,
             "the location has no time source outside it (true) or has one (false)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // What counts is whether these flags were given, not their value, so --isolated=false is a
    // change. --default-servers is read by value instead: --default-servers=false asks for nothing
    // and sends no PUT.
    bool servers = c.flags().changed("server"), isolated = c.flags().changed("isolated");
    Resolved r = g.resolve();
    api::TimeSettingsInfo info;
    try {
      r.client->DoContext(bg(), "GET", kTimePath, {}, &info);
    } catch (const go::Error& e) {
      // A location that doesn't know the path, answering 405 for example, gets its own message
      // about an earlier release from this call. If the call returns, the original error goes on
      // unchanged.
      notOnOlder(e, "has no time settings");
      throw;
    }
    if (f->defaultServers && servers)
      throw usageError(go::Error("--server and --default-servers: give one or the other"));
    if (servers || f->defaultServers || isolated) {
      // Starting from the settings just read keeps what no flag names. With servers
      // ["ntp.lab:123"] and isolated true, --isolated=false alone sends
      // {"servers":["ntp.lab:123"]}; an empty copy here would wipe the list.
      api::TimeSettings next = info.Settings();
      if (servers) next.servers = f->servers;
      if (f->defaultServers) next.servers.clear();
      if (isolated) next.isolated = f->isolated;
      api::TimeSettingsInfo stored;
      // Keyed() adds an Idempotency-Key header to the write. The reply is decoded into a fresh
      // object, so a member it omits can't keep its value from the GET.
      r.client->Keyed().DoContext(bg(), "PUT", kTimePath, next, &stored);
      info = std::move(stored);
    }
    showTime(c.outOrStdout(), info);
  };
  return cmd;
}

CommandPtr locationVMSettingsCmd(globals& g) {
  auto nested = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>(
      "vm-settings [--nested-virtualization=true|false]",
      "Show or change the location's settings for VMs: whether they may ask for nested virtualization");
  cmd->longHelp = kVMSettingsHelp;
  cmd->example =
      "  vost location vm-settings\n"
      "  vost location vm-settings --nested-virtualization=true\n"
      "  vost location vm-settings --nested-virtualization=false";
  cmd->args = command::noArgs();
  cmd->flags().boolVar(nested.get(), "nested-virtualization", "", false,
                       "allow (true) or stop allowing (false) VMs to ask for nested virtualization");
  cmd->run = [nested, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    VirtualMachineSettingsInfo info;
    try {
      r.client->DoContext(bg(), "GET", kVMSettingsPath, {}, &info);
    } catch (const go::Error& e) {
      notOnOlder(e, "has no VM settings");
      throw;
    }
    // The flag's presence decides, since its variable is false both when it is left out and when
    // it is given as false.
    if (c.flags().changed("nested-virtualization")) {
      VirtualMachineSettingsInfo stored;
      r.client->Keyed().DoContext(bg(), "PUT", kVMSettingsPath, VirtualMachineSettings{{*nested}}, &stored);
      info = std::move(stored);
    }
    showVMSettings(c.outOrStdout(), info);
  };
  return cmd;
}

}  // namespace vost::cli
