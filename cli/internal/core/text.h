// What the command groups' text output shares: aligned blocks and tables, a
// dash for an empty cell, local times, and a check that the text went out.
#pragma once

#include <ostream>
#include <string>

#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// Cells filled with blanks, at least two between columns, no minimum width.
inline go::TabWriter aligned(std::ostream& out) {
  return go::TabWriter(out, {.minwidth = 0, .padding = 2, .padchar = ' '});
}

// Throws "write: output failed" once out has refused text.
inline void checkWritten(std::ostream& out) {
  if (!out) throw go::errorf("write: output failed");
}

inline std::string orDash(const std::string& s) {
  return s.empty() ? "-" : s;
}

// A time in the local zone (TZ), RFC 3339 with seconds and the zone offset.
inline std::string localRFC3339(const go::Time& t) {
  return t.Local().Format(go::kRFC3339);
}

}  // namespace vost::cli
