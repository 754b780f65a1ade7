// The `session` command: list and revoke the sign-in sessions and tokens of
// the signed-in user (location admins: anyone's), at the context's own side.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "api/v1/account.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

CommandPtr sessionCmd(globals& g);

// The session table, rows in the order given.
void printSessions(std::ostream& out, const std::vector<api::Session>& sessions);

// The EXPIRES cell: "never", or "in " and the time left to the earlier of the
// absolute and the idle expiry.
std::string expires(const api::Session& s);
// The time left to t in one unit, truncated: "45s", "12m", "47h", "2d".
std::string until(const go::Time& t);

}  // namespace vost::cli
