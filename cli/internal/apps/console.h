// The serial console of a VM: the `console` command and the run of one
// console connection.
#pragma once

#include <memory>
#include <ostream>

#include "cli/internal/core/services.h"
#include "internal/httpx/context.h"
#include "sdk/console.h"

namespace vost::cli {

// console NAME.
CommandPtr consoleCmd(globals& g);

// Runs a console on an open connection until the location closes it, ctx
// ends, or (interactive) the input ends or Ctrl-] is typed. Output bytes go
// to out, one write per message; notices and the location's closing words
// go to msgs. Interactive: what is read from the descriptor in goes to the
// VM, and a terminal there is in raw mode while it runs. Throws a failed
// connection, a failed write of out, and a close with a code other than
// 1000 and 1001 ("console closed: REASON (CODE)").
void runConsole(const httpx::Context& ctx, std::shared_ptr<sdk::WebSocket> ws, int in, std::ostream& out,
                std::ostream& msgs, bool interactive);

}  // namespace vost::cli
