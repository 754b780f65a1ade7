// Operations: the location's records of long-running work (upgrades,
// machine operations, key rotations, restores). They are listed and watched
// with `get operations`, whose table printOperations writes; `operation
// cancel` and `location upgrade --cancel` cancel one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "api/v1/operation.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/record/record.h"
#include "sdk/body.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// POST /v1/location/operations/NAME:cancel with an idempotency key (the
// location names no older path for it); the name is one escaped segment.
void cancelOperation(sdk::Client& client, const std::string& name, const api::OperationCancelRequest& body,
                     const sdk::Out& out = {});

// `operation` (alias `op`) with `cancel`.
CommandPtr operationCmd(globals& g);

// The table hook of kind "Operation" (exactly): newest first, operations
// without a time last.
bool printOperations(Table& table, std::string_view kind, const std::vector<api::Object>& items);

}  // namespace vost::cli
