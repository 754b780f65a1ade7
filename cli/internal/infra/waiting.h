// Machines installed from a USB stick that wait to be put to use: setup of a
// new location on one (through `vost setup`), and the `node waiting` and
// `node adopt` commands that add one to a location as a node.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "sdk/client.h"

namespace vost::cli {

// Names the location on a machine that waits (and its first node), settles
// the machine's clock, starts the location's control plane and waits until
// the location answers as set up. clock is "keep", "set" or "". A machine
// that doesn't wait is left as it is (one request). ctx is the context that
// setup builds: when the machine makes its CA again, ctx pins the new one and
// a new client comes back.
WaitingSetup startWaitingSetup(command::Command& cmd, Context& ctx, std::shared_ptr<sdk::Client> client,
                               const std::string& code, const std::string& locationName, const std::string& nodeName,
                               const std::string& clock);

// `node waiting` and `node adopt`.
CommandPtr nodeWaitingCmd(globals& g);
CommandPtr nodeAdoptCmd(globals& g);

// Follows the adoption operation until the node joined (standard output says
// so); throws when it failed, was cancelled or an hour passed.
void waitAdoption(command::Command& cmd, sdk::Client& client, const std::string& operation, const std::string& node);

// The reason a location gives in an API error's details; "" for any other error.
std::string reason(const std::exception& err);
// "…" and the suffix of a serial number; "" for none.
std::string prefixedSerial(const std::string& suffix);
// ago(t), or "-" for the zero time.
std::string seenAgo(const go::Time& t);

}  // namespace vost::cli
