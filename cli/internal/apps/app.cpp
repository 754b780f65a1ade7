// The `app` command and its changing subcommands: install, upgrade, diff,
// rollback and uninstall. Each makes at most one change (install and upgrade
// after the location's preview); --wait then follows the app until it settles.
#include "cli/internal/apps/app.h"

#include <tuple>

#include "cli/internal/core/errors.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/httpx/context.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Turns the spec's own validation error into a usage error, so a bad value is reported as a
// mistake in the command. Install calls it before it asks for the preview; upgrade has by then
// only read the app.
void validateSpec(const api::AppSpec& spec) {
  try {
    spec.Validate();
  } catch (const go::Error& e) {
    throw usageError(e);
  }
}

// The app's object with its metadata as received: an upgrade writes it back
// with the metadata to the byte (keys this build doesn't know included), the
// changed spec and no status.
struct appEnvelope {
  std::string apiVersion;
  std::string kind;
  rec::RawJSON metadata;
  rec::RawJSON spec;
  rec::RawJSON status;

  // One list of keys serves reading and writing. Omit::Empty leaves an empty part out when
  // written, which is how an upgrade sends no status: it leaves that member empty.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata, rec::Omit::Empty);
    v("spec", s.spec, rec::Omit::Empty);
    v("status", s.status, rec::Omit::Empty);
  }
};

std::string installLong() {
  return "Install an app from a kit. First it shows what the kit installs: the grants it asks for, what it\n"
         "requires and the resources it makes; then it asks you to accept the grants and creates the app.\n"
         "The location renders the kit and makes the resources as the app's own identity, app-NAME.\n\n"
         "Without a version, the app takes the version its channel (default latest) points to now. Parameters\n"
         "the kit marks as required are given with --set. Secrets the kit generates are made by the location\n"
         "and never shown.";
}

std::string upgradeLong() {
  return "Change an app: go to a new version of its kit, or change its parameters, tuning or roles. The\n"
         "change is shown first, as vost app diff shows it.\n\n"
         "Without --version, a new version is the one the app's status shows as available (its channel's\n"
         "newest). An upgrade backs up the app's volumes with its backup policy, runs the kit's upgrade\n"
         "steps and applies the new version; vost app rollback goes back to the version kept from before.\n"
         "Parameters, tuning and roles change without a new version.";
}

}  // namespace

// Builds the app command and its subcommands. The changing ones keep a reference to g in their run
// functions, so g must outlive the returned command.
CommandPtr appCmd(globals& g) {
  auto cmd = std::make_unique<Command>("app", "Install and manage apps: kits from any OCI registry");
  cmd->longHelp =
      "Install and manage apps. An app is a kit installed into a project; the kit is a YAML document\n"
      "published as an OCI artifact that lists the resources the app makes, its parameters, the grants it\n"
      "asks for and its upgrade steps (vost kit checks and pushes kits).\n\n"
      "The location renders the kit and applies the resources as the app's own identity, app-NAME, which\n"
      "never gets more than whoever last changed the app. The app's resources belong to the app: change\n"
      "them through the app (its parameters and tunable fields), never directly.";
  cmd->addCommand(appInstallCmd(g));
  cmd->addCommand(appUpgradeCmd(g, false));
  cmd->addCommand(appUpgradeCmd(g, true));
  cmd->addCommand(appRollbackCmd(g));
  cmd->addCommand(appUninstallCmd(g));
  cmd->addCommand(appListCmd(g));
  cmd->addCommand(appGetCmd(g));
  cmd->addCommand(appOutputsCmd(g));
  return cmd;
}

// Installs in a fixed order: build and check the spec, have the location preview it, show that,
// get the grants accepted, and only then create the app. A step that throws before the POST leaves
// no app behind.
CommandPtr appInstallCmd(globals& g) {
  struct Flags {
    appChange change;
    bool dryRun = false, wait = false;
    go::Duration timeout;
  };
  // The flag parser writes through pointers into this struct after this function has returned. The
  // run function holds a share of it, which keeps it alive as long as the command can run.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("install NAME SOURCE[:VERSION|@DIGEST]",
                                       "Install an app from a kit in an OCI registry");
  cmd->longHelp = installLong();
  cmd->example =
      "  vost app install blog registry.example.com/kits/blog:1.4 --set hostname=blog.example.com\n"
      "  vost app install blog registry.example.com/kits/blog --dry-run --accept-grants";
  cmd->args = command::exactArgs(2);
  f->change.flags(*cmd);
  cmd->flags().boolVar(&f->dryRun, "dry-run", "", false, "only show what it would install");
  cmd->flags().boolVar(&f->wait, "wait", "", false, "wait until it is installed");
  cmd->flags().durationVar(&f->timeout, "timeout", "", 15 * go::kMinute, "how long --wait waits");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    api::AppSpec spec;
    std::tie(spec.source, spec.version) = splitSource(args[1]);
    f->change.apply(spec);
    validateSpec(spec);
    api::AppPreview preview = previewApp(*r.client, r.account, r.project, name, spec);
    std::ostream& out = c.outOrStdout();
    printPreview(out, name, preview);
    // A dry run ends here with success, before acceptGrants and problemsErr are called, so neither
    // has a say in its result.
    if (f->dryRun) return;
    acceptGrants(c, spec, preview, f->change.acceptGrants);
    problemsErr(preview);
    // Without a version the location chose one for the preview, and that one is now written down.
    // If the preview resolved to 1.4.2, the app is created with 1.4.2 even when the channel has
    // moved on since, so the user gets what was shown and accepted.
    if (spec.version.empty()) spec.version = preview.kit.version;
    api::Object app;
    app.apiVersion = api::GroupAPIVersion("apps");
    app.kind = "App";
    app.metadata.name = name;
    app.spec = rec::toRaw(spec);
    r.client->Keyed().DoContext(bg(), "POST", sdk::paths::apps(r.account, r.project), app);
    out << linef("app/%s installing %s %s (vost app get %s)\n", name, preview.kit.name, preview.kit.version, name);
    // Flushed before the wait, which may last up to --timeout, so that the line is seen at once
    // even when the output is a pipe or a file.
    out.flush();
    if (f->wait) waitAppAt(c, *r.client, r.account, r.project, name, f->timeout, "");
  };
  return cmd;
}

// Builds upgrade, or diff when asDiff is set. Both read the app, lay the flags over its stored
// spec and preview the result; diff stops there, while upgrade goes on to the grants, a
// confirmation and the PUT.
CommandPtr appUpgradeCmd(globals& g, bool asDiff) {
  struct Flags {
    appChange change;
    std::string version, source;
    bool dryRun = false, yes = false, wait = false;
    go::Duration timeout;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = asDiff
                 ? std::make_unique<Command>("diff NAME", "Show what a change to an app would do, without changing it")
                 : std::make_unique<Command>(
                       "upgrade NAME", "Change an app: a new version, parameters, tuning (shows the change first)");
  cmd->longHelp = upgradeLong();
  cmd->example =
      "  vost app diff blog --version 1.5\n"
      "  vost app upgrade blog --version 1.5\n"
      "  vost app upgrade blog --tune web.replicas=3\n"
      "  vost app upgrade blog --set hostname=www.example.com --yes";
  cmd->args = command::exactArgs(1);
  f->change.flags(*cmd);
  auto& fl = cmd->flags();
  // These two are added here and not by appChange's own flags, since they undo something an app
  // already has and install starts from nothing.
  fl.stringArrayVar(&f->change.unset, "unset", "", {}, "a parameter back to the kit's default: NAME (repeat for more)");
  fl.boolVar(&f->change.allRoles, "all-roles", "", false, "install every role again (undoes --role)");
  fl.stringVar(&f->version, "version", "", "", "the kit version to go to: a tag or a digest");
  fl.stringVar(&f->source, "source", "", "", "switch to another kit (a fork): REPO[:VERSION|@DIGEST]");
  if (!asDiff) {
    fl.boolVar(&f->dryRun, "dry-run", "", false, "only show the change (as vost app diff)");
    fl.boolVar(&f->yes, "yes", "", false, "don't ask before applying");
    fl.boolVar(&f->wait, "wait", "", false, "wait until the change is installed");
    fl.durationVar(&f->timeout, "timeout", "", 30 * go::kMinute, "how long --wait waits");
  }
  cmd->run = [&g, f, asDiff](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    const std::string path = sdk::paths::apps(r.account, r.project, name);
    appEnvelope read;
    r.client->DoContext(bg(), "GET", path, {}, &read);
    api::AppSpec spec, before;
    try {
      // An app without a spec is read as {}, as empty text isn't JSON and would fail to decode.
      // The copy in before is taken ahead of any flag, so the later comparison sees the spec as
      // stored.
      rec::decodeInto(read.spec.empty() ? std::string_view("{}") : read.spec.bytes(), spec);
      before = spec;
    } catch (const go::Error& e) {
      throw go::errorf("app %s spec: %w", name, e);
    }
    api::AppStatus status = appStatus(read.status);
    const bool versionGiven = !f->version.empty();
    const bool sourceGiven = !f->source.empty();
    // The order decides which wins. --source replaces the version too, so the old kit's version
    // isn't carried over to a fork; --version comes after it and overrides: --source REPO:2.0
    // --version 2.1 goes to 2.1.
    if (sourceGiven) std::tie(spec.source, spec.version) = splitSource(f->source);
    if (versionGiven) spec.version = f->version;
    f->change.apply(spec);
    // A bare upgrade, with nothing that changes the spec, means going to the newer version the
    // status knows of: with available at 1.5 the spec gets 1.5, and with none known it is a usage
    // error. A bare diff skips this and previews the spec as stored.
    if (!asDiff && !versionGiven && !sourceGiven && specEqual(spec, before)) {
      if (status.available.empty())
        throw usageError(
            go::errorf("no newer version is known for the app: give --version, or a change (--set, --tune, --role)"));
      spec.version = status.available;
    }
    validateSpec(spec);
    api::AppPreview preview = previewApp(*r.client, r.account, r.project, name, spec);
    std::ostream& out = c.outOrStdout();
    // Digests are compared and not versions, because a tag can be moved to other content. The kit
    // may be missing from the status, so that is checked first.
    if (status.kit && status.kit->digest != preview.kit.digest)
      out << linef("Version: %s → %s\n", status.kit->version, preview.kit.version);
    printPreview(out, name, preview);
    if (asDiff || f->dryRun) return;
    acceptGrants(c, spec, preview, f->change.acceptGrants);
    problemsErr(preview);
    // Without a terminal (a script, CI) the change is applied as asked: the
    // preview above is its record.
    if (!f->yes)
      confirmYes(out, {.question = "Apply this change? [y/N] ",
                       .declined = "nothing was changed",
                       .noTerminal = NoTerminal::Proceed});
    // The PUT replaces the whole object, so what this build doesn't know has to be carried along:
    // withUnknownKeys takes such keys from the spec as read. The status is left empty and so isn't
    // sent.
    appEnvelope write{read.apiVersion, read.kind, read.metadata, rec::withUnknownKeys(spec, read.spec), {}};
    r.client->Keyed().DoContext(bg(), "PUT", path, write);
    out << go::sprintf("app/%s changing (vost app get %s)\n", name, name);
    out.flush();
    if (f->wait) waitAppAt(c, *r.client, r.account, r.project, name, f->timeout, "");
  };
  return cmd;
}

CommandPtr appRollbackCmd(globals& g) {
  struct Flags {
    bool keepVolumes = false, wait = false;
    go::Duration timeout;
  };
  auto f = std::make_shared<Flags>();
  auto cmd =
      std::make_unique<Command>("rollback NAME", "Roll an app back to the version kept from before its last upgrade");
  cmd->longHelp =
      "Roll an app back to the version kept from before its last upgrade. The app's volumes are restored\n"
      "from the backups taken before the upgrade, losing what changed since; then the kept version is\n"
      "applied with the parameters it was installed with.\n\n"
      "With --keep-volumes the volumes stay as they are: that suits only an upgrade whose steps didn't\n"
      "change the data's format.";
  cmd->example = "  vost app rollback blog --wait";
  cmd->args = command::exactArgs(1);
  cmd->flags().boolVar(&f->keepVolumes, "keep-volumes", "", false, "don't restore the volumes' backups");
  cmd->flags().boolVar(&f->wait, "wait", "", false, "wait until it is done");
  cmd->flags().durationVar(&f->timeout, "timeout", "", 30 * go::kMinute, "how long --wait waits");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    api::Object reply;
    try {
      // The flag is the reverse of the request's field: without --keep-volumes the request says
      // true, which has the volumes restored.
      r.client->Keyed().DoContext(bg(), "POST", sdk::paths::apps(r.account, r.project, name) + ":rollback",
                                  api::AppRollbackRequest{!f->keepVolumes}, &reply);
    } catch (const go::Error& e) {
      // Gives notOnOlder the chance to throw its own error in place of this one; if it returns,
      // the original goes on unchanged.
      notOnOlder(e, "can't roll apps back");
      throw;
    }
    // Without the kept kit the wait still follows the newest generation.
    api::AppStatus status = appStatus(reply.status);
    std::ostream& out = c.outOrStdout();
    std::string digest;
    // previous comes from the reply to the rollback, so the line names the version the location
    // reports as kept. Its digest is handed to the wait, which install and upgrade call with an
    // empty one.
    if (status.previous) {
      out << linef("app/%s rolling back to %s (vost app get %s)\n", name, status.previous->version, name);
      digest = status.previous->digest;
    } else {
      out << go::sprintf("app/%s rolling back (vost app get %s)\n", name, name);
    }
    out.flush();
    if (f->wait) waitAppAt(c, *r.client, r.account, r.project, name, f->timeout, digest);
  };
  return cmd;
}

// Sends the delete without asking first and doesn't wait: the line printed says the removal has
// begun, not that it is done. A failed request throws, so the line isn't printed then.
CommandPtr appUninstallCmd(globals& g) {
  auto cmd = std::make_unique<Command>("uninstall NAME",
                                       "Uninstall an app: delete what it made (its volumes and their data too)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    r.client->Keyed().DoContext(bg(), "DELETE", sdk::paths::apps(r.account, r.project, args[0]));
    c.outOrStdout() << go::sprintf("app/%s uninstalling\n", args[0]);
  };
  return cmd;
}

}  // namespace vost::cli
