// Test support for the group's printers (header only, tests only): objects
// made from JSON text, and the text a table hook writes at a fixed clock.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli::storagetest {

// The clock of table(): objects are made a day before it.
inline constexpr const char* kNow = "2026-11-09T12:00:00Z";

// An object of the kind, made on 2026-11-08 at noon, with the spec's and the
// status's JSON (left out when empty); extraMeta is more of metadata's keys,
// each after a comma.
inline api::Object obj(std::string_view kind, std::string_view name, std::string_view spec, std::string_view status,
                       std::string_view extraMeta = "") {
  std::string json = R"({"apiVersion":"compute.vostrel.io/v1","kind":")" + std::string(kind) +
                     R"(","metadata":{"name":")" + std::string(name) + R"(","createdAt":"2026-11-08T12:00:00Z")" +
                     std::string(extraMeta) + "}";
  if (!spec.empty()) json += R"(,"spec":)" + std::string(spec);
  if (!status.empty()) json += R"(,"status":)" + std::string(status);
  return rec::decodeLenient<api::Object>(json + "}");
}

// What the hook writes through the printer's column writer at kNow; *printed
// (when given) is its answer.
inline std::string table(bool (*hook)(Table&, std::string_view, const std::vector<api::Object>&), std::string_view kind,
                         const std::vector<api::Object>& items, bool* printed = nullptr) {
  go::ScopedClock clock(go::parse(go::kRFC3339, kNow));
  std::ostringstream out;
  Table w(out);
  bool p = hook(w, kind, items);
  w.flush();
  if (printed) *printed = p;
  return out.str();
}

}  // namespace vost::cli::storagetest
