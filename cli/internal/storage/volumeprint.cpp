// How volumes and snapshots print: the two tables of `get` and of the volume
// commands, and the detail view of `volume get`.
#include <string>

#include "api/v1/volume.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/text.h"
#include "cli/internal/storage/volume.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
namespace {

// Only an empty string is replaced; any other text, blanks included, comes back as it is.
std::string orText(const std::string& s, std::string_view empty) {
  return s.empty() ? std::string(empty) : s;
}

// The restore line of the detail view.
std::string restoreLine(const api::VolumeRestoreStatus& r) {
  std::string source;
  // The order matters when several sources are set: with snapshot s1 and backup b1 the line says
  // "from snapshot s1". Backup is the fallback when neither of the others is set.
  if (!r.oldCopy.empty())
    source = "old copy " + r.oldCopy + " on node " + r.oldCopyNode;
  else if (!r.snapshot.empty())
    source = "snapshot " + r.snapshot;
  else
    source = "backup " + r.backup;
  std::string line = go::sprintf("%s from %s, started %s", r.state, source, utcMinute(r.startedAt));
  if (!r.message.empty()) line += ": " + r.message;
  return line;
}

// The move line of the detail view.
std::string moveLine(const api::RelocationStatus& m) {
  std::string line = go::sprintf("%s (%s) from node %s", m.state, m.reason, m.from);
  // A move whose target isn't reported yet names only the node it leaves.
  if (!m.to.empty()) line += " to node " + m.to;
  if (!m.message.empty()) line += ": " + m.message;
  return line;
}

std::string oldCopyLine(const std::string& volume, const api::VolumeOldCopy& c) {
  // The command is offered only for a copy that is ready; NEW stays in it for the user to replace.
  std::string what = c.ready ? "restorable: vost volume restore " + volume + " --old-copy " + c.id + " --into NEW"
                             : "waiting for its node to come back";
  return go::sprintf("%s on node %s, kept until %s; %s", c.id, c.node, utcMinute(c.keepUntil), what);
}

}  // namespace

std::string utcMinute(const go::Time& t) {
  // The layout is Go's reference time, and the Z in it is plain text, not a zone. Without UTC()
  // first, a local time would be printed under a wrong mark. Seconds are cut off.
  return t.UTC().Format("2006-01-02 15:04Z");
}

std::string defaultSnapshotName(std::string_view volume) {
  // UTC keeps the names of one volume in time order whatever zone the user is in. The name is only
  // as fine as a second: two calls for one volume within it give the same name.
  return std::string(volume) + "-" + go::now().UTC().Format("20060102-150405");
}

bool printVolumes(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  // Returns before anything is written, so false leaves the table untouched.
  if (kind != "Volume") return false;
  table.header("NAME\tSIZE\tUSED\tPHASE\tNODE\tATTACHED TO\tENCRYPTED\tAGE\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::VolumeSpec>(o.spec);
    auto st = decodeLoose<api::VolumeStatus>(o.status);
    std::string attached = st.attachedTo ? go::toLower(st.attachedTo->kind) + "/" + st.attachedTo->name : "-";
    // The outer test asks whether the status reports encryption at all, the inner one what it
    // reports.
    std::string encrypted = st.encrypted ? (*st.encrypted ? "yes" : "no") : "-";
    // The nine cells must stay in the header's order. The size is a whole number of GiB, the space
    // used is rounded to a tenth.
    table.rowf("%s\t%dG\t%.1fG\t%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, spec.sizeGiB, st.allocatedGiB,
               orText(st.phase, "Pending"), orText(st.node, "-"), attached, encrypted, since(o.metadata.createdAt),
               st.message);
  }
  return true;
}

bool printSnapshots(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind != "Snapshot") return false;
  table.header("NAME\tVOLUME\tPHASE\tTAKEN\tSIZE\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::SnapshotSpec>(o.spec);
    auto st = decodeLoose<api::SnapshotStatus>(o.status);
    // A snapshot on its way out shows so, whatever its last status says.
    std::string phase = o.metadata.deletionRequestedAt ? "Deleting" : orText(st.phase, "Pending");
    std::string taken = st.takenAt ? utcMinute(*st.takenAt) : "-";
    table.rowf("%s\t%s\t%s\t%s\t%.1fG\t%s\n", o.metadata.name, spec.volume, phase, taken, st.sizeGiB, st.message);
  }
  return true;
}

void printVolume(std::ostream& out, const api::Object& volume) {
  auto spec = decodeLoose<api::VolumeSpec>(volume.spec);
  auto st = decodeLoose<api::VolumeStatus>(volume.status);
  const std::string& name = volume.metadata.name;
  go::TabWriter w = aligned(out);
  // Labels are escaped like values because a condition's type, which comes from the object,
  // becomes part of one.
  auto line = [&w](std::string_view label, const std::string& value) {
    w.write(go::sprintf("%s:\t%s\n", escapeCell(label), escapeCell(value)));
  };
  line("Name", name);
  line("Size", go::sprintf("%d GiB (%.1f GiB on disk)", spec.sizeGiB, st.allocatedGiB));
  line("Backend", orText(spec.backend, "local"));
  line("Phase", orText(st.phase, "Pending"));
  line("Node", orText(st.node, "- (chosen when it is first attached)"));
  line("Attached to", st.attachedTo ? st.attachedTo->kind + " " + st.attachedTo->name : "-");
  if (!st.serial.empty()) line("Serial", st.serial + " (a VM sees /dev/disk/by-id/virtio-" + st.serial + ")");
  // Encryption that isn't reported prints no line here, where the table shows "-".
  if (st.encrypted)
    line("Encrypted", *st.encrypted ? "yes, its node's disk is encrypted" : "no: its node's disk isn't encrypted");
  // A volume without a backup section and one with an empty policy name read the same.
  line("Backup policy", spec.backup && !spec.backup->policy.empty()
                            ? spec.backup->policy + " (vost backup list --volume " + name + ")"
                            : "- (not backed up)");
  line("On node loss", orText(spec.onNodeLoss, "wait"));
  if (!st.message.empty()) line("Message", st.message);
  if (st.restore) line("Last restore", restoreLine(*st.restore));
  if (st.relocation) line("Last move", moveLine(*st.relocation));
  for (const api::VolumeOldCopy& c : st.oldCopies) line("Old copy", oldCopyLine(name, c));
  for (const api::Condition& c : st.conditions)
    line("Condition " + c.type, std::string(go::trimSpace(c.status + " " + c.reason + " " + c.message)));
  // The column width depends on the longest label, so the lines are held back until this call; it
  // has to come after the last of them.
  w.flush();
}

}  // namespace vost::cli
