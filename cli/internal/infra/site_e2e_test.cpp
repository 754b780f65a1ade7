// `location site`, run as the built binary against a recording fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

class SiteTest : public testing::FakeLocationTest {};

// Follows the site through two plain shows and three changes, comparing both the printed text and
// the exact body of the PUT.
TEST_F(SiteTest, SiteShowsAndChanges) {
  constexpr const char* kSite = "/v1/location/site";
  // The replies are used in order and the last one repeats: the two shows take the first two, and
  // each of the three changes below reads the third.
  server.on("GET", kSite)
      .json(200, R"({"name":"austin-home","city":"US AUS"})")
      .json(200, R"({"name":""})")
      .json(200, R"({"name":"austin-home","city":"US AUS","facility":"1234"})");
  // Echoes the body back, so the text printed after a change is that of the site just sent.
  server.on("PUT", kSite).handle([](const RecordedRequest& q) {
    return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = q.body};
  });

  auto r = vost.run({"location", "site"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Name:  austin-home\nCity:  US AUS\n");
  r = vost.run({"location", "site"});
  EXPECT_EQ(r.out, "No site set (vost location site --name NAME --city LOCODE)\n");

  // The cases don't build on each other, as each reads the same stored site. The second therefore
  // still has the city, but loses the facility through an empty flag value.
  struct Case {
    std::vector<std::string> flags;
    std::string body, out;
  } cases[] = {
      {{"--city", " usaus "},
       R"({"name":"austin-home","city":"US AUS","facility":"1234"})",
       "Name:      austin-home\nCity:      US AUS\nFacility:  1234\n"},
      {{"--facility", "", "--name", "lab"}, R"({"name":"lab","city":"US AUS"})", "Name:  lab\nCity:  US AUS\n"},
      {{"--clear"}, R"({"name":""})", "No site set (vost location site --name NAME --city LOCODE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"location", "site"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A change reads before it writes, so the last request recorded is the PUT.
    RecordedRequest q = last();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Idempotency-Key").empty(), false);
  }
}

// A change must carry unknown keys over unchanged, nested ones included, while a known key in
// another case, CITY, is written once under its own spelling.
TEST_F(SiteTest, SiteChangeKeepsWhatThisBuildDoesNotKnow) {
  constexpr const char* kSite = "/v1/location/site";
  // A newer location's site: a key of this build spelt in another case, an
  // unknown key holding nested ones, and another unknown one.
  server.on("GET", kSite)
      .json(200, R"({"name":"austin-home","CITY":"US AUS","geo":{"lat":30.27,"source":{"kind":"typed"}},"tier":"b"})");
  // The answer is the same for all cases because only the request body is compared here.
  server.on("PUT", kSite).json(200, R"({"name":"austin-home"})");
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--facility", "1234"},
       R"({"name":"austin-home","city":"US AUS","facility":"1234","geo":{"lat":30.27,"source":{"kind":"typed"}},)"
       R"("tier":"b"})"},
      {{"--city", ""}, R"({"name":"austin-home","geo":{"lat":30.27,"source":{"kind":"typed"}},"tier":"b"})"},
      // --clear takes the whole site away, what this build doesn't know with it.
      {{"--clear"}, R"({"name":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"location", "site"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().body, c.body);
  }
}

// Covers a refusal on the flags alone, one on the merged site, and the message for a location that
// doesn't have the path.
TEST_F(SiteTest, SiteRefusals) {
  refused({"location", "site", "--clear", "--city", ""},
          "--clear takes the whole site away: leave out --name, --city and --facility");
  // Checked against the site as it is: emptying the name of a site with a city.
  server.on("GET", "/v1/location/site").json(200, R"({"name":"home","city":"US AUS"})").reply(404, "");
  auto r = vost.run({"location", "site", "--name", ""});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: site.name is required\nUsage: vost location site")) << r.err;
  // The single request is the GET made for --name "". Neither the refused --clear nor the invalid
  // site reached the location with anything more.
  EXPECT_EQ(server.requestCount(), 1u);
  // This run's GET takes the second reply, the 404, which becomes the message about an earlier
  // release.
  r = vost.run({"location", "site"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location has no site (it runs an earlier release)\n");
}

}  // namespace
}  // namespace vost::cli
