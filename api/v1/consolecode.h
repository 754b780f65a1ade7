// The location's console code: the code that opens the recovery menu on the
// nodes' local and serial consoles, and which nodes hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// A node without the current code.
struct ConsoleCodeNode {
  std::string node;
  int64_t generation = 0;  // the generation it holds; 0: none
  bool online = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("generation", s.generation);
    v("online", s.online);
  }
};

// The last use of a console's recovery menu.
struct ConsoleCodeUse {
  std::string node;
  go::Time at;
  std::string action;
  int64_t generation = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("at", s.at);
    v("action", s.action);
    v("generation", s.generation);
  }
};

// The code's state: its generation, how many nodes hold it, the nodes that
// don't and its last use.
struct ConsoleCodeStatus {
  int64_t generation = 0;  // 0: the location has no code yet
  std::optional<go::Time> createdAt;
  int64_t nodes = 0;
  int64_t current = 0;
  std::vector<ConsoleCodeNode> stale;
  std::optional<ConsoleCodeUse> lastUse;
  bool rotationRecommended = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation);
    v("createdAt", s.createdAt, rec::Omit::Empty);
    v("nodes", s.nodes);
    v("current", s.current);
    v("stale", s.stale, rec::Omit::Empty);
    v("lastUse", s.lastUse, rec::Omit::Empty);
    v("rotationRecommended", s.rotationRecommended, rec::Omit::Empty);
  }
};

}  // namespace vost::api
