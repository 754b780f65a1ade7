// Object storage of a project: object stores, buckets and object credentials,
// and the reference to a secret in a secret store that load balancers share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/record/record.h"

namespace vost::api {

// "standard" or "capacity"; empty means not set.
using StorageClass = std::string;

// Names one secret in a secret store. As in the other records, fields() lists the JSON keys once
// for both reading and writing, and the order of the v calls is the order of the keys in the
// output. Neither key has an Omit, so both are written even when empty; the std::optional around a
// reference tells whether there is one at all.
struct StoreSecretRef {
  std::string secretStore;
  std::string secret;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secretStore", s.secretStore);
    v("secret", s.secret);
  }
};

// The source of a hostname's certificate. A name with an empty servedBy needs exactly one of the
// two, a loadBalancer name must have neither. An empty servingCertificate counts as not set.
struct StoreCertificateFrom {
  std::optional<StoreSecretRef> secret;
  std::string servingCertificate;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secret", s.secret, rec::Omit::Empty);
    v("servingCertificate", s.servingCertificate, rec::Omit::Empty);
  }
};

struct StoreHostname {
  std::string name;
  std::string servedBy;  // "" (the store's gateway) or "loadBalancer"
  StoreCertificateFrom certificate;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("servedBy", s.servedBy, rec::Omit::Empty);
    // Without an Omit the key is written even for a loadBalancer name, whose certificate has to be
    // empty.
    v("certificate", s.certificate);
  }
};

struct ObjectStoreSpec {
  // 0 means no quota; the highest value accepted is 1073741824.
  int64_t quotaGiB = 0;
  // At most 8 entries, no name twice.
  std::vector<StoreHostname> hostnames;
  StorageClass defaultStorageClass;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("quotaGiB", s.quotaGiB, rec::Omit::Empty);
    v("hostnames", s.hostnames, rec::Omit::Empty);
    v("defaultStorageClass", s.defaultStorageClass, rec::Omit::Empty);
  }
  // Throws at the first broken rule. A default-constructed spec passes.
  void Validate() const;
};

// One rule with three day counts. In each of them 0 means not set and is left out of the JSON. At
// least one must be set, none may exceed 36500, and an expiry has to be later than a transition
// when both are given.
struct BucketLifecycleRule {
  std::string prefix;
  int64_t transitionAfterDays = 0;
  int64_t expireAfterDays = 0;
  int64_t abortIncompleteUploadsAfterDays = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("prefix", s.prefix, rec::Omit::Empty);
    v("transitionAfterDays", s.transitionAfterDays, rec::Omit::Empty);
    v("expireAfterDays", s.expireAfterDays, rec::Omit::Empty);
    v("abortIncompleteUploadsAfterDays", s.abortIncompleteUploadsAfterDays, rec::Omit::Empty);
  }
};

struct BucketSpec {
  std::string store;
  // May be empty; its form is checked only when it is given. store, in contrast, is required.
  std::string name;
  int64_t quotaGiB = 0;
  // false is left out of the JSON, so a reader can't tell it from an absent key. The same goes for
  // publicRead.
  bool versioning = false;
  bool publicRead = false;
  StorageClass storageClass;
  std::vector<BucketLifecycleRule> lifecycle;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("store", s.store);
    v("name", s.name, rec::Omit::Empty);
    v("quotaGiB", s.quotaGiB, rec::Omit::Empty);
    v("versioning", s.versioning, rec::Omit::Empty);
    v("publicRead", s.publicRead, rec::Omit::Empty);
    v("storageClass", s.storageClass, rec::Omit::Empty);
    v("lifecycle", s.lifecycle, rec::Omit::Empty);
  }
  // Throws at the first broken rule. A default-constructed spec fails, because store is empty.
  void Validate() const;
};

// One grant on a bucket, with an optional key prefix. permission is compared exactly, so "Read"
// and an empty string are both refused.
struct ObjectAccess {
  std::string bucket;
  std::string permission;  // "read", "write" or "readwrite"
  std::string prefix;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("bucket", s.bucket);
    v("permission", s.permission);
    v("prefix", s.prefix, rec::Omit::Empty);
  }
};

// generation is written even at 0 and now only when true, so a default record encodes as
// {"generation":0}. Validation refuses a negative generation.
struct CredentialRotation {
  int64_t generation = 0;
  bool now = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation);
    v("now", s.now, rec::Omit::Empty);
  }
};

struct ObjectCredentialSpec {
  std::string store;
  // 1 to 32 grants. An empty list is still written, as [], though validation refuses it.
  std::vector<ObjectAccess> access;
  // May be absent, but a reference that is present needs both of its names.
  std::optional<StoreSecretRef> writeSecretTo;
  std::optional<CredentialRotation> rotation;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("store", s.store);
    v("access", s.access);
    v("writeSecretTo", s.writeSecretTo, rec::Omit::Empty);
    v("rotation", s.rotation, rec::Omit::Empty);
  }
  void Validate() const;
};

// Status records, read by the object-storage tables.
struct StoreHostnameStatus {
  std::string name;
  // Written even when false, so a hostname that isn't valid says so outright.
  bool valid = false;
  std::optional<go::Time> notAfter;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("valid", s.valid);
    v("notAfter", s.notAfter, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

// The usage stored under one key of a classes map. Both numbers are written even at zero.
struct ObjectClassUsage {
  double sizeGiB = 0;
  int64_t objects = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("sizeGiB", s.sizeGiB);
    v("objects", s.objects);
  }
};

struct ObjectStoreStatus {
  std::string internalName;
  std::string tenant;
  std::string keyPrefix;
  std::string region;
  // This and the two counts below are written even at 0, while the other keys of this record are
  // left out when empty.
  double sizeGiB = 0;
  int64_t objects = 0;
  int64_t buckets = 0;
  // std::map keeps its keys sorted, so the order in the JSON doesn't depend on the order of
  // insertion.
  std::map<std::string, ObjectClassUsage> classes;
  bool frozen = false;
  // Independent of the bool frozen: either key can be written without the other.
  std::string quotaFrozen;
  std::vector<StoreHostnameStatus> hostnames;
  std::optional<go::Time> checkedAt;
  std::vector<Condition> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("internalName", s.internalName, rec::Omit::Empty);
    v("tenant", s.tenant, rec::Omit::Empty);
    v("keyPrefix", s.keyPrefix, rec::Omit::Empty);
    v("region", s.region, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB);
    v("objects", s.objects);
    v("buckets", s.buckets);
    v("classes", s.classes, rec::Omit::Empty);
    v("frozen", s.frozen, rec::Omit::Empty);
    v("quotaFrozen", s.quotaFrozen, rec::Omit::Empty);
    v("hostnames", s.hostnames, rec::Omit::Empty);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct BucketStatus {
  // Separate from BucketSpec::name, which may be empty.
  std::string bucketName;
  std::string url;
  double sizeGiB = 0;
  int64_t objects = 0;
  StorageClass storageClass;
  std::map<std::string, ObjectClassUsage> classes;
  // Omitted on its own when unset, so classes can appear without a time.
  std::optional<go::Time> classesAt;
  std::vector<Condition> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("bucketName", s.bucketName, rec::Omit::Empty);
    v("url", s.url, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB);
    v("objects", s.objects);
    v("storageClass", s.storageClass, rec::Omit::Empty);
    v("classes", s.classes, rec::Omit::Empty);
    v("classesAt", s.classesAt, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct ObjectCredentialStatus {
  std::string accessKeyID;
  std::string previousAccessKeyID;
  std::optional<go::Time> previousExpiresAt;
  // Left out at 0, whereas CredentialRotation writes its 0. Code that compares the two as JSON has
  // to treat the missing key as 0.
  int64_t generation = 0;
  int64_t secretVersion = 0;
  std::vector<Condition> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("accessKeyID", s.accessKeyID, rec::Omit::Empty);
    v("previousAccessKeyID", s.previousAccessKeyID, rec::Omit::Empty);
    v("previousExpiresAt", s.previousExpiresAt, rec::Omit::Empty);
    v("generation", s.generation, rec::Omit::Empty);
    v("secretVersion", s.secretVersion, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

// False for an empty name, so a caller for whom the name is optional must test for that first, as
// BucketSpec::Validate does.
bool ValidBucketName(std::string_view name);
// Also false for the location's internal domain and any name under it, however well formed.
bool ValidStoreHostname(std::string_view name);
// Throws "%s must be standard or capacity, not %q" for any other non-empty value.
void validStorageClass(std::string_view field, std::string_view value);

}  // namespace vost::api
