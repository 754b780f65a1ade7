// location images, run as the built binary against a recording fake location:
// what is sent (and what isn't), and the report.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

constexpr const char* kSettings = "/v1/location/image-settings";

class LocationImagesTest : public testing::FakeLocationTest {};

// The three repositories cover the three ways a credential is looked up: docker.io is found
// through index.docker.io, registry.example.com under its own name, and quay.example not at all,
// so only that one gets the note.
TEST_F(LocationImagesTest, ShowsTheSettingsWithANotePerRepository) {
  server.on("GET", kSettings)
      .json(200, R"({"locationCredentialRepositories":["docker.io/vendor/base","registry.example.com/base",)"
                 R"("quay.example/team"],"maxImageVirtualGiB":512,)"
                 R"("credentialRegistries":["index.docker.io","registry.example.com"]})");
  auto r = vost.run({"location", "images"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Tenants' images:  without credentials, but these repositories (and those below) with the location's:\n"
            "  docker.io/vendor/base\n"
            "  registry.example.com/base\n"
            "  quay.example/team    (no registry:quay.example secret: pulled without credentials)\n"
            "Registry credentials:  index.docker.io, registry.example.com\n"
            "Imported images:       at most 512 GiB of disk each\n");
  // Without flags the command only reads: one GET and no PUT.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
}

// Each row runs the command against the same starting settings and checks the PUT's body as exact
// text, so field order and left-out fields count too.
TEST_F(LocationImagesTest, ChangesSendTheWholeSettings) {
  // What GET answers in each row. Its credentialRegistries must not appear in any PUT body, as it
  // isn't a setting.
  const std::string base = R"({"locationCredentialRepositories":["r.example/base"],"maxImageVirtualGiB":512,)"
                           R"("credentialRegistries":["r.example"]})";
  // reply is the answer to the PUT, and the report is printed from it, not from base. In the first
  // row it leaves out the bound, so the report says 2048 although base held 512. An empty out
  // means that the report isn't compared.
  struct Row {
    std::string name;
    std::vector<std::string> flags;
    std::string reply;
    std::string body;  // the PUT's
    std::string out;
  } rows[] = {
      {"the bound alone at 0, left out of the body and the reply",
       {"--max-image-virtual-gib", "0"},
       R"({"locationCredentialRepositories":["r.example/base"],"credentialRegistries":["r.example"]})",
       R"({"locationCredentialRepositories":["r.example/base"]})",
       "Tenants' images:  without credentials, but these repositories (and those below) with the location's:\n"
       "  r.example/base\n"
       "Registry credentials:  r.example\n"
       "Imported images:       at most 2048 GiB of disk each\n"},
      {"allowed and taken back in one go",
       {"--allow", "q.example/new", "--disallow", "q.example/new"},
       base,
       R"({"locationCredentialRepositories":["r.example/base"],"maxImageVirtualGiB":512})",
       ""},
      {"an allowed one isn't listed twice; comma-separated and repeated",
       {"--allow", "r.example/base,q.example/a", "--allow", "q.example/b"},
       base,
       R"({"locationCredentialRepositories":["r.example/base","q.example/a","q.example/b"],"maxImageVirtualGiB":512})",
       ""},
      {"the last one taken back",
       {"--disallow", "r.example/base"},
       R"({"credentialRegistries":[]})",
       R"({"maxImageVirtualGiB":512})",
       "Tenants' images:       pulled without credentials\n"
       "Registry credentials:  none\n"
       "Imported images:       at most 2048 GiB of disk each\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one server, so both answers are cleared and set again for each row.
    server.on("GET", kSettings).clear().json(200, base);
    server.on("PUT", kSettings).clear().json(200, row.reply);
    // The server's record grows from row to row, so requests are counted from here.
    const size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "images"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (!row.out.empty()) {
      EXPECT_EQ(r.out, row.out);
    }
    auto reqs = server.requests();
    // Exactly two requests per run, the GET and then the PUT; that also makes the last one
    // recorded the PUT.
    ASSERT_EQ(reqs.size(), before + 2);
    const auto& put = reqs.back();
    EXPECT_EQ(put.method, "PUT");
    // Zero and empty values are left out: a bound of 0 vanishes from the first row's body, and the
    // emptied list from the last row's.
    EXPECT_EQ(put.body, row.body);
    EXPECT_EQ(put.header("Idempotency-Key"), "K");
  }
}

// Two refusals at different points: an unknown repository is noticed after the settings were read,
// a stray argument before any request.
TEST_F(LocationImagesTest, TakingBackWhatIsNotAllowedSendsNothing) {
  server.on("GET", kSettings).json(200, R"({"locationCredentialRepositories":["r.example/base"]})");
  auto r = vost.run({"location", "images", "--disallow", "r.example/other"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: r.example/other isn't allowed\n");
  // The one request is the GET; the PUT wasn't sent.
  EXPECT_EQ(server.requestCount(), 1u);
  r = vost.run({"location", "images", "extra"});
  EXPECT_EQ(r.exitCode, 1);
  // The count hasn't moved since the first command, so the stray argument was refused before the
  // settings were read.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
