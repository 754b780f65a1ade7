// What the command subsystems hand the core: the builders of the root's
// subcommands, the table hooks of the object printer, and the few services
// that the generic verbs and setup call.
//
// Each subsystem library (cli/internal/installer, apps, storage, network,
// infra, platform, locadmin) defines its one add...Services function, which
// fills the entries it has built; an entry it has not built stays empty. The
// program calls the function of every subsystem library it is built with
// (cli/cmd/vost/groups.cpp), so a subsystem that has not landed contributes
// nothing: no command in help, no table hook. The core's own commands are
// filled in the same way by core/services.cpp. The core library doesn't link
// the subsystems: a library's tests link that library and what it uses, and
// the end-to-end tests run the program.
//
// A subsystem folder joins with its library named after the folder
// (`vost_library(NAME storage DEPS vost_core ...)`) and, from its first
// commit, one definition of its function in namespace vost::cli:
//   void addStorageServices(Services& s) { s.volumeCmd = volumeCmd; s.printVolumes = printVolumes; }
//
// Every builder returns one command with its subcommands and flags attached;
// the root adds it and places it into its help group by its first usage word.
// The texts below are the commands' words and short help, as help shows them.
//
// A command that lists objects prints them with printList (printer.h), one
// call that lists page by page and prints the kind's table, JSON or YAML whole
// or not at all; other output that must not be cut short by a failing request
// goes through StagedOutput (staged.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/v1/netsettings.h"
#include "api/v1/object.h"
#include "api/v1/quota.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/table.h"
#include "internal/command/command.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/record/json.h"

namespace vost::sdk {
class Client;
}
namespace vost::api {
struct RegistryCheck;
}

namespace vost::cli {

struct Context;

using CommandPtr = std::unique_ptr<command::Command>;
// A builder given the run's globals (it keeps a reference for its run functions).
using Builder = CommandPtr (*)(globals& g);
// A builder that needs no globals.
using PlainBuilder = CommandPtr (*)();
// The `logs` builder: usage word, kind, and the path element after the object's path.
using LogsBuilder = CommandPtr (*)(globals& g, std::string_view use, std::string_view kind,
                                   std::string_view pathElement);
// The run function of a command that the root builds itself (logout, password).
using GlobalsRun = void (*)(globals& g, command::Command& cmd, const std::vector<std::string>& args);

// A table hook of printObjects. Given the table (table.h; the caller flushes
// it), the kind name and the items: for a kind it owns it writes its header
// row and one row per item and answers true; for any other kind it writes
// nothing and answers false. It never fails.
using TableHook = bool (*)(Table& table, std::string_view kind, const std::vector<api::Object>& items);

// placementColumn's answer: a header ("ZONE\tGROUP\t" or "") and, per object,
// its cells ("zone\tgroup\t" or ""), spliced between an instance table's cells.
struct PlacementColumn {
  std::string header;
  std::function<std::string(const api::Object& object)> cell;
};

// startWaitingSetup's answer: the client through which setup continues and
// the location name to use.
struct WaitingSetup {
  std::shared_ptr<sdk::Client> client;
  std::string locationName;
};

struct Services {
  // --- The core's own commands (core/services.cpp fills them as they are built).
  PlainBuilder setupCmd = nullptr;   // "setup" (signin)
  Builder loginCmd = nullptr;        // "login" (signin)
  GlobalsRun logoutRun = nullptr;    // run function of "logout", which the root builds (signin)
  Builder sessionCmd = nullptr;      // "session" (signin)
  GlobalsRun passwordRun = nullptr;  // run function of "password", which the root builds (signin)
  PlainBuilder signupCmd = nullptr;  // "signup" (signin)
  Builder contextCmd = nullptr;      // "context" (signin)
  Builder applyCmd = nullptr;        // "apply -f FILE" (resources)
  Builder getCmd = nullptr;          // "get TYPE [NAME]" (resources)
  Builder deleteCmd = nullptr;       // "delete TYPE NAME..." (resources)
  Builder setCmd = nullptr;          // "set TYPE NAME FIELD=VALUE..." (resources)
  Builder labelCmd = nullptr;        // "label TYPE NAME KEY=VALUE... KEY-..." (resources)
  LogsBuilder logsCmd = nullptr;     // "logs NAME", given "logs", "Container", "logs" (resources)
  // The service-identity table, the fifth table hook.
  TableHook printIdentities = nullptr;

  // --- Release artifacts and installer media (cli/internal/installer).
  // "installer": "USB sticks that install Vostrel (a new location, or a machine that joins one)" (admin)
  PlainBuilder installerCmd = nullptr;

  // --- Apps, kits, images and consoles (cli/internal/apps).
  // "console NAME": "Show a VM's serial console, follow it (-f) or attach to it to type (-i)"; runs by
  // itself and checks its own arguments (resources)
  Builder consoleCmd = nullptr;
  // "image": "Import disk images (qcow2, raw, vhdx, vmdk, vhd) into a project" (resources)
  Builder imageCmd = nullptr;
  // "app": "Install and manage apps: kits from any OCI registry" (apps)
  Builder appCmd = nullptr;
  // "kit": "Check and publish kits: what vost app installs" (apps)
  PlainBuilder kitCmd = nullptr;
  // "registry": "The location's registry of VM disks and images (location administrators)" (admin)
  Builder registryCmd = nullptr;
  // Image: "NAME\tFORMAT\tSTATE\tUPLOADED\tDISK\tSTORED\tNODES\tAGE\tMESSAGE"
  TableHook printImages = nullptr;

  // --- Project storage and secrets (cli/internal/storage).
  // "secret": "Manage secrets: a project's secret stores' (STORE/NAME), and location secrets such as BMC
  // and registry credentials (NAME; location admins)" (admin)
  Builder secretCmd = nullptr;
  // "volume": "Manage volumes: disks a project keeps apart from its instances" (resources)
  Builder volumeCmd = nullptr;
  // "object-store": "Manage the project's object stores (S3-compatible, path-style)" (resources)
  Builder objectStoreCmd = nullptr;
  // "bucket": "Manage the buckets of the project's object stores" (resources)
  Builder bucketCmd = nullptr;
  // "object-credential": "Manage S3 keys of the project's object stores" (resources)
  Builder objectCredentialCmd = nullptr;
  // "endpoint": "Manage the project's private endpoints (object-storage on a network)" (resources)
  Builder endpointCmd = nullptr;
  // "backup-policy", alias "backup-policies": "Manage backup policies: when a project's volumes and VMs are
  // backed up, where to, how many are kept" (resources)
  Builder volumeBackupPolicyCmd = nullptr;
  // "backup", alias "backups": "List the backups of the project's volumes and VMs" (resources)
  Builder volumeBackupListCmd = nullptr;
  // "vm": "VM actions" (resources)
  Builder vmCmd = nullptr;
  // SecretStore: "NAME\tSEALING\tREADERS\tREVEALERS\tSECRETS\tAGE"
  TableHook printSecretStores = nullptr;
  // Volume: "NAME\tSIZE\tUSED\tPHASE\tNODE\tATTACHED TO\tENCRYPTED\tAGE\tMESSAGE"
  TableHook printVolumes = nullptr;
  // Snapshot: "NAME\tVOLUME\tPHASE\tTAKEN\tSIZE\tMESSAGE"
  TableHook printSnapshots = nullptr;
  // BackupPolicy: "NAME\tSCHEDULE\tREPOSITORY\tKEEP\tDISKS\tLAST SUCCESS\tNEXT RUN\tSTORED\tMESSAGE"
  TableHook printBackupPolicies = nullptr;
  // Backup: "NAME\tDISK\tTAKEN\tREAD\tWRITTEN\tCONSISTENCY\tPHASE\tPOLICY"
  TableHook printBackups = nullptr;

  // --- Networking (cli/internal/network).
  // "fabric": "Switch fabrics: setup, the port map and managed ports (location admins)" (admin)
  Builder fabricCmd = nullptr;
  // "nic": "Network interfaces: move them between instances, change their addresses" (resources)
  Builder nicCmd = nullptr;
  // "lb", alias "loadbalancer": "Proxy load balancers: their connection log, metrics and certificates"
  // (resources)
  Builder loadBalancerCmd = nullptr;
  // "acme-account": "Manage the account's ACME accounts, which load balancers order certificates through
  // (account admins)" (resources)
  Builder acmeAccountCmd = nullptr;
  // Router, Subnet, Network, ReservedIP, LoadBalancer, SecurityGroup, PrivateEndpoint, NetworkInterface.
  TableHook printNetworks = nullptr;
  // One node network plan of an apply dry run, given as the JSON the location sent (the subsystem owns the
  // record): text lines, the first "Node %s: runs generation %d, target %d". Never fails.
  void (*printNodeNetworkPlan)(std::ostream& out, const rec::RawJSON& plan) = nullptr;

  // --- Location infrastructure (cli/internal/infra).
  // "node": "Manage the nodes of a location (location admins)" (admin)
  Builder nodeCmd = nullptr;
  // "storage": "The location's Ceph cluster: drives, status, read-only Ceph views (location admins)" (admin)
  Builder storageCmd = nullptr;
  // "machine": "Manage bare metal machines (location admins)" (admin)
  Builder machineCmd = nullptr;
  // "provisioningnetwork", alias "pn": "Provisioning networks (location admins): move them onto external
  // networks" (admin)
  Builder provisioningNetworkCmd = nullptr;
  // Machine and ProvisioningNetwork.
  TableHook printBareMetal = nullptr;
  // Node name -> status.topology.zone for the nodes that have one; none when no node has a zone.
  std::optional<std::map<std::string, std::string>> (*nodeZones)(const std::vector<api::Object>& nodes) = nullptr;
  // The ZONE and GROUP columns of the instance tables (containers, VMs, bare metal).
  PlacementColumn (*placementColumn)(const std::vector<api::Object>& instances) = nullptr;
  // The zones section of the location's status, given the status's zones member as the location sent it
  // (the subsystem owns the record): an empty line, the title and a table; nothing when no zones are
  // declared. Throws when the writer refuses the text.
  void (*showZones)(std::ostream& out, const rec::RawJSON& zones) = nullptr;
  // Setup of a machine that waits to become a new location: given the running command, the new location's
  // context (its CA pin may change), a client for it, the setup code, the location name and node name (may
  // be empty) and the clock choice ("keep", "set" or ""). Throws on failure.
  WaitingSetup (*startWaitingSetup)(command::Command& cmd, Context& ctx, std::shared_ptr<sdk::Client> client,
                                    const std::string& code, const std::string& locationName,
                                    const std::string& nodeName, const std::string& clock) = nullptr;

  // --- Accounts, platform services and monitoring (cli/internal/platform).
  // "metrics QUERY": "Query the location's metrics (MetricsQL, a superset of PromQL)"; runs by itself and
  // checks its own arguments (resources)
  Builder metricsCmd = nullptr;
  // "observability": "Your workloads' own metrics and logs" (resources)
  Builder observabilityCmd = nullptr;
  // "audit": "Show the audit log"; runs by itself and also has subcommands (accounts)
  Builder auditCmd = nullptr;
  // "account": "Show and rename accounts" (accounts)
  Builder accountCmd = nullptr;
  // "quota": "Show quotas and usage, request increases, decide requests (admins)" (accounts)
  Builder quotaCmd = nullptr;
  // "usage": "Show the account's usage records at the location (instances, bare metal, storage, addresses,
  // load balancers, metrics and logs)"; runs by itself and also has subcommands (accounts)
  Builder usageCmd = nullptr;
  // "alert": "Alert rules, notification channels and alert history" (resources)
  Builder alertCmd = nullptr;
  // "contacts": "The account's contacts at the platform: the addresses its checks and alerts email
  // (platform)" (notify)
  Builder contactsCmd = nullptr;
  // "checks": "Endpoint checks of the account's verified hostnames, from the platform's probe sites
  // (platform)" (notify)
  Builder checksCmd = nullptr;
  // "platform": "Run the platform (platform operators)" (platform)
  Builder platformCmd = nullptr;
  // Quota, Invite, QuotaRequest and QuotaDefaults.
  TableHook printQuotaObjects = nullptr;
  // The quota forecast of an apply dry run, given as the JSON list the location sent: one line per
  // forecast, "quota %s %s: %s -> %s" and the rest; nothing for an empty list. Never fails.
  void (*printForecast)(std::ostream& out, const rec::RawJSON& forecasts) = nullptr;
  // logs --search: resolves its own client, runs the query (or follows the tail), writes the lines to the
  // command's output. Arguments: instance ("" for all), query, since, line limit, follow. Throws on failure.
  void (*searchLogs)(command::Command& cmd, globals& g, const std::string& instance, const std::string& query,
                     const std::string& since, int64_t limit, bool follow) = nullptr;

  // --- Subcommands of the `location` hub (cli/internal/locadmin) built by other groups. The hub mounts
  // each filled one in its own order; the hub exists once any of its subcommands does.
  Builder controlPlaneCmd = nullptr;              // "control-plane" (infra)
  Builder locationNetworkCmd = nullptr;           // "network" (network)
  Builder locationImagesCmd = nullptr;            // "images" (apps)
  Builder locationVMSettingsCmd = nullptr;        // "vm-settings" (infra)
  Builder locationTimeCmd = nullptr;              // "time" (infra)
  Builder locationSiteCmd = nullptr;              // "site" (infra)
  Builder locationZonesCmd = nullptr;             // "zones" (infra)
  Builder locationAddressRangesCmd = nullptr;     // "address-ranges" (network)
  Builder locationMaintenanceCmd = nullptr;       // "maintenance" (infra)
  Builder servingCertCmd = nullptr;               // "certificate" (network)
  GlobalsRun locationObservabilityRun = nullptr;  // run function of "observability", which the hub defines (platform)
  Builder locationUsageCmd = nullptr;             // "usage" (platform)
  Builder locationCapacityCmd = nullptr;          // "capacity" (platform)

  // --- Subcommands of the `node` hub (cli/internal/infra) built by other groups.
  Builder nodeNetworkCmd = nullptr;  // "network": nodes' host network configuration and its rollout (network)
  Builder nodeAddressCmd = nullptr;  // "address [NODE [NETWORK ADDRESS]]": nodes' static host addresses (network)

  // --- Location administration (cli/internal/locadmin).
  // "location": "Locations: info and versions, upgrades, backups, maintenance; on the platform, registration
  // and grants" (admin)
  Builder locationCmd = nullptr;
  // "user": "Manage local users of a location (location admins)" (accounts)
  Builder userCmd = nullptr;
  // "operation", alias "op": "The location's long-running work: upgrades, machine operations, key
  // rotations, restores (location admins)" (resources)
  Builder operationCmd = nullptr;
  // Operation: "NAME\tTYPE\tTARGET\tSTATE\tSTARTED\tPROGRESS\tMESSAGE"
  TableHook printOperations = nullptr;
};

// What the core and the program's subsystems gave; filled once, on first use.
// Without setGroupServices (a library's own tests), the core's entries only.
const Services& services();

// The program hands over its subsystems' entries before it runs a command.
void setGroupServices(void (*add)(Services&));

// The table hooks that exist, in the order printObjects offers the items:
// quota objects, bare metal, networks, operations, identities, secret stores,
// images, volumes, snapshots, backup policies, backups.
std::vector<TableHook> tableHooks();
std::vector<TableHook> tableHooks(const Services& s);

// One per subsystem library; each fills the entries it has built.
void addInstallerServices(Services& s);  // cli/internal/installer
void addAppsServices(Services& s);       // cli/internal/apps
void addStorageServices(Services& s);    // cli/internal/storage
void addNetworkServices(Services& s);    // cli/internal/network
void addInfraServices(Services& s);      // cli/internal/infra
void addPlatformServices(Services& s);   // cli/internal/platform
void addLocadminServices(Services& s);   // cli/internal/locadmin
// The core's own entries (core/services.cpp).
void addCoreServices(Services& s);
// Every subsystem the program is built with (cli/cmd/vost/groups.cpp).
void addGroupServices(Services& s);

}  // namespace vost::cli
