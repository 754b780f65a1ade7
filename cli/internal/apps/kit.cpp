// The `kit` command, for kit authors: check a kit file (its format, and that
// it renders with sample values) and publish it to an OCI registry as the kit
// artifact that `vost app install` finds. It talks to no location.
#include "client/kit/kit.h"

#include "api/v1/kinds.h"
#include "cli/internal/apps/app.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/httpx/context.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr std::string_view kKitArtifactType = "application/vnd.vostrel.kit.v1";
constexpr std::string_view kKitLayerType = "application/vnd.vostrel.kit.v1+yaml";

std::string kitLong() {
  return go::sprintf(
      "Check and publish kits: what vost app installs. A kit is a YAML document (apiVersion\n"
      "%s, kind Kit) that names an app's resources, parameters, grants and upgrade steps. It\n"
      "is published as an OCI artifact of type %s to any registry; the app\n"
      "documentation describes its format.",
      api::GroupAPIVersion("apps"), kKitArtifactType);
}

std::string pushLong() {
  return "Check a kit and push it to an OCI registry as a kit artifact. It is pushed with your registry\n"
         "credentials, as the container tools keep them after their login (docker login, podman login).\n\n"
         "REF is the repository, with a tag or without one: without one, the kit's version is the tag.\n"
         "--latest also tags it latest, the channel apps follow by default.";
}

CommandPtr kitCheckCmd() {
  auto cmd = std::make_unique<Command>("check FILE", "Check a kit: its format, and that it renders with sample values");
  cmd->example = "  vost kit check kit.yaml";
  cmd->args = command::exactArgs(1);
  cmd->run = [](Command& c, const std::vector<std::string>& args) {
    api::Kit k = readKit(args[0]);
    std::vector<std::string> roles = k.spec.RoleNames();
    c.outOrStdout() << go::sprintf("%s %s: ok (%d roles: %s)\n", k.metadata.name, k.metadata.version, roles.size(),
                                   join(roles, ", "));
  };
  return cmd;
}

CommandPtr kitPushCmd() {
  auto latest = std::make_shared<bool>(false);
  auto cmd =
      std::make_unique<Command>("push FILE REF", "Check a kit and push it to a registry (tag it with its version)");
  cmd->longHelp = pushLong();
  cmd->example = "  vost kit push kit.yaml registry.example.com/kits/blog --latest";
  cmd->args = command::exactArgs(2);
  cmd->flags().boolVar(latest.get(), "latest", "", false, "also tag it latest");
  cmd->run = [latest](Command& c, const std::vector<std::string>& args) {
    // The layer is the very bytes that were checked, not a second read that
    // the file may have changed under.
    std::string bytes;
    api::Kit k = readKit(args[0], &bytes);
    auto [repository, tag] = splitSource(args[1]);
    if (tag.size() >= 7 && tag.starts_with("sha256:"))
      throw usageError(go::errorf("REF is a repository or a tag, not a digest"));
    if (tag.empty()) tag = k.metadata.version;
    ociref::Reference ref = ociref::parseReference(repository + ":" + tag);
    std::vector<std::string> tags;
    if (*latest) tags.emplace_back(ociref::kDefaultTag);
    ociclient::Options opts;
    opts.keychain = ociclient::defaultKeychain();
    ociartifact::ArtifactFile file;
    file.Data = std::move(bytes);
    file.MediaType = kKitLayerType;
    file.Title = "kit.yaml";
    std::string digest = ociartifact::Push(bg(), ref, kKitArtifactType, {std::move(file)}, {}, tags, opts);
    c.outOrStdout() << go::sprintf("%s@%s\n", ref.Name(), digest);
  };
  return cmd;
}

}  // namespace

api::Kit readKit(const std::string& path, std::string* bytes) {
  // One byte past the limit tells a kit that is too long without reading a
  // file of any size whole.
  std::string data = readFile(path, kit::kMaxKitBytes + 1);
  if (data.size() > kit::kMaxKitBytes) throw go::errorf("%s: a kit is at most %d bytes", path, kit::kMaxKitBytes);
  api::Kit k;
  try {
    // Parse also renders the kit with sample values (Check).
    k = kit::Parse(data);
  } catch (const go::Error& e) {
    throw go::errorf("%s: %w", path, e);
  }
  if (bytes) *bytes = std::move(data);
  return k;
}

CommandPtr kitCmd() {
  auto cmd = std::make_unique<Command>("kit", "Check and publish kits: what vost app installs");
  cmd->longHelp = kitLong();
  cmd->addCommand(kitCheckCmd());
  cmd->addCommand(kitPushCmd());
  return cmd;
}

}  // namespace vost::cli
