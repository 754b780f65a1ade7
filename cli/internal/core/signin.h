// The commands that make or end a context's credentials — setup, login,
// signup, password, logout — and the pieces other command groups reuse:
// saving a new context, pinning a location's CA on first use, asking a
// server whether it is a platform.
#pragma once

#include <string>
#include <vector>

#include "cli/internal/core/config.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/services.h"
#include "internal/command/command.h"
#include "internal/gocompat/duration.h"
#include "sdk/client.h"

namespace vost::cli {

CommandPtr setupCmd();
CommandPtr loginCmd(globals& g);
CommandPtr signupCmd();
void logoutRun(globals& g, command::Command& cmd, const std::vector<std::string>& args);
void passwordRun(globals& g, command::Command& cmd, const std::vector<std::string>& args);

// Stores ctx under name (replacing a context of that name), selects it and
// says so on the command's output. A location context first reads its
// control-plane endpoints; failing that is only a warning.
void saveContext(command::Command& cmd, const std::string& name, Context ctx);

// Pins a location's CA into ctx: the typed fingerprint (checked, kept as
// typed), or with insecure and an https server the CA the server presents now,
// with a warning. A pinned context is no longer insecure.
void trust(command::Command& cmd, Context& ctx, const std::string& fingerprint, bool insecure);

// The partition a platform names at /.well-known/vostrel-platform; "" when
// the server isn't one or can't say.
std::string discoverPartition(sdk::Client& client);
bool isPlatformServer(const std::string& server, bool insecure);

// Names, saves and selects a freshly signed-in context; the user's name
// ("" when the identity could not be read).
std::string finishLogin(command::Command& cmd, globals& g, const std::string& server, const std::string& contextName,
                        Context& ctx);

// The browser branch of login.
void loginInBrowser(command::Command& cmd, globals& g, const std::string& server, const std::string& contextName,
                    bool insecure, bool openBrowser);

// The length of one second of the browser sign-in's intervals (tests shorten it).
go::Duration& browserLoginSecond();

}  // namespace vost::cli
