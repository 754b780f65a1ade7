// Local credentials: a platform user's way into a location directly, with the
// platform down too. `location offline-access` runs on the user's platform
// context and asks the platform to create (a key pair whose private key stays
// in a key file beside the configuration, and a direct location context that
// signs in with it; or a password for the location's own sign-in page),
// list, revoke and rename the user's credentials. `location
// local-credentials` runs on a location context and manages the credentials
// held there and the location's settings for them.
#pragma once

#include <ostream>
#include <string>

#include "cli/internal/core/services.h"

namespace vost::cli {

// After a credential was revoked: every context that signs in with it goes,
// with its key file (only a file inside the keys folder: a context naming any
// other path keeps that file), and "context %q removed" is printed on out for
// each. A configuration that can't be loaded or saved ends it silently: the
// revocation, which already happened, is what counts.
void removeCredentialContexts(std::ostream& out, const std::string& id);

CommandPtr offlineAccessCmd(globals& g);
CommandPtr localCredentialsCmd(globals& g);

}  // namespace vost::cli
