// Text from the location that would drive the terminal is written escaped in
// the app, image and registry views, status lines and confirmations.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

// Feeds the built binary replies in which names, messages, digests and registry entries hold
// terminal control text, and checks that what it writes shows the escaped form instead. One test
// sets up the fake location's replies, runs the commands of three areas (apps, images, registry)
// against them, and then looks at standard error by itself. The expected pieces are built from the
// same two constants as the replies, so input and output stay in step.
constexpr const char* kApps = "/v1/projects/acme/default/apps";

class AppsHostileText : public testing::FakeLocationTest {};

// Two sequences are joined in the same order in h and s, so s is what h must look like once
// written.
TEST_F(AppsHostileText, LocationTextIsEscapedInViewsAndStatusLines) {
  // H stands for the hostile text in every reply; S is how it shows.
  const std::string h = std::string(testing::kClipboard) + testing::kClear;
  const std::string s = std::string(testing::kClipboardShown) + testing::kClearShown;
  // The search starts again from the front after each replacement, so the text put in must not
  // itself hold a capital H, or the loop would never end. For the same reason a template can't use
  // a capital H for anything else.
  auto hostile = [&h](std::string json) {
    for (size_t at; (at = json.find('H')) != std::string::npos;) json.replace(at, 1, h);
    return json;
  };
  const std::string app =
      hostile(R"({"kind":"App","metadata":{"name":"blog"},"spec":{"source":"reg.example/kits/blog"},"status":{)"
              R"("phase":"Installed","message":"H","kit":{"name":"H","version":"1.0","digest":"sha256:b1"},)"
              R"("conditions":[{"type":"Ready","status":"True","reason":"H","message":"H"}],)"
              R"("outputs":{"H":{"url":"\"H\""}}}})");
  server.on("GET", std::string(kApps) + "/blog").json(200, app);
  server.on("GET", kApps).json(200, R"({"items":[)" + app + "]}");
  // An install asks for a preview first and then posts the app, so both paths need a reply.
  server.on("POST", std::string(kApps) + ":preview")
      .json(200, hostile(R"({"kit":{"name":"H","version":"1.0","digest":"sha256:b1","summary":"H"},)"
                         R"("identityRole":"member","roles":["H"],)"
                         R"("resources":[{"kind":"Container","metadata":{"name":"H"},"spec":{}}]})"));
  server.on("POST", kApps).json(201, "{}");
  server.on("GET", "/v1/location/image-settings")
      .json(200, hostile(R"({"locationCredentialRepositories":["H/base"],"credentialRegistries":["H"]})"));
  server.on("POST", "/v1/location/registry:rebuild").json(200, hostile(R"({"source":"H","builds":2})"));
  server.on("GET", "/v1/projects/acme/default/images/noble")
      .json(200, hostile(R"({"kind":"Image","metadata":{"name":"noble"},"spec":{"format":"qcow2",)"
                         R"("source":{"registry":{"ref":"reg.example/disks/noble:1","sizeBytes":1}}},)"
                         R"("status":{"state":"Ready","digest":"H","sourceDigest":"H"}})"));

  testing::expectEscaped(
      vost, {
                {{"app", "get", "blog"}, {"Message:  " + s + "\n", "Condition Ready: True " + s + " " + s + "\n"}},
                {{"app", "list"}, {"blog  " + s + "  1.0"}},
                {{"app", "outputs", "blog"}, {s + "  url"}},
                {{"app", "install", "blog", "reg.example/kits/blog:1.0", "--wait"},
                 {"Kit: " + s + " 1.0", "Roles: " + s + "\n", "  container/" + s + "\n",
                  "app/blog installing " + s + " 1.0 (vost app get blog)\n"}},
                {{"location", "images"}, {"  " + s + "/base", "Registry credentials:  " + s + "\n"}},
                {{"registry", "rebuild", "reg.example/base/noble:1"}, {s + ": 2 build(s) to be made again\n"}},
                {{"image", "create", "noble", "--registry", "reg.example/disks/noble:1", "--size-bytes", "1"},
                 {"image noble is Ready: " + s + " from " + s + ", "}},
            });
  // The wait's status line, on standard error.
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog:1.0", "--wait"});
  // The whole of standard error is compared, so nothing but the status line may be there: the
  // phase from the app's reply, then its message, escaped.
  EXPECT_EQ(r.err, "Installed: " + s + "\n");
}

}  // namespace
}  // namespace vost::cli
