// The bucket command group: create buckets in a project's object stores, set
// or clear a bucket's lifecycle rule, and list, show and delete them.
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/storage/objectstorage.h"
#include "cli/internal/storage/size.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the bucket command tree. create turns its flags into a BucketSpec and hands it to
// createObject, while lifecycle makes one rule, checks it locally and patches only spec.lifecycle.
// The remaining subcommands come from resourceGroup, which is given kBucketTable, whose rows
// bucketRow makes. Flags are held by a shared_ptr because the run closures execute after their
// builders have returned.
constexpr const char* kLifecycleHelp =
    "Set a bucket's lifecycle to exactly one rule made from the flags (vost apply sets several), or to none\n"
    "with --clear. The object gateway applies the rules once a day, between midnight and 6 in the morning at\n"
    "the gateways' time; an object stays readable while it moves to capacity.";

constexpr const char* kLifecycleExample =
    "  # Move objects to capacity after 30 days and delete them after a year\n"
    "  vost bucket lifecycle media.backups --transition 30d --expire 365d\n"
    "\n"
    "  # Abort multipart uploads under tmp/ a week after they began\n"
    "  vost bucket lifecycle media.backups --prefix tmp/ --abort-uploads 7d\n"
    "\n"
    "  vost bucket lifecycle media.backups --clear";

// Only STORE/BUCKET is needed. Flags left out pass on as empty or false, so an empty storage class
// leaves the choice to the store.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::string quota, resourceName, storageClass;
    bool publicRead = false, versioning = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create STORE/BUCKET",
                                       "Create a bucket in a store (named STORE.BUCKET unless --resource-name)");
  cmd->example =
      "  vost bucket create media/backups --quota 500G\n"
      "  vost bucket create media/assets --public-read --storage-class capacity";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->quota, "quota", "", "", "what it may hold: 500G");
  fl.boolVar(&f->publicRead, "public-read", "", false, "answer anonymous GET and HEAD of its objects");
  fl.boolVar(&f->versioning, "versioning", "", false, "keep every version of each object");
  fl.stringVar(&f->resourceName, "resource-name", "", "", "the Bucket resource's name (default STORE.BUCKET)");
  fl.stringVar(&f->storageClass, "storage-class", "", "",
               "new objects' class, fixed once made: standard or capacity (default: the store's)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // For media/backups the store is "media" and the bucket "backups".
    auto [store, bucket] = splitStoreName(args[0], "bucket");
    api::BucketSpec spec;
    spec.store = store;
    spec.name = bucket;
    spec.publicRead = f->publicRead;
    spec.versioning = f->versioning;
    spec.storageClass = f->storageClass;
    // An empty quota is not a size to parse; skipping it leaves quotaGiB as the spec was made.
    if (!f->quota.empty()) spec.quotaGiB = parseGiB(f->quota);
    // The resource's name and the bucket's name are different things: media/backups becomes the
    // resource media.backups. Including the store keeps equally named buckets of two stores apart,
    // and the resource name is what lifecycle takes later.
    std::string name = f->resourceName.empty() ? store + "." + bucket : f->resourceName;
    createObject(g, c, "buckets", "Bucket", api::GroupAPIVersion("storage"), name, rec::toRaw(spec));
  };
  return cmd;
}

// Combines what was asked for (spec) with what the location reports (status). The cells are
// matched to the header by position alone.
std::vector<std::string> bucketRow(const api::Object& o) {
  auto spec = decodeLoose<api::BucketSpec>(o.spec);
  auto st = decodeLoose<api::BucketStatus>(o.status);
  // A spec without a bucket name shows the resource's name instead. The class is the one in the
  // status, not the one requested, and reads "standard" while none is reported.
  return {o.metadata.name,
          spec.store,
          spec.name.empty() ? o.metadata.name : spec.name,
          st.storageClass.empty() ? "standard" : st.storageClass,
          classSizes(st.classes, st.sizeGiB),
          std::to_string(st.objects),
          spec.publicRead ? "true" : "false",
          readyCell(st.conditions),
          st.url};
}

}  // namespace

// Pairs the header with the function that fills it: nine titles, nine cells. A new column has to
// be added to both, at the same position.
const ObjectTable kBucketTable = {"NAME\tSTORE\tBUCKET\tCLASS\tSIZE\tOBJECTS\tPUBLIC\tREADY\tURL", bucketRow};

// Replaces whatever lifecycle the bucket has, without reading it first. It runs in three steps:
// check that the flags fit together, check the rule against the model, send the patch.
CommandPtr bucketLifecycleCmd(globals& g) {
  struct Flags {
    std::string transition, expire, abortUploads, prefix;
    bool clear = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "lifecycle NAME [--transition 30d] [--expire 365d] [--prefix P] [--abort-uploads 7d] | --clear",
      "Set a bucket's lifecycle rule (moves older objects to capacity, expires them, aborts stale uploads)");
  cmd->longHelp = kLifecycleHelp;
  cmd->example = kLifecycleExample;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->transition, "transition", "", "", "move objects to capacity this many days after they were written");
  fl.stringVar(&f->expire, "expire", "", "", "delete objects this many days after they were written");
  fl.stringVar(&f->abortUploads, "abort-uploads", "", "", "abort multipart uploads this many days after they began");
  fl.stringVar(&f->prefix, "prefix", "", "", "only keys under this prefix");
  fl.boolVar(&f->clear, "clear", "", false, "remove every lifecycle rule");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    api::BucketLifecycleRule rule;
    // Only flags that were given are parsed. The others leave their field in the rule as it was
    // made, so that action is not requested.
    if (!f->transition.empty()) rule.transitionAfterDays = parseDays(f->transition);
    if (!f->expire.empty()) rule.expireAfterDays = parseDays(f->expire);
    if (!f->abortUploads.empty()) rule.abortIncompleteUploadsAfterDays = parseDays(f->abortUploads);
    rule.prefix = f->prefix;
    // Records whether the rule has anything to do. A prefix only narrows a rule, so it does not
    // count: --prefix tmp/ alone is refused below.
    bool days = !f->transition.empty() || !f->expire.empty() || !f->abortUploads.empty();
    // Exactly one side must hold. Neither --clear nor a number of days makes both false, giving
    // both makes both true, and in either case the values are equal and the command stops.
    if (f->clear == days) throw usageError(go::Error("give --transition, --expire or --abort-uploads, or --clear"));
    Resolved r = g.resolve();
    // The rule is checked as the model checks a bucket's; the store is a stand-in the check needs.
    api::BucketSpec check;
    check.store = "s";
    // With --clear the list stays empty, so the check below runs on a bucket without rules.
    if (!f->clear) check.lifecycle.push_back(rule);
    try {
      check.Validate();
    } catch (const go::Error& e) {
      // The model's complaint is about what the user typed, so it is passed on as a usage error,
      // like the one for mismatched flags.
      throw usageError(e);
    }
    // A merge patch replaces the whole list; null removes the key.
    std::string rules = f->clear ? "null" : "[" + rec::encodeCompact(rule) + "]";
    // The body is put together as text because the same place holds either a list or null. It
    // names only spec.lifecycle, so the bucket's other settings stay as they are.
    r.client->Keyed().DoContext(bg(), "PATCH", projectPath(r.account, r.project, "buckets", args[0]),
                                mergePatch(R"({"spec":{"lifecycle":)" + rules + "}}"));
    c.outOrStdout() << go::sprintf("bucket/%s: lifecycle %s\n", args[0], f->clear ? "cleared" : "set");
  };
  return cmd;
}

// Adds the two commands written here first, then the generic ones.
CommandPtr bucketCmd(globals& g) {
  auto cmd = std::make_unique<Command>("bucket", "Manage the buckets of the project's object stores");
  cmd->addCommand(createCmd(g));
  cmd->addCommand(bucketLifecycleCmd(g));
  // Each subcommand is moved into the parent, which owns it from then on. The returned list lives
  // until the loop ends, so taking its elements by reference is valid.
  for (CommandPtr& sub : resourceGroup(g, "buckets", "Bucket", kBucketTable)) cmd->addCommand(std::move(sub));
  return cmd;
}

}  // namespace vost::cli
