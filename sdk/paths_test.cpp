/*
 * Checks the path builders by comparing their results with complete literal paths, then checks
 * that dot names throw. Builders with optional parts are called with and without them in places,
 * so both shapes are covered. No client or server is involved, since the builders only return
 * text.
 */
#include "sdk/paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/gocompat/errors.h"

namespace vost::sdk {
namespace {

// Every name is one escaped segment: a "/" or a blank stays inside it, and
// "." or ".." is refused wherever it stands.
TEST(Paths, EveryNameIsOneEscapedSegment) {
  // The builders run while this array is filled, so an unexpected throw ends the test before any
  // comparison.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {paths::apps("acme", "web shop"), "/v1/projects/acme/web%20shop/apps"},
      {paths::apps("acme", "default", "a/b"), "/v1/projects/acme/default/apps/a%2Fb"},
      {paths::account("team b", "/usage"), "/v1/accounts/team%20b/usage"},
      {paths::quotaRequest("acme", "q/1"), "/v1/accounts/acme/quotarequests/q%2F1"},
      {paths::alerting("acme", "web", false), "/v1/projects/acme/web"},
      {paths::alerting("acme", "web", true), "/v1/location"},
      {paths::node("n/1", ":drain"), "/v1/location/nodes/n%2F1:drain"},
      {paths::storeSecrets("acme", "web", "db", ""), "/v1/projects/acme/web/secretstores/db/secrets"},
      {paths::secretValue("acme", "web", "db", "pw?"), "/v1/secretvalues/acme/web/db/pw%3F"},
      {paths::fabricPort("lab", "m1", "AA:BB:CC:DD:EE:01"), "/v1/location/fabrics/lab/ports/m1/aa-bb-cc-dd-ee-01"},
      {paths::servingCertificates(""), "/v1/location/servingcertificates"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  // Wrapped in lambdas to delay the calls: made directly, the first throw would escape while the
  // array was being built. The dot names stand in different positions, as project, app, credential
  // and upgrade.
  std::function<std::string()> refused[] = {
      [] { return paths::apps("acme", "default", ".."); },
      [] { return paths::apps("acme", ".", "blog"); },
      [] { return paths::localCredential(".."); },
      [] { return paths::upgrade("."); },
  };
  // Each call must throw go::Error or a type derived from it; the message isn't compared.
  for (auto& f : refused) EXPECT_THROW(f(), go::Error);
}

}  // namespace
}  // namespace vost::sdk
