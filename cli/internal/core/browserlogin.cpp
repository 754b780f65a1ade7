/*
 * Signs a user in through a browser, which may be on another device. browserLogin asks the
 * platform for a code, prints the page and the code, tries to open the page if asked to, and then
 * polls until the sign-in is approved, denied or expired. Opening is a convenience: without an
 * opener, or when it fails, the printed page and code are enough. The device code from the first
 * reply ties the later requests together, and stopping the wait sends a cancel for it.
 */
#include "cli/internal/core/browserlogin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/url.h"
#include "internal/httpx/context.h"
#include "vost_constants.h"

// POSIX leaves this declaration to the program. It is handed to the child so that xdg-open sees
// the user's session, DISPLAY for example.
extern char** environ;

namespace vost::cli {
namespace {

// expiresIn and interval are counts of seconds, multiplied by browserLogin's second before use.
struct DeviceSignIn {
  std::string deviceCode, userCode, verificationURI;
  int64_t expiresIn = 0, interval = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("deviceCode", s.deviceCode);
    v("userCode", s.userCode);
    v("verificationURI", s.verificationURI);
    v("expiresIn", s.expiresIn);
    v("interval", s.interval);
  }
};

// Only "denied" and "approved" end the polling; any other state means keep waiting. The tokens are
// read on approval alone.
struct DeviceSignInState {
  std::string state;
  int64_t interval = 0;
  std::string token, refreshToken;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("interval", s.interval);
    v("token", s.token);
    v("refreshToken", s.refreshToken);
  }
};

// Body of both the poll and the cancel request.
struct DeviceCodeBody {
  std::string deviceCode;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("deviceCode", s.deviceCode);
  }
};

struct StartBody {
  std::map<std::string, std::string> client;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("client", s.client);
  }
};

// A variable that is set but empty counts as unset.
bool nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Finds a program on PATH.
std::optional<std::string> lookPath(const std::string& name) {
  // Walks the entries in order and takes the first match. An empty entry stands for the current
  // directory, so "/usr/bin::/bin" tries /usr/bin, then ".", then /bin. Without a colon left,
  // substr runs to the end, and that last entry is still tried before giving up.
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view p = path;
  while (true) {
    auto colon = p.find(':');
    std::string dir(p.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string_view::npos) return std::nullopt;
    p.remove_prefix(colon + 1);
  }
}

// Names the architecture as Go does, so x86_64 is reported as amd64.
const char* goArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace

// An empty result means that the page is only printed, never opened.
std::optional<BrowserOpener> defaultBrowserOpener() {
  // Over SSH the browser would open on the far machine, if anywhere: print only.
  if (nonEmptyEnv("SSH_CONNECTION") || nonEmptyEnv("SSH_TTY")) return std::nullopt;
  auto prog = lookPath("xdg-open");
  if (!prog) return std::nullopt;
  return BrowserOpener([prog = *prog](const std::string& url) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The helper gets /dev/null for all three streams, so it can't read the terminal's input or
    // write into the sign-in message.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The URL is one argument of its own: no shell ever reads it.
    std::string arg0 = "xdg-open";
    char* argv[] = {arg0.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself and doesn't promise to set errno, hence
    // strerror(rc).
    if (rc != 0) throw go::errorf("exec: %q: %s", prog, std::strerror(rc));
    // Not waited for here; a separate task reaps it.
    std::thread([pid] {
      // pid is captured by value because the opener has returned by then. Without the waitpid the
      // ended child would stay a zombie while vost keeps polling.
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  });
}

// Returns a reference to the one stored factory, so assigning through it replaces the opener that
// browserLogin uses.
std::function<std::optional<BrowserOpener>()>& browserOpenerFactory() {
  static std::function<std::optional<BrowserOpener>()> factory = defaultBrowserOpener;
  return factory;
}

bool safeToOpen(std::string_view raw) {
  auto u = go::tryParseURL(raw);
  if (!u || u->host.empty() || u->user || u->host[0] == '-') return false;
  if (u->scheme == "https") return true;
  if (u->scheme != "http") return false;
  std::string host = u->Hostname();
  if (host == "localhost") return true;
  auto a = go::tryParseAddr(host);
  return a && a->IsLoopback();
}

std::map<std::string, std::string> deviceClient() {
  std::map<std::string, std::string> c{
      {"name", "vost"}, {"os", "linux"}, {"arch", goArch()}, {"version", build::kVersion}};
  char host[256];
  if (::gethostname(host, sizeof host) == 0) {
    // gethostname may cut a long name without ending it, so the last byte is set by hand. If the
    // call fails, the hostname is simply left out.
    host[sizeof host - 1] = '\0';
    c["hostname"] = host;
  }
  return c;
}

// second is the unit for both the deadline and the pauses, so a shorter one speeds up the whole
// wait. The cancel request's limit doesn't scale with it.
BrowserLoginResult browserLogin(sdk::Client& platform, std::ostream& msg, bool openBrowser, go::Duration second) {
  DeviceSignIn start;
  try {
    platform.DoContext(sdk::Context::background(), "POST", "/v1/device-sign-ins", StartBody{deviceClient()}, &start);
  } catch (const sdk::APIError& e) {
    // Tested before the general 404, which would otherwise hide this more exact reason.
    if (e.Status == 404 && e.Reason() == "no_console")
      throw go::errorf("this platform has no console to sign in at: use vost login --password");
    if (e.Status == 404)
      throw go::errorf("this platform doesn't offer sign-in in the browser: use vost login --password");
    throw;
  }
  msg << textf("To sign in, open this page in a browser on any device:\n\n    %s\n\nand enter the code   %s\n\n",
               start.verificationURI, start.userCode);
  bool opened = false;
  if (openBrowser && safeToOpen(start.verificationURI)) {
    // The first call returns the stored factory and the second runs it, which may give no opener.
    if (auto opener = browserOpenerFactory()()) {
      try {
        (*opener)(start.verificationURI);
        opened = true;
      } catch (const std::exception&) {
        // Not an error: the page and the code are on the screen already.
      }
    }
  }
  msg << (opened ? "Opened it in your browser. Waiting for you to approve it there."
                 : "Waiting for you to approve it in the browser.")
      << "\n";
  // Rounds up to whole minutes and shows at least 1: 90 seconds give (90 + 59) / 60 = 2, and 600
  // give 10.
  int64_t minutes = std::max<int64_t>(1, (start.expiresIn + 59) / 60);
  msg << go::sprintf("The code works for %d minutes. Ctrl-C to stop.\n", minutes);
  // The wait can last minutes, so the code has to be on the screen before it starts.
  msg.flush();

  // The code's own lifetime is the deadline; each poll is one request under
  // the kit's limit, and Ctrl-C cancels the code at the platform.
  Wait wait(second * start.expiresIn);
  // At least one second, so an interval of 0 or a missing one doesn't turn into polling without a
  // pause.
  int64_t period = std::max<int64_t>(1, start.interval);
  DeviceCodeBody code{start.deviceCode};
  try {
    while (true) {
      wait.pause(second * period);
      // Made anew for each poll, so nothing from an earlier reply is carried over.
      DeviceSignInState st;
      if (std::exception_ptr failure = wait.attempt([&](const httpx::Context& req) {
            platform.DoContext(req, "POST", "/v1/device-sign-ins:poll", code, &st);
          })) {
        try {
          std::rethrow_exception(failure);
        } catch (const sdk::APIError& e) {
          if (e.Reason() == "slow_down") {
            // The platform asked for fewer polls, so the pause grows for good: from 5 to 10
            // seconds, then to 15 if it asks again.
            period += 5;
            continue;
          }
          if (e.Reason() == "sign_in_expired") throw go::errorf("the code expired: run vost login again");
          throw;
        }
      }
      if (st.state == "denied") throw go::errorf("the sign-in was denied in the browser");
      if (st.state == "approved") return {st.token, st.refreshToken};
      // Checked after the reply's state, so an approval that arrives with the last poll still
      // counts.
      if (wait.past()) throw go::errorf("the code expired: run vost login again");
      // The pause never shrinks: after a slow_down took it from 5 to 10, a reply with interval 5
      // leaves it at 10.
      period = std::max(period, st.interval);
    }
  } catch (const go::Error& e) {
    // Only a wait the user stopped goes on to the cancel below; a denied or expired code leaves
    // here as its own error.
    if (!go::is(e, errStoppedWaiting)) throw;
  }
  try {
    // Uses a fresh context, since the wait has been stopped, and at most 5 seconds, so Ctrl-C
    // isn't held up by a slow platform.
    platform.DoContext(sdk::Context::background().withTimeout(5 * go::kSecond), "POST", "/v1/device-sign-ins:cancel",
                       code);
  } catch (const std::exception&) {
    // The code ends by itself; the user stopped waiting either way.
  }
  throw go::errorf("stopped: the sign-in code was cancelled");
}

}  // namespace vost::cli
