// `location checklist`: what is left to finish a location's setup, skipping a
// step for every administrator and taking the skip back, and confirming that
// the recovery material was saved offline.
//
//   std::string line = checklistStatusLine(summary);   // the status command's first line
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "api/v1/backuprepo.h"
#include "cli/internal/core/services.h"

namespace vost::cli {

// "Setup: 3 of 6 done, 1 skipped, 2 open (vost location checklist)"; empty
// without a summary or when nothing is open.
std::string checklistStatusLine(const std::optional<api::ChecklistSummary>& summary);

// The checklist's table and its closing summary line. Throws when out
// refuses the text.
void showChecklist(std::ostream& out, const api::Checklist& checklist);

CommandPtr locationChecklistCmd(globals& g);

}  // namespace vost::cli
