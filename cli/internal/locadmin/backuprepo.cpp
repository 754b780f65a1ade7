// `location backup repository add`: a node-disk or S3 repository for the
// location database's backups, its encryption passphrase as a location
// secret, and the typed word before a disk that isn't blank is wiped.
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/locadmin/backup.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/sensitive/bytes.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// The collection that a new repository is POSTed to; its name travels in the body's metadata, not
// in the path.
constexpr const char* kRepositoriesPath = "/v1/location/backuprepositories";
// Applied to a passphrase file's text after trimming. A generated passphrase has 43 characters, so
// it passes the same check when its file is read by a later run.
constexpr size_t kMinPassphrase = 16;
// A passphrase file is a line of text; reading one past this stops at once
// (a device or an endless file is never read whole).
constexpr size_t kMaxPassphraseFile = 64 * 1024;
// The reader asks for one byte more than this, so a file of exactly 1 MiB is accepted and a longer
// one is recognised without being read to its end.
constexpr size_t kMaxCAFile = 1024 * 1024;

constexpr const char* kAddHelp =
    "Add a backup repository. A repository is a disk or a directory on a node (served to the members by a\n"
    "pgBackRest TLS server on that node) or S3-compatible object storage. A location has at most two\n"
    "repositories, and WAL is archived to every one.\n"
    "\n"
    "A repository that holds the database is encrypted (aes-256-cbc) with the passphrase of its location\n"
    "secret (--passphrase-secret, default backup-NAME). Keep the passphrase with the location key's recovery\n"
    "copy: restoring onto new hardware needs both. When the secret doesn't exist, --passphrase-file is read,\n"
    "or, when that file doesn't exist, a new passphrase is generated into it.\n"
    "\n"
    "--holds volumes makes a repository also (or only) hold the workloads' volume backups. One that holds\n"
    "only volumes needs no passphrase (each project's backups are encrypted with keys of their own, opened by\n"
    "the location key's recovery copy) and doesn't count against the two.\n"
    "\n"
    "A disk is used only when it is blank or already formatted for backups. --wipe lets the node's agent\n"
    "erase the disk's partition tables and file-system signatures; the agent never wipes a disk with anything\n"
    "on it mounted or in use, or the disk with the node's Postgres data, and stops wiping once the\n"
    "repository is ready.";

constexpr const char* kAddExample =
    "  # A spare disk of node x10-2, by its serial number\n"
    "  vost location backup repository add r1 --node x10-2 --disk-serial S6PNNX0R123456 \\\n"
    "      --passphrase-file ./backup-r1.passphrase\n"
    "\n"
    "  # The same disk, erased first\n"
    "  vost location backup repository add r1 --node x10-2 --disk-serial S6PNNX0R123456 --wipe \\\n"
    "      --passphrase-file ./backup-r1.passphrase\n"
    "\n"
    "  # S3-compatible object storage, its credentials stored as a location secret first\n"
    "  vost secret set s3-offsite --from-env accessKeyID=S3_KEY --from-env secretAccessKey=S3_SECRET\n"
    "  vost location backup repository add offsite --s3-endpoint s3.example.com --s3-bucket vostrel-backups \\\n"
    "      --s3-region eu-central-1 --s3-credentials-secret s3-offsite --passphrase-file ./backup-offsite.passphrase";

// An empty string, false or 0 stands for a flag that wasn't given. An empty `holds` therefore
// means the default, the database, and a `volumesMaxGiB` of 0 sets no limit.
struct AddFlags {
  std::string node, diskSerial, path;
  bool wipe = false, yes = false, s3Local = false;
  std::string s3Endpoint, s3Bucket, s3Region, s3URIStyle, s3Path, s3CredentialsSecret, s3CAFile;
  std::string passphraseSecret, passphraseFile;
  std::vector<std::string> holds;
  int64_t volumesMaxGiB = 0;
};

// The body of the POST that creates the repository. `fields` pairs each member with its JSON key;
// the end-to-end test compares the body as text, so the order of the pairs shows there.
struct RepositoryRecord {
  std::string apiVersion;
  std::string kind;
  api::ObjectMeta metadata;
  api::BackupRepositorySpec spec;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata);
    v("spec", s.spec);
  }
};

// The location's secrets: names and key names, never values.
struct SecretEntry {
  std::string name;
  std::vector<std::string> keys;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("keys", s.keys);
  }
};
// What a node's agent reports of its disks' contents.
struct DiskContent {
  std::string path, type, fstype, label;
  // Stays 0 when the answer gives no size; describeDiskContent then leaves the size out.
  int64_t sizeBytes = 0;
  std::vector<std::string> mountPoints;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("path", s.path);
    v("type", s.type);
    v("fstype", s.fstype);
    v("label", s.label);
    v("sizeBytes", s.sizeBytes);
    v("mountPoints", s.mountPoints);
  }
};
struct DiskHealth {
  std::string name, model, serial;
  std::vector<DiskContent> contents;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("model", s.model);
    v("serial", s.serial);
    v("contents", s.contents);
  }
};
struct NodeDiskHealth {
  std::vector<DiskHealth> disks;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("disks", s.disks);
  }
};
struct NodeDiskStatus {
  // Unset when the node's answer has no hardware report. confirmWipe treats that like a serial the
  // report doesn't list: the contents are unknown.
  std::optional<NodeDiskHealth> hardwareHealth;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("hardwareHealth", s.hardwareHealth);
  }
};
struct NodeDisks {
  NodeDiskStatus status;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("status", s.status);
  }
};

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Builds one line from whatever fields are set. A partition with every field gives `/dev/sdb1
// (part, ext4 "data", 1.5 GiB, mounted at a b)`, where 1610612736 / 2^30 = 1.5; one with just a
// path and a type gives `/dev/sdb2 (part)`.
std::string describeDiskContent(const DiskContent& c) {
  std::string d = c.path + " (" + c.type;
  if (!c.fstype.empty()) d += ", " + c.fstype;
  if (!c.label.empty()) d += go::sprintf(" %q", c.label);
  if (c.sizeBytes > 0) d += go::sprintf(", %.1f GiB", static_cast<double>(c.sizeBytes) / (1 << 30));
  if (!c.mountPoints.empty()) {
    d += ", mounted at ";
    for (size_t i = 0; i < c.mountPoints.size(); ++i) d += (i ? " " : "") + c.mountPoints[i];
  }
  return d + ")";
}

// Returns when the wipe may go on. The disk's contents inform the user but don't decide: even a
// disk the node doesn't report can be wiped once the word is typed or --yes is given.
void confirmWipe(std::ostream& out, sdk::Client& client, const std::string& node, const std::string& serial, bool yes) {
  NodeDisks n;
  client.DoContext(bg(), "GET", sdk::paths::node(node), {}, &n);
  // Points into `n`, so it can't outlive it. Null covers both a node without a hardware report and
  // a report without this serial.
  const DiskHealth* disk = nullptr;
  if (n.status.hardwareHealth)
    for (const DiskHealth& d : n.status.hardwareHealth->disks)
      if (d.serial == serial) {
        disk = &d;
        break;
      }
  if (!disk)
    out << linef("%s doesn't report a disk with serial %s (yet): what it holds is unknown.\n", node, serial);
  else if (disk->contents.empty())
    out << linef("%s's disk %s (%s, serial %s) holds nothing lsblk shows.\n", node, disk->name, disk->model, serial);
  else {
    out << linef("%s's disk %s (%s, serial %s) holds:\n", node, disk->name, disk->model, serial);
    // The description quotes the label but not the file-system type or the mount points, so the
    // whole line is escaped here.
    for (const DiskContent& c : disk->contents) out << "  " << escapeLine(describeDiskContent(c)) << "\n";
  }
  out << "--wipe erases all of it before the disk is formatted for backups.\n";
  // Stands before the --yes return, so the list is shown and its writing checked whether or not a
  // question follows.
  checkWritten(out);
  if (yes) return;
  confirmWord(out, "wipe", go::sprintf("Type %q to wipe it: ", "wipe"));
}

// Every secret of the location, page by page.
std::vector<SecretEntry> listSecrets(sdk::Client& client) {
  // An answer without a list counts as no secrets, which sends ensurePassphrase on to the
  // passphrase file.
  return client.ListItems<SecretEntry>(bg(), sdk::paths::kLocationSecrets).value_or(std::vector<SecretEntry>{});
}

// The passphrase read from its file, white space trimmed off both ends.
sensitive::Bytes readPassphrase(const std::string& file) {
  // One byte over the limit is enough to tell: 65536 bytes are accepted, a result of 65537 means
  // the file is too long.
  sensitive::Bytes raw = sensitive::readFile(file, kMaxPassphraseFile + 1);
  if (raw.size() > kMaxPassphraseFile) throw go::errorf("%s: a passphrase file is at most 64 KiB", file);
  std::string_view trimmed = go::trimSpace(raw.view());
  // Measured after trimming: 15 characters and a newline are 16 bytes in the file, yet are
  // refused. White space inside the passphrase stays and counts.
  if (trimmed.size() < kMinPassphrase) throw go::errorf("%s: the passphrase must have at least 16 characters", file);
  // `trimmed` is a view into `raw`, which is gone after the return, so the passphrase needs a
  // buffer of its own.
  sensitive::Bytes p(trimmed.size());
  p.append(trimmed);
  return p;
}

// 32 random bytes as unpadded URL-safe base64, written to a new file of its
// own (0600). A file that couldn't be written whole is removed, or it would
// be read as the passphrase next time.
sensitive::Bytes generatePassphrase(std::ostream& out, const std::string& file) {
  sensitive::Bytes random(32);
  // The constructor's number is room, not length. getrandom writes straight into the buffer, so
  // the 32 bytes must exist first, and the loop below takes its end from size().
  random.resize(32);
  size_t got = 0;
  // getrandom may be interrupted by a signal or give fewer bytes than asked for, so the loop adds
  // up what arrives until all 32 are filled.
  while (got < random.size()) {
    ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw go::errorf("getrandom: %s", std::string(std::strerror(errno)));
    got += static_cast<size_t>(n);
  }
  // 32 bytes are 256 bits; at 6 bits a character, without padding, that makes 43 characters, which
  // fit in 44.
  sensitive::Bytes p(44);
  sensitive::appendBase64URL(p, random.view());
  // The file is written before the caller sends the passphrase to the location. If the PUT then
  // fails, the next run finds the file and sends the same passphrase; in the other order, a failed
  // write could leave a secret with no copy on file.
  writeSecretFile(file, p.view());
  out << go::sprintf(
      "generated the repository's passphrase into %s (mode 600): keep it with the location key's recovery copy\n",
      file);
  checkWritten(out);
  return p;
}

// Leaves the location with a secret `name` that has the key `passphrase`, or throws. An existing
// secret comes first and the file isn't looked at; then an existing file; then a new passphrase. A
// run repeated after a failure therefore continues from what the last one left.
void ensurePassphrase(std::ostream& out, sdk::Client& client, const std::string& name, const std::string& file) {
  for (const SecretEntry& s : listSecrets(client)) {
    if (s.name != name) continue;
    // The name is taken by a secret that can't serve here. Stopping keeps the PUT below from
    // writing to a secret that is already there.
    if (!contains(s.keys, "passphrase")) throw go::errorf("secret %s has no key passphrase", name);
    out << go::sprintf("secret/%s exists; it encrypts the repository\n", name);
    checkWritten(out);
    return;
  }
  if (file.empty())
    throw go::errorf(
        "secret %s doesn't exist: give --passphrase-file (read if it exists, else generated into it) and keep it "
        "with the location key's recovery copy",
        name);
  struct stat st;
  // ENOENT alone counts as missing. With any other stat error, such as a directory that may not be
  // searched, the file may well exist, so it goes to readPassphrase and nothing is generated over
  // it.
  bool missing = ::stat(file.c_str(), &st) != 0 && errno == ENOENT;
  sensitive::Bytes passphrase = missing ? generatePassphrase(out, file) : readPassphrase(file);
  // The JSON around the passphrase takes 26 bytes: 22 before it, its two quotes and the two
  // closing braces. A generated passphrase makes 43 + 26 = 69 bytes in a buffer of 75.
  sensitive::Bytes body(passphrase.size() + 32);
  body.append(R"({"data":{"passphrase":)");
  // Adds the quotes as well as the escapes, which is why the text before it ends at the colon.
  // Building the body in this buffer keeps the passphrase out of an ordinary string.
  sensitive::appendJSONString(body, passphrase.view());
  body.append("}}");
  // The body holds its own copy by now, so this one is cleared before the request instead of
  // living until the return.
  passphrase.clear();
  client.DoContext(bg(), "PUT", sdk::paths::locationSecret(name), sdk::Body::sensitiveJSON(std::move(body)));
  out << go::sprintf("secret/%s set (passphrase)\n", name);
  checkWritten(out);
}

// The repository's spec from the flags, checked; throws the first fault.
api::BackupRepositorySpec repositorySpec(const std::string& name, const AddFlags& f) {
  api::BackupRepositorySpec spec;
  // For a repository `r1` without --passphrase-secret this is `backup-r1`.
  std::string secret = f.passphraseSecret.empty() ? "backup-" + name : f.passphraseSecret;
  spec.holds = f.holds;
  if (f.volumesMaxGiB > 0) spec.volumes = api::VolumeRepositorySettings{f.volumesMaxGiB};
  // A repository for volumes alone has no passphrase, so the name is cleared even when
  // --passphrase-secret gave one. An empty `holds` means the database and keeps it. runAdd uses
  // the same condition to decide on ensurePassphrase, so the two must change together.
  if (!spec.holds.empty() && !contains(spec.holds, "database")) secret.clear();
  spec.passphraseSecret = secret;

  if (f.s3Local) {
    if (!f.node.empty() || !f.s3Endpoint.empty())
      throw go::Error("--s3-local is the location's own object storage: no --node or --s3-endpoint");
    spec.type = "s3";
    api::S3Repository s3;
    s3.local = true;
    s3.path = f.s3Path;
    spec.s3 = s3;
  } else if (!f.node.empty() && f.s3Endpoint.empty()) {
    spec.type = "node-disk";
    spec.nodeDisk = api::NodeDiskRepository{f.node, f.diskSerial, f.wipe, f.path};
  } else if (f.node.empty() == f.s3Endpoint.empty()) {
    // The branch above took --node alone, so this one is reached with both --node and
    // --s3-endpoint or with neither. --s3-bucket by itself also ends here, because it doesn't
    // choose a type. The last branch is left with --s3-endpoint alone.
    throw go::Error("give --node (with --disk-serial or --path), --s3-endpoint or --s3-local");
  } else {
    std::string ca;
    if (!f.s3CAFile.empty()) {
      // The certificate's text goes into the spec, since a path would mean something just on this
      // machine.
      ca = readFile(f.s3CAFile, kMaxCAFile + 1);
      if (ca.size() > kMaxCAFile) throw go::errorf("%s: a CA certificate file is at most 1 MiB", f.s3CAFile);
    }
    spec.type = "s3";
    api::S3Repository s3;
    s3.endpoint = f.s3Endpoint;
    s3.bucket = f.s3Bucket;
    s3.region = f.s3Region;
    s3.uriStyle = f.s3URIStyle;
    s3.path = f.s3Path;
    s3.credentialsSecret = f.s3CredentialsSecret;
    s3.caCert = ca;
    spec.s3 = s3;
  }
  // Comes after the type is settled, so it covers both kinds of S3 repository. runAdd relies on it
  // when it asks about a wipe with the node and the serial from the flags.
  if (f.wipe && spec.type != "node-disk") throw go::Error("--wipe is for a node-disk repository's disk");
  // Rules of the spec itself are left to Validate: a wipe without a disk serial, for example, or
  // an unknown or repeated entry in `holds`.
  spec.Validate();
  return spec;
}

// The order matters: flags are checked before a context is resolved, the wipe is confirmed before
// anything is written, and the secret is in place before the repository that names it is created.
void runAdd(Command& c, globals& g, const AddFlags& f, const std::string& name) {
  std::ostream& out = c.outOrStdout();
  api::BackupRepositorySpec spec = repositorySpec(name, f);
  Resolved r = g.resolve();
  sdk::Client& client = *r.client;
  // Declining here leaves neither a generated passphrase file nor a new secret behind.
  if (f.wipe) confirmWipe(out, client, f.node, f.diskSerial, f.yes);
  if (spec.holds.empty() || contains(spec.holds, "database"))
    ensurePassphrase(out, client, spec.passphraseSecret, f.passphraseFile);
  RepositoryRecord rec;
  rec.apiVersion = std::string(api::GroupAPIVersion("infra"));
  rec.kind = "BackupRepository";
  rec.metadata.name = name;
  rec.spec = spec;
  // The keyed client adds an Idempotency-Key header to this POST; the secret's PUT goes without
  // one. If the POST fails, the secret stays, and the next run finds it and goes straight on to
  // this request.
  client.Keyed().DoContext(bg(), "POST", kRepositoriesPath, rec);
  out << go::sprintf("backuprepository/%s created; vost location backup list shows when it is ready\n", name);
}

CommandPtr backupRepositoryAddCmd(globals& g) {
  // The flags are parsed into this object after the function has returned, so `run` shares its
  // ownership.
  auto f = std::make_shared<AddFlags>();
  auto cmd = std::make_unique<Command>("add NAME", "Add a node-disk or S3 repository, and its encryption passphrase");
  cmd->longHelp = kAddHelp;
  cmd->example = kAddExample;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->node, "node", "", "", "node-disk: the node");
  fl.stringVar(&f->diskSerial, "disk-serial", "", "",
               "node-disk: a whole, unused disk by serial number (formatted if blank)");
  fl.stringVar(&f->path, "path", "", "",
               "node-disk: a directory instead of a disk, /var/lib/vostrel/backup/dirs/<name> (the agent creates it; "
               "not on a control-plane member)");
  fl.boolVar(&f->wipe, "wipe", "", false,
             "node-disk: erase the disk first if it isn't blank (everything on it is lost)");
  fl.boolVar(&f->yes, "yes", "", false, "with --wipe: don't ask");
  fl.boolVar(&f->s3Local, "s3-local", "", false,
             "s3: on the location's own object storage (its store, bucket and key made by the location; not "
             "off-site)");
  fl.stringVar(&f->s3Endpoint, "s3-endpoint", "", "", "s3: host[:port] of the S3 API (HTTPS)");
  fl.stringVar(&f->s3Bucket, "s3-bucket", "", "", "s3: bucket");
  fl.stringVar(&f->s3Region, "s3-region", "", "", "s3: region");
  fl.stringVar(&f->s3URIStyle, "s3-uri-style", "", "", "s3: host (default) or path");
  fl.stringVar(&f->s3Path, "s3-path", "", "", "s3: where in the bucket (default /vostrel)");
  fl.stringVar(&f->s3CredentialsSecret, "s3-credentials-secret", "", "",
               "s3: location secret with accessKeyID and secretAccessKey");
  fl.stringVar(&f->s3CAFile, "s3-ca-file", "", "", "s3: PEM CA certificate of an endpoint with a private CA");
  fl.stringVar(&f->passphraseSecret, "passphrase-secret", "", "",
               "location secret with the key passphrase (default backup-NAME)");
  fl.stringVar(&f->passphraseFile, "passphrase-file", "", "",
               "the passphrase: read from this file, or generated into it if it doesn't exist");
  // Values may be separated by commas or the flag repeated; both add to one list, so a repeated
  // `database` reaches Validate as a duplicate.
  fl.stringSliceVar(&f->holds, "holds", "", {},
                    "what it keeps: database (the default), volumes (workloads' volumes and VMs' root disks), or "
                    "database,volumes");
  fl.intVar(&f->volumesMaxGiB, "volumes-max-gib", "", 0,
            "with volumes: what workloads' backups may hold in it, in GiB (default: no limit)");
  // exactArgs(1) makes args[0] present. `g` is captured by reference and must outlive the command.
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) { runAdd(c, g, *f, args[0]); };
  return cmd;
}

}  // namespace

CommandPtr backupRepositoryCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("repository", "Add backup repositories (list them with vost get backuprepositories)");
  // `repository` gets no run of its own; the work is in `add`.
  cmd->addCommand(backupRepositoryAddCmd(g));
  return cmd;
}

}  // namespace vost::cli
