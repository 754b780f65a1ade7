// Text from the platform or a location that would drive the terminal is
// written escaped in the platform and monitoring commands' own views, tables
// and messages.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

using testing::kClearShown;
using testing::kClipboardShown;

// The fixture supplies both servers, because the commands below are split between a location and
// the platform.
class PlatformHostileTextE2E : public testsupport::PlatformCommandTest {};

TEST_F(PlatformHostileTextE2E, ViewsTablesAndMessagesEscapeServerText) {
  // Two hostile strings are spliced into different fields of one reply, so a field that is missed
  // can't hide behind another that is escaped. What must appear instead are the matching "Shown"
  // constants.
  const std::string a = testing::kClipboard, b = testing::kClear;
  location.on("GET", "/v1/location/alerting")
      .json(200, R"({"state":"running","holder":"n1)" + b + R"(","message":"late )" + a +
                     R"(","rules":1,"channels":1,"locationChannels":1,"firing":0})");
  location.on("GET", "/v1/projects/acme/default/alertrules")
      .json(200,
            R"({"items":[{"metadata":{"name":"hot"},"spec":{"summary":"CPU )" + a + R"("},"status":{"state":"ok"}}]})");
  location.on("GET", "/v1/accounts/acme/quotas")
      .json(200, R"({"account":"acme","location":"home)" + b +
                     R"(","class":"invited","items":[)"
                     R"({"dimension":"vm.vcpus)" +
                     a + R"(","used":1,"limit":16,"source":"class","enforced":true}]})");
  // The state in the reply is printed after the request's ID, so even a one-line confirmation
  // carries server text.
  location.on("POST", "/v1/accounts/acme/quotarequests/qr-1:decide")
      .json(200, R"({"status":{"state":"approved)" + b + R"("}})");
  // The hostname in the reply differs from the one typed below. Finding the escaped text after
  // "verify web" shows that the message prints the server's value and not the argument.
  platform.on("POST", "/v1/accounts/acme/hostnames")
      .json(201, R"({"hostname":"web)" + b + R"(.example.com","record":{"name":"_vost)" + a +
                     R"(","value":"v"},"verified":false})");
  platform.on("GET", "/v1/accounts/acme/endpointchecks")
      .json(200, R"({"items":[{"name":"web","intervalSeconds":60,"notify":"owners","enabled":true,"failing":true,)"
                 R"("reason":"status )" +
                     a + R"("}]})");

  // Each row gives a command and the fragments its output must hold. The rows with the lab context
  // reach the location. The two checks commands name no context and use the current one, the
  // platform. Fragments that end in a newline also pin that nothing follows the escaped text on
  // its line.
  testing::expectEscaped(
      vost, {
                {{"alert", "status", "--context", "lab"},
                 {std::string("(on n1") + kClearShown + ")", std::string("late ") + kClipboardShown + "\n"}},
                {{"alert", "rules", "--context", "lab"}, {std::string("CPU ") + kClipboardShown + "\n"}},
                {{"quota", "ls", "--context", "lab"},
                 {std::string("at home") + kClearShown, std::string("vm.vcpus") + kClipboardShown}},
                {{"quota", "approve", "qr-1", "--context", "lab"}, {std::string("qr-1 approved") + kClearShown + "\n"}},
                {{"checks", "hostnames", "add", "web.example.com"},
                 {std::string("verify web") + kClearShown, std::string("_vost") + kClipboardShown + "  TXT"}},
                {{"checks", "list"}, {std::string("FAILING: status ") + kClipboardShown}},
            });
}

}  // namespace
}  // namespace vost::cli
