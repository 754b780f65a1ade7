/*
 * Builds request paths as plain strings and sends nothing itself. Names from the caller go through
 * pathSegment, which refuses "." and ".." and escapes the others, and the results are joined to
 * fixed prefixes, some of them constants from the header. Where a builder takes rest, that text is
 * appended as it stands, so the caller must supply its leading "/" or ":" and any escaping it
 * needs. The functions share no state and can be called in any order.
 */
#include "sdk/paths.h"

#include "api/v1/fabric.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"

namespace vost::sdk {

std::string pathSegment(std::string_view name) {
  // Tested before escaping because dots are ordinary URL characters that escaping leaves alone,
  // and a ".." segment could be resolved away to another path. Only the whole name counts: "a..b"
  // passes.
  if (name == "." || name == "..") throw go::errorf("invalid name %q", name);
  return go::pathEscape(name);
}

namespace paths {

std::string account(std::string_view account, std::string_view rest) {
  // account("team b", "/usage") gives "/v1/accounts/team%20b/usage": the blank is escaped, while
  // the slash in rest still separates segments.
  return "/v1/accounts/" + pathSegment(account) + std::string(rest);
}

std::string project(std::string_view account, std::string_view project, std::string_view rest) {
  return "/v1/projects/" + pathSegment(account) + "/" + pathSegment(project) + std::string(rest);
}

std::string locationSecret(std::string_view name) {
  return std::string(kLocationSecrets) + "/" + pathSegment(name);
}

std::string storeSecrets(std::string_view account, std::string_view project, std::string_view store,
                         std::string_view name) {
  std::string path = "/v1/projects/" + pathSegment(account) + "/" + pathSegment(project) + "/secretstores/" +
                     pathSegment(store) + "/secrets";
  // An empty name adds no trailing slash, so the path ends at the collection instead of naming one
  // secret.
  if (!name.empty()) path += "/" + pathSegment(name);
  return path;
}

std::string secretValue(std::string_view account, std::string_view project, std::string_view store,
                        std::string_view name) {
  // Unlike storeSecrets, this has no form without a name: all four segments are put in.
  return "/v1/secretvalues/" + pathSegment(account) + "/" + pathSegment(project) + "/" + pathSegment(store) + "/" +
         pathSegment(name);
}

std::string apps(std::string_view account, std::string_view project, std::string_view name) {
  std::string path = "/v1/projects/" + pathSegment(account) + "/" + pathSegment(project) + "/apps";
  if (!name.empty()) path += "/" + pathSegment(name);
  return path;
}

std::string node(std::string_view node, std::string_view rest) {
  // Escaping rest would break suffixes such as ":drain" or "/x"; node("n/1", ":drain") gives
  // "/v1/location/nodes/n%2F1:drain".
  return std::string(kNodes) + "/" + pathSegment(node) + std::string(rest);
}

std::string storageDevice(std::string_view name) {
  return std::string(kStorageDevices) + "/" + pathSegment(name);
}

std::string fabric(std::string_view fabric, std::string_view rest) {
  return "/v1/location/fabrics/" + pathSegment(fabric) + std::string(rest);
}

std::string fabricPort(std::string_view fabric, std::string_view machine, std::string_view nic) {
  // The paths:: qualifier is needed because the parameter fabric hides the function of that name.
  // MACPath runs before escaping and turns "AA:BB:CC:DD:EE:01" into "aa-bb-cc-dd-ee-01".
  return paths::fabric(fabric) + "/ports/" + pathSegment(machine) + "/" + pathSegment(api::MACPath(nic));
}

std::string servingCertificates(std::string_view name) {
  // The parentheses matter: + binds tighter than ?:, so without them the joined text would become
  // part of the condition.
  return std::string("/v1/location/servingcertificates") + (name.empty() ? "" : "/" + pathSegment(name));
}

std::string upgrade(std::string_view id) {
  return std::string(kUpgrades) + "/" + pathSegment(id);
}

std::string operation(std::string_view name, std::string_view rest) {
  return std::string(kOperations) + "/" + pathSegment(name) + std::string(rest);
}

std::string localCredential(std::string_view id, std::string_view rest) {
  return std::string(kLocalCredentials) + "/" + pathSegment(id) + std::string(rest);
}

std::string probeSite(std::string_view name) {
  return std::string(kProbeSites) + "/" + pathSegment(name);
}

std::string quotaRequest(std::string_view account, std::string_view name) {
  return "/v1/accounts/" + pathSegment(account) + "/quotarequests/" + pathSegment(name);
}

std::string alerting(std::string_view account, std::string_view project, bool locationWide) {
  // account and project are ignored here, not even checked by pathSegment, so they may be empty.
  if (locationWide) return kLocation;
  return paths::project(account, project);
}

}  // namespace paths
}  // namespace vost::sdk
