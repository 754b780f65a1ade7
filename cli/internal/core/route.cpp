// Whether a location context goes through the platform. The relayed stream
// itself (the dial function through a platform context) is not in this build
// yet: a context that only the platform can reach goes on to its own
// addresses, and asking for the platform route outright is refused.
#include "cli/internal/core/globals.h"
#include "cli/internal/core/resolve.h"
#include "internal/gocompat/format.h"

namespace vost::cli {

sdk::StreamDialer streamFor(const Context& ctx) {
  const RouteFlags& f = routeFlags();
  if (f.viaPlatform && f.direct) throw go::Error("give --via-platform or --direct, not both");
  if (!ctx.isLocation() || f.direct) return {};
  std::string name = firstOf({ctx.name, ctx.Server});
  if (f.viaPlatform) {
    if (ctx.Via.empty())
      throw go::errorf(
          "context %q goes through no platform: `vost context set-via %s PLATFORM-CONTEXT` names the platform "
          "context to go through",
          name, name);
    throw go::errorf("context %q: this build can't reach a location through the platform", name);
  }
  return {};
}

}  // namespace vost::cli
