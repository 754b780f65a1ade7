// The object-store command group: create a project's S3-compatible stores,
// and list, show and delete them.
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/storage/objectstorage.h"
#include "cli/internal/storage/size.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;

// Built at run time because the domain comes from a build constant: the text's one %s takes
// kLocationInternalDomain. The text is a format string, so a literal percent sign added to it must
// be written %%.
std::string objectStoreHelp() {
  return go::sprintf(
      "A project's object storage is S3-compatible, with path-style addressing. An object store holds\n"
      "buckets, credentials (S3 keys) and, optionally, hostnames of your own. The project's workloads reach it\n"
      "at https://STORE.object-storage.%s/BUCKET/KEY through the project's object-storage endpoint\n"
      "on their network, trusting the location CA. A project has no store until it makes one.\n"
      "\n"
      "  # A store, a bucket in it, a key that may use the bucket, and the endpoint on the network\n"
      "  vost object-store create media --quota 2T\n"
      "  vost bucket create media/backups --quota 500G\n"
      "  vost object-credential create media/app --bucket backups:readwrite --secret keys/app-s3\n"
      "  vost endpoint create s3 --network default",
      build::kLocationInternalDomain);
}

constexpr const char* kCreateExample =
    "  # A store that may hold 2 TiB\n"
    "  vost object-store create media --quota 2T\n"
    "\n"
    "  # A store that also answers to a hostname of your own, with its certificate in a secret\n"
    "  vost object-store create media --hostname files.example.com --certificate-secret certs/files\n"
    "\n"
    "  # A hostname whose TLS a load balancer of the project ends\n"
    "  vost object-store create media --hostname files.example.com --served-by loadBalancer\n"
    "\n"
    "  # New buckets on the capacity tier (HDDs)\n"
    "  vost object-store create archive --default-storage-class capacity";

// The flags are parsed, and run is called, after this function has returned. The parser writes
// through plain pointers into *f, so f is shared and the copy held by the run closure keeps it
// alive as long as the command. g is held by reference and must outlive the command too.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::string quota, defaultClass, certificateSecret, servingCertificate, servedBy;
    std::vector<std::string> hostnames;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create NAME", "Create an object store");
  cmd->example = kCreateExample;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->quota, "quota", "", "", "what it may hold: 500G, 2T");
  fl.stringVar(&f->defaultClass, "default-storage-class", "", "",
               "new buckets' class: standard (default) or capacity (on HDDs, where the location's capacity tier is "
               "on)");
  fl.stringSliceVar(&f->hostnames, "hostname", "", {},
                    "a hostname of your own it also answers to (point its DNS at a load balancer in front of the "
                    "endpoint)");
  fl.stringVar(&f->certificateSecret, "certificate-secret", "", "",
               "the secret (STORE/SECRET) with the hostnames' certificate chain and key in PEM, granted to the object "
               "gateway (objectGateway.secrets)");
  fl.stringVar(&f->servingCertificate, "serving-certificate", "", "",
               "a location ServingCertificate for the hostnames (location administrators)");
  fl.stringVar(&f->servedBy, "served-by", "", "",
               "loadBalancer: a load balancer of the project ends TLS for the hostnames (no certificate here)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    api::ObjectStoreSpec spec;
    // Passed on as typed, without a check here; left empty, it is what storeRow shows as
    // "standard".
    spec.defaultStorageClass = f->defaultClass;
    // Without --quota the field keeps its default, and storeRow prints a quota that isn't above 0
    // as "-".
    if (!f->quota.empty()) spec.quotaGiB = parseGiB(f->quota);
    for (const std::string& name : f->hostnames) {
      api::StoreHostname h;
      h.name = name;
      // One way of serving for every hostname: the first of the three flags given decides it.
      if (!f->servedBy.empty()) {
        // The flag takes this one value, compared exactly, so "loadbalancer" is refused.
        if (f->servedBy != "loadBalancer") throw usageError(go::Error("--served-by is loadBalancer"));
        h.servedBy = f->servedBy;
      } else if (!f->certificateSecret.empty()) {
        // For certs/files the store is "certs" and the secret "files": the same STORE/NAME form
        // that the secret commands use.
        auto [store, secret] = splitStoreName(f->certificateSecret, "certificate's secret");
        h.certificate.secret = api::StoreSecretRef{store, secret};
      } else if (!f->servingCertificate.empty()) {
        h.certificate.servingCertificate = f->servingCertificate;
      } else {
        // A hostname with no way to serve it stops the command here, before createObject is
        // reached, so no store is made with only some of its hostnames.
        throw usageError(go::Error(
            "--hostname needs --certificate-secret STORE/SECRET (the PEM chain and key) or --serving-certificate "
            "NAME"));
      }
      spec.hostnames.push_back(std::move(h));
    }
    // The only request of the command, made after every flag has been turned into the spec. A
    // usage error above therefore leaves nothing behind on the location.
    createObject(g, c, "objectstores", "ObjectStore", api::GroupAPIVersion("storage"), args[0], rec::toRaw(spec));
  };
  return cmd;
}

// One row of kObjectStoreTable. The nine cells must stay in the order of that table's header,
// since nothing but their position ties a cell to its column. What was asked for (class, quota,
// hostnames) comes from the spec, what is there now (sizes, counts, readiness) from the status.
std::vector<std::string> storeRow(const api::Object& o) {
  auto spec = decodeLoose<api::ObjectStoreSpec>(o.spec);
  auto st = decodeLoose<api::ObjectStoreStatus>(o.status);
  // Only the names are shown, not how each is served; several share one cell, joined by commas
  // without a space.
  std::vector<std::string> hostnames;
  for (const api::StoreHostname& h : spec.hostnames) hostnames.push_back(h.name);
  return {o.metadata.name,
          classSizes(st.classes, st.sizeGiB),
          std::to_string(st.objects),
          std::to_string(st.buckets),
          spec.defaultStorageClass.empty() ? "standard" : spec.defaultStorageClass,
          spec.quotaGiB > 0 ? go::sprintf("%d GiB", spec.quotaGiB) : "-",
          orDash(join(hostnames, ",")),
          readyCell(st.conditions),
          o.metadata.name + ".object-storage." + build::kLocationInternalDomain};
}

}  // namespace

// The header's tab-separated titles pair with storeRow's cells by position: a column added here
// needs its cell at the same place there.
const ObjectTable kObjectStoreTable = {"NAME\tSIZE\tOBJECTS\tBUCKETS\tCLASS\tQUOTA\tHOSTNAMES\tREADY\tNAME IN NETWORKS",
                                       storeRow};

// Only create is written for this group. The other subcommands come from resourceGroup, which is
// given the plural and the kind that createCmd also uses, and the table to print with; the three
// must keep naming the same resource.
CommandPtr objectStoreCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("object-store", "Manage the project's object stores (S3-compatible, path-style)");
  cmd->longHelp = objectStoreHelp();
  cmd->addCommand(createCmd(g));
  // Taken by non-const reference because each command is moved out of the returned list into cmd,
  // which owns it from then on.
  for (CommandPtr& sub : resourceGroup(g, "objectstores", "ObjectStore", kObjectStoreTable))
    cmd->addCommand(std::move(sub));
  return cmd;
}

}  // namespace vost::cli
