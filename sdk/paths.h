// The request paths that several commands build, grouped by topic. Every
// name put into a path is one escaped segment (pathSegment), so that no name
// changes which endpoint a request reaches.
#pragma once

#include <string>
#include <string_view>

namespace vost::sdk {

// One name as one path segment: escaped (a "/" stays inside the segment),
// and "." and ".." refused. Throws "invalid name %q" for those two.
std::string pathSegment(std::string_view name);

namespace paths {

// Who the caller is, at the platform or at a location.
inline constexpr const char* kWhoAmI = "/v1/whoami";
// Manifests of objects, applied as one.
inline constexpr const char* kApply = "/v1/apply";

// Accounts and projects.

// "/v1/accounts/ACCOUNT" and rest.
std::string account(std::string_view account, std::string_view rest = {});
// "/v1/projects/ACCOUNT/PROJECT" and rest.
std::string project(std::string_view account, std::string_view project, std::string_view rest = {});

// The location itself: its settings, status, key and console code.

inline constexpr const char* kLocation = "/v1/location";
inline constexpr const char* kLocationStatus = "/v1/location/status";
inline constexpr const char* kLocationChecklist = "/v1/location/checklist";
inline constexpr const char* kLocationKey = "/v1/location/key";
inline constexpr const char* kConsoleCode = "/v1/location/console-code";
inline constexpr const char* kLocationSecrets = "/v1/location/secrets";
// "/v1/location/secrets/NAME".
std::string locationSecret(std::string_view name);

// Secrets: a project's secret stores and the values they hold.

// "/v1/projects/ACCOUNT/PROJECT/secretstores/STORE/secrets", then "/NAME"
// when name is not empty.
std::string storeSecrets(std::string_view account, std::string_view project, std::string_view store,
                         std::string_view name);
// "/v1/secretvalues/ACCOUNT/PROJECT/STORE/NAME".
std::string secretValue(std::string_view account, std::string_view project, std::string_view store,
                        std::string_view name);

// Apps.

// "/v1/projects/ACCOUNT/PROJECT/apps", and "/NAME" when name is not empty.
std::string apps(std::string_view account, std::string_view project, std::string_view name = {});

// Nodes.

inline constexpr const char* kNodes = "/v1/location/nodes";
// "/v1/location/nodes/NODE" and rest.
std::string node(std::string_view node, std::string_view rest = {});

// Storage: the Ceph cluster and the drives claimed for it.

inline constexpr const char* kCephCluster = "/v1/location/cephclusters/ceph";
inline constexpr const char* kStorageDevices = "/v1/location/storagedevices";
// "/v1/location/storagedevices/NAME".
std::string storageDevice(std::string_view name);

// Setting up a location: the state of its setup, asked of a waiting machine
// or of a location that is being set up.

inline constexpr const char* kSetup = "/v1/setup";

// The location's network: switch fabrics and serving certificates.

// "/v1/location/fabrics/FABRIC" and rest.
std::string fabric(std::string_view fabric, std::string_view rest = {});
// "/v1/location/fabrics/FABRIC/ports/MACHINE/aa-bb-cc-dd-ee-ff": the NIC as
// its MAC address (a text that reads as none is refused).
std::string fabricPort(std::string_view fabric, std::string_view machine, std::string_view nic);
// "/v1/location/servingcertificates", and "/NAME" when name is not empty.
std::string servingCertificates(std::string_view name);

// Releases: upgrades and the operations they run.

inline constexpr const char* kUpgrades = "/v1/location/upgrades";
inline constexpr const char* kOperations = "/v1/location/operations";
// "/v1/location/upgrades/ID".
std::string upgrade(std::string_view id);
// "/v1/location/operations/NAME" and rest.
std::string operation(std::string_view name, std::string_view rest = {});

// Local credentials: the same paths at the platform and at the location.

inline constexpr const char* kLocalCredentials = "/v1/local-credentials";
// "/v1/local-credentials/ID" and rest.
std::string localCredential(std::string_view id, std::string_view rest = {});

// The platform's registry of locations.

inline constexpr const char* kLocations = "/v1/locations";

// The platform's operators.

inline constexpr const char* kProbeSites = "/v1/operator/probe-sites";
// "/v1/operator/probe-sites/NAME".
std::string probeSite(std::string_view name);

// Quotas.

// "/v1/accounts/ACCOUNT/quotarequests/NAME".
std::string quotaRequest(std::string_view account, std::string_view name);

// Alerting: the location's own rules and channels, or a project's.

// "/v1/location" with locationWide, else "/v1/projects/ACCOUNT/PROJECT".
std::string alerting(std::string_view account, std::string_view project, bool locationWide);

}  // namespace paths
}  // namespace vost::sdk
