/*
 * Builds the zone commands and the zone parts of other commands' tables. A command's run handler
 * checks its arguments, resolves the client, sends one request and prints the outcome, so a usage
 * error is reported before anything is sent. The record structs list their JSON members in
 * `fields`, which decoding and encoding share. The table helpers send nothing: they take the raw
 * status or spec their caller already has and decode only the members they show, so input of the
 * wrong shape reads as absent.
 */
#include "cli/internal/infra/zones.h"

#include <memory>

#include "api/v1/compute.h"
#include "api/v1/kinds.h"
#include "api/v1/maintenance.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/tabwriter.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// --- Records of the zones requests.

struct ZoneWarning {
  // showZones prints only the message; the other members are decoded but shown nowhere.
  std::string reason;
  std::string message;
  std::vector<std::string> zones;
  std::vector<std::string> nodes;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
    v("message", s.message);
    v("zones", s.zones, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
  }
};

// Here `nodes` is the list of names, which showZones counts with size(); in ZoneSummary it is
// already a number.
struct LocationZone {
  std::string name;
  bool implicit = false;
  std::vector<std::string> nodes;
  int64_t ready = 0;
  std::vector<std::string> racks;
  std::vector<std::string> members;
  std::vector<std::string> machines;
  api::Resources capacity;
  api::Resources allocated;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("implicit", s.implicit, rec::Omit::Empty);
    v("nodes", s.nodes);
    v("ready", s.ready);
    v("racks", s.racks, rec::Omit::Empty);
    v("members", s.members, rec::Omit::Empty);
    v("machines", s.machines, rec::Omit::Empty);
    v("capacity", s.capacity);
    v("allocated", s.allocated);
  }
};

// The zones member of the location's status.
struct LocationZones {
  // False hides the whole section in showZones, even when `zones` holds the implicit zone.
  bool declared = false;
  std::vector<LocationZone> zones;
  std::vector<ZoneWarning> warnings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("declared", s.declared);
    v("zones", s.zones);
    v("warnings", s.warnings, rec::Omit::Empty);
  }
};

// One zone as GET /v1/location/zones lists it; the counts and resources only
// for the location's administrators.
struct ZoneSummary {
  std::string name;
  bool implicit = false;
  // Optional, so that "not told" stays distinct from zero: showZoneList picks its columns by
  // whether `nodes` is present, and the JSON output leaves an absent member out.
  std::optional<int64_t> nodes;
  std::optional<int64_t> ready;
  std::optional<int64_t> machines;
  std::optional<api::Resources> capacity;
  std::optional<api::Resources> allocated;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("implicit", s.implicit, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
    v("ready", s.ready, rec::Omit::Empty);
    v("machines", s.machines, rec::Omit::Empty);
    v("capacity", s.capacity, rec::Omit::Empty);
    v("allocated", s.allocated, rec::Omit::Empty);
  }
};

struct LocationZoneList {
  bool declared = false;
  rec::List<ZoneSummary> zones;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("declared", s.declared);
    v("zones", s.zones);
  }
};

struct ZoneRenameRequest {
  std::string to;
  bool force = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("to", s.to);
    // Left out when false, so a plain rename sends just {"to":"b"}.
    v("force", s.force, rec::Omit::Empty);
  }
};

struct ZoneRenameResult {
  std::vector<std::string> nodes;
  std::vector<std::string> machines;
  // Stays 0 when the response leaves it out, and the command then says nothing of pins.
  int64_t pins = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nodes", s.nodes, rec::Omit::Empty);
    v("machines", s.machines, rec::Omit::Empty);
    v("pins", s.pins, rec::Omit::Empty);
  }
};

// What the placement columns read of an instance.
struct PlacementSpecView {
  // Shared by the check that decides whether the columns appear and by the cells themselves.
  std::optional<api::InstancePlacement> placement;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("placement", s.placement, rec::Omit::Empty);
  }
};

// The zone alone, for an instance without a group: its conditions are
// passed over unread (a list's table reads thousands of statuses).
struct PlacementZoneView {
  std::optional<api::InstancePlacementStatus> placement;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("placement", s.placement, rec::Omit::Empty);
  }
};

struct PlacementStatusView {
  std::optional<api::InstancePlacementStatus> placement;
  // Needed only for an instance with a group, whose cell adds the reasons of failed Spread
  // conditions.
  std::vector<api::MachineCondition> conditions;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("placement", s.placement, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

// What nodeZones reads of a node's status.
struct NodeTopologyView {
  std::optional<api::Topology> topology;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("topology", s.topology, rec::Omit::Empty);
  }
};

// For display only: the suffix is no part of the name and must not reach a request path or the
// JSON output.
std::string zoneName(const std::string& name, bool implicit) {
  return implicit ? name + " (implicit)" : name;
}

// --- set-zone

constexpr const char* kSetZoneHelp =
    "Zones are declared by the location's administrators. The location checks what it can see (the switches\n"
    "and PDUs that zones share, how the control-plane members spread across them) and warns in\n"
    "vost location status, but it can't tell whether two zones are truly independent.\n"
    "\n"
    "A zone and a rack are DNS labels. Setting a zone moves nothing: it changes where things go from then\n"
    "on. A node made from a machine takes the machine's zone while it has none of its own. --clear takes the\n"
    "zone and rack away (the node is then in the location's implicit zone).\n"
    "\n"
    "A change that leaves a zone with no nodes or machines while instances are pinned to it is refused:\n"
    "rename the zone (vost location zones rename) to move the pins, or --force to leave them waiting for the\n"
    "zone.";

// --- location zones

constexpr const char* kZonesHelp =
    "Zones are declared by the location's administrators (vost node set-zone); without any, the location has\n"
    "one implicit zone named after it. Everyone who uses the location sees the zones' names; administrators\n"
    "also see each zone's nodes, machines and capacity.\n"
    "\n"
    "Instances name zones in spec.placement: zone or zones pin an instance (it waits rather than leave them),\n"
    "and a group with spread: zone goes to different zones, then different hosts.";

constexpr const char* kRenameHelp =
    "Rename a zone: every node and machine in it moves to the new name. Instances pinned to the zone refuse\n"
    "the rename unless --force; then their pins name the new zone, and nothing restarts. The rename is\n"
    "audited as each node's, machine's and instance's update.";

void showZoneList(std::ostream& out, const LocationZoneList& list) {
  // The first zone decides the header for the whole list. If it has no node count, or the list is
  // empty, the table has the ZONE column alone and later rows show just their names, whatever they
  // carry.
  bool admin = !list.zones.empty() && list.zones.front().nodes.has_value();
  Table w(out);
  w.header(admin ? "ZONE\tNODES\tREADY\tMACHINES\tVCPUS\tMEMORY" : "ZONE");
  for (const ZoneSummary& z : list.zones) {
    std::string name = zoneName(z.name, z.implicit);
    // In the wide table a zone without a node count still gets a row with its name alone; this
    // check also keeps *z.nodes below from reading an empty optional.
    if (!admin || !z.nodes) {
      w.row(name);
      continue;
    }
    // Absent figures count as zero: a zone with only a capacity of 8 vCPUs and 512 MiB shows "0 /
    // 8" and "0 MiB / 512 MiB".
    api::Resources capacity = z.capacity.value_or(api::Resources{});
    api::Resources allocated = z.allocated.value_or(api::Resources{});
    w.rowf("%s\t%d\t%d\t%d\t%d / %d\t%s / %s\n", name, *z.nodes, z.ready.value_or(0), z.machines.value_or(0),
           allocated.vcpus, capacity.vcpus, mib(allocated.memoryMiB), mib(capacity.memoryMiB));
  }
  // The note below goes straight to `out`, so the rows must be flushed first to stand above it.
  w.flush();
  if (!list.declared) out << "No zones declared: every node is in the location's implicit zone.\n";
}

CommandPtr zonesRenameCmd(globals& g) {
  // On the heap and shared with the handler, because the flag is parsed and read after this
  // function has returned. `g` is captured by reference and has to outlive the command.
  auto force = std::make_shared<bool>(false);
  auto cmd =
      std::make_unique<Command>("rename ZONE NEW-NAME [--force]",
                                "Rename a zone: every node and machine in it moves to the new name (location admins)");
  cmd->longHelp = kRenameHelp;
  cmd->example =
      "  vost location zones rename a rack-1\n"
      "  vost location zones rename a rack-1 --force";
  cmd->args = command::exactArgs(2);
  cmd->flags().boolVar(force.get(), "force", "", false, "move the pins of instances pinned to the zone with it");
  cmd->run = [force, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& zone = args[0];
    const std::string& to = args[1];
    // Only the new name is checked here, before the client is resolved. The old one is sent as
    // given, and the location decides whether such a zone exists.
    if (!api::ValidDNSLabel(to))
      throw usageError(
          go::errorf("%q is not a zone name: a DNS label (lowercase letters, digits and dashes, at most 63)", to));
    Resolved r = g.resolve();
    ZoneRenameResult result;
    try {
      // The zone is escaped to a single path segment, and ":rename" is added after that so its
      // colon stays as written. The keyed client sends an Idempotency-Key header with the request.
      r.client->Keyed().DoContext(bg(), "POST", "/v1/location/zones/" + pathSegment(zone) + ":rename",
                                  ZoneRenameRequest{to, *force}, &result);
    } catch (const go::Error& e) {
      // Replaces the error of a location without this request, such as a 405, by one that says it
      // runs an earlier release. When it returns, the original error goes on unchanged.
      notOnOlder(e, "can't rename zones");
      throw;
    }
    std::string line =
        go::sprintf("zone %s is now %s: %d nodes, %d machines", zone, to, result.nodes.size(), result.machines.size());
    if (result.pins > 0) line += go::sprintf(", the pins of %d instances moved with it", result.pins);
    c.outOrStdout() << line << "\n";
  };
  return cmd;
}

}  // namespace

// `kind` picks the resource path through LookupKind and, in lower or upper case, the words of the
// help and the output. "Node" gives "set-zone NODE" and lines such as "node x10-1: zone a".
CommandPtr setZoneCmd(globals& g, std::string_view kind) {
  struct Flags {
    std::string rack;
    bool clear = false, force = false;
  };
  auto f = std::make_shared<Flags>();
  std::string lower = go::toLower(kind);
  auto cmd = std::make_unique<Command>(
      "set-zone " + go::toUpper(kind) + " [ZONE] [--rack RACK] [--clear]",
      "Set the " + lower + "'s zone and rack, the failure domain it is in (a rack, a power circuit, a room)");
  cmd->longHelp = kSetZoneHelp;
  cmd->example = "  vost " + lower + " set-zone x10-1 a --rack r1\n  vost " + lower + " set-zone x10-1 --clear";
  // The zone is optional to the parser because --clear goes without one; the handler enforces the
  // exact rule.
  cmd->args = command::rangeArgs(1, 2);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->rack, "rack", "", "", "the rack, finer than the zone (a DNS label)");
  fl.boolVar(&f->clear, "clear", "", false, "take the zone and rack away");
  fl.boolVar(&f->force, "force", "", false, "leave instances pinned to a zone this empties waiting for it");
  // Looked up now and captured by value, as is `lower`: `kind` is a view whose text may be gone
  // when the handler runs.
  const api::KindInfo info = api::LookupKind(kind).info;
  cmd->run = [f, &g, info, lower](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    // Equal means wrong in both directions: neither a zone nor --clear (false == false), or both
    // at once (true == true). Past this line args[1] exists exactly when --clear is off.
    if (f->clear == (args.size() == 2)) throw usageError(go::Error("give a zone, or --clear"));
    // In a JSON merge patch null removes the member, so --clear takes zone and rack away together.
    // --rack is then neither validated nor sent.
    std::string topology = "null";
    if (!f->clear) {
      // An empty rack is valid and is left out of the encoded topology: zone "a" alone gives
      // {"zone":"a"}.
      api::Topology t{args[1], f->rack};
      try {
        t.Validate();
      } catch (const go::Error& e) {
        // Turned into a usage error, since the bad label came from the command line.
        throw usageError(e);
      }
      topology = rec::encodeCompact(t);
    }
    Resolved r = g.resolve();
    std::string path = resourcePath(info, r.account, r.project, name);
    // Added after the path is built, so that the escaping of the name doesn't touch the question
    // mark.
    if (f->force) path += "?force=true";
    // Joining strings keeps the JSON well formed because `topology` is either the literal null or
    // the encoder's output, never the user's raw text.
    r.client->Keyed().DoContext(bg(), "PATCH", path, mergePatch(R"({"spec":{"topology":)" + topology + "}}"));
    if (f->clear)
      c.outOrStdout() << linef("%s %s: no zone (the location's implicit zone)\n", lower, name);
    else
      c.outOrStdout() << linef("%s %s: zone %s%s\n", lower, name, args[1],
                               f->rack.empty() ? std::string() : ", rack " + f->rack);
  };
  return cmd;
}

CommandPtr locationZonesCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>(
      "zones", "List the location's zones, which instances' placement may pin to and spread across");
  cmd->longHelp = kZonesHelp;
  cmd->example =
      "  vost location zones\n"
      "  vost location zones rename a rack-1 --force";
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrATable);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    LocationZoneList list;
    try {
      r.client->DoContext(bg(), "GET", "/v1/location/zones", {}, &list);
    } catch (const go::Error& e) {
      notOnOlder(e, "has no zones list");
      throw;
    }
    // JSON keeps the difference between an absent count and zero, which the table doesn't show in
    // a row that has a node count.
    if (output->json())
      writeJSON(c.outOrStdout(), list);
    else
      showZoneList(c.outOrStdout(), list);
  };
  // The parent keeps its own handler: `location zones` lists, and `location zones rename` goes to
  // the subcommand.
  cmd->addCommand(zonesRenameCmd(g));
  return cmd;
}

void showZones(std::ostream& out, const rec::RawJSON& raw) {
  // An empty member or one that isn't a record decodes to the defaults, so `declared` is false and
  // nothing is written, not even the heading.
  auto zones = decodeLoose<LocationZones>(raw);
  if (!zones.declared) return;
  out << "\nZones (declared by the location's administrators):\n";
  Table w(out);
  w.text("  ZONE\tNODES\tREADY\tMEMBERS\tVCPUS\tMEMORY\tRACKS\tMACHINES\n");
  for (const LocationZone& z : zones.zones)
    w.rowf("  %s\t%d\t%d\t%s\t%d / %d\t%s / %s\t%s\t%s\n", zoneName(z.name, z.implicit), z.nodes.size(), z.ready,
           joinOrDash(z.members), z.allocated.vcpus, z.capacity.vcpus, mib(z.allocated.memoryMiB),
           mib(z.capacity.memoryMiB), joinOrDash(z.racks), joinOrDash(z.machines));
  // Puts the rows out before the warnings, which bypass the table and so don't affect its column
  // widths.
  w.flush();
  for (const ZoneWarning& warning : zones.warnings) out << linef("  warning: %s\n", warning.message);
  // Checked once, after the last write: a failed stream stays failed, so an earlier refusal shows
  // here too.
  checkWritten(out);
}

std::optional<std::map<std::string, std::string>> nodeZones(const std::vector<api::Object>& nodes) {
  std::map<std::string, std::string> zones;
  for (const api::Object& n : nodes) {
    // A node with a rack but no zone, or with an unreadable status, gives an empty name and is
    // left out of the map.
    std::string zone = api::ZoneOf(decodeLoose<NodeTopologyView>(n.status).topology);
    if (!zone.empty()) zones[n.metadata.name] = zone;
  }
  // None, rather than an empty map, tells the caller to leave the column out.
  if (zones.empty()) return std::nullopt;
  return zones;
}

PlacementColumn placementColumn(const std::vector<api::Object>& instances) {
  bool shown = false;
  for (const api::Object& o : instances) {
    auto p = decodeLoose<PlacementSpecView>(o.spec).placement;
    // A placement that only sets `spread` doesn't count. One instance with a group, a zone or a
    // list of zones is enough, so the scan stops there.
    if (p && (!p->group.empty() || !p->zone.empty() || !p->zones.empty())) {
      shown = true;
      break;
    }
  }
  // Header and cell are both empty, so a caller can insert them into every row without a case of
  // its own.
  if (!shown) return {"", [](const api::Object&) { return std::string(); }};
  // The function captures nothing, so it may outlive `instances` and be asked about objects that
  // weren't in the list. Header and cells each end in a tab because more columns follow them.
  return {"ZONE\tGROUP\t", [](const api::Object& o) {
            auto spec = decodeLoose<PlacementSpecView>(o.spec);
            std::string group = spec.placement ? spec.placement->group : "";
            std::optional<api::InstancePlacementStatus> placed;
            if (group.empty()) {
              placed = decodeLoose<PlacementZoneView>(o.status).placement;
              group = "-";
            } else {
              auto st = decodeLoose<PlacementStatusView>(o.status);
              placed = std::move(st.placement);
              // The location says why a group isn't spread as asked.
              for (const api::MachineCondition& c : st.conditions)
                if (c.type == "Spread" && c.status == "False") group += " (" + c.reason + ")";
            }
            // The zone comes from the status, where the instance is, and not from the spec: one
            // pinned to a and b but not yet placed shows "-".
            std::string zone = placed && !placed->zone.empty() ? placed->zone : "-";
            return zone + "\t" + group + "\t";
          }};
}

}  // namespace vost::cli
