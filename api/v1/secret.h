// Secret stores (how a project's secrets are sealed, kept and shared) and the
// secrets a container receives from them, as files under /run/secrets or as
// environment variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/alert.h"
#include "api/v1/identity.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

inline constexpr std::string_view kSecretsDir = "/run/secrets";

// Sealings of a store.
inline constexpr std::string_view kSealingLocation = "location";
inline constexpr std::string_view kSealingCustomer = "customer";

// A service identity that may read secrets of the store.
struct SecretReader {
  std::string identity;
  std::vector<std::string> secrets;  // empty: every secret of the store

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("identity", s.identity);
    v("secrets", s.secrets, rec::Omit::Empty);
  }
  bool operator==(const SecretReader&) const = default;
};

struct SecretObjectGatewayGrant {
  std::vector<std::string> secrets;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secrets", s.secrets);
  }
  bool operator==(const SecretObjectGatewayGrant&) const = default;
};

struct SecretLoadBalancerGrant {
  std::vector<std::string> names;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("names", s.names);
  }
  bool operator==(const SecretLoadBalancerGrant&) const = default;
};

struct SecretStoreSpec {
  std::string description;
  std::string sealing;  // location; customer is known but not offered yet
  std::vector<SecretReader> readers;
  std::vector<IdentityUser> revealers;
  int64_t keepVersions = 0;  // 1 to 20; 0 is 5
  bool protected_ = false;   // key "protected"
  std::optional<SecretNotifierGrant> notifier;
  std::optional<SecretObjectGatewayGrant> objectGateway;
  std::optional<SecretLoadBalancerGrant> loadBalancers;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("description", s.description, rec::Omit::Empty);
    v("sealing", s.sealing, rec::Omit::Empty);
    v("readers", s.readers, rec::Omit::Empty);
    v("revealers", s.revealers, rec::Omit::Empty);
    v("keepVersions", s.keepVersions, rec::Omit::Empty);
    v("protected", s.protected_, rec::Omit::Empty);
    v("notifier", s.notifier, rec::Omit::Empty);
    v("objectGateway", s.objectGateway, rec::Omit::Empty);
    v("loadBalancers", s.loadBalancers, rec::Omit::Empty);
  }
  void Validate() const;
};

struct SecretStoreStatus {
  int64_t secrets = 0;
  std::optional<go::Time> changedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secrets", s.secrets);
    v("changedAt", s.changedAt, rec::Omit::Empty);
  }
};

// One secret given to a container.
struct ContainerSecret {
  std::string store;
  std::string secret;
  int64_t version = 0;  // 0: the current version
  std::string path;     // the file; empty: /run/secrets/<secret> unless env is given
  std::string env;      // an environment variable instead of a file

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("store", s.store);
    v("secret", s.secret);
    v("version", s.version, rec::Omit::Empty);
    v("path", s.path, rec::Omit::Empty);
    v("env", s.env, rec::Omit::Empty);
  }
  bool operator==(const ContainerSecret&) const = default;
};

// The secrets of a container, given its environment and its service identity.
void validateContainerSecrets(const std::vector<ContainerSecret>& secrets,
                              const std::map<std::string, std::string>& env, std::string_view identity);

// A secret file: a clean path under /run/secrets/ whose names don't start
// with a dot.
void ValidSecretPath(std::string_view path);

// Records of the secrets of a store and of location secrets, as the location
// exchanges them.

struct SecretMetadata {
  std::string name;
  std::string account;
  std::string accountID;
  std::string project;
  std::string store;
  std::string uid;
  go::Time createdAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("account", s.account);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("project", s.project);
    v("store", s.store);
    v("uid", s.uid);
    v("createdAt", s.createdAt);
  }
};

struct SecretVersion {
  int64_t version = 0;
  int64_t size = 0;  // bytes
  go::Time created;
  std::string by;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version);
    v("size", s.size);
    v("created", s.created);
    v("by", s.by, rec::Omit::Empty);
  }
};

struct SecretStatus {
  int64_t version = 0;  // the current version
  int64_t size = 0;     // the current value's bytes
  rec::List<SecretVersion> versions;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version);
    v("size", s.size);
    v("versions", s.versions);
  }
};

struct Secret {
  std::string apiVersion;
  std::string kind;
  SecretMetadata metadata;
  SecretStatus status;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata);
    v("status", s.status);
  }
};

struct SecretList {
  std::string apiVersion;
  std::string kind;
  std::vector<Secret> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("items", s.items);
  }
};

// The result of trying a registry credential that was stored as a location secret.
struct RegistryCheck {
  std::string ref;
  std::string host;
  bool credential = false;
  bool ok = false;
  std::string reason;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.ref);
    v("host", s.host);
    v("credential", s.credential);
    v("ok", s.ok);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message);
  }
};

// The location's answer to writing a location secret.
struct SecretWritten {
  std::string name;
  std::vector<std::string> keys;
  std::optional<RegistryCheck> check;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("keys", s.keys);
    v("check", s.check, rec::Omit::Empty);
  }
};

struct SecretReadWorkload {
  std::string kind;
  std::string uid;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("uid", s.uid);
  }
};

// Which workload read a secret, and when.
struct SecretRead {
  std::string store;
  std::string secret;
  int64_t version = 0;
  SecretReadWorkload workload;
  std::string name;  // the workload's name
  std::string identity;
  std::string node;
  go::Time firstRead;
  go::Time lastRead;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("store", s.store);
    v("secret", s.secret);
    v("version", s.version);
    v("workload", s.workload);
    v("name", s.name, rec::Omit::Empty);
    v("identity", s.identity);
    v("node", s.node, rec::Omit::Empty);
    v("firstRead", s.firstRead);
    v("lastRead", s.lastRead);
  }
};

struct SecretReadList {
  std::vector<SecretRead> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

// Which version of a store's secret to reveal; 0 is the current one. The
// value itself travels as {"value": BASE64} both ways (a new value set, and
// the revealed one with "store", "name" and "version" beside it): those
// bodies are written and read in place by the secret command, so that a
// value never passes through a record's strings.
struct RevealSecretRequest {
  int64_t version = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version, rec::Omit::Empty);
  }
};

// A location secret as the location lists it: its keys, never its values.
// It is written as {"data": {KEY: VALUE, ...}}.
struct LocationSecret {
  std::string name;
  std::vector<std::string> keys;
  std::optional<go::Time> updatedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("keys", s.keys);
    v("updatedAt", s.updatedAt, rec::Omit::Empty);
  }
};

struct LocationSecretList {
  std::vector<LocationSecret> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

}  // namespace vost::api
