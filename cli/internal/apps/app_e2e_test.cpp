// install, upgrade, diff, rollback and uninstall run as the built binary
// against a recording fake location: the requests it receives (method, path,
// idempotency key, body), what the user reads and the prompts on a terminal.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

// No command line in these tests names an account or project, so the acme and default in these
// paths come from outside the arguments.
constexpr const char* kApps = "/v1/projects/acme/default/apps";
constexpr const char* kPreview = "/v1/projects/acme/default/apps:preview";
constexpr const char* kBlog = "/v1/projects/acme/default/apps/blog";

// A preview of the blog kit at version, with the given extra members.
std::string previewReply(const std::string& version, const std::string& extra = "") {
  // extra is pasted straight after the resources array and before the closing brace, so a caller's
  // text has to begin with a comma: `,"problems":["too big"]` adds one member, and the empty
  // default leaves the object well formed.
  return R"({"kit":{"name":"blog","version":")" + version +
         R"(","digest":"sha256:b1"},"identityRole":"member","roles":["web"],)"
         R"("resources":[{"kind":"Container","metadata":{"name":"web"},"spec":{}}])" +
         extra + "}";
}

// What printPreview makes of previewReply("1.0") for an app named blog. "app-blog" is built from
// the app's name on the command line, while "blog 1.0" is the kit's own name and version. The
// reply has no current resources, so the container is listed without a "+", and the lines for
// absent parts such as the summary and requirements are left out.
constexpr const char* kPreviewText =
    "Kit: blog 1.0 (sha256:b1)\n"
    "Identity: app-blog, member in the project\n"
    "Roles: web\n"
    "Resources:\n"
    "  container/web\n";

// The app as the location has it: version 1.0 running, generation 3, a
// metadata key this build doesn't know, and a spec key it doesn't know.
constexpr const char* kBlogObject =
    R"({"apiVersion":"apps.vostrel.io/v1","kind":"App",)"
    R"("metadata":{"name":"blog","account":"acme","generation":3,"resourceVersion":17,"shard":"b"},)"
    R"("spec":{"source":"reg.example/kits/blog","version":"1.0","parameters":{"a":"b"},"futureKnob":{"x":1}},)"
    R"("status":{"phase":"Installed","observedGeneration":3,"kit":{"name":"blog","version":"1.0","digest":"sha256:a0"},)"
    R"("available":"1.1"}})";

class AppTest : public testing::FakeLocationTest {
 protected:
  // The same binary and environment for a PtyProcess, which a test needs when a prompt has to be
  // answered on a terminal.
  testing::RunSpec spec(const std::vector<std::string>& args) const {
    return {.program = testing::vostBinary(), .args = args, .env = vost.environment()};
  }

  // method + " " + target of every request so far.
  std::vector<std::string> seen() const {
    // The server's requests add up over a whole test, however many times the binary is run, so an
    // expected list or count also covers the earlier runs of that test.
    std::vector<std::string> out;
    for (const auto& q : server.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }
};

using Seen = std::vector<std::string>;

// ---------------------------------------------------------------- install

TEST_F(AppTest, InstallPreviewsAcceptsAndCreates) {
  // The reply names the same grant twice over: as a new grant and as a problem. Accepting has to
  // settle both, or problemsErr would stop the install because of the problem that is left.
  server.on("POST", kPreview)
      .json(200, previewReply("1.0", R"(,"newGrants":["publicIngress"],)"
                                     R"("problems":["1 grants the app doesn't accept"])"));
  server.on("POST", kApps).json(201, "{}");
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog:1.0", "--set", "a=b", "--accept-grants"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The problem is still printed, because the preview is shown before --accept-grants takes effect
  // and drops it.
  EXPECT_EQ(r.out, std::string(kPreviewText) + "Problem: 1 grants the app doesn't accept\n" +
                       "app/blog installing blog 1.0 (vost app get blog)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("POST ") + kPreview);
  // The first keyed request of a run carries "K" and the second "K-2", so the preview and the
  // create don't share a key. The count starts again with each run of the binary.
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  // The tag has been split off the reference: "reg.example/kits/blog:1.0" becomes a source and
  // version 1.0. The preview goes out before consent, so the spec in it has no grants yet.
  EXPECT_EQ(reqs[0].body,
            R"({"name":"blog","spec":{"source":"reg.example/kits/blog","version":"1.0","parameters":{"a":"b"}}})");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("POST ") + kApps);
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  // The accepted grant is in the create body only: acceptGrants adds it to the spec after the
  // preview came back.
  EXPECT_EQ(reqs[1].body, R"({"apiVersion":"apps.vostrel.io/v1","kind":"App","metadata":{"name":"blog"},)"
                          R"("spec":{"source":"reg.example/kits/blog","version":"1.0","parameters":{"a":"b"},)"
                          R"("grants":["publicIngress"]}})");
}

TEST_F(AppTest, InstallWithoutVersionTakesThePreviewsAndDryRunOnlyPreviews) {
  // One registered reply answers each later request to the same path too, so this preview serves
  // both the dry run and the real install.
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  server.on("POST", kApps).json(201, "{}");
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPreviewText);
  // The dry run ends after its preview, although the create path would have answered.
  EXPECT_EQ(seen(), Seen{std::string("POST ") + kPreview});

  r = vost.run({"app", "install", "blog", "reg.example/kits/blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Index 0 is the dry run's preview, so the second run's requests start at 1. Its preview names
  // no version, and the create that follows takes "1.0" from the kit in the reply, so what is
  // installed is the version the user was shown.
  EXPECT_EQ(reqs[1].body, R"({"name":"blog","spec":{"source":"reg.example/kits/blog"}})");
  EXPECT_EQ(reqs[2].body, R"({"apiVersion":"apps.vostrel.io/v1","kind":"App","metadata":{"name":"blog"},)"
                          R"("spec":{"source":"reg.example/kits/blog","version":"1.0"}})");
}

TEST_F(AppTest, ChangeFlagsFoldIntoTheSpec) {
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  // Two roles, one of them with two inputs, so that a single --input can replace web.cache and the
  // row can show that web.db and api.x stay.
  std::string file = dir.write("inputs.json", R"({"web":{"db":{"host":"a"},"cache":"c"},"api":{"x":1}})");
  // Each row pins one folding rule. Only the first "=" cuts, so "a=b=c,d" sets a to "b=c,d", comma
  // included. Of two values for e the last wins, and keys come out in sorted order.
  // "web.spec.cpu=2" cuts at the first dot into role web and field spec.cpu. An empty tuning value
  // removes the field but leaves the role's empty entry. An input that is valid JSON is sent as
  // JSON (5432 as a number, an object compacted); other text, such as a URL or nothing, is sent as
  // a string.
  struct Row {
    std::vector<std::string> flags;
    std::string spec;  // after "source" and "version"
  } rows[] = {
      {{"--set", "n="}, R"(,"parameters":{"n":""})"},
      {{"--set", "e=x", "--set", "a=b=c,d", "--set", "e=f"}, R"(,"parameters":{"a":"b=c,d","e":"f"})"},
      {{"--tune", "web.replicas=3", "--tune", "web.spec.cpu=2"},
       R"(,"tuning":{"web":{"replicas":"3","spec.cpu":"2"}})"},
      {{"--tune", "web.replicas="}, R"(,"tuning":{"web":{}})"},
      {{"--input", "web.port=5432", "--input", "web.url=https://db.example:5432/x", "--input", "web.empty="},
       R"(,"inputs":{"web":{"empty":"","port":5432,"url":"https://db.example:5432/x"}})"},
      {{"--input", "web.obj= {\"a\": [1, 2]} "}, R"(,"inputs":{"web":{"obj":{"a":[1,2]}}})"},
      {{"--inputs-file", file, "--input", "web.cache=mine"},
       R"(,"inputs":{"api":{"x":1},"web":{"cache":"mine","db":{"host":"a"}}})"},
      {{"--role", "web", "--role", "db"}, R"(,"roles":["web","db"])"},
      {{"--backup-policy", "nightly", "--channel", "stable"}, R"(,"channel":"stable","backupPolicy":"nightly")"},
  };
  for (const Row& row : rows) {
    // The registry has a port here. Its ":" stands before the last "/", so splitSource must not
    // read "5000/kits/blog" as a version, and the expected spec has none.
    std::vector<std::string> args = {"app", "install", "blog", "reg.example:5000/kits/blog", "--dry-run"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    // The last request belongs to this row, as each dry run sends exactly one.
    EXPECT_EQ(reqs.back().body, R"({"name":"blog","spec":{"source":"reg.example:5000/kits/blog")" + row.spec + "}}")
        << row.flags[0];
  }
}

TEST_F(AppTest, MalformedChangesFailBeforeAnyRequest) {
  // The file is valid JSON with an object on the outside, so decoding fails only at web's value,
  // which is an array where a map of inputs is needed.
  std::string bad = dir.write("bad.json", R"({"web": [1]})");
  // The rows go from words that can't be cut at all to ones that fail later. "=x" and
  // ".replicas=3" have their separators but an empty name or role. "web.color=red" cuts well and
  // is refused afterwards for its field, still as a usage error. Trouble with the inputs file is
  // no usage error, so the usage text must not follow.
  struct Row {
    std::vector<std::string> args;
    std::string err;    // the first line
    bool usage = true;  // followed by the command's usage
  } rows[] = {
      {{"--set", "=x"}, R"(error: --set "=x": give NAME=VALUE)"},
      {{"--set", "x"}, R"(error: --set "x": give NAME=VALUE)"},
      {{"--tune", "web=3"}, R"(error: --tune "web=3": give ROLE.FIELD=VALUE, e.g. web.replicas=3)"},
      {{"--tune", ".replicas=3"}, R"(error: --tune ".replicas=3": give ROLE.FIELD=VALUE, e.g. web.replicas=3)"},
      {{"--input", "web.port"}, R"(error: --input "web.port": give ROLE.INPUT=VALUE)"},
      {{"--input", "web.=1"}, R"(error: --input "web.=1": give ROLE.INPUT=VALUE)"},
      {{"--tune", "web.color=red"},
       "error: tuning.web.color: not replicas or spec.FIELD, or a value over 1024 characters"},
      {{"--inputs-file", bad},
       "error: " + bad + ": json: cannot unmarshal array into Go value of type map[string]json.RawMessage",
       false},
      {{"--inputs-file", dir.file("none.json")},
       "error: open " + dir.file("none.json") + ": no such file or directory",
       false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"app", "install", "blog", "reg.example/kits/blog"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    // Empty output shows that the failure came before a preview was printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
    EXPECT_EQ(r.err.find("Usage:") != std::string::npos, row.usage) << r.err;
  }
  // The "--" ends the flags, so "-bad/repo" is taken as the source argument instead of an unknown
  // flag.
  auto r = vost.run({"app", "install", "blog", "--", "-bad/repo"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("source \"-bad/repo\" isn't a repository"), std::string::npos) << r.err;
  r = vost.run({"app", "install", "blog"});
  EXPECT_EQ(r.exitCode, 1);
  // The count covers each row above as well: none of these command lines reached the location.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AppTest, GrantsWithoutATerminalAndProblemsChangeNothing) {
  // The replies are handed out in the order given: the first run gets the new grants, the second
  // gets the problems.
  server.on("POST", kPreview)
      .json(200,
            previewReply("1.0", R"(,"newGrants":["publicIngress",{"egress":{"hostname":"a.example","ports":[443]}}])"))
      .json(200, previewReply("1.0", R"(,"problems":["parameter x is required","too big"])"));
  // The "y" comes without a terminal and therefore doesn't count as an answer. Only
  // --accept-grants gives consent in that case, as the error says.
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog"}, "y\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kPreviewText);
  EXPECT_EQ(r.err,
            "error: the kit asks for grants not accepted yet:\n  - publicIngress\n  - egress tcp a.example:443\n"
            "pass --accept-grants to accept them\n");
  r = vost.run({"app", "install", "blog", "reg.example/kits/blog", "--accept-grants"});
  EXPECT_EQ(r.exitCode, 1);
  // This reply has no new grants, so --accept-grants has nothing to do and both problems stay.
  // They are joined with "; " into one error.
  EXPECT_EQ(r.err, "error: nothing was changed: parameter x is required; too big\n");
  // One preview per run and no POST to the apps path, which would have created the app.
  EXPECT_EQ(seen(), (Seen{std::string("POST ") + kPreview, std::string("POST ") + kPreview}));
}

TEST_F(AppTest, GrantsAreAskedOnATerminal) {
  server.on("POST", kPreview).json(200, previewReply("1.0", R"(,"newGrants":["publicIngress"])"));
  server.on("POST", kApps).json(201, "{}");
  // " YES " checks that spaces around the answer and its case don't matter.
  for (std::string answer : {"n", " YES "}) {
    testing::PtyProcess p(spec({"app", "install", "blog", "reg.example/kits/blog:1.0"}));
    // The wait for the full question comes before writing, so the answer isn't sent ahead of the
    // prompt.
    ASSERT_TRUE(p.expectOut("Accept these grants?\n  - publicIngress\n[y/N] ")) << p.screen();
    p.write(answer + "\n");
    auto r = p.wait();
    if (answer == "n") {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("error: not accepted; nothing was changed"), std::string::npos) << r.err;
      // Only the preview was sent: declining ends the run before the create.
      EXPECT_EQ(server.requestCount(), 1u);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("app/blog installing blog 1.0"), std::string::npos) << r.out;
      auto reqs = server.requests();
      // One preview from the declined run, then the preview and the create of this one, so the
      // create is at index 2.
      ASSERT_EQ(reqs.size(), 3u);
      EXPECT_NE(reqs[2].body.find(R"("grants":["publicIngress"])"), std::string::npos) << reqs[2].body;
    }
  }
}

TEST_F(AppTest, OlderLocations) {
  // An earlier release may refuse with 405 or with 404. One code is used for each command, and in
  // both cases the location's own message "no" must give way to the sentence about the release.
  server.on("POST", kPreview).json(405, R"({"code":"method_not_allowed","message":"no"})");
  server.on("POST", std::string(kBlog) + ":rollback").json(404, R"({"code":"not_found","message":"no"})");
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location can't install apps (it runs an earlier release)\n");
  r = vost.run({"app", "rollback", "blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location can't roll apps back (it runs an earlier release)\n");
}

TEST_F(AppTest, InstallWaitsWhenAsked) {
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  server.on("POST", kApps).json(201, "{}");
  // The phase is Installed and the observed generation equals the app's own, 1 and 1, so the first
  // look already ends the wait.
  server.on("GET", kBlog)
      .json(200, R"({"kind":"App","metadata":{"name":"blog","generation":1},)"
                 R"("status":{"phase":"Installed","observedGeneration":1}})");
  auto r = vost.run({"app", "install", "blog", "reg.example/kits/blog:1.0", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Phases go to the error stream, which keeps the output for the preview and the result line.
  EXPECT_EQ(r.err, "Installed\n");
  // The last request is the wait's GET, and a read carries no idempotency key.
  EXPECT_EQ(server.requests().back().header("Idempotency-Key"), "");
}

// ---------------------------------------------------------------- upgrade and diff

TEST_F(AppTest, UpgradeWithoutFlagsTakesTheAvailableVersionAndWritesTheObjectBack) {
  // The app runs 1.0 and its status says 1.1 is available. With no flags given, that is the
  // version the upgrade takes.
  server.on("GET", kBlog).json(200, kBlogObject);
  server.on("POST", kPreview).json(200, previewReply("1.1"));
  server.on("PUT", kBlog).json(200, "{}");
  auto r = vost.run({"app", "upgrade", "blog"});  // no terminal: no question
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Version: 1.0 → 1.1\n"
            "Kit: blog 1.1 (sha256:b1)\n"
            "Identity: app-blog, member in the project\n"
            "Roles: web\n"
            "Resources:\n"
            "  container/web\n"
            "app/blog changing (vost app get blog)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kBlog);
  // Reading the app takes no key, so the numbering starts at the preview with "K" and the PUT gets
  // "K-2".
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
  // futureKnob is missing from the preview's spec, because this body holds only the fields this
  // build knows. The PUT below still has to keep it.
  EXPECT_EQ(reqs[1].body, R"({"name":"blog","spec":{"source":"reg.example/kits/blog","version":"1.1",)"
                          R"("parameters":{"a":"b"}}})");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, std::string("PUT ") + kBlog);
  EXPECT_EQ(reqs[2].header("Idempotency-Key"), "K-2");
  // Metadata as read (the key unknown to this build too), the changed spec
  // keeping the spec key unknown to this build, no status.
  EXPECT_EQ(
      reqs[2].body,
      R"({"apiVersion":"apps.vostrel.io/v1","kind":"App",)"
      R"("metadata":{"name":"blog","account":"acme","generation":3,"resourceVersion":17,"shard":"b"},)"
      R"("spec":{"source":"reg.example/kits/blog","version":"1.1","parameters":{"a":"b"},"futureKnob":{"x":1}}})");
}

TEST_F(AppTest, UpgradeWithNothingToDoIsAUsageErrorAndDiffStillPreviews) {
  std::string noAvailable = kBlogObject;
  // The comma in front goes with the member, so the object is still valid JSON.
  noAvailable.replace(noAvailable.find(R"(,"available":"1.1")"), std::string(R"(,"available":"1.1")").size(), "");
  server.on("GET", kBlog).json(200, noAvailable);
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  auto r = vost.run({"app", "upgrade", "blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "error: no newer version is known for the app: give --version, or a change (--set, --tune, --role)");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  // The run stops after reading the app: no preview is asked for when there is nothing to change.
  EXPECT_EQ(seen(), Seen{std::string("GET ") + kBlog});

  r = vost.run({"app", "diff", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The digest differs from the running kit's, so the version line shows.
  EXPECT_EQ(r.out, std::string("Version: 1.0 → 1.0\n") + kPreviewText);
  auto reqs = server.requests();
  // The upgrade's GET, then the GET and the preview of diff.
  ASSERT_EQ(reqs.size(), 3u);
  // Without flags or a newer version, diff previews the spec as it stands, still at version 1.0.
  EXPECT_EQ(reqs[2].body, R"({"name":"blog","spec":{"source":"reg.example/kits/blog","version":"1.0",)"
                          R"("parameters":{"a":"b"}}})");
}

TEST_F(AppTest, UpgradeSourceVersionAndRoles) {
  server.on("GET", kBlog).json(200, kBlogObject);
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  // A new source on its own drops the old version, since 1.0 was a version of the other
  // repository. --version beats a tag in --source: 3 is sent, not 2. Naming 1.0 keeps it although
  // 1.1 is available, and so does a change that names no version. Unsetting the only parameter
  // removes the whole parameters member, and --all-roles wins over --role.
  struct Row {
    std::vector<std::string> flags;
    std::string spec;
  } rows[] = {
      {{"--source", "reg.example/forks/blog"}, R"("source":"reg.example/forks/blog","parameters":{"a":"b"})"},
      {{"--source", "reg.example/forks/blog:2", "--version", "3"},
       R"("source":"reg.example/forks/blog","version":"3","parameters":{"a":"b"})"},
      {{"--version", "1.0"}, R"("source":"reg.example/kits/blog","version":"1.0","parameters":{"a":"b"})"},
      {{"--unset", "a", "--role", "web", "--all-roles"}, R"("source":"reg.example/kits/blog","version":"1.0")"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"app", "diff", "blog"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.requests().back().body, R"({"name":"blog","spec":{)" + row.spec + "}}") << row.flags[0];
  }
  // diff shares its code path with upgrade, so this checks over the whole test that nothing was
  // written.
  for (const auto& q : server.requests()) EXPECT_NE(q.method, "PUT");
}

TEST_F(AppTest, UpgradeAsksOnATerminal) {
  server.on("GET", kBlog).json(200, kBlogObject);
  server.on("POST", kPreview).json(200, previewReply("1.0"));
  server.on("PUT", kBlog).json(200, "{}");
  for (std::string answer : {"no", "y"}) {
    // The --set is a change in itself, so the upgrade goes ahead without taking the available
    // version.
    testing::PtyProcess p(spec({"app", "upgrade", "blog", "--set", "a=c"}));
    ASSERT_TRUE(p.expectOut("Apply this change? [y/N] ")) << p.screen();
    p.write(answer + "\n");
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, answer == "y" ? 0 : 1) << r.err;
    if (answer == "no") {
      EXPECT_NE(r.err.find("error: nothing was changed"), std::string::npos) << r.err;
    }
  }
  // With --yes nothing is asked on a terminal either.
  testing::PtyProcess p(spec({"app", "upgrade", "blog", "--set", "a=c", "--yes"}));
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Apply this change?"), std::string::npos) << r.out;
  // The declined run ends after its preview. The runs with "y" and with --yes each go on to the
  // PUT.
  Seen want = {"GET " + std::string(kBlog), "POST " + std::string(kPreview),  // "no"
               "GET " + std::string(kBlog), "POST " + std::string(kPreview), "PUT " + std::string(kBlog),
               "GET " + std::string(kBlog), "POST " + std::string(kPreview), "PUT " + std::string(kBlog)};
  EXPECT_EQ(seen(), want);
}

// ---------------------------------------------------------------- rollback and uninstall

TEST_F(AppTest, RollbackAndUninstall) {
  // The first reply names the previous kit, so the message can say "to 0.9". The second has no
  // status, and the message must do without the version.
  server.on("POST", std::string(kBlog) + ":rollback")
      .json(200, R"({"kind":"App","metadata":{"name":"blog"},)"
                 R"("status":{"previous":{"name":"blog","version":"0.9","digest":"sha256:09"}}})")
      .json(200, R"({"kind":"App","metadata":{"name":"blog"}})");
  server.on("DELETE", kBlog).reply(200);
  auto r = vost.run({"app", "rollback", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "app/blog rolling back to 0.9 (vost app get blog)\n");
  r = vost.run({"app", "rollback", "blog", "--keep-volumes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "app/blog rolling back (vost app get blog)\n");
  r = vost.run({"app", "uninstall", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "app/blog uninstalling\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Volumes are restored unless --keep-volumes is given: the flag turns the member to false, and
  // the member is sent either way.
  EXPECT_EQ(reqs[0].body, R"({"restoreVolumes":true})");
  EXPECT_EQ(reqs[1].body, R"({"restoreVolumes":false})");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, std::string("DELETE ") + kBlog);
  for (const auto& q : reqs) EXPECT_EQ(q.header("Idempotency-Key"), "K");  // one keyed request per run

  // ".." would change which path the request names, so it has to be refused before anything is
  // sent. The count stays at the three requests above.
  r = vost.run({"app", "uninstall", ".."});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(AppTest, CtrlCEndsTheWaitAtOnce) {
  server.on("POST", std::string(kBlog) + ":rollback").json(200, R"({"kind":"App","metadata":{"name":"blog"}})");
  // The reply stays at RollingBack however often it is asked for, so the wait can't end here by
  // the app settling.
  server.on("GET", kBlog)
      .json(200, R"({"kind":"App","metadata":{"name":"blog","generation":2},)"
                 R"("status":{"phase":"RollingBack","observedGeneration":2}})");
  testing::PtyProcess p(spec({"app", "rollback", "blog", "--wait"}));
  // Seeing the phase proves that the first look is done, so the interrupt falls into the pause
  // after it and not into start-up.
  ASSERT_TRUE(p.expect("RollingBack")) << p.screen();
  p.interrupt();
  auto r = p.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("error: stopped waiting: app blog goes on changing (vost app get blog)"), std::string::npos)
      << r.err;
  // Interrupted in its first 2-second pause: no second look.
  EXPECT_EQ(seen(), (Seen{"POST " + std::string(kBlog) + ":rollback", "GET " + std::string(kBlog)}));
}

}  // namespace
}  // namespace vost::cli
