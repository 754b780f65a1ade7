// The `app` command group and what its commands share: the change flags and
// how they fold into an app's spec, the preview the location computes before
// anything changes and its printing, consent to a kit's grants, and the wait
// for an app to settle. The app views (outputs, get, list) build on the same
// pieces: the records are api/v1/app.h, and grantsText and splitSource are here.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/v1/app.h"
#include "cli/internal/core/services.h"
#include "internal/command/command.h"
#include "internal/gocompat/duration.h"
#include "sdk/client.h"

namespace vost::cli {

// "  - GRANT\n" per grant (its text form), all joined.
std::string grantsText(const std::vector<api::KitGrant>& grants);

// A kit reference split into repository and version: cut at the first "@"
// (a digest), else at a last ":" after the last "/" (a tag); a ":" of the
// registry's port alone is no version.
std::pair<std::string, std::string> splitSource(std::string_view ref);

// True when both specs encode to the same JSON bytes (maps in key order, raw
// inputs compacted).
bool specEqual(const api::AppSpec& a, const api::AppSpec& b);

// An app's status; one that doesn't decode reads as empty (pending), so that
// a newer location's status never stops a command that only consults it.
api::AppStatus appStatus(const rec::RawJSON& status);

// The change flags of install, upgrade and diff. A list flag adds one value
// per use, exactly as written (never split at commas).
struct appChange {
  std::vector<std::string> set, unset, tune, inputs, roles;
  std::string inputsFile, backupPolicy, channel;
  bool acceptGrants = false, allRoles = false;

  // The flags all three commands have (--unset and --all-roles are upgrade's and diff's own).
  void flags(command::Command& cmd);
  // Folds the flags into spec, in a fixed order; malformed values are usage errors.
  void apply(api::AppSpec& spec) const;
};

// The location's preview of spec for the app name (POST {apps}:preview, keyed).
// An older location's refusal reads "this location can't install apps ...".
api::AppPreview previewApp(sdk::Client& client, std::string_view account, std::string_view project,
                           std::string_view name, const api::AppSpec& spec);

// What the change installs, changes and deletes, for the user to read first.
void printPreview(std::ostream& out, std::string_view name, const api::AppPreview& preview);

// Consent to the grants the preview says the spec doesn't accept yet: given by
// the flag, asked on a terminal, refused otherwise. Accepted grants join the
// spec's, and the preview no longer counts them as problems.
void acceptGrants(command::Command& cmd, api::AppSpec& spec, api::AppPreview& preview, bool accept);

// Throws "nothing was changed: ..." when the preview names problems.
void problemsErr(const api::AppPreview& preview);

// Polls the app until the controller has installed its newest generation (at
// the kit digest, when one is given), it failed at that generation, or the
// time-out passed, polling every 2 seconds. Phases go to the command's error
// stream, each once. Ctrl-C ends the wait at once; the change itself goes on.
void waitAppAt(command::Command& cmd, sdk::Client& client, std::string_view account, std::string_view project,
               std::string_view name, go::Duration timeout, std::string_view digest);

CommandPtr appCmd(globals& g);
CommandPtr appInstallCmd(globals& g);
// `upgrade`, or with asDiff the same command as `diff` (it only previews).
CommandPtr appUpgradeCmd(globals& g, bool asDiff);
CommandPtr appRollbackCmd(globals& g);
CommandPtr appUninstallCmd(globals& g);

// The reading subcommands: list, get and outputs.
CommandPtr appListCmd(globals& g);
CommandPtr appGetCmd(globals& g);
CommandPtr appOutputsCmd(globals& g);
// The text view of `app get`: name, source, kit, phase, upgrade, resources and
// conditions. Throws when out refuses the text.
void printApp(std::ostream& out, const api::Object& app);

// The `kit` command: check and push.
CommandPtr kitCmd();
// A kit file read and proven to render: at most 1 MiB, taken as it is (no
// byte-order mark dropped). Errors name the path. With bytes, the file's
// content is handed back too.
api::Kit readKit(const std::string& path, std::string* bytes = nullptr);

}  // namespace vost::cli
