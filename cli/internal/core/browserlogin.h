// Signing in at the platform in a web browser with a device code: the program
// shows a page and a short code, opens the page where it safely can, and polls
// the platform until the user approves or denies, the code expires, or Ctrl-C.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/gocompat/duration.h"
#include "sdk/client.h"

namespace vost::cli {

// Opens a URL in a browser; throws when it could not be started.
using BrowserOpener = std::function<void(const std::string& url)>;

// The system's browser opener (xdg-open, started without waiting), or none
// under SSH (SSH_CONNECTION or SSH_TTY set) or when there is no opener.
std::optional<BrowserOpener> defaultBrowserOpener();
// The factory browserLogin asks for an opener each time; tests replace it.
std::function<std::optional<BrowserOpener>()>& browserOpenerFactory();

// Whether a verification URL may be handed to a browser: https with a host and
// no user information, or http to localhost or a loopback address; a host
// never begins with "-".
bool safeToOpen(std::string_view url);

// The description of this client that the platform shows the user.
std::map<std::string, std::string> deviceClient();

struct BrowserLoginResult {
  std::string token;
  std::string refreshToken;
};

// The device-code sign-in. Messages go to msg (standard error). `second` is
// the length of one second of the protocol's intervals (tests shorten it).
BrowserLoginResult browserLogin(sdk::Client& platform, std::ostream& msg, bool openBrowser,
                                go::Duration second = go::kSecond);

}  // namespace vost::cli
