// The wait for an app to settle after a change: the location's controller
// moves it through its phases, and the command line polls until it is
// installed at the newest generation, fails there, or the time is up.
#include <exception>

#include "cli/internal/apps/app.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/httpx/context.h"
#include "sdk/paths.h"

namespace vost::cli {

api::AppStatus appStatus(const rec::RawJSON& status) {
  api::AppStatus st;
  if (status.empty()) return st;
  try {
    rec::decodeInto(status.bytes(), st);
  } catch (const std::exception&) {
    return api::AppStatus{};
  }
  return st;
}

void waitAppAt(command::Command& cmd, sdk::Client& client, std::string_view account, std::string_view project,
               std::string_view name, go::Duration timeout, std::string_view digest) {
  const std::string path = sdk::paths::apps(account, project, name);
  // Ctrl-C ends the wait, not the process: the change is made already and
  // goes on without us, which the message says.
  Wait wait(timeout, go::sprintf("stopped waiting: app %s goes on changing (vost app get %s)", name, name));
  LastLine shown;
  wait.until(
      2 * go::kSecond,
      [&](const httpx::Context& ctx) {
        api::Object obj;
        client.DoContext(ctx, "GET", path, {}, &obj);
        // A status this build can't read is no reason to stop waiting.
        api::AppStatus st = appStatus(obj.status);
        // The controller has not acted on the app yet while its phase is empty.
        std::string text = st.phase.empty() ? "Pending" : st.phase;
        if (!st.message.empty()) text += ": " + st.message;
        shown.print(cmd.errOrStderr(), text);
        // Only what the controller says about the newest generation counts: a
        // failure left from an earlier one (the very one an upgrade may be
        // repairing) is no answer yet.
        bool current = st.observedGeneration == obj.metadata.generation;
        if (current && st.phase == "Failed") throw go::errorf("app %s failed: %s", name, st.message);
        return current && st.phase == "Installed" && (digest.empty() || (st.kit && st.kit->digest == digest));
      },
      [&] { return go::errorf("app %s isn't installed after %s (%s)", name, timeout, shown.last()); });
}

}  // namespace vost::cli
