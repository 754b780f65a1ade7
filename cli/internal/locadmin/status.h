// `location status`: the location admin's one-screen view of a location (the
// setup checklist's progress, health checks, conditions, the last database
// restore, the console recovery code, the underlay MTU and the zones); with
// --check it fails, after printing, when a condition is False or a health
// check degraded, so scripts and monitors can rely on its exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// One kind of problem that a health check found, and how often.
struct HealthProblem {
  std::string reason;
  int64_t count = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
    v("count", s.count);
  }
};

struct LocationHealthCheck {
  std::string name;
  std::string status;  // "ok", "degraded" or another word of the location's
  std::string reason;
  // Absent differs from 0: a count shows only when both are there.
  std::optional<int64_t> total;
  std::optional<int64_t> ok;
  std::vector<HealthProblem> problems;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("status", s.status);
    v("reason", s.reason);
    v("total", s.total, rec::Omit::Empty);
    v("ok", s.ok, rec::Omit::Empty);
    v("problems", s.problems, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct LocationHealth {
  std::string status;
  go::Time checkedAt;
  rec::List<LocationHealthCheck> checks;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("status", s.status);
    v("checkedAt", s.checkedAt);
    v("checks", s.checks);
  }
};

// "Health: ... (checked ...)", the checks' table indented by two blanks and
// the messages of the checks that are not ok. Throws when out refuses the text.
void showLocationHealth(std::ostream& out, const LocationHealth& health);

CommandPtr locationStatusCmd(globals& g);

}  // namespace vost::cli
