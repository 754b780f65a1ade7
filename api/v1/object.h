// The envelope in which the platform and the locations exchange every
// resource, and the small records that travel with it: lists, watch events,
// plain messages and status conditions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

struct ObjectMeta {
  std::string name;
  std::string account;
  std::string project;
  std::string location;
  std::string accountID;
  std::string uid;
  std::map<std::string, std::string> labels;
  int64_t generation = 0;
  int64_t resourceVersion = 0;
  std::optional<go::Time> createdAt;
  std::optional<go::Time> deletionRequestedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("account", s.account, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("location", s.location, rec::Omit::Empty);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("uid", s.uid, rec::Omit::Empty);
    v("labels", s.labels, rec::Omit::Empty);
    v("generation", s.generation, rec::Omit::Empty);
    v("resourceVersion", s.resourceVersion, rec::Omit::Empty);
    v("createdAt", s.createdAt, rec::Omit::Empty);
    v("deletionRequestedAt", s.deletionRequestedAt, rec::Omit::Empty);
  }
};

// One resource. spec and status stay as the bytes received until a kind's own
// record decodes them (DecodeSpec, or a command that knows the kind).
struct Object {
  std::string apiVersion;
  std::string kind;
  ObjectMeta metadata;
  rec::RawJSON spec;
  rec::RawJSON status;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata);
    v("spec", s.spec, rec::Omit::Empty);
    v("status", s.status, rec::Omit::Empty);
  }
};

struct ListMeta {
  int64_t resourceVersion = 0;
  std::string continue_;  // the paging token; empty on the last page

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("resourceVersion", s.resourceVersion, rec::Omit::Empty);
    v("continue", s.continue_, rec::Omit::Empty);
  }
};

// A list reply, and the form in which several objects are printed. items that
// were never filled print as null, an empty list as [].
struct List {
  std::string apiVersion;
  std::string kind;
  ListMeta metadata;
  std::optional<std::vector<Object>> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata, rec::Omit::Empty);
    v("items", s.items);
  }
};

// The platform's list replies: one key, "items".
template <class T>
struct ItemList {
  rec::List<T> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

// One event of a watch stream.
struct WatchEvent {
  std::string type;  // "BOOKMARK", "DELETED", or any other value for an added or changed object
  rec::RawJSON object;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("object", s.object);
  }
};

// A body that carries one human-readable text.
struct Message {
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("message", s.message);
  }
};

// One condition of a status record.
struct Condition {
  std::string type;
  std::string status;  // "True" or "False"
  std::string reason;
  std::string message;
  std::optional<go::Time> since;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("status", s.status);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("since", s.since, rec::Omit::Empty);
  }
};

// A machine's condition: a Condition without since.
struct MachineCondition {
  std::string type;
  std::string status;
  std::string reason;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("status", s.status);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

}  // namespace vost::api
