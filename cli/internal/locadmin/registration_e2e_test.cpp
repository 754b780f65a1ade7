// The registration subcommands of `location` and `location join` as the built
// binary runs them against a recording fake platform and location.
#include <gtest/gtest.h>
#include <signal.h>

#include "cli/internal/platform/platform_testing.h"
#include "testing/pty.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Adds to the shared fixture what these tests need from the location's side: its last request, and
// the ID that a join leaves in the configuration.
class RegistrationE2E : public testsupport::PlatformCommandTest {
 protected:
  // The request the location saw last.
  RecordedRequest lastAtLocation() const {
    auto reqs = location.requests();
    // With no request yet this gives an empty record, so a test fails on its comparison instead of
    // reading past an empty list.
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }

  // Searches the file as plain text and takes the first "locationID" in it, so it suits a
  // configuration where one context has an ID. Without the key it returns "", which the Ctrl-C
  // test relies on.
  std::string labLocationID() const {
    std::string text = dir.read("config.yaml");
    auto at = text.find(R"("locationID")");
    if (at == std::string::npos) return "";
    // In "locationID": "loc_9" this finds the colon after the key, then the next quote, and starts
    // one past it; the text up to the following quote is loc_9.
    auto start = text.find('"', text.find(':', at) + 1) + 1;
    return text.substr(start, text.find('"', start) - start);
  }
};

// ---------------------------------------------------------------- on the platform

TEST_F(RegistrationE2E, PlatformCommandsRefuseALocationContextBeforeAnyRequest) {
  // Every command in the table needs a platform context, so the location context must be refused.
  // "delete lab" matters most: a bare name would otherwise be looked up with a request.
  writeConfig("lab");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"location", "access", "acme/lab"}, "this command runs against a platform context"},
      {{"location", "revoke", "acme/lab", "team-x"}, "this command runs against a platform context"},
      {{"location", "deregister", "acme/lab"}, "this command runs against a platform context"},
      {{"location", "delete", "lab"}, "this command runs against a platform context"},
      {{"location", "claim", "acme/lab"}, "location claim runs against a platform context"},
  };
  for (const Case& c : cases) EXPECT_EQ(fail(c.args), "error: " + c.message + "\n") << join(c.args);
  // The reverse case: a command for the location's side run from a platform context.
  writeConfig("plat");
  EXPECT_EQ(fail({"location", "rotate-credential"}), "error: run rotate-credential against a location context\n");
  EXPECT_EQ(sent(), 0u);
}

TEST_F(RegistrationE2E, PlatformCommands) {
  // This reply spells its key "Items" and the list of locations below uses "items"; the command
  // has to read both.
  platform.on("GET", "/v1/locations/acme/lab/access").json(200, R"({"Items":["acme","team-b"]})");
  platform.on("DELETE", "/v1/locations/acme/lab/access/team%2Fx").json(200, "{}");
  // An ID such as loc_1 goes under /v1/locations/id/ without a lookup, unlike the bare name "lab".
  platform.on("POST", "/v1/locations/id/loc_1/claim").json(200, R"({"claimToken":"ct-123"})");
  platform.on("DELETE", "/v1/locations/acme/lab/credential").json(200, "{}");
  // A name alone is looked up among the locations the user can use.
  platform.on("GET", "/v1/locations").json(200, R"({"items":[{"id":"loc_1","name":"lab","owner":"acme"}]})");
  platform.on("DELETE", "/v1/locations/acme/lab").json(200, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string request;
    std::string out;
  } cases[] = {
      {{"location", "access", "acme/lab"}, "GET /v1/locations/acme/lab/access", "acme\nteam-b\n"},
      {{"location", "revoke", "acme/lab", "team/x"},
       "DELETE /v1/locations/acme/lab/access/team%2Fx",
       "account team/x may no longer use location acme/lab\n"},
      {{"location", "claim", "loc_1"},
       "POST /v1/locations/id/loc_1/claim",
       "Claim token (valid 24h; redeeming it replaces the location's tunnel credential): ct-123\n"
       "On the location: vost location join --platform " +
           platform.url() + " --claim-token ct-123\n"},
      {{"location", "deregister", "acme/lab"},
       "DELETE /v1/locations/acme/lab/credential",
       "location acme/lab deregistered: its tunnel credential no longer works (vost location claim acme/lab to join "
       "it again)\n"},
      {{"location", "delete", "lab"}, "DELETE /v1/locations/acme/lab", "location lab deleted from the platform\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok(c.args), c.out);
    // Compares just the last request, because "delete lab" sends its lookup before the DELETE.
    EXPECT_EQ(last().method + " " + last().target, c.request);
  }
  // No account name reaches another endpoint.
  size_t before = sent();
  EXPECT_EQ(fail({"location", "revoke", "acme/lab", ".."}), "error: invalid name \"..\"\n");
  EXPECT_EQ(sent(), before);
  // The platform commands talk to the platform alone, even those that concern the location's
  // credential.
  EXPECT_EQ(location.requestCount(), 0u);
}

TEST_F(RegistrationE2E, RotateCredential) {
  writeConfig("lab");
  // Fixed so that the expected local time doesn't depend on the machine: in November Paris is one
  // hour ahead, so 02:00Z prints as 03:00+01:00.
  vost.tz = "Europe/Paris";
  location.on("POST", "/v1/location/tunnel-credential/rotate")
      .json(200, R"({"previousExpiresAt":"2026-11-09T02:00:00Z"})");
  EXPECT_EQ(ok({"location", "rotate-credential"}),
            "tunnel credential rotated; the previous one works until 2026-11-09T03:00:00+01:00\n");
  // The rotation is a POST without a body.
  EXPECT_EQ(lastAtLocation().body, "");
}

// ---------------------------------------------------------------- join

TEST_F(RegistrationE2E, JoinRefusesAPlatformContextBeforeAnyRequest) {
  // No writeConfig call comes first, so this runs in the fixture's initial context, a platform
  // one.
  EXPECT_EQ(fail({"location", "join", "--claim-token", "T"}),
            "error: run join against a location context (the location dials the platform)\n");
  // Also with a location named by name alone, which resolving would look up.
  EXPECT_EQ(fail({"location", "join", "-l", "lab"}),
            "error: run join against a location context (the location dials the platform)\n");
  EXPECT_EQ(sent(), 0u);
}

TEST_F(RegistrationE2E, JoinWithAClaimToken) {
  writeConfig("lab");
  // The replies are used in order: the first join gets the 403, and the 200 then answers both
  // joins of the loop below.
  location.on("POST", "/v1/location/join")
      .json(403, R"({"code":"forbidden","message":"claim token used"})")
      .json(200, R"({"locationID":"loc_9","partition":"eu-1","platformURL":"https://p.example","name":"lab",
                     "tunnel":"x"})");
  // A refused token leaves the configuration as it was.
  std::string before = dir.read("config.yaml");
  EXPECT_NE(fail({"location", "join", "--claim-token", "T"}).find("claim token used"), std::string::npos);
  // Compares the whole file, so any change made by a failed join shows, not just a stored ID.
  EXPECT_EQ(dir.read("config.yaml"), before);

  // Both values are tried because the key must be in the body even when it is false.
  for (bool insecure : {false, true}) {
    std::vector<std::string> args = {"location", "join", "--platform", "https://p.example", "--claim-token", "T"};
    if (insecure) args.push_back("--platform-insecure");
    EXPECT_EQ(ok(args),
              "Joined partition \"eu-1\" of the platform at https://p.example as location \"lab\" (loc_9).\n");
    EXPECT_EQ(lastAtLocation().body, std::string(R"({"platformURL":"https://p.example","claimToken":"T","insecure":)") +
                                         (insecure ? "true" : "false") + "}");
  }
  // The ID comes from the reply's locationID, not from the name the location was joined under.
  EXPECT_EQ(labLocationID(), "loc_9");
  // The command speaks to the location only; reaching the platform is the location's task.
  EXPECT_EQ(platform.requestCount(), 0u);
}

// The fingerprint has no prefix here, while the expected block below shows it with "sha256:" and
// in groups of four.
const std::string kStarted =
    R"({"state":"waiting","code":"ABCD-1234","claimURL":"https://p.example/claim","caFingerprint":"0a1b2c3d4e5f6a7b",
        "expiresAt":"2026-11-09T02:15:00Z"})";
// Has to match printJoinCode to the byte. Its 02:15 is the expiry's UTC time unchanged, so it
// holds only when the command runs in a zone without an offset.
const std::string kCodeBlock =
    "Claim code: ABCD-1234\n"
    "Open https://p.example/claim\n"
    "while signed in to the platform, and confirm the code there.\n"
    "The claim page shows this location's CA: sha256:0a1b 2c3d 4e5f 6a7b\n"
    "The code works until 02:15 (15 minutes). Waiting\u2026 (Ctrl-C cancels it)\n";

TEST_F(RegistrationE2E, AConfirmedClaimCodeStoresTheLocationsID) {
  writeConfig("lab");
  location.on("POST", "/v1/location/join:start").json(200, kStarted);
  // Already the first poll finds the join done, so the output goes from the code block straight to
  // the outcome, with no progress lines between.
  location.on("GET", "/v1/location/join")
      .json(200, R"({"state":"joined","platformURL":"https://p.example","location":{"locationID":"loc_7",
                     "owner":"acme","name":"lab","partition":"eu","platformURL":"https://p.example"}})");
  EXPECT_EQ(ok({"location", "join"}), kCodeBlock +
                                          "Joined the platform at https://p.example as acme/lab (loc_7).\n"
                                          "Through the platform: vost context set-location acme/lab\n");
  EXPECT_EQ(labLocationID(), "loc_7");
}

TEST_F(RegistrationE2E, CtrlCDuringTheWaitCancelsTheCode) {
  writeConfig("lab");
  location.on("POST", "/v1/location/join:start").json(200, kStarted);
  // This state never ends the wait and carries no message, so nothing but the code block is
  // printed until the signal comes.
  location.on("GET", "/v1/location/join").json(200, R"({"state":"waiting"})");
  // The location accepts the cancel in the first case and fails it in the second, where the line
  // about the cancelled code must be missing.
  struct Case {
    int cancelStatus;
    std::string out;
  } cases[] = {
      {200, kCodeBlock + "Stopped: the claim code was cancelled.\n"},
      {500, kCodeBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelStatus);
    // The clear drops the previous case's reply, which would otherwise still be there for this
    // one.
    location.on("POST", "/v1/location/join:cancel").clear().json(c.cancelStatus, R"({"message":"no"})");
    // The location's record grows over both cases, so this count is the index of the current run's
    // first request, the one to :start.
    size_t before = location.requestCount();
    // Started as a process of its own because the test has to send it a signal while it runs.
    testing::PtyProcess p({.program = testing::vostBinary(),
                           .args = {"location", "join", "--platform-insecure"},
                           .env = vost.environment()});
    // The signal must wait for this text: by then the command has taken over Ctrl-C, which it does
    // before it shows the code.
    ASSERT_TRUE(p.expectOut("Waiting\u2026")) << p.screen();
    p.signal(SIGINT);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("error: context canceled"), std::string::npos) << r.err;
    auto reqs = location.requests();
    // Without --platform the default endpoint is sent, and the flag adds the insecure key.
    EXPECT_EQ(reqs[before].body,
              R"({"platformURL":")" + std::string(build::kDefaultPlatformEndpoint) + R"(","insecure":true})");
    // The cancel has to be the last request, which shows that no poll follows once the wait was
    // stopped.
    EXPECT_EQ(reqs.back().method + " " + reqs.back().target, "POST /v1/location/join:cancel");
  }
  // After two stopped joins the configuration must still have no ID.
  EXPECT_EQ(labLocationID(), "");
}

}  // namespace
}  // namespace vost::cli
