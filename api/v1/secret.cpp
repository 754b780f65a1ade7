/*
 * Validates how containers refer to secrets and how a secret store is configured. For a container,
 * each reference ends up as an environment variable or as a file; files go through ValidSecretPath
 * one by one and are then compared with each other. SecretStoreSpec::Validate checks a store's own
 * settings and the lists of names it holds. Checks throw at the first problem, with the index of
 * the entry where there is one, so their order decides which error a user sees.
 */
#include "api/v1/secret.h"

#include <algorithm>
#include <set>

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"

namespace vost::api {
namespace {

// Accepts 1 to 255 ASCII letters, digits and underscores, not starting with a digit: DB_1 passes,
// 1DB does not. The test for empty has to come before s[0] is read.
bool envName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

void ValidSecretPath(std::string_view path) {
  const std::string prefix = std::string(kSecretsDir) + "/";
  // The prefix ends in a slash, so a sibling directory whose name merely starts the same way
  // doesn't match. Comparing with the cleaned path refuses spellings that cleaning would change,
  // such as a doubled slash, ".." or a trailing slash. At most 255 bytes pass.
  bool ok = path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix && path == go::cleanPath(path) &&
            path.size() < 256;
  std::vector<std::string_view> elems;
  if (ok) {
    std::string_view rest = path.substr(prefix.size());
    // Cuts the part below the directory at each slash: "a/b" gives "a" and then "b". The last
    // element has no slash after it, and that ends the loop.
    for (size_t start = 0;;) {
      size_t slash = rest.find('/', start);
      elems.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (!ok) throw go::errorf("path %q must be a file under %s/", path, kSecretsDir);
  for (auto e : elems)
    if (e.empty() || e[0] == '.' || e.find('\0') != std::string_view::npos || e.find('\\') != std::string_view::npos)
      throw go::errorf("path %q: %q is not a file name (names don't start with a dot)", path, e);
}

void validateContainerSecrets(const std::vector<ContainerSecret>& secrets,
                              const std::map<std::string, std::string>& env, std::string_view identity) {
  // Comes before the identity check, so a container without secrets needs no identity.
  if (secrets.empty()) return;
  if (identity.empty()) throw go::errorf("secrets: a container reads secrets as its service identity: set identity");
  if (secrets.size() > 64) throw go::errorf("at most %d secrets", 64);
  std::set<std::string> vars;
  std::vector<std::string> files;
  for (size_t i = 0; i < secrets.size(); i++) {
    const auto& s = secrets[i];
    if (!ValidName(s.store) || !ValidName(s.secret)) throw go::errorf("secrets[%d]: store and secret are names", i);
    if (s.version < 0) throw go::errorf("secrets[%d]: version must not be negative", i);
    if (!s.env.empty()) {
      if (!s.path.empty()) throw go::errorf("secrets[%d]: give a path or env, not both", i);
      if (!envName(s.env)) throw go::errorf("secrets[%d]: %q is not an environment variable name", i, s.env);
      // A name may clash with the container's plain variables or with an earlier secret. insert
      // reports the second case by returning false, and otherwise records the name for later
      // entries.
      if (env.count(s.env) || !vars.insert(s.env).second)
        throw go::errorf("secrets[%d]: environment variable %s is set twice", i, s.env);
      // An entry for a variable creates no file, so the path checks below don't apply to it.
      continue;
    }
    // Without a path the file is named after the secret alone, not the store. Two entries for "db"
    // from different stores therefore get the same file and are refused as listed twice, unless
    // one of them gives a path.
    std::string file = s.path.empty() ? std::string(kSecretsDir) + "/" + s.secret : s.path;
    try {
      ValidSecretPath(file);
    } catch (const go::Error& e) {
      // Wraps the path error only to add which entry it belongs to.
      throw go::errorf("secrets[%d]: %w", i, e);
    }
    if (std::find(files.begin(), files.end(), file) != files.end())
      throw go::errorf("secrets[%d]: file %s is listed twice", i, file);
    files.push_back(file);
  }
  // A file can't also be the directory of another file.
  std::set<std::string_view> isFile(files.begin(), files.end());
  // Runs once all files are known, so the order of the entries doesn't matter. For each file it
  // looks up every parent below the secrets directory: with files a and a/b there, the second
  // yields the parent a, which is itself a file, and is refused. The set holds views into files,
  // so that list must not change from here on.
  for (const auto& f : files) {
    for (size_t slash = f.find('/', kSecretsDir.size() + 1); slash != std::string::npos;
         slash = f.find('/', slash + 1)) {
      std::string_view dir = std::string_view(f).substr(0, slash);
      if (isFile.count(dir)) throw go::errorf("secrets: %s is a file and a directory", dir);
    }
  }
}

void SecretStoreSpec::Validate() const {
  if (description.size() > 1024) throw go::errorf("description is at most 1024 characters");
  if (!sealing.empty()) {
    // Tested before the general check so that this value gets its own explanation. An empty
    // sealing skips both.
    if (sealing == kSealingCustomer)
      throw go::errorf("sealing: customer: stores sealed with your own keys aren't available yet; use location");
    if (sealing != kSealingLocation) throw go::errorf("sealing must be location");
  }
  if (protected_) throw go::errorf("protected: protected stores aren't available yet");
  // 0 passes along with 1 to 20, so code that reads keepVersions has to allow for it.
  if (keepVersions < 0 || keepVersions > 20) throw go::errorf("keepVersions is between 1 and %d (default %d)", 20, 5);
  if (readers.size() > 64) throw go::errorf("at most %d readers", 64);
  // Holds views into the readers' own strings, which is enough because the set doesn't outlive
  // this call.
  std::set<std::string_view> identities;
  for (size_t i = 0; i < readers.size(); i++) {
    const auto& r = readers[i];
    if (!ValidName(r.identity)) throw go::errorf("readers[%d]: %q is not a valid identity name", i, r.identity);
    if (!identities.insert(r.identity).second)
      throw go::errorf("readers[%d]: identity %s is listed twice", i, r.identity);
    for (const auto& s : r.secrets)
      if (!ValidName(s)) throw go::errorf("readers[%d]: %q is not a valid secret name", i, s);
  }
  validate(notifier);
  // Both this block and loadBalancers are optional, but once present they must name at least one
  // entry: an empty list is an error, leaving the block out is not.
  if (objectGateway) {
    if (objectGateway->secrets.empty() || objectGateway->secrets.size() > 64)
      throw go::errorf("objectGateway.secrets lists 1 to %d secrets", 64);
    for (const auto& s : objectGateway->secrets)
      if (!ValidName(s)) throw go::errorf("objectGateway.secrets: %q is not a valid secret name", s);
  }
  if (loadBalancers) {
    const auto& names = loadBalancers->names;
    if (names.empty() || names.size() > 64) throw go::errorf("loadBalancers.names lists 1 to %d load balancers", 64);
    std::set<std::string_view> seen;
    for (const auto& n : names) {
      if (!ValidName(n)) throw go::errorf("loadBalancers.names: %q is not a valid load balancer name", n);
      if (!seen.insert(n).second) throw go::errorf("loadBalancers.names: %s is listed twice", n);
    }
  }
  if (revealers.size() > 64) throw go::errorf("at most %d revealers", 64);
  for (size_t i = 0; i < revealers.size(); i++) validateIdentityUser(revealers[i], "revealers", i);
}

}  // namespace vost::api
