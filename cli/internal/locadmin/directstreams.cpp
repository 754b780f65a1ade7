// `location direct-streams`: the settings of sessions that the platform relays
// end to end to this location.
#include "cli/internal/locadmin/directstreams.h"

#include <memory>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/text.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// Serves both as the flags' storage, sent as the PUT body, and as the shape of the answer. Empty
// and 0 stand for a flag that wasn't given, which works for the number because the flag's range
// starts at 1.
struct DirectStreamSettings {
  std::string policy;
  int64_t maxStreams = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("policy", s.policy);
    v("maxStreams", s.maxStreams);
  }
};

CommandPtr directStreamsSettingsCmd(globals& g) {
  // Shared with the callback, since the flags are parsed into it after this function has returned.
  auto f = std::make_shared<DirectStreamSettings>();
  auto cmd = std::make_unique<Command>(
      "settings",
      "Show or change the policy and how many sessions are open at once (administrators; changes directly)");
  cmd->args = command::noArgs();
  cmd->flags().stringVar(&f->policy, "policy", "", "", "allow or deny (deny also refuses requests on open sessions)");
  cmd->flags().intVar(&f->maxStreams, "max-streams", "", 0, "sessions open at once, per API replica (1-32)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    constexpr const char* kPath = "/v1/location/settings/direct-streams";
    // Kept apart from the flags so that the output shows what the location answered. With
    // --max-streams 8 alone, the body has an empty policy, yet the policy printed is the answer's,
    // such as "allow".
    DirectStreamSettings answer;
    // Both keys go out even when one flag was given: the location checks the values.
    if (!f->policy.empty() || f->maxStreams != 0)
      r.client->DoContext(bg(), "PUT", kPath, *f, &answer);
    else
      r.client->DoContext(bg(), "GET", kPath, {}, &answer);
    c.outOrStdout() << textf("Policy:\t%s\nOpen at once (per API replica):\t%d\n", answer.policy, answer.maxStreams);
  };
  return cmd;
}

}  // namespace

CommandPtr directStreamsCmd(globals& g) {
  auto cmd = std::make_unique<Command>("direct-streams",
                                       "Direct sessions to this location through the platform, end to end: settings");
  cmd->addCommand(directStreamsSettingsCmd(g));
  return cmd;
}

}  // namespace vost::cli
