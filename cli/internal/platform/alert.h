// The `alert` command group: a location's alert rules and notification
// channels as the location sees them, the alert history, silences, channel
// tests and whether the location's alerting runs.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/alert.h"
#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

CommandPtr alertCmd(globals& g);

// How long ago t was: "45s ago", "-2m5s ago", "12m ago", "47h ago", then the
// local date; "" without a time.
std::string agoText(const std::optional<go::Time>& t);
// Every label but account and uid, sorted, as key=value joined by blanks.
std::string labelsText(const std::map<std::string, std::string>& labels);

// The tables. Throw the write error.
void printAlertRules(std::ostream& out, const std::vector<api::Object>& rules);
void printChannels(std::ostream& out, const std::vector<api::Object>& channels);
void printAlerts(std::ostream& out, const std::vector<api::Alert>& alerts, bool notifications);
void printAlertingInfo(std::ostream& out, const api::AlertingInfo& info);

}  // namespace vost::cli
