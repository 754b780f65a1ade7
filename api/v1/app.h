// Apps: a kit installed into a project, with parameter values, tuning,
// accepted grants, chosen roles and inputs; and the records of the app
// workflow (status, previews, upgrades, rollbacks) that the app commands
// exchange with the location.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/v1/kit.h"
#include "api/v1/object.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

struct AppSpec {
  std::string source;   // the kit's repository: host/path, no tag or digest
  std::string version;  // a tag or a digest
  std::string channel;  // the tag followed for new versions; empty: latest
  std::map<std::string, std::string> parameters;
  std::map<std::string, std::map<std::string, std::string>> tuning;  // role -> field -> value
  std::vector<KitGrant> grants;
  std::vector<std::string> roles;
  std::map<std::string, std::map<std::string, rec::RawJSON>> inputs;  // role -> input -> JSON
  std::string backupPolicy;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("source", s.source);
    v("version", s.version, rec::Omit::Empty);
    v("channel", s.channel, rec::Omit::Empty);
    v("parameters", s.parameters, rec::Omit::Empty);
    v("tuning", s.tuning, rec::Omit::Empty);
    v("grants", s.grants, rec::Omit::Empty);
    v("roles", s.roles, rec::Omit::Empty);
    v("inputs", s.inputs, rec::Omit::Empty);
    v("backupPolicy", s.backupPolicy, rec::Omit::Empty);
  }
  bool operator==(const AppSpec&) const = default;

  // Map entries are checked in key order, so the first bad entry by name is
  // the one reported.
  void Validate() const;
  std::string ChannelOrDefault() const { return channel.empty() ? "latest" : channel; }
};

// The kit an app runs or ran.
struct AppKitRef {
  std::string name;
  std::string version;
  std::string digest;
  std::string publisher;
  std::string summary;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("version", s.version);
    v("digest", s.digest);
    v("publisher", s.publisher, rec::Omit::Empty);
    v("summary", s.summary, rec::Omit::Empty);
  }
  bool operator==(const AppKitRef&) const = default;
};

// One object an app made or would delete.
struct AppResource {
  std::string kind;
  std::string name;
  std::string role;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
    v("role", s.role, rec::Omit::Empty);
  }
  bool operator==(const AppResource&) const = default;

  // "container/web-0".
  std::string String() const;
};

struct AppVolumeBackup {
  std::string volume;
  std::string backup;   // empty while the backup runs
  std::string skipped;  // why no backup was taken

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume);
    v("backup", s.backup, rec::Omit::Empty);
    v("skipped", s.skipped, rec::Omit::Empty);
  }
  bool operator==(const AppVolumeBackup&) const = default;
};

// The current or last upgrade or rollback.
struct AppUpgrade {
  std::string from;
  std::string to;
  std::string fromDigest;
  std::string toDigest;
  int64_t generation = 0;
  bool rollback = false;
  std::string step;
  int64_t stepsDone = 0;
  std::vector<AppVolumeBackup> backups;
  std::string message;
  go::Time startedAt;
  std::optional<go::Time> endedAt;  // absent while it runs

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("to", s.to);
    v("fromDigest", s.fromDigest, rec::Omit::Empty);
    v("toDigest", s.toDigest, rec::Omit::Empty);
    v("generation", s.generation, rec::Omit::Empty);
    v("rollback", s.rollback, rec::Omit::Empty);
    v("step", s.step);
    v("stepsDone", s.stepsDone, rec::Omit::Empty);
    v("backups", s.backups, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("startedAt", s.startedAt);
    v("endedAt", s.endedAt, rec::Omit::Empty);
  }
};

struct AppStatus {
  std::string phase;  // "" (pending), Installed, Failed, ...
  std::string message;
  int64_t observedGeneration = 0;
  std::optional<AppKitRef> kit;
  std::string available;  // a newer version on the app's channel
  std::optional<AppKitRef> previous;
  std::string identity;
  std::string identityRole;
  std::vector<KitGrant> grants;
  KitRequires requires_;
  std::vector<std::string> roles;
  std::vector<std::string> waiting;
  std::vector<AppResource> resources;
  std::map<std::string, std::map<std::string, rec::RawJSON>> outputs;
  std::optional<AppUpgrade> upgrade;
  std::vector<Condition> conditions;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("observedGeneration", s.observedGeneration, rec::Omit::Empty);
    v("kit", s.kit, rec::Omit::Empty);
    v("available", s.available, rec::Omit::Empty);
    v("previous", s.previous, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
    v("identityRole", s.identityRole, rec::Omit::Empty);
    v("grants", s.grants, rec::Omit::Empty);
    v("requires", s.requires_, rec::Omit::Empty);
    v("roles", s.roles, rec::Omit::Empty);
    v("waiting", s.waiting, rec::Omit::Empty);
    v("resources", s.resources, rec::Omit::Empty);
    v("outputs", s.outputs, rec::Omit::Empty);
    v("upgrade", s.upgrade, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct AppPreviewRequest {
  std::string name;
  AppSpec spec;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("spec", s.spec);
  }
};

// The location's answer to a preview.
struct AppPreview {
  AppKitRef kit;
  std::string description;
  std::vector<KitParameter> parameters;
  std::vector<KitGrant> grants;
  KitRequires requires_;
  std::string identityRole;
  std::vector<KitGrant> newGrants;
  std::vector<std::string> roles;
  std::vector<Object> resources;
  std::vector<Object> current;
  std::vector<AppResource> deleted;
  std::vector<KitUpgrade> upgrades;
  std::vector<std::string> problems;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kit", s.kit);
    v("description", s.description, rec::Omit::Empty);
    v("parameters", s.parameters, rec::Omit::Empty);
    v("grants", s.grants, rec::Omit::Empty);
    v("requires", s.requires_, rec::Omit::Empty);
    v("identityRole", s.identityRole);
    v("newGrants", s.newGrants, rec::Omit::Empty);
    v("roles", s.roles);
    v("resources", s.resources);
    v("current", s.current, rec::Omit::Empty);
    v("deleted", s.deleted, rec::Omit::Empty);
    v("upgrades", s.upgrades, rec::Omit::Empty);
    v("problems", s.problems, rec::Omit::Empty);
  }
};

struct AppRollbackRequest {
  bool restoreVolumes = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("restoreVolumes", s.restoreVolumes);
  }
};

}  // namespace vost::api
