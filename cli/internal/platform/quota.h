// Quotas: an account's limits at a location, the requests for new ones and
// their decisions, and the tables and forecast lines of the quota kinds.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "api/v1/quota.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/record/json.h"

namespace vost::cli {

// The `quota` group.
CommandPtr quotaCmd(globals& g);

// The account line and the usage table of `quota list`. Throws the write error.
void printQuotaUsage(std::ostream& out, const api::QuotaUsage& usage);

// The USE cell of an item: "-" without a limit, "OVER", "FULL", "83% !", "42%".
std::string useCell(const api::QuotaItem& item);

// The table hook of the kinds Quota, Invite, QuotaRequest and QuotaDefaults.
bool printQuotaObjects(Table& table, std::string_view kind, const std::vector<api::Object>& items);

// The quota forecast of an apply dry run (a JSON list of api::QuotaForecast as
// the location sent it): one line per forecast, by account; nothing for an
// empty list or one that doesn't read.
void printForecast(std::ostream& out, const rec::RawJSON& forecasts);
void printForecasts(std::ostream& out, std::vector<api::QuotaForecast> forecasts);

}  // namespace vost::cli
