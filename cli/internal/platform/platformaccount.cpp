#include "cli/internal/platform/platformaccount.h"

#include "cli/internal/core/config.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "sdk/paths.h"

namespace vost::cli {

namespace {

go::Error notPlatform(std::string_view what) {
  return go::errorf("%s runs against a platform context: vost login", what);
}

}  // namespace

std::string PlatformAccount::path(std::string_view rest) const {
  return sdk::paths::account(account, rest);
}

std::shared_ptr<sdk::Client> operatorsPlatform(globals& g, std::string_view what) {
  // A workload's caller is always a location: there is nothing to ask its socket.
  if (g.asWorkload) throw notPlatform(what);
  Resolved r = g.resolve("-");
  if (!r.ctx || !r.ctx->isPlatform()) throw notPlatform(what);
  return r.client;
}

PlatformAccount platformAccount(globals& g, std::string_view what) {
  if (g.asWorkload) throw notPlatform(what);
  Resolved r = g.resolve("-");
  if (!r.ctx || !r.ctx->isPlatform()) throw notPlatform(what);
  // The platform itself knows accounts by their own names: no name map applies.
  if (r.account.empty()) throw usageError(go::Error("name the account: --account"));
  return {r.client, r.account};
}

std::string dateUTC(const go::Time& t) {
  return t.UTC().Format(go::kDateOnly);
}

std::string dateLocal(const go::Time& t) {
  return t.Local().Format(go::kDateOnly);
}

}  // namespace vost::cli
