// vost --help, written as it stands: the root's help template renders this
// same text from the whole tree, at a cost larger than the rest of the run.
// When a root command's short help, a group or a global flag changes, the
// root's end-to-end test shows the new text to put here.
#include "cli/internal/core/root.h"

namespace vost::cli {

// Holds the finished text of the root help as one constant, so showing it needs no command tree
// and no formatting. The raw string keeps quotes, parentheses and line breaks as typed; only a
// closing parenthesis followed by help and a double quote would end it early. The text starts
// right after the opening delimiter, so there is no blank first line, and it ends with a newline.
// Descriptions line up by spaces counted by hand: the longest name, provisioningnetwork, has 19
// characters plus one space, so acme-account with 12 gets eight. A longer name means padding each
// command row again.
const std::string_view kRootHelp = R"help(Vostrel CLI: manage containers, VMs and locations

Usage:
  vost [command]

Containers, VMs and other resources:
  acme-account        Manage the account's ACME accounts, which load balancers order certificates through (account admins)
  alert               Alert rules, notification channels and alert history
  apply               Create or update resources from YAML/JSON files (- for stdin)
  backup              List the backups of the project's volumes and VMs
  backup-policy       Manage backup policies: when a project's volumes and VMs are backed up, where to, how many are kept
  bucket              Manage the buckets of the project's object stores
  console             Show a VM's serial console, follow it (-f) or attach to it to type (-i)
  delete              Delete resources
  endpoint            Manage the project's private endpoints (object-storage on a network)
  get                 List or show resources of a type: containers, vms, networks, nodes, ... (vost get alone lists the types)
  image               Import disk images (qcow2, raw, vhdx, vmdk, vhd) into a project
  label               Set or remove a resource's labels
  lb                  Proxy load balancers: their connection log, metrics and certificates
  logs                Show a container's output
  metrics             Query the location's metrics (MetricsQL, a superset of PromQL)
  nic                 Network interfaces: move them between instances, change their addresses
  object-credential   Manage S3 keys of the project's object stores
  object-store        Manage the project's object stores (S3-compatible, path-style)
  observability       Your workloads' own metrics and logs
  operation           The location's long-running work: upgrades, machine operations, key rotations, restores (location admins)
  set                 Change fields of a resource's spec
  vm                  VM actions
  volume              Manage volumes: disks a project keeps apart from its instances

Apps:
  app                 Install and manage apps: kits from any OCI registry
  kit                 Check and publish kits: what vost app installs

Signing in and contexts:
  context             List and switch CLI contexts
  login               Log in to the Vostrel platform, or to a location directly (--server)
  logout              Sign out: end this context's session or token (at the location or the platform) and remove it from the context
  password            Change your password (the platform's, or a local user's at a location); ends your other sessions
  session             List and revoke your sessions and tokens at a location (admins: anyone's)
  setup               Set up a new location with the one-time code shown on its console
  signup              Create a platform user and account, and log in

Accounts, quotas and audit:
  account             Show and rename accounts
  audit               Show the audit log
  quota               Show quotas and usage, request increases, decide requests (admins)
  usage               Show the account's usage records at the location (instances, bare metal, storage, addresses, load balancers, metrics and logs)
  user                Manage local users of a location (location admins)

The platform's checks and alerts (contacts, endpoint checks):
  checks              Endpoint checks of the account's verified hostnames, from the platform's probe sites (platform)
  contacts            The account's contacts at the platform: the addresses its checks and alerts email (platform)

Running a location (location admins):
  fabric              Switch fabrics: setup, the port map and managed ports (location admins)
  installer           USB sticks that install Vostrel (a new location, or a machine that joins one)
  location            Locations: info and versions, upgrades, backups, maintenance; on the platform, registration and grants
  machine             Manage bare metal machines (location admins)
  node                Manage the nodes of a location (location admins)
  provisioningnetwork Provisioning networks (location admins): move them onto external networks
  registry            The location's registry of VM disks and images (location administrators)
  secret              Manage secrets: a project's secret stores' (STORE/NAME), and location secrets such as BMC and registry credentials (NAME; location admins)
  storage             The location's Ceph cluster: drives, status, read-only Ceph views (location admins)

Running the platform (platform operators):
  platform            Run the platform (platform operators)

Other:
  completion          Generate the autocompletion script for the specified shell
  help                Help about any command
  version             Print the CLI version

Flags:
  -a, --account string    account (default: context default)
      --as-workload       call the location as the container or VM vost runs in, with its service identity's token (no context)
      --context string    context to use (default: current)
      --direct            location contexts: reach the location at its own addresses only, never through the platform
  -h, --help              help for vost
  -l, --location string   location (platform contexts)
  -p, --project string    project (default: context default, then "default")
      --via-platform      location contexts with a platform to go through (vost context set-via): reach the location through the platform, end to end, without trying its own addresses

Use "vost [command] --help" for more information about a command.
)help";

}  // namespace vost::cli
