/*
 * Checks the values in object store, bucket and object credential specs and throws at the first
 * rule broken, with the index for a list entry. The three Validate methods share small checks for
 * names, prefixes, secret references and storage classes; these return a bool and leave the
 * wording to the caller, except the storage class check, which throws by itself. The size of a
 * list is checked before its entries. Nothing in a spec is altered.
 */
#include "api/v1/objectstorage.h"

#include <set>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

// 2^30 GiB, or 1073741824, which is 1 EiB; the bound itself is accepted.
constexpr int64_t kMaxQuotaGiB = int64_t{1} << 30;
constexpr size_t kMaxHostnames = 8;
constexpr size_t kMaxLifecycleRules = 64;
constexpr int64_t kMaxDays = 36500;
constexpr size_t kMaxGrants = 32;

bool validKeyPrefix(std::string_view s) {
  // match must cover the whole string, since the pattern has no anchors: "a b" fails on its space.
  // An empty prefix fails too, so callers test for empty first.
  static const go::Regexp re("[A-Za-z0-9!_.*'()/-]{1,512}");
  // The pattern admits "*", which a key prefix can't hold.
  return re.match(s) && s.find('*') == std::string_view::npos;
}

bool validSecretRef(const StoreSecretRef& r) {
  return ValidName(r.secretStore) && ValidName(r.secret);
}

}  // namespace

bool ValidBucketName(std::string_view name) {
  // One first character, 1 to 61 in the middle and one last give 3 to 63. The pattern alone would
  // let "a--b" through, so a double hyphen is looked for separately.
  static const go::Regexp re("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]");
  return re.match(name) && name.find("--") == std::string_view::npos;
}

bool ValidStoreHostname(std::string_view name) {
  // The repeated group needs at least one label with its dot, so "localhost" fails; the last label
  // must start with a letter, so "files.example.1com" fails. The pattern limits a label to 63
  // characters, and the size check limits the whole name.
  static const go::Regexp re("([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]([a-z0-9-]{0,61}[a-z0-9])?");
  if (name.size() > 253 || !re.match(name)) return false;
  std::string_view internal = build::kLocationInternalDomain;
  if (name == internal) return false;
  // The dot keeps the match on a label boundary: with an internal domain of in.example,
  // s3.in.example is refused but main.example is not. The size test must come first, or the index
  // could wrap below zero.
  if (name.size() > internal.size() && name.ends_with(internal) && name[name.size() - internal.size() - 1] == '.')
    return false;
  return true;
}

void validStorageClass(std::string_view field, std::string_view value) {
  if (value.empty() || value == "standard" || value == "capacity") return;
  throw go::errorf("%s must be standard or capacity, not %q", field, value);
}

void ObjectStoreSpec::Validate() const {
  if (!inRange(quotaGiB, kMaxQuotaGiB)) throw go::errorf("quotaGiB must be 0 (none) or more");
  validStorageClass("defaultStorageClass", defaultStorageClass);
  if (hostnames.size() > kMaxHostnames) throw go::errorf("at most %d hostnames", kMaxHostnames);
  // Holds views into hostnames, which stays unchanged during the loop. Names with upper-case
  // letters are refused before they get here, so an exact comparison finds every duplicate.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < hostnames.size(); i++) {
    const StoreHostname& h = hostnames[i];
    if (!ValidStoreHostname(h.name))
      throw go::errorf("hostnames[%d]: %q is not a lower-case DNS name of yours (two labels or more, not under %s)", i,
                       h.name, build::kLocationInternalDomain);
    if (!seen.insert(h.name).second) throw go::errorf("hostnames[%d]: %s is listed twice", i, h.name);
    const StoreCertificateFrom& c = h.certificate;
    if (h.servedBy == "loadBalancer") {
      if (c.secret || !c.servingCertificate.empty())
        throw go::errorf(
            "hostnames[%d]: servedBy loadBalancer: the load balancer ends TLS with its own certificate; give the "
            "name none here",
            i);
      // Skips the certificate rules below, which are for names without servedBy.
      continue;
    }
    if (!h.servedBy.empty()) throw go::errorf("hostnames[%d]: servedBy must be loadBalancer, not %q", i, h.servedBy);
    // True when both sources are given or neither is; exactly one must be set.
    if (c.secret.has_value() == !c.servingCertificate.empty())
      throw go::errorf("hostnames[%d]: certificate needs a secret or a servingCertificate", i);
    if (c.secret && !validSecretRef(*c.secret))
      throw go::errorf("hostnames[%d]: certificate.secret needs secretStore and secret", i);
    if (!c.servingCertificate.empty() && !ValidName(c.servingCertificate))
      throw go::errorf("hostnames[%d]: certificate.servingCertificate %q is not a valid name", i, c.servingCertificate);
  }
}

void BucketSpec::Validate() const {
  if (!ValidObjectStoreName(store)) throw go::errorf("store is required: the project's object store");
  if (!name.empty() && !ValidBucketName(name))
    throw go::errorf("name %q: a bucket's name is 3 to 63 lower-case letters, digits and single hyphens", name);
  if (!inRange(quotaGiB, kMaxQuotaGiB)) throw go::errorf("quotaGiB must be 0 (none) or more");
  validStorageClass("storageClass", storageClass);
  if (lifecycle.size() > kMaxLifecycleRules) throw go::errorf("at most %d lifecycle rules", kMaxLifecycleRules);
  for (size_t i = 0; i < lifecycle.size(); i++) {
    const BucketLifecycleRule& r = lifecycle[i];
    if (!r.prefix.empty() && !validKeyPrefix(r.prefix))
      throw go::errorf("lifecycle[%d]: prefix %q has characters a key prefix can't have", i, r.prefix);
    // 0 passes as "not set"; the next check refuses a rule in which all three are 0.
    if (!inRange(r.transitionAfterDays, kMaxDays) || !inRange(r.expireAfterDays, kMaxDays) ||
        !inRange(r.abortIncompleteUploadsAfterDays, kMaxDays))
      throw go::errorf("lifecycle[%d]: days are 1 to %d", i, kMaxDays);
    if (r.transitionAfterDays == 0 && r.expireAfterDays == 0 && r.abortIncompleteUploadsAfterDays == 0)
      throw go::errorf("lifecycle[%d]: give transitionAfterDays, expireAfterDays or abortIncompleteUploadsAfterDays",
                       i);
    // Compared only when both are set: 30 and 30 is refused, 30 and 31 passes.
    if (r.transitionAfterDays != 0 && r.expireAfterDays != 0 && r.expireAfterDays <= r.transitionAfterDays)
      throw go::errorf("lifecycle[%d]: expireAfterDays must come after transitionAfterDays", i);
  }
}

void ObjectCredentialSpec::Validate() const {
  if (!ValidObjectStoreName(store)) throw go::errorf("store is required: the project's object store");
  // The limit counts entries, not distinct buckets; the same bucket may be listed more than once.
  if (access.empty() || access.size() > kMaxGrants) throw go::errorf("access lists 1 to %d buckets", kMaxGrants);
  for (size_t i = 0; i < access.size(); i++) {
    const ObjectAccess& a = access[i];
    if (!ValidBucketName(a.bucket)) throw go::errorf("access[%d]: %q is not a bucket name", i, a.bucket);
    if (a.permission != "read" && a.permission != "write" && a.permission != "readwrite")
      throw go::errorf("access[%d]: permission must be read, write or readwrite", i);
    if (!a.prefix.empty() && !validKeyPrefix(a.prefix))
      throw go::errorf("access[%d]: prefix %q has characters a key prefix can't have", i, a.prefix);
  }
  if (writeSecretTo && !validSecretRef(*writeSecretTo)) throw go::errorf("writeSecretTo needs secretStore and secret");
  if (rotation && rotation->generation < 0) throw go::errorf("rotation.generation is 0 or more");
}

}  // namespace vost::api
