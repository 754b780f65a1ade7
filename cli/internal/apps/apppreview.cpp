// The preview of an app change: asked of the location, printed for the user
// to read before anything changes, and the consent to the grants it names.
#include <algorithm>
#include <map>

#include "cli/internal/apps/app.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/httpx/context.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

std::string requirements(const api::KitRequires& r) {
  // Zero and empty quantities are skipped, so a kit that requires nothing gives "" and
  // printPreview leaves the line out. Two CPUs, "4Gi" of memory and a feature "x" give "2 vCPUs,
  // 4Gi memory, x".
  std::vector<std::string> parts;
  // The same word for every count: the line reads as a list of quantities.
  if (r.cpu > 0) parts.push_back(go::sprintf("%d vCPUs", r.cpu));
  if (!r.memory.empty()) parts.push_back(r.memory + " memory");
  if (!r.storage.empty()) parts.push_back(r.storage + " storage");
  parts.insert(parts.end(), r.features.begin(), r.features.end());
  return join(parts, ", ");
}

std::string objectText(const api::Object& o) {
  return go::toLower(o.kind) + "/" + o.metadata.name;
}

}  // namespace

api::AppPreview previewApp(sdk::Client& client, std::string_view account, std::string_view project,
                           std::string_view name, const api::AppSpec& spec) {
  api::AppPreviewRequest req{std::string(name), spec};
  api::AppPreview preview;
  try {
    // The preview hangs on the collection, not on an app's own path, so it also works for an app
    // that doesn't exist yet.
    client.Keyed().DoContext(bg(), "POST", sdk::paths::apps(account, project) + ":preview", req, &preview);
  } catch (const go::Error& e) {
    // Turns an older location's refusal into its own error. If it returns, the error was another
    // one and is passed on unchanged.
    notOnOlder(e, "can't install apps");
    throw;
  }
  return preview;
}

void printPreview(std::ostream& out, std::string_view name, const api::AppPreview& p) {
  out << textf("Kit: %s %s (%s)\n", p.kit.name, p.kit.version, p.kit.digest);
  if (!p.kit.summary.empty()) out << textf("     %s\n", p.kit.summary);
  out << textf("Identity: app-%s, %s in the project\n", name, p.identityRole);
  if (std::string req = requirements(p.requires_); !req.empty()) out << "Requires: " << escapeText(req) << "\n";
  if (!p.grants.empty()) out << "Grants:\n" << grantsText(p.grants);
  if (!p.roles.empty()) out << "Roles: " << escapeText(join(p.roles, ", ")) << "\n";
  out << "Resources:\n";
  // The pointers refer into p.current, which outlives the map. The key uses the kind as it came;
  // lower case is for display only.
  std::map<std::string, const api::Object*> current;
  for (const auto& o : p.current) current.emplace(o.kind + "/" + o.metadata.name, &o);
  for (const auto& o : p.resources) {
    // With no current resources there is nothing to compare with, so the list is plain, without
    // "+" marks.
    if (p.current.empty()) {
      out << textf("  %s\n", objectText(o));
      continue;
    }
    auto found = current.find(o.kind + "/" + o.metadata.name);
    if (found == current.end()) {
      out << textf("  + %s\n", objectText(o));
      continue;
    }
    std::vector<std::string> changes = objectChanges(*found->second, o);
    // Resources that stay the same are left out, so an upgrade shows just what it touches.
    if (changes.empty()) continue;
    out << textf("  ~ %s\n", objectText(o));
    for (const auto& line : changes) out << "      " << escapeLine(line) << "\n";
  }
  for (const auto& d : p.deleted) out << textf("  - %s/%s\n", go::toLower(d.kind), d.name);
  if (!p.upgrades.empty()) {
    out << "Upgrade steps (after the volumes' backups):\n";
    for (const auto& u : p.upgrades) {
      std::vector<std::string> words = u.run.command;
      words.insert(words.end(), u.run.args.begin(), u.run.args.end());
      out << textf("  - in role %s: %s %s\n", u.role, u.run.image, join(words, " "));
    }
  }
  for (const auto& problem : p.problems) out << textf("Problem: %s\n", problem);
}

void acceptGrants(command::Command& cmd, api::AppSpec& spec, api::AppPreview& preview, bool accept) {
  // Without new grants the problems stay as they are, whatever the flag says.
  if (preview.newGrants.empty()) return;
  if (!accept) {
    std::string grants = grantsText(preview.newGrants);
    std::string question = "Accept these grants?\n" + grants + "[y/N] ";
    std::string refused =
        "the kit asks for grants not accepted yet:\n" + grants + "pass --accept-grants to accept them";
    // Returns only on a yes. A refusal or a missing terminal throws, so spec and preview are still
    // unchanged then.
    confirmYes(cmd.outOrStdout(), {.question = question,
                                   .declined = "not accepted; nothing was changed",
                                   .noTerminal = NoTerminal::Refuse,
                                   .refused = refused});
  }
  // Grants are compared by their text form. As spec.grants grows inside the loop, a grant listed
  // twice in the preview is also added once.
  for (const auto& grant : preview.newGrants) {
    std::string text = grant.String();
    bool have =
        std::any_of(spec.grants.begin(), spec.grants.end(), [&](const api::KitGrant& g) { return g.String() == text; });
    if (!have) spec.grants.push_back(grant);
  }
  preview.newGrants.clear();
  // The problem is recognised by the location's wording, as in "1 grants the app doesn't accept".
  // If that phrase stopped matching, problemsErr would refuse a change whose grants were just
  // accepted.
  std::erase_if(preview.problems, [](const std::string& problem) {
    return problem.find("grants the app doesn't accept") != std::string::npos;
  });
}

void problemsErr(const api::AppPreview& preview) {
  // Has to run after acceptGrants, which removes the problem that consent settles; what is left
  // here can't be accepted away.
  if (!preview.problems.empty()) throw go::errorf("nothing was changed: %s", join(preview.problems, "; "));
}

}  // namespace vost::cli
