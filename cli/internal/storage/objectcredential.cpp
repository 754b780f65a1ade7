// The object-credential command group: S3 keys of a project's object stores.
// A key's secret half never passes through this program: the location
// writes it into a secret of one of the project's secret stores, and the
// commands here only name that secret.
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/storage/objectstorage.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the object-credential command tree. create parses each --bucket value with accessEntry
// and sends the whole spec through createObject. rotate first reads the credential, then patches
// it with the next generation number, tied to the version it read. The listing goes the other way:
// credentialRow writes the access entries back in the form --bucket takes. The remaining
// subcommands come from resourceGroup.
constexpr const char* kCredentialHelp =
    "A credential is an S3 access key of one store, allowed what --bucket lists. Its secret key is written to\n"
    "a secret of the project's secret stores (--secret STORE/SECRET) and shown nowhere else; its access key\n"
    "ID is in its status. Rotating makes a new key (a new version of the secret); the old one keeps working\n"
    "for 24 hours, or stops at once with --now.";

// BUCKET:PERMISSION[:PREFIX]; the prefix keeps any further ":".
api::ObjectAccess accessEntry(const std::string& value) {
  // Only the first two colons separate. In backups:readwrite:app/ they are at 7 and 17, which
  // gives "backups", the 9 characters "readwrite" from position 8, and "app/" from position 18.
  size_t first = value.find(':');
  if (first == std::string::npos)
    throw usageError(go::errorf("--bucket %s: give BUCKET:read|write|readwrite[:PREFIX]", value));
  size_t second = value.find(':', first + 1);
  api::ObjectAccess a;
  a.bucket = value.substr(0, first);
  // Without a second colon the permission is everything after the first. With one, its length is
  // the distance between the colons less one, here 17 - 7 - 1 = 9.
  a.permission = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) {
    a.prefix = value.substr(second + 1);
    // An empty prefix (an empty $PREFIX in a script) would grant the whole bucket without a word.
    if (a.prefix.empty())
      throw usageError(go::errorf("--bucket %s: give a prefix after the second ':' or leave the ':' out", value));
  }
  return a;
}

// Parses everything before createObject is called, so one malformed --bucket among several means
// no credential is made.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::vector<std::string> buckets;
    std::string secret;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create STORE/NAME --bucket BUCKET:PERMISSION[:PREFIX]... --secret STORE/SECRET",
                                       "Create a credential");
  cmd->example =
      "  # A key that reads and writes under app/ in the bucket backups, its secret key written to keys/app-s3\n"
      "  vost object-credential create media/app --bucket backups:readwrite:app/ --secret keys/app-s3";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  // Repeated, never split at commas: a prefix may hold one.
  fl.stringArrayVar(&f->buckets, "bucket", "", {},
                    "a bucket it may use: BUCKET:read, :write or :readwrite, optionally :PREFIX");
  fl.stringVar(&f->secret, "secret", "", "", "the secret (STORE/SECRET) its secret key is written to");
  cmd->markFlagRequired("bucket");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    auto [store, name] = splitStoreName(args[0], "credential");
    api::ObjectCredentialSpec spec;
    spec.store = store;
    for (const std::string& b : f->buckets) spec.access.push_back(accessEntry(b));
    // Without --secret the reference stays unset; it is not sent as an empty pair.
    if (!f->secret.empty()) {
      auto [secretStore, secret] = splitStoreName(f->secret, "secret");
      spec.writeSecretTo = api::StoreSecretRef{secretStore, secret};
    }
    createObject(g, c, "objectcredentials", "ObjectCredential", api::GroupAPIVersion("storage"), name,
                 rec::toRaw(spec));
  };
  return cmd;
}

// A read followed by a conditional write. The command only raises a number in the spec; the
// location makes the new key.
CommandPtr rotateCmd(globals& g) {
  // Held by a shared_ptr because the flag parser writes through a plain pointer and the closure
  // reads the value later; a local bool would be gone by then.
  auto now = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>(
      "rotate NAME [--now]", "Make a new key (the old one keeps working 24 hours, or stops at once with --now)");
  cmd->args = command::exactArgs(1);
  cmd->flags().boolVar(now.get(), "now", "", false, "stop the old key at once");
  cmd->run = [now, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    std::string path = projectPath(r.account, r.project, "objectcredentials", args[0]);
    api::Object o;
    // Supplies both things the patch needs: the current generation and the resource version.
    r.client->DoContext(bg(), "GET", path, {}, &o);
    auto spec = decodeLoose<api::ObjectCredentialSpec>(o.spec);
    // The first rotation gets generation 1; a credential at generation 3 goes to 4.
    int64_t generation = spec.rotation ? spec.rotation->generation + 1 : 1;
    // The version read is a precondition: a credential changed since is not rotated on stale grounds.
    std::string patch = go::sprintf(R"({"metadata":{"resourceVersion":%d},"spec":{"rotation":{"generation":%d%s}}})",
                                    o.metadata.resourceVersion, generation, *now ? R"(,"now":true)" : "");
    // If two rotations both read version 12, the first write moves the object on, and the second
    // still names 12 and is refused. The key is then not rotated twice by accident.
    r.client->Keyed().DoContext(bg(), "PATCH", path, mergePatch(patch));
    c.outOrStdout() << go::sprintf("objectcredential/%s rotates (generation %d)\n", args[0], generation);
  };
  return cmd;
}

// Shows the secret only as STORE/SECRET, the place it was written to, never its value.
std::vector<std::string> credentialRow(const api::Object& o) {
  auto spec = decodeLoose<api::ObjectCredentialSpec>(o.spec);
  auto st = decodeLoose<api::ObjectCredentialStatus>(o.status);
  std::vector<std::string> access;
  // The prefix and its colon are left out together, so an entry without one reads backups:read,
  // with no colon at the end, which accessEntry would refuse.
  for (const api::ObjectAccess& a : spec.access)
    access.push_back(a.bucket + ":" + a.permission + (a.prefix.empty() ? "" : ":" + a.prefix));
  std::string secret = spec.writeSecretTo ? spec.writeSecretTo->secretStore + "/" + spec.writeSecretTo->secret : "-";
  // The access key ID comes from the status, so it shows a dash until the location has reported
  // one.
  return {o.metadata.name, spec.store, orDash(st.accessKeyID), join(access, ","), secret, readyCell(st.conditions)};
}

}  // namespace

// The six titles match the six cells credentialRow returns, in the same order.
const ObjectTable kObjectCredentialTable = {"NAME\tSTORE\tACCESS KEY ID\tACCESS\tSECRET\tREADY", credentialRow};

// Puts create and rotate next to the generic subcommands, which print through
// kObjectCredentialTable.
CommandPtr objectCredentialCmd(globals& g) {
  auto cmd = std::make_unique<Command>("object-credential", "Manage S3 keys of the project's object stores");
  cmd->longHelp = kCredentialHelp;
  cmd->addCommand(createCmd(g));
  cmd->addCommand(rotateCmd(g));
  for (CommandPtr& sub : resourceGroup(g, "objectcredentials", "ObjectCredential", kObjectCredentialTable))
    cmd->addCommand(std::move(sub));
  return cmd;
}

}  // namespace vost::cli
