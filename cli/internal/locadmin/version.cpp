/*
 * Fetches the versions a location reports and prints them as JSON or as text. The text starts with
 * a few lines on the release; the components, nodes, localds and last upgrade then go through one
 * Table that is flushed at the very end. The cells of a node come from imageCell, agentReleases
 * and nodeOS, which turn an image reference or an optional status into a short phrase, with a
 * fixed text where there is no status.
 */
#include "cli/internal/locadmin/version.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/utf8.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// The release's components that control-plane members run as images.
constexpr std::string_view kControlPlaneComponents[] = {"locald", "etcd", "patroni", "ovn-central", "ceph"};

// Short digests show this many characters.
constexpr size_t kShortDigest = 16;

// The first n characters of s.
std::string_view firstChars(std::string_view s, size_t n) {
  // Steps by whole characters, so a multi-byte one is never cut in half. The step is at least one
  // byte, so the loop moves on whatever width the decoder reports, and the bound below keeps the
  // cut within s.
  size_t at = 0;
  for (size_t i = 0; i < n && at < s.size(); ++i) at += std::max<size_t>(1, go::decodeRune(s.substr(at)).width);
  return s.substr(0, std::min(at, s.size()));
}

std::string monthDay(const go::Time& t) {
  return t.Local().Format("01-02 15:04");
}

}  // namespace

// "x/locald@sha256:ab12" gives "ab12"; a reference without such a digest comes back whole. The
// result points into the text behind ref, which must outlive it.
std::string_view digestOf(std::string_view ref) {
  constexpr std::string_view kSHA256 = "@sha256:";
  size_t at = ref.find(kSHA256);
  return at == std::string_view::npos ? ref : ref.substr(at + kSHA256.size());
}

// Shows the release's version when ref is the image of one of its control-plane components, so a
// member that runs something else stands out by its digest. An empty ref skips the search, so it
// can't match a component, and ends up as "-".
std::string imageCell(const std::optional<vost::release::Pinned>& rel, const std::string& ref) {
  if (rel && !ref.empty()) {
    const auto& components = rel->Manifest.Components;
    for (std::string_view name : kControlPlaneComponents) {
      // A manifest needn't have each of these components; a missing one is passed over.
      auto it = components.find(std::string(name));
      // Any of them counts: a member may run one component's image under another's name.
      if (it != components.end() && it->second.Ref() == ref) return orDash(rel->Manifest.Version);
    }
  }
  return orDash(std::string(firstChars(digestOf(ref), kShortDigest)));
}

// Builds a list such as "runs 1.4; installing 1.5; 1.3 rolled back 11-09 02:00", leaving out what
// doesn't apply. Without a status the node is shown as unsupported, while an empty current version
// means the agent that came with the node OS.
std::string agentReleases(const std::optional<api::AgentReleaseStatus>& status) {
  if (!status) return "unsupported (node OS update needed)";
  std::vector<std::string> parts;
  parts.push_back("runs " + (status->current.empty() ? std::string("the node OS's") : status->current));
  if (!status->installing.empty()) parts.push_back("installing " + status->installing);
  if (!status->trial.empty()) parts.push_back(status->trial + " on trial");
  if (const auto& f = status->failed) parts.push_back(f->version + " rolled back " + monthDay(f->at));
  return join(parts, "; ");
}

// Slots are described only for the "ab" layout; another one returns early with a hint to re-image.
// Running release 7 from slot b, with a committed and holding 6, gives "7 on slot b; trial; a
// committed; slot a: 6".
std::string nodeOS(const std::optional<api::NodeOSStatus>& status) {
  if (!status) return "-";
  const std::string release = status->release.empty() ? "?" : status->release;
  if (status->layout != "ab") return release + " (single root: re-image for A/B)";
  std::vector<std::string> parts;
  parts.push_back(go::sprintf("%s on slot %s", release, status->booted));
  // A booted slot that isn't the committed one is on trial.
  if (status->committed != status->booted) parts.push_back("trial; " + status->committed + " committed");
  const std::string other = status->booted == "a" ? "b" : "a";
  // The other slot is left out when it isn't reported or has no release.
  if (auto it = status->slots.find(other); it != status->slots.end() && !it->second.release.empty())
    parts.push_back(go::sprintf("slot %s: %s", other, it->second.release));
  if (!status->installing.empty()) parts.push_back("writing " + status->installing);
  if (const auto& f = status->failed) parts.push_back(f->release + " failed " + monthDay(f->at));
  return join(parts, "; ");
}

// Works with or without a release: without one the component table is dropped and imageCell shows
// digests only.
void printVersionInfo(std::ostream& out, const versionInfo& info) {
  const auto& rel = info.release;
  if (rel) {
    const vost::release::Manifest& m = rel->Manifest;
    out << textf("Release:  %s\nManifest: %s\n", m.Version, rel->PinnedRef());
    if (!m.Commit.empty()) out << textf("Commit:   %s\n", m.Commit);
    out << textf("Built:    %s\n", m.Created.Local().Format("2006-01-02 15:04 MST"));
  } else {
    out << "Release:  none (the control plane was started from separate images)\n";
  }
  out << textf("locald:   %s\n\n", info.locald);

  // One writer for every table: an empty line ends a table, so each is aligned by itself.
  Table w(out);
  if (rel) {
    w.text("COMPONENT\tREFERENCE\n");
    for (const auto& [name, c] : rel->Manifest.Components) w.rowf("%s\t%s\n", name, c.Ref());
    w.text("\n");
  }
  w.text("NODE\tAGENT\tREADY\tETCD\tPATRONI\tLOCALD\tOVN\tAGENT RELEASES\tNODE OS\n");
  // A missing list of nodes prints like an empty one, with just the heading.
  for (const nodeVersion& n : info.nodes.value_or(std::vector<nodeVersion>{})) {
    // These stay "-" for a node that isn't a control-plane member.
    std::string etcd = "-", patroni = "-", locald = "-", ovn = "-";
    if (const auto& cp = n.controlPlane) {
      etcd = imageCell(rel, cp->etcd);
      patroni = imageCell(rel, cp->patroni);
      locald = imageCell(rel, cp->locald);
      ovn = imageCell(rel, cp->ovn);
    }
    w.rowf("%s\t%s\t%v\t%s\t%s\t%s\t%s\t%s\t%s\n", n.name, n.agentVersion, n.ready, etcd, patroni, locald, ovn,
           agentReleases(n.agentRelease), nodeOS(n.nodeOS));
  }
  // The line break at the start of the heading gives the empty line that ends the node table, so
  // this one gets its own column widths.
  if (info.localds && !info.localds->empty()) {
    w.text("\nLOCALD\tVERSION\n");
    for (const localdVersion& l : *info.localds) w.rowf("%s\t%s\n", l.url, orDash(l.version));
  }
  if (const auto& u = info.upgrade) {
    // Goes through w, not straight to out, so that it stays behind the tables w hasn't written out
    // yet.
    w.rowf("\nLast upgrade:\t%s to %s, %s (%s)\n", u->id, versionOf(u->to), u->state,
           u->createdAt.Local().Format("2006-01-02 15:04"));
  }
  w.flush();
}

CommandPtr locationVersionCmd(globals& g) {
  // Shared because both the flag definition and run need it after this function has returned.
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>(
      "version", "Show the release the location runs and the versions of locald and the node agents");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    versionInfo info;
    // The whole reply is read before anything is printed, so a failed request leaves no partial
    // output.
    r.client->DoContext(bg(), "GET", "/v1/location/version", {}, &info);
    if (output->json())
      writeJSON(c.outOrStdout(), info);
    else
      printVersionInfo(c.outOrStdout(), info);
  };
  return cmd;
}

}  // namespace vost::cli
