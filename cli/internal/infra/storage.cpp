/*
 * Builds the storage command tree and turns its commands into requests on the location's single
 * CephCluster object. Commands that change settings read the cluster, edit its spec as raw JSON
 * and PUT it back, so keys unknown to this build survive. The object-storage and capacity switches
 * do so through one helper that sends the version read; enable writes without a version and may
 * write a second time once hardware warnings are accepted. Status decodes the object and lays it
 * out as text, while the Ceph views are printed as JSON. Destroy is a separate action behind a
 * flag.
 */
#include "cli/internal/infra/storage.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "api/v1/kinds.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/infra/storagedevices.h"
#include "internal/gocompat/format.h"
#include "internal/record/rawobject.h"
#include "sdk/apierror.h"
#include "sdk/client.h"
#include "sdk/paths.h"
#include "vost_constants.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kStorageHelp =
    "The location's replicated storage is a Ceph cluster on the nodes with the role storage:\n"
    "\n"
    "  vost node role add NODE storage        Ceph's daemons may run there, its drives be claimed\n"
    "  vost storage devices                   every drive, what it holds, whether it can be claimed\n"
    "  vost storage device add NODE DEVICE    claim a drive for an OSD (--wipe erases what it holds)\n"
    "  vost storage status                    the requirements, health and capacity\n"
    "  vost storage enable                    start the cluster once the requirements are met\n"
    "\n"
    "Ceph needs at least 3 storage nodes, each with an SSD or NVMe drive. Drives without power-loss\n"
    "protection and storage links below 10 GbE are warnings: enabling Ceph on such hardware means accepting\n"
    "them, for development or testing only.\n"
    "\n"
    "Changes to Ceph go through these commands and resources only; vost storage ceph shows what Ceph itself\n"
    "says.";

// Around the host topology label, whose key holds the API domain.
constexpr const char* kEnableHelpStart =
    "The cluster starts with 3 monitors and 2 managers on storage nodes, and an OSD on every claimed drive.\n"
    "Enabling is refused while a requirement isn't met (vost storage status shows them).\n"
    "\n"
    "Hardware below the recommendations (storage links below 10 GbE, drives without power-loss protection, an\n"
    "OSD memory target below 4096 MiB) is a warning: enable shows it and asks to accept it, which is for\n"
    "development or testing only. So are storage nodes that share a machine (by their host topology label,\n"
    "topology.";
constexpr const char* kEnableHelpEnd =
    "/host): a drive's loss is survived, the machine's is not. --accept-warnings accepts the\n"
    "warnings shown without asking.";

constexpr const char* kCapacityHelp =
    "The capacity tier is object storage's second storage class, capacity (S3's STANDARD_IA): its objects'\n"
    "data on the HDD OSDs, 3 copies on 3 different storage nodes. Buckets' indexes, objects' metadata and the\n"
    "standard class stay on flash. A store's defaultStorageClass, a bucket's storageClass, a PUT's\n"
    "x-amz-storage-class header and buckets' lifecycle rules put objects there.\n"
    "\n"
    "Turning it on needs HDD OSDs on 3 storage nodes (vost storage device add); turning it off needs that\n"
    "nothing uses the class or holds objects of it. Either pauses every gateway's requests for a few seconds\n"
    "while it reloads object storage's configuration.";

// The views in the order completion offers them.
const std::vector<std::string> kViews = {"status", "health", "osd-tree", "df", "pg-stuck"};

// True just for an API error with status 404. A failure of another type, with no API error in it,
// gives false, so callers don't take it for a missing cluster.
bool isNotFound(const go::Error& e) {
  const sdk::APIError* api = go::as<sdk::APIError>(e);
  return api && api->Status == 404;
}

// The cluster as the location holds it, with spec written back from its
// members so that what this build doesn't know survives.
struct Cluster {
  // Kept for the labels and the resourceVersion, which clusterObject and rewriteCluster need when
  // writing back.
  api::ObjectMeta metadata;
  rec::RawObject spec;
};

// Errors of the GET, a 404 among them, go to the caller: enable treats a 404 as a fresh start, the
// other writers fail on it. Without a spec that parses as an object, the result holds an empty
// one.
Cluster readCluster(sdk::Client& client) {
  api::Object object;
  client.DoContext(bg(), "GET", sdk::paths::kCephCluster, {}, &object);
  return {object.metadata, rec::RawObject::parse(object.spec.bytes()).value_or(rec::RawObject{})};
}

// The CephCluster object to PUT: resourceVersion 0 leaves it out.
api::Object clusterObject(const Cluster& c, int64_t resourceVersion) {
  // The object is built anew rather than sent back as read, so the status and the rest of the
  // metadata stay out of the PUT.
  api::Object o;
  o.apiVersion = std::string(api::LookupKind("CephCluster").info.APIVersion);
  o.kind = "CephCluster";
  o.metadata.name = "ceph";
  // Labels are carried over because the PUT sends a whole object: without this line the object
  // sent would have none.
  o.metadata.labels = c.metadata.labels;
  o.metadata.resourceVersion = resourceVersion;
  o.spec = c.spec.raw();
  return o;
}

void putCluster(sdk::Client& client, const Cluster& c, int64_t resourceVersion) {
  client.DoContext(bg(), "PUT", sdk::paths::kCephCluster, clusterObject(c, resourceVersion));
}

// spec.objectStorage, created as the record's zero value when absent.
rec::RawObject objectStorageOf(const rec::RawObject& spec) {
  // A value that is there but isn't a JSON object is treated like an absent one. The result is a
  // copy, so callers must set it back into the spec after changing it.
  if (const rec::RawJSON* raw = spec.find("objectStorage"))
    if (auto os = rec::RawObject::parse(raw->bytes())) return *os;
  rec::RawObject os;
  os.set("enabled", rec::RawJSON("false"));
  return os;
}

// RawJSON takes JSON text, so the switches need the literal token and not a C++ bool.
std::string jsonBool(bool b) {
  return b ? "true" : "false";
}

// Reads the cluster, changes its spec and writes it back with the
// resourceVersion read, so that a change made meanwhile is refused rather
// than overwritten.
void rewriteCluster(globals& g, const std::function<void(rec::RawObject& spec)>& edit) {
  // A missing cluster ends the command in readCluster, before edit runs, so the commands built on
  // this change an existing cluster but can't create one.
  Resolved r = g.resolve();
  Cluster c = readCluster(*r.client);
  edit(c.spec);
  putCluster(*r.client, c, c.metadata.resourceVersion);
}

// Idle spinning drives cost about 5 W each.
constexpr int64_t kIdleDriveWatts = 5;

// Appends one line, built up from the parts that are there: the profile, who set it, since when in
// local time, and the OSDs with settings of their own.
void writeRecovery(std::string& out, const api::CephRecovery& rec) {
  out += "Recovery:  " + rec.profile;
  if (rec.setBy == "vostrel")
    out += ", faster while PGs are degraded";
  else if (rec.setBy == "administrator")
    out += ", an administrator's";
  if (rec.since) out += ", since " + rec.since->Local().Format("2006-01-02 15:04:05");
  if (!rec.overrides.empty()) out += "; for some OSDs: " + join(rec.overrides, ", ");
  out += "\n";
}

}  // namespace

// Collects the whole report in one string and escapes it once at the end. Sections whose data is
// absent are left out, so a cluster that is just starting gives little more than its phase and the
// conditions heading.
void writeCephStatus(std::ostream& out, const api::CephClusterStatus& st) {
  std::string text = go::sprintf("Phase:     %s\n", st.phase.empty() ? "Pending" : st.phase);
  if (!st.message.empty()) text += go::sprintf("           %s\n", st.message);
  // The fsid decides whether this line appears at all. A version or health not yet known shows as
  // a question mark.
  if (!st.fsid.empty())
    text += go::sprintf("Ceph:      %s %s (fsid %s)\n", st.version.empty() ? "?" : st.version,
                        st.health.empty() ? "?" : st.health, st.fsid);
  if (st.monitors)
    text += go::sprintf("Monitors:  %d, in quorum %s\n", st.monitors->members.size(), join(st.monitors->quorum, ", "));
  if (st.managers)
    text += go::sprintf("Managers:  active %s, standby %s\n", orDash(st.managers->active),
                        orDash(join(st.managers->standby, ", ")));
  if (st.osds) text += go::sprintf("OSDs:      %d, %d up, %d in\n", st.osds->total, st.osds->up, st.osds->in);
  if (st.pgs)
    text += go::sprintf("PGs:       %d, %d active+clean, %d degraded, %d inactive\n", st.pgs->total,
                        st.pgs->activeClean, st.pgs->degraded, st.pgs->inactive);
  // A profile alone prints nothing: the line is for a recovery setting that someone made or that
  // differs on some OSDs.
  if (st.recovery && (!st.recovery->setBy.empty() || !st.recovery->overrides.empty()))
    writeRecovery(text, *st.recovery);
  if (st.capacity) {
    const api::CephCapacity& cap = *st.capacity;
    text += go::sprintf("Capacity:  %d GiB raw, %d GiB used, %d GiB usable at 3 copies\n", cap.rawGiB, cap.usedGiB,
                        cap.usableGiB);
    for (const api::CephCapacityTier& t : cap.tiers) {
      text += go::sprintf("  %-9s%s on %d nodes, %d OSDs: %d GiB raw, %d GiB used, %d GiB usable", t.name,
                          t.deviceClass, t.nodes, t.osds, t.rawGiB, t.usedGiB, t.usableGiB);
      // Space that 3 copies on different nodes can't use is mentioned from 1 GiB up.
      if (t.strandedGiB >= 1) text += go::sprintf(" (%d GiB unusable at 3 copies on different nodes)", t.strandedGiB);
      text += "\n";
    }
  }
  // The capacity tier gets a readable line of its own from the first condition of that type. The
  // same condition still appears in the table at the end, which lists them all.
  for (const api::Condition& cond : st.conditions) {
    if (cond.type != "CapacityTier") continue;
    if (cond.status == "True")
      text += "Capacity tier: on, " + cond.reason + "\n";
    else
      text += go::sprintf("Capacity tier: %s %s: %s\n", cond.status, cond.reason, cond.message);
    break;
  }
  if (!st.idleDrives.empty()) {
    // The sizes are summed and the power is estimated from the count: three idle drives of 4000
    // GiB each print as 3 (12000 GiB), about 15 W.
    int64_t gib = 0;
    for (const api::CephIdleDrive& d : st.idleDrives) gib += d.sizeGiB;
    int64_t n = static_cast<int64_t>(st.idleDrives.size());
    text += go::sprintf("Idle HDDs: %d (%d GiB), about %d W spinning unclaimed: claim them or pull them\n", n, gib,
                        n * kIdleDriveWatts);
  }
  if (st.gateways)
    text += go::sprintf("Gateways:  %d of %d ready (%s)\n", st.gateways->ready, st.gateways->total,
                        orDash(join(st.gateways->nodes, ", ")));
  if (st.registry) {
    const api::CephRegistry& reg = *st.registry;
    text += go::sprintf("Registry:  %d blobs, %s in object storage", reg.blobs, sizeIEC(reg.bytes));
    // Draining is tested first because the same moving count means opposite directions: back onto
    // nodes while draining, into object storage otherwise. Outside draining a count of zero adds
    // nothing.
    if (reg.draining)
      text += go::sprintf(" (object storage turned off: %d moving back onto nodes)", reg.moving);
    else if (reg.moving >= 1)
      text += go::sprintf(" (%d more on their way)", reg.moving);
    text += "\n";
  }
  for (const api::CephHealthCheck& check : st.checks)
    text += go::sprintf("Check:     %s %s: %s\n", check.severity, check.name, check.summary);
  text += "Conditions:\n";
  // The table writes to a string stream instead of out, so that its rows join the text above and
  // are escaped with it.
  std::ostringstream rows;
  Table w(rows);
  for (const api::Condition& cond : st.conditions)
    w.rowf("  %s\t%s\t%s\t%s\n", cond.type, cond.status, cond.reason, cond.message);
  w.flush();
  text += rows.str();
  // Messages, names and summaries come from the location, so the text passes through escapeText
  // before it reaches the terminal. This comes after the table's layout is done.
  out << escapeText(text);
}

// Shows the warnings the location refused with and gets them accepted. Returning means accepted,
// since the caller writes the acceptance straight after; a refusal has to leave by an error.
void confirmCephWarnings(Command& cmd, const std::vector<api::CephRequirementWarning>& warnings, bool acceptFlag) {
  std::ostream& err = cmd.errOrStderr();
  std::string text = "Ceph's requirements have warnings:\n";
  std::vector<std::string> codes;
  for (const api::CephRequirementWarning& w : warnings) {
    text += go::sprintf("  - %s (%s)\n", w.message, w.reason);
    codes.push_back(w.warning);
  }
  text += go::sprintf("\n%s\n", api::CephNotice(codes));
  // The warnings go to the error stream, and do so even with --accept-warnings, so they are on
  // record while standard output holds just the command's result.
  err << escapeText(text);
  if (acceptFlag) {
    err << "\nAccepted (--accept-warnings).\n";
    err.flush();
    return;
  }
  // Flushed so that the warnings are visible before the prompt waits for an answer.
  err.flush();
  confirmWord(
      err,
      {.prompt = go::sprintf("\nType %q to accept the warnings and enable Ceph on this hardware: ", "accept"),
       .word = "accept",
       .notTerminal = "the warnings weren't accepted, so Ceph wasn't enabled: pass --accept-warnings to accept them",
       .declined = "not accepted: Ceph wasn't enabled"});
}

CommandPtr storageStatusCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("status", "The cluster: requirements, health, monitors, OSDs, capacity");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, "json: the CephCluster as it is");
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Kept as the location sent it: -o json shows its keys in their order and its numbers as written.
    rec::RawJSON raw;
    // A missing cluster is an ordinary answer here: the command prints a hint and succeeds, with
    // -o json too. Other errors pass through.
    try {
      r.client->DoContext(bg(), "GET", sdk::paths::kCephCluster, {}, &raw);
    } catch (const go::Error& e) {
      if (!isNotFound(e)) throw;
      c.outOrStdout() << "No Ceph cluster: vost storage enable starts one (vost storage --help).\n";
      return;
    }
    // Printed before any decoding, because decoding into this build's types could drop keys it
    // doesn't know.
    if (output->json()) {
      printJSON(c, raw);
      return;
    }
    // Decoded in two steps, as the object keeps its status as raw JSON: first the envelope, then
    // the status as a Ceph cluster's.
    auto object = decodeLoose<api::Object>(raw);
    writeCephStatus(c.outOrStdout(), decodeLoose<api::CephClusterStatus>(object.status));
  };
  return cmd;
}

CommandPtr storageEnableCmd(globals& g) {
  struct Flags {
    bool acceptWarnings = false, objectStorage = false;
    int64_t osdMemoryTargetMiB = 0;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("enable", "Start the Ceph cluster once its requirements are met");
  cmd->longHelp = std::string(kEnableHelpStart) + build::kAPIDomain + kEnableHelpEnd;
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.boolVar(&f->acceptWarnings, "accept-warnings", "", false,
             "accept the hardware warnings shown without asking (development or testing only)");
  fl.intVar(&f->osdMemoryTargetMiB, "osd-memory-target-mib", "", 0,
            "each OSD's memory target in MiB (default 4096; from 896, below 4096 a warning)");
  fl.boolVar(&f->objectStorage, "object-storage", "", false,
             "turn object storage on too (vost storage object-storage)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Only a missing cluster starts from an empty spec: after any other
    // failure a spec written from nothing would replace the stored settings.
    Cluster cluster;
    try {
      cluster = readCluster(*r.client);
    } catch (const go::Error& e) {
      if (!isNotFound(e)) throw;
    }
    // A reference into cluster, not a copy: every edit below, acceptWarnings included, is
    // therefore part of what putCluster sends.
    rec::RawObject& spec = cluster.spec;
    spec.set("enabled", rec::RawJSON("true"));
    // The flag can only turn object storage on. Without it the stored setting stays as it is,
    // whether on or off.
    if (f->objectStorage) {
      rec::RawObject os = objectStorageOf(spec);
      os.set("enabled", rec::RawJSON("true"));
      spec.set("objectStorage", os.raw());
    }
    // Asks whether the flag was given, as its default is 0 too. Left out, the stored target stays;
    // 0 removes the key; 2048 writes 2048.
    if (c.flags().changed("osd-memory-target-mib")) {
      // 0 leaves the key out: the location's default applies.
      if (f->osdMemoryTargetMiB == 0)
        spec.erase("osdMemoryTargetMiB");
      else
        spec.set("osdMemoryTargetMiB", rec::RawJSON(std::to_string(f->osdMemoryTargetMiB)));
    }
    // The first attempt goes out without accepting any new warnings, and the location decides
    // whether there are any. Version 0 leaves resourceVersion out, so the same call serves a
    // cluster that doesn't exist yet.
    try {
      putCluster(*r.client, cluster, 0);
    } catch (const go::Error& e) {
      // Only a ceph_warnings refusal that lists at least one warning can be settled by asking.
      // Anything else, such as an unmet requirement, is passed on as the error it is.
      const sdk::APIError* refusal = go::as<sdk::APIError>(e);
      if (!refusal || refusal->Reason() != "ceph_warnings") throw;
      auto details = decodeLoose<api::CephWarningsRefusal>(refusal->Details);
      if (details.warnings.empty()) throw;
      confirmCephWarnings(c, details.warnings, f->acceptWarnings);
      // Starts from the codes already accepted in the spec and adds those just shown, without
      // repeats: with A stored and A and B in the refusal, the list becomes A, B.
      std::vector<std::string> accepted = decodeLoose<api::CephClusterSpec>(spec.raw()).acceptWarnings;
      for (const api::CephRequirementWarning& w : details.warnings)
        if (std::find(accepted.begin(), accepted.end(), w.warning) == accepted.end()) accepted.push_back(w.warning);
      spec.set("acceptWarnings", rec::RawJSON(rec::encodeCompact(accepted)));
      // Sent once more and not caught: if the location refuses again, the command fails instead of
      // asking in a loop or accepting warnings the user hasn't seen.
      putCluster(*r.client, cluster, 0);
    }
    c.outOrStdout() << "cephcluster ceph enabled: vost storage status follows its bootstrap\n";
  };
  return cmd;
}

CommandPtr storageObjectStorageCmd(globals& g) {
  struct Flags {
    std::string gateways;
    bool tenantHostnames = true;
  };
  // Shared by the flag set and the enable command's run, which outlive this function. Disable has
  // no flags and doesn't need it.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("object-storage",
                                       "Turn the cluster's object storage (S3-compatible gateways) on or off");
  auto enable = std::make_unique<Command>("enable", "Run a gateway on each storage node (at most 5)");
  enable->args = command::noArgs();
  enable->flags().stringVar(&f->gateways, "gateways", "", "",
                            "auto (default: one per storage node, at most 5) or 1 to 5");
  enable->flags().boolVar(&f->tenantHostnames, "tenant-hostnames", "", true,
                          "let projects give their stores hostnames of their own");
  enable->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // Capturing by reference is fine here because rewriteCluster calls the edit before it returns.
    rewriteCluster(g, [&](rec::RawObject& spec) {
      rec::RawObject os = objectStorageOf(spec);
      os.set("enabled", rec::RawJSON("true"));
      // Only the flags given change their keys.
      if (c.flags().changed("gateways")) {
        // Written as a JSON string whatever the value, so 3 becomes "3" just as auto becomes
        // "auto". appendQuoted also escapes the characters that would break the JSON.
        std::string quoted;
        rec::appendQuoted(quoted, f->gateways);
        os.set("gateways", rec::RawJSON(quoted));
      }
      if (c.flags().changed("tenant-hostnames")) os.set("tenantHostnames", rec::RawJSON(jsonBool(f->tenantHostnames)));
      spec.set("objectStorage", os.raw());
    });
    c.outOrStdout() << "object storage on: vost storage status shows its gateways\n";
  };
  auto disable = std::make_unique<Command>("disable", "Stop the gateways (refused while object stores exist)");
  disable->args = command::noArgs();
  disable->run = [&g](Command& c, const std::vector<std::string>&) {
    // Changes the one switch and keeps the rest of the object, so a gateway count or hostname
    // setting made earlier is still there at the next enable.
    rewriteCluster(g, [](rec::RawObject& spec) {
      rec::RawObject os = objectStorageOf(spec);
      os.set("enabled", rec::RawJSON("false"));
      spec.set("objectStorage", os.raw());
    });
    c.outOrStdout() << "object storage off: the location registry's copies there move back onto nodes before its "
                       "gateways stop (vost storage status)\n";
  };
  cmd->addCommand(std::move(enable));
  cmd->addCommand(std::move(disable));
  return cmd;
}

CommandPtr storageCapacityCmd(globals& g) {
  auto cmd = std::make_unique<Command>("capacity",
                                       "Turn object storage's capacity tier (the class capacity, on HDDs) on or off");
  cmd->longHelp = kCapacityHelp;
  // Makes both subcommands, which differ in the switch and their texts. The run lambda keeps
  // shortHelp's sibling done as a bare pointer, so callers must pass text that outlives the
  // command, as the string literals below do.
  auto turn = [&g](bool on, const char* shortHelp, const char* done) {
    auto sub = std::make_unique<Command>(on ? "enable" : "disable", shortHelp);
    sub->args = command::noArgs();
    sub->run = [&g, on, done](Command& c, const std::vector<std::string>&) {
      rewriteCluster(g, [on](rec::RawObject& spec) {
        rec::RawObject os = objectStorageOf(spec);
        // The tier as read, so that what a newer location keeps in it stays.
        rec::RawObject tier;
        if (const rec::RawJSON* read = os.find("capacityTier"))
          tier = rec::RawObject::parse(read->bytes()).value_or(rec::RawObject{});
        tier.set("enabled", rec::RawJSON(jsonBool(on)));
        // Set when turning the tier off as well, so the object written has its protection either
        // way.
        tier.set("protection", rec::toRaw(std::string("replicated")));
        // Written back from the inside out: raw() gives the JSON as it is at that moment, so the
        // tier must be finished before it goes into os, and os before it goes into spec.
        os.set("capacityTier", tier.raw());
        spec.set("objectStorage", os.raw());
      });
      c.outOrStdout() << done << "\n";
    };
    return sub;
  };
  cmd->addCommand(turn(true, "Turn the capacity tier on (HDD OSDs on 3 storage nodes)",
                       "capacity tier on: vost storage status shows it (CapacityTier)"));
  cmd->addCommand(turn(false, "Turn it off (refused while it holds objects, or stores or buckets use it)",
                       "capacity tier off: its storage class leaves object storage; its empty pool stays"));
  return cmd;
}

CommandPtr storageCephCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("ceph status|health|osd-tree|df|pg-stuck", "What Ceph itself says (read-only; JSON)");
  cmd->args = command::exactArgs(1);
  // Offered for completion only. The check in run uses api::CephViews, so a view added there must
  // be added to kViews and to the texts here too.
  cmd->validArgs = kViews;
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    const std::string& view = args[0];
    // Checked before the location is resolved and before the view is appended to the request path,
    // so an unknown word never becomes part of a request.
    if (!api::CephViews().contains(view))
      throw usageError(go::errorf("%q isn't a view: status, health, osd-tree, df or pg-stuck", view));
    Resolved r = g.resolve();
    rec::RawJSON raw;
    r.client->DoContext(bg(), "GET", "/v1/location/ceph/" + view, {}, &raw);
    printJSON(c, raw);
  };
  return cmd;
}

CommandPtr storageDestroyCmd(globals& g) {
  auto confirmed = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>("destroy --i-understand-data-is-lost",
                                       "Destroy the Ceph cluster: every OSD's drive erased, every daemon removed");
  cmd->args = command::noArgs();
  cmd->flags().boolVar(confirmed.get(), "i-understand-data-is-lost", "", false,
                       "confirm that every object and block in the cluster is lost");
  cmd->run = [confirmed, &g](Command& c, const std::vector<std::string>&) {
    // The flag is the only guard: there is no prompt to answer instead.
    if (!*confirmed)
      throw usageError(go::Error("destroying the cluster erases every OSD's drive: add --i-understand-data-is-lost"));
    // Reached only with the flag given, so without it not even the location is resolved.
    Resolved r = g.resolve();
    // The body carries a confirmation of its own, a fixed text that stands for the flag. The
    // answer's body isn't read, and the message below speaks of work that goes on after the
    // command ends.
    r.client->DoContext(bg(), "POST", std::string(sdk::paths::kCephCluster) + ":destroy",
                        sdk::Body::json(R"({"confirm":"data-is-lost"})"));
    c.outOrStdout() << "the cluster is being destroyed: its nodes stop Ceph and erase its drives\n";
  };
  return cmd;
}

// Assembles the tree from the builders above and the two for drives. The runs hold g by reference,
// so g must outlive the command returned.
CommandPtr storageCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "storage", "The location's Ceph cluster: drives, status, read-only Ceph views (location admins)");
  cmd->longHelp = kStorageHelp;
  cmd->addCommand(storageDevicesCmd(g));
  cmd->addCommand(storageDeviceCmd(g));
  cmd->addCommand(storageStatusCmd(g));
  cmd->addCommand(storageEnableCmd(g));
  cmd->addCommand(storageObjectStorageCmd(g));
  cmd->addCommand(storageCapacityCmd(g));
  cmd->addCommand(storageCephCmd(g));
  cmd->addCommand(storageDestroyCmd(g));
  return cmd;
}

}  // namespace vost::cli
