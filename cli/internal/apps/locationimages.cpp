// `location images`: which repositories tenants pull from with the location's
// registry credentials, and how big an imported image may be (location admins).
#include <algorithm>
#include <memory>

#include "cli/internal/apps/image.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/ociref/ociref.h"

namespace vost::cli {
namespace {

using command::Command;

// GET reads the settings and PUT replaces them as a whole, both at this path.
constexpr const char* kSettingsPath = "/v1/location/image-settings";
// Shown when the location reports no bound of its own. The help text and the flag's description
// state the same number and have to change with it.
constexpr int64_t kDefaultMaxImageGiB = 2048;

constexpr const char* kImagesLong =
    "Show or change the location's image settings (location admins).\n"
    "\n"
    "Tenants' images (every account's but the system account's) are pulled without credentials, so a\n"
    "private image fails. --allow lets tenants pull a repository, and the repositories below it, with the\n"
    "location's registry secret for its registry (registry:HOST): meant for images every tenant should\n"
    "have, such as the location's own base images. --disallow takes an allowed repository back.\n"
    "\n"
    "--max-image-virtual-gib bounds the virtual disk size of an image users import with vost image upload\n"
    "(default 2048). Changing the settings needs a local session or token.";

// Whether the location holds a credential for the repository's registry; the
// public registry counts under its short and its legacy index host alike.
bool hasCredential(const std::string& repository, const std::vector<std::string>& registries) {
  // The registry is what stands before the first slash: "registry.example.com/base" gives
  // "registry.example.com". Without a slash, find returns npos and the whole text is taken.
  std::string registry = repository.substr(0, repository.find('/'));
  auto held = [&](std::string_view host) {
    return std::find(registries.begin(), registries.end(), host) != registries.end();
  };
  // A credential listed as index.docker.io also serves docker.io/vendor/base: the first lookup
  // misses, and the second tries the legacy host, for the short name only.
  return held(registry) || (registry == ociref::kDefaultRegistryShort && held(ociref::kDefaultRegistry));
}

// Prints the report for a plain show and for a change alike. Names that come from the location go
// through escapeCell before they enter the table.
void printSettings(std::ostream& out, const api::ImageSettingsInfo& info) {
  go::TabWriter tw = aligned(out);
  const auto& repos = info.locationCredentialRepositories;
  if (repos.empty())
    tw.write("Tenants' images:\tpulled without credentials\n");
  else
    tw.write("Tenants' images:\twithout credentials, but these repositories (and those below) with the location's:\n");
  for (const std::string& repo : repos) {
    std::string registry = repo.substr(0, repo.find('/'));
    // The note starts with a tab, which makes it a cell of its own, set off from the repository's
    // name. A repository whose registry has a credential gets no such cell.
    std::string note = hasCredential(repo, info.credentialRegistries)
                           ? ""
                           : "\t(no registry:" + escapeCell(registry) + " secret: pulled without credentials)";
    tw.write(go::sprintf("  %s%s\n", escapeCell(repo), note));
  }
  tw.write(go::sprintf("Registry credentials:\t%s\n",
                       info.credentialRegistries.empty() ? "none" : escapeCell(join(info.credentialRegistries, ", "))));
  // A bound of 0, which is also what a reply without the field leaves, is shown as the default of
  // 2048.
  tw.write(go::sprintf("Imported images:\tat most %d GiB of disk each\n",
                       info.maxImageVirtualGiB > 0 ? info.maxImageVirtualGiB : kDefaultMaxImageGiB));
  // Column widths depend on rows still to come, so the writer holds text back until it is flushed.
  tw.flush();
}

}  // namespace

CommandPtr locationImagesCmd(globals& g) {
  struct Flags {
    std::vector<std::string> allow, disallow;
    int64_t maxGiB = 0;
  };
  // The flags are bound to fields of this object and run reads them after this function has
  // returned, so the closure shares ownership of it. g is captured by reference and must outlive
  // the command.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "images",
      "Show or change which repositories tenants may pull from with the location's registry credentials "
      "(location admins)");
  cmd->longHelp = kImagesLong;
  cmd->example =
      "  vost location images --allow registry.example.com/base\n"
      "  vost location images --disallow registry.example.com/base\n"
      "  vost location images --max-image-virtual-gib 512";
  cmd->args = command::noArgs();
  cmd->flags().stringSliceVar(&f->allow, "allow", "", {},
                              "let tenants pull this repository (host/path) with the location's credentials");
  cmd->flags().stringSliceVar(&f->disallow, "disallow", "", {}, "take an allowed repository back");
  cmd->flags().intVar(&f->maxGiB, "max-image-virtual-gib", "", 0,
                      "bound imported images' virtual size in GiB (0: the default, 2048)");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::ImageSettingsInfo info;
    // Read even when something is to be changed: PUT sends the full settings, so the edits have to
    // start from the current ones.
    r.client->DoContext(bg(), "GET", kSettingsPath, {}, &info);
    // Asks whether the flag was given, not what it holds, because 0 is a real request: back to the
    // default.
    const bool bound = c.flags().changed("max-image-virtual-gib");
    if (!f->allow.empty() || !f->disallow.empty() || bound) {
      // Takes over the part that can be written; credentialRegistries is only reported and doesn't
      // go back in the PUT.
      api::ImageSettings want = info.Settings();
      if (bound) want.maxImageVirtualGiB = f->maxGiB;
      auto& list = want.locationCredentialRepositories;
      // Additions come before removals, so a repository named in both flags ends up not allowed.
      // One that is listed already is skipped, which keeps the list free of new duplicates.
      for (const std::string& repo : f->allow)
        if (std::find(list.begin(), list.end(), repo) == list.end()) list.push_back(repo);
      for (const std::string& repo : f->disallow) {
        auto it = std::find(list.begin(), list.end(), repo);
        // Thrown before the PUT, so one wrong name drops the whole change, additions included.
        // Naming a repository twice fails as well when it is listed once, since the first round
        // has erased it.
        if (it == list.end()) throw go::errorf("%s isn't allowed", repo);
        list.erase(it);
      }
      // The reply replaces what was read: a field it leaves out is empty.
      api::ImageSettingsInfo changed;
      r.client->Keyed().DoContext(bg(), "PUT", kSettingsPath, want, &changed);
      info = std::move(changed);
    }
    printSettings(c.outOrStdout(), info);
  };
  return cmd;
}

}  // namespace vost::cli
