// What a location's metrics and logs stores take: a project's limits for the
// metrics and logs its own workloads push (`observability workloads`), and
// the stores' settings and where they run (`location observability`).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/observability.h"
#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr observabilityCmd(globals& g);
// The run of `location observability`, whose command the location hub holds.
void locationObservabilityRun(globals& g, command::Command& cmd, const std::vector<std::string>& args);

void printObservabilityWorkloads(std::ostream& out, const api::ObservabilityWorkloads& w);
void printObservabilityInfo(std::ostream& out, const api::ObservabilityInfo& info);

// "on" or "off".
std::string onOff(bool on);
// "2 days" for a multiple of 24 (0 too, and "1 days"), else "36 hours".
std::string hoursText(int64_t hours);
// "2 GiB" for whole GiB, "1536 MiB" from 1 MiB, "0 KiB" below it (truncated).
std::string bytesText(int64_t bytes);

}  // namespace vost::cli
