// Restores of the location database, as the location plans and records them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// One restore, as the location plans or records it.
struct LocationRestore {
  std::string id;
  std::string repository;
  int64_t index = 0;
  std::optional<go::Time> target;
  std::string backup;
  std::string leader;
  rec::List<std::string> members;
  int64_t resourceVersion = 0;
  go::Time requestedAt;
  std::string requestedBy;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("repository", s.repository);
    v("index", s.index);
    v("target", s.target, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
    v("leader", s.leader);
    v("members", s.members);
    v("resourceVersion", s.resourceVersion);
    v("requestedAt", s.requestedAt);
    v("requestedBy", s.requestedBy, rec::Omit::Empty);
  }
};

// A restore as the location status records it once it ended.
struct RestoreRecord : LocationRestore {
  go::Time finishedAt;
  int64_t timeline = 0;
  std::string error;
  template <class S, class V>
  static void fields(S& s, V& v) {
    LocationRestore::fields(s, v);
    v("finishedAt", s.finishedAt);
    v("timeline", s.timeline, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
  }
};

}  // namespace vost::api
