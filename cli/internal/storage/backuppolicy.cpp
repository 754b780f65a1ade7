// The backup-policy command group: a project's policies say when its volumes
// and VMs are backed up, to which repository, and how many backups stay. Every
// command sends its requests once and does not wait: the location runs the
// backups and checks on its own time.
#include <memory>

#include "api/v1/kinds.h"
#include "api/v1/volume.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/storage/backup.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Each builder below makes one subcommand and gives it a run closure, and volumeBackupPolicyCmd
// joins them under one parent. Flag values live in a struct or request held by a shared_ptr,
// because the closure runs after its builder has returned: parsing fills the struct, then the
// closure reads it. A closure resolves the client, account and project from the globals before it
// sends anything, and prints success only after the request has returned. Requests that change or
// start something go through Keyed(). The globals are captured by reference, so they must outlive
// the command tree.
const api::KindInfo& policyKind() {
  // Looked up on the first call and then kept for the whole process, so the lookup does not depend
  // on the order in which static objects are initialised, and the returned reference stays valid.
  static const api::KindInfo kind = api::LookupKind("BackupPolicy").info;
  return kind;
}

constexpr const char* kPolicyHelp =
    "A backup policy of a project says when backups run (five cron fields in UTC), to which of the location's\n"
    "backup repositories they go, and how many of them stay. Volumes and VMs are assigned a policy\n"
    "(spec.backup.policy, or vost backup-policy assign); nothing is backed up without one. Each backup is of\n"
    "one disk: a volume, or a VM's root disk, and a VM and its volumes with the same policy are backed up at\n"
    "one instant. The first backup of a disk reads all of it; the next ones read only what was written since,\n"
    "and every backup restores on its own. Backups are crash-consistent (what a power cut would leave;\n"
    "databases with a write-ahead log recover from it); the consistency filesystem freezes the guest's\n"
    "filesystems for the instant. Containers' writable layers aren't backed up.\n"
    "\n"
    "Restore a backup with vost volume restore or vost vm restore.";

// The merge patch that sets or removes a disk's policy: {"spec":{"backup":
// {"policy":NAME}}}, or {"spec":{"backup":null}} to take it away.
struct AssignSpec {
  // In a merge patch a missing key means "leave it alone" and null means "remove it". The empty
  // optional therefore has to be written as null, which is why fields() names the key whether or
  // not there is a value.
  std::optional<api::BackupRef> backup;

  // S is deduced, so one body takes a const or a mutable object. The string given to v is the JSON
  // key.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup);
  }
};
// The outer level of the patch. A merge patch merges nested objects key by key, so sending only
// spec.backup leaves the rest of the disk's spec as it was.
struct AssignPatch {
  AssignSpec spec;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("spec", s.spec);
  }
};

// Turns the flags into a BackupPolicySpec, fills in the default retention, validates, and only
// then resolves the project and posts the object. The order matters: validation has to see the
// retention that will really be sent.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::string schedule, repository, consistency;
    // The 30 matches the default the flag's help shows; it reaches the spec only when the flag was
    // given.
    int64_t daily = 0, weekly = 0, monthly = 0, afterDeleteDays = 30;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create NAME --schedule CRON --repository REPO", "Create a backup policy");
  cmd->example =
      "  vost backup-policy create daily --schedule '0 2 * * *' --repository offsite --keep-daily 7 --keep-weekly 4";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->schedule, "schedule", "", "",
               "when backups run: five cron fields in UTC ('0 2 * * *'), or @daily, @weekly, @hourly");
  fl.stringVar(&f->repository, "repository", "", "",
               "the location's backup repository, one that holds volumes (location administrators list them with "
               "vost get backuprepositories)");
  fl.intVar(&f->daily, "keep-daily", "", 0,
            "keep the newest backup of each of the last N days (with none of the three keep flags: 7 daily, 4 weekly)");
  fl.intVar(&f->weekly, "keep-weekly", "", 0, "keep the newest backup of each of the last N weeks");
  fl.intVar(&f->monthly, "keep-monthly", "", 0, "keep the newest backup of each of the last N months");
  fl.intVar(&f->afterDeleteDays, "keep-after-delete-days", "", 30,
            "keep a deleted disk's backups this many days after its deletion (0: they go with it)");
  fl.stringVar(&f->consistency, "consistency", "", "",
               "crash (default) or filesystem: the guest's filesystems frozen for the instant");
  cmd->markFlagRequired("schedule");
  cmd->markFlagRequired("repository");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // The strings are copied as typed. Without --consistency the field stays empty, and the detail
    // view fills it in for display through ConsistencyOrDefault().
    api::BackupPolicySpec spec;
    spec.schedule = f->schedule;
    spec.repository = f->repository;
    spec.consistency = f->consistency;
    spec.retention.daily = f->daily;
    spec.retention.weekly = f->weekly;
    spec.retention.monthly = f->monthly;
    // The default applies only when all three counts are zero: no keep flags gives 7 daily and 4
    // weekly, while --keep-monthly 6 alone stays 0, 0 and 6. The values are compared, not whether
    // flags were given, so --keep-daily 0 on its own also gets 7 and 4. A negative count is not
    // zero and goes on to Validate() unchanged.
    if (f->daily == 0 && f->weekly == 0 && f->monthly == 0) {
      spec.retention.daily = 7;
      spec.retention.weekly = 4;
    }
    // Absent, the location keeps them its default 30 days; given, even as 30, the policy holds the number.
    if (c.flags().changed("keep-after-delete-days")) spec.retention.afterDeleteDays = f->afterDeleteDays;
    // A spec the location would refuse is refused before anything is read or sent.
    spec.Validate();
    Resolved r = g.resolve();
    // The object is a generic envelope: its spec is raw encoded data, so the version and kind must
    // be set by hand. The version comes from the same kind record as the path, which keeps the two
    // in step.
    api::Object policy;
    policy.apiVersion = policyKind().APIVersion;
    policy.kind = "BackupPolicy";
    policy.metadata.name = args[0];
    policy.spec = rec::toRaw(spec);
    // The empty name addresses the collection. A failure leaves as an exception, so the line below
    // is reached only once the policy exists.
    r.client->Keyed().DoContext(bg(), "POST", backupPoliciesPath(r.account, r.project, ""), policy);
    // Prints the retention from the spec, not from the flags, so that a default the user did not
    // type is visible: "keeping 7 daily, 4 weekly".
    c.outOrStdout() << go::sprintf("backuppolicy/%s created: %s to %s, keeping %s\n", args[0], f->schedule,
                                   f->repository, retentionText(spec.retention));
  };
  return cmd;
}

CommandPtr listCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List the project's backup policies");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Fetching and layout are both left to printList; the command supplies only the collection's
    // path (empty name) and the kind.
    printList(c.outOrStdout(), *r.client, backupPoliciesPath(r.account, r.project, ""), "", policyKind());
  };
  return cmd;
}

// Reads one policy and hands it to printBackupPolicy. This is also where the outcome of run and
// verify shows up later, since neither of those commands waits for it.
CommandPtr getCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("get NAME", "Show a backup policy: its last run, next run and last read-back check");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object policy;
    r.client->DoContext(bg(), "GET", backupPoliciesPath(r.account, r.project, args[0]), {}, &policy);
    printBackupPolicy(c.outOrStdout(), policy);
  };
  return cmd;
}

// Sends the DELETE without reading the policy first. A refusal arrives as an exception from the
// request, and then nothing is printed.
CommandPtr deleteCmd(globals& g) {
  auto cmd = std::make_unique<Command>("delete NAME", "Delete a backup policy (assigned to nothing; its backups stay)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // Whether the policy is still assigned is the location's to judge.
    r.client->Keyed().DoContext(bg(), "DELETE", backupPoliciesPath(r.account, r.project, args[0]));
    c.outOrStdout() << go::sprintf("backuppolicy/%s deleted\n", args[0]);
  };
  return cmd;
}

CommandPtr runCmd(globals& g) {
  // The flags write straight into the request body, which is sent as it stands. With neither flag
  // both lists are empty, which asks for all of the policy's disks.
  auto req = std::make_shared<api::BackupRunRequest>();
  auto cmd = std::make_unique<Command>("run NAME [--volume V]... [--vm VM]...",
                                       "Back the policy's disks up now (or only those named)");
  cmd->example = "  vost backup-policy run daily --volume data";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringSliceVar(&req->volumes, "volume", "", {}, "a volume of the policy's to back up (repeatable)");
  cmd->flags().stringSliceVar(&req->virtualMachines, "vm", "", {},
                              "a VM of the policy's to back up (its root disk, and its volumes of the policy)");
  cmd->run = [req, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object reply;
    // The action is a suffix on the policy's own path: NAME becomes NAME:run. The reply is the
    // policy, whose status holds the run just started.
    r.client->Keyed().DoContext(bg(), "POST", backupPoliciesPath(r.account, r.project, args[0]) + ":run", *req, &reply);
    // The run has started whatever the reply's status holds: what doesn't read counts no backups.
    auto st = decodeLoose<api::BackupPolicyStatus>(reply.status);
    // A status without lastRun prints 0; one whose lastRun has 3 jobs prints "3 backups started".
    c.outOrStdout() << go::sprintf("backuppolicy/%s: %d backups started (vost backup list --policy %s)\n", args[0],
                                   st.lastRun ? st.lastRun->jobs : 0, args[0]);
  };
  return cmd;
}

// Follows the same pattern as runCmd, with ":verify" as the suffix, but asks for no reply: the
// result is written to the policy's status once the read-back has ended.
CommandPtr verifyCmd(globals& g) {
  auto req = std::make_shared<api::BackupVerifyRequest>();
  auto cmd = std::make_unique<Command>(
      "verify NAME [--backup BACKUP]",
      "Read one of the policy's backups back now and check it (the result: vost backup-policy get)");
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&req->backup, "backup", "", "",
                         "the backup to read back (default: the newest of one of the policy's disks)");
  cmd->run = [req, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    r.client->Keyed().DoContext(bg(), "POST", backupPoliciesPath(r.account, r.project, args[0]) + ":verify", *req);
    c.outOrStdout() << go::sprintf("backuppolicy/%s: a backup is being read back (vost backup-policy get %s)\n",
                                   args[0], args[0]);
  };
  return cmd;
}

// Changes the named volumes and VMs, not the policy: each one gets its own PATCH with the same
// body. The changes are separate requests, so they do not succeed or fail as one.
CommandPtr assignCmd(globals& g) {
  struct Flags {
    std::vector<std::string> volumes, vms;
    bool none = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("assign NAME (--volume V | --vm VM)... | --none ...",
                                       "Assign a policy to volumes and VMs (--none: take theirs away)");
  cmd->example =
      "  vost backup-policy assign daily --volume data --vm db\n"
      "  vost backup-policy assign --none --volume scratch";
  // No name at all has to pass here because --none takes none; the run closure checks which of the
  // two was given.
  cmd->args = command::maximumNArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringSliceVar(&f->volumes, "volume", "", {}, "a volume (repeatable)");
  fl.stringSliceVar(&f->vms, "vm", "", {}, "a VM: its root disk (repeatable)");
  fl.boolVar(&f->none, "none", "", false,
             "take their policy away: they aren't backed up any more (their backups stay)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // Exactly one of a name and --none must be present. With neither, both sides are true and it
    // throws; with both, both sides are false and it throws; with just one, the sides differ and
    // the command goes on.
    if (args.empty() == !f->none) throw go::Error("give a policy's name, or --none");
    if (f->volumes.empty() && f->vms.empty()) throw go::Error("give --volume or --vm");
    Resolved r = g.resolve();
    AssignPatch patch;
    // args[0] exists here, because the check above refuses an empty argument list without --none.
    // With --none the optional stays empty and the patch carries null.
    if (!f->none) patch.spec.backup = api::BackupRef{args[0]};
    const std::string body = rec::encodeCompact(patch);
    const std::string what = f->none ? "no backup policy" : "backup policy " + args[0];
    // Target below holds references to these two records, so they must live as long as the loop
    // does.
    static const api::KindInfo volume = api::LookupKind("Volume").info;
    static const api::KindInfo vm = api::LookupKind("VirtualMachine").info;
    // Volumes first, then VMs; each line as soon as its change is made, so that a failure part-way leaves
    // a record of what was already changed.
    struct Target {
      const char* singular;
      const api::KindInfo& kind;
      const std::vector<std::string>& names;
    };
    // The braced list lives until the loop ends, and the name lists belong to the flags struct the
    // closure holds, so the references in each Target stay valid throughout.
    for (const Target& t : {Target{"volume", volume, f->volumes}, Target{"virtualmachine", vm, f->vms}}) {
      for (const std::string& name : t.names) {
        std::string path = resourcePath(t.kind, r.account, r.project, name);
        try {
          r.client->Keyed().DoContext(bg(), "PATCH", path, sdk::MergePatch{body});
        } catch (const go::Error& e) {
          // The throw ends both loops. With volumes a, b and c where b fails, a is changed and
          // reported, while c and every VM are left untouched. The wrapper adds which disk failed
          // and keeps the original error as its cause.
          throw go::errorf("%s %s: %w", t.singular, name, e);
        }
        c.outOrStdout() << go::sprintf("%s/%s: %s\n", t.singular, name, what) << std::flush;
      }
    }
  };
  return cmd;
}

}  // namespace

// An empty name gives the collection's path, as create and list use it; a name gives that policy's
// path, to which run and verify append their action.
std::string backupPoliciesPath(std::string_view account, std::string_view project, std::string_view name) {
  return resourcePath(policyKind(), account, project, name);
}

// The parent command. The builders it calls are local to this file through the unnamed namespace,
// so other command groups can have a createCmd of their own.
CommandPtr volumeBackupPolicyCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "backup-policy",
      "Manage backup policies: when a project's volumes and VMs are backed up, where to, how many are kept");
  cmd->aliases = {"backup-policies"};
  cmd->longHelp = kPolicyHelp;
  cmd->addCommand(createCmd(g));
  cmd->addCommand(listCmd(g));
  cmd->addCommand(getCmd(g));
  cmd->addCommand(deleteCmd(g));
  cmd->addCommand(runCmd(g));
  cmd->addCommand(verifyCmd(g));
  cmd->addCommand(assignCmd(g));
  return cmd;
}

}  // namespace vost::cli
