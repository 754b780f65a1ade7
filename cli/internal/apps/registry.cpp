// Two commands of location admins about images: `location images` shows and
// changes which repositories tenants pull from with the location's registry
// credentials and how big an imported image may be; `registry rebuild` has
// the location build a source's VM disks again.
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

constexpr const char* kSettingsPath = "/v1/location/image-settings";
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

struct RegistryRebuildRequest {
  std::string ref;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.ref);
  }
};

struct RegistryRebuildResult {
  std::string source;
  int64_t builds = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("source", s.source);
    v("builds", s.builds);
  }
};

// Whether the location holds a credential for the repository's registry; the
// public registry counts under its short and its legacy index host alike.
bool hasCredential(const std::string& repository, const std::vector<std::string>& registries) {
  std::string registry = repository.substr(0, repository.find('/'));
  auto held = [&](std::string_view host) {
    return std::find(registries.begin(), registries.end(), host) != registries.end();
  };
  return held(registry) || (registry == ociref::kDefaultRegistryShort && held(ociref::kDefaultRegistry));
}

void printSettings(std::ostream& out, const api::ImageSettingsInfo& info) {
  go::TabWriter tw = aligned(out);
  const auto& repos = info.locationCredentialRepositories;
  if (repos.empty())
    tw.write("Tenants' images:\tpulled without credentials\n");
  else
    tw.write("Tenants' images:\twithout credentials, but these repositories (and those below) with the location's:\n");
  for (const std::string& repo : repos) {
    std::string registry = repo.substr(0, repo.find('/'));
    std::string note = hasCredential(repo, info.credentialRegistries)
                           ? ""
                           : "\t(no registry:" + escapeCell(registry) + " secret: pulled without credentials)";
    tw.write(go::sprintf("  %s%s\n", escapeCell(repo), note));
  }
  tw.write(go::sprintf("Registry credentials:\t%s\n",
                       info.credentialRegistries.empty() ? "none" : escapeCell(join(info.credentialRegistries, ", "))));
  tw.write(go::sprintf("Imported images:\tat most %d GiB of disk each\n",
                       info.maxImageVirtualGiB > 0 ? info.maxImageVirtualGiB : kDefaultMaxImageGiB));
  tw.flush();
}

}  // namespace

CommandPtr locationImagesCmd(globals& g) {
  struct Flags {
    std::vector<std::string> allow, disallow;
    int64_t maxGiB = 0;
  };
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
    r.client->DoContext(bg(), "GET", kSettingsPath, {}, &info);
    const bool bound = c.flags().changed("max-image-virtual-gib");
    if (!f->allow.empty() || !f->disallow.empty() || bound) {
      api::ImageSettings want = info.Settings();
      if (bound) want.maxImageVirtualGiB = f->maxGiB;
      auto& list = want.locationCredentialRepositories;
      for (const std::string& repo : f->allow)
        if (std::find(list.begin(), list.end(), repo) == list.end()) list.push_back(repo);
      for (const std::string& repo : f->disallow) {
        auto it = std::find(list.begin(), list.end(), repo);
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

CommandPtr registryCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("registry", "The location's registry of VM disks and images (location administrators)");
  cmd->longHelp = kRegistryLong;
  auto rebuild = std::make_unique<Command>("rebuild REF", "Build a source's VM disks again");
  rebuild->longHelp = kRebuildLong;
  rebuild->example = "  vost registry rebuild registry.example.com/base/noble:24.04";
  rebuild->args = command::exactArgs(1);
  rebuild->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    RegistryRebuildResult result;
    r.client->Keyed().DoContext(bg(), "POST", "/v1/location/registry:rebuild", RegistryRebuildRequest{.ref = args[0]},
                                &result);
    c.outOrStdout() << linef("%s: %d build(s) to be made again\n", result.source, result.builds);
  };
  cmd->addCommand(std::move(rebuild));
  return cmd;
}

}  // namespace vost::cli
