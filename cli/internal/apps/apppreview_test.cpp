// What the user reads before an app changes (goldens of printPreview), the
// pure pieces beside it (kit references, grants, spec equality), and what
// grant consent and problems do to a preview.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/apps/app.h"
#include "cli/internal/core/usage_error.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

// Turns JSON replies into previews and checks the exact text printPreview gives for them, then
// calls the helpers around the preview directly. The printing tests go through printed(), which
// decodes the JSON and collects the output in a string, so a golden pins wording, order and line
// breaks together. The later tests cover splitting a kit reference, comparing two app specs, and
// accepting grants, which changes both the spec and the preview passed to it. Nothing here needs a
// location or the built binary.
api::AppPreview preview(std::string_view json) {
  return rec::decodeLenient<api::AppPreview>(json);
}

// The app's name is fixed to "blog" for all callers. That is why the goldens say "app-blog" in the
// Identity line even where the kit is named "k".
std::string printed(std::string_view json) {
  std::ostringstream out;
  printPreview(out, "blog", preview(json));
  return out.str();
}

// A piece of an object, not a whole one: it has no braces, so a test puts "{" before it and goes
// on with a comma and more fields.
constexpr std::string_view kKit =
    R"("kit":{"name":"blog","version":"1.1","digest":"sha256:bb","summary":"A small blog"},"identityRole":"member")";

TEST(PrintPreview, FreshInstallListsEveryResourceWithoutMarks) {
  std::string json = "{" + std::string(kKit) + R"(,
    "requires":{"cpu":2,"memory":"4Gi","storage":"20Gi","features":["gpu","tpm"]},
    "grants":["publicIngress",{"egress":{"hostname":"smtp.example.com","ports":[587,"2000-2100"]}}],
    "newGrants":["publicIngress"],
    "roles":["db","web"],
    "resources":[{"kind":"Container","metadata":{"name":"web"},"spec":{"image":"a"}},
                 {"kind":"Volume","metadata":{"name":"data"}}],
    "upgrades":[{"from":"<1.0","role":"db","run":{"image":"reg.example/migrate@sha256:cc","command":["migrate"],"args":["--to","1.1"]}}],
    "problems":["parameter hostname is required","kit needs a GPU"]})";
  // The JSON has no "current" list, so the resources come out as plain "container/web" lines with
  // no +, ~ or -. The port list keeps its order and its range as given: 587,2000-2100.
  EXPECT_EQ(printed(json),
            "Kit: blog 1.1 (sha256:bb)\n"
            "     A small blog\n"
            "Identity: app-blog, member in the project\n"
            "Requires: 2 vCPUs, 4Gi memory, 20Gi storage, gpu, tpm\n"
            "Grants:\n"
            "  - publicIngress\n"
            "  - egress tcp smtp.example.com:587,2000-2100\n"
            "Roles: db, web\n"
            "Resources:\n"
            "  container/web\n"
            "  volume/data\n"
            "Upgrade steps (after the volumes' backups):\n"
            "  - in role db: reg.example/migrate@sha256:cc migrate --to 1.1\n"
            "Problem: parameter hostname is required\n"
            "Problem: kit needs a GPU\n");
}

// Marks come from comparing "resources" with "current". Volume data has the same spec on both
// sides and gets no line. Container web differs in two fields, so replicas, still 2, isn't shown.
// A field that goes away is shown by its path and size, "(1 byte)" for "v", not by its value. The
// "-" line comes from "deleted": the lowercase container/worker is in "current" alone and gets no
// such line. With no roles, the Roles line is left out.
TEST(PrintPreview, UpgradeMarksNewChangedAndDeletedAndLeavesTheSameOut) {
  std::string json = "{" + std::string(kKit) + R"(,
    "roles":[],
    "resources":[{"kind":"Container","metadata":{"name":"web"},"spec":{"image":"b","replicas":2}},
                 {"kind":"Volume","metadata":{"name":"data"},"spec":{"sizeGiB":10}},
                 {"kind":"Container","metadata":{"name":"worker"},"spec":{}}],
    "current":[{"kind":"Volume","metadata":{"name":"data"},"spec":{"sizeGiB":10}},
               {"kind":"Container","metadata":{"name":"web"},"spec":{"image":"a","replicas":2,"env":{"K":"v"}}},
               {"kind":"container","metadata":{"name":"worker"},"spec":{}}],
    "deleted":[{"kind":"Secret","name":"old","role":"web"}]})";
  // The current objects are found by kind as written: "container/worker" is
  // another object than "Container/worker", so the latter is new.
  EXPECT_EQ(printed(json),
            "Kit: blog 1.1 (sha256:bb)\n"
            "     A small blog\n"
            "Identity: app-blog, member in the project\n"
            "Resources:\n"
            "  ~ container/web\n"
            "      - spec.env.K: (1 byte)\n"
            "      spec.image: a → b\n"
            "  + container/worker\n"
            "  - secret/old\n");
}

// A requirement is printed just when it asks for something. A cpu of 0 counts as not given, so
// {"cpu":0} prints no line at all, the same as {}.
TEST(PrintPreview, RequirementsLine) {
  struct Case {
    std::string requires_;
    std::string want;  // "" for no line
  } cases[] = {
      {"{}", ""},
      {R"({"cpu":0})", ""},
      {R"({"memory":"4Gi"})", "Requires: 4Gi memory\n"},
      {R"({"cpu":1})", "Requires: 1 vCPUs\n"},
      {R"({"features":["sev"]})", "Requires: sev\n"},
  };
  // The Identity and Roles lines around the requirement pin its place. The Resources heading is
  // printed even though the list is empty.
  for (const auto& c : cases) {
    std::string out = printed(R"({"kit":{"name":"k","version":"1","digest":"d"},"identityRole":"viewer",)"
                              R"("roles":["r"],"resources":[],"requires":)" +
                              c.requires_ + "}");
    EXPECT_EQ(out, "Kit: k 1 (d)\nIdentity: app-blog, viewer in the project\n" + c.want + "Roles: r\nResources:\n")
        << c.requires_;
  }
}

// A colon is a tag only after the last slash, so the 5000 in reg.example:5000/kits/blog stays in
// the repository as a port. A digest is looked for first: in blog:1.0@sha256:abc the cut is at the
// "@", and the tag 1.0 stays with the repository part.
TEST(SplitSource, CutsAtTheDigestOrTheTagAfterTheLastSlash) {
  struct Case {
    std::string ref, repo, version;
  } cases[] = {
      {"reg.example/kits/blog:1.0", "reg.example/kits/blog", "1.0"},
      {"reg.example/kits/blog", "reg.example/kits/blog", ""},
      {"reg.example:5000/kits/blog", "reg.example:5000/kits/blog", ""},
      {"reg.example:5000/kits/blog:2", "reg.example:5000/kits/blog", "2"},
      {"reg.example/kits/blog@sha256:abc", "reg.example/kits/blog", "sha256:abc"},
      {"reg.example/kits/blog:1.0@sha256:abc", "reg.example/kits/blog:1.0", "sha256:abc"},
      {"blog:1", "blog", "1"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSource(c.ref), std::make_pair(c.repo, c.version)) << c.ref;
}

TEST(SpecEqual, ComparesTheEncodings) {
  auto spec = [](std::string_view json) { return rec::decodeLenient<api::AppSpec>(json); };
  // Key order and white space of raw inputs don't count; maps are sorted.
  EXPECT_TRUE(
      specEqual(spec(R"({"source":"r","inputs":{"web":{"db":{"a": 1, "b":[1, 2]}}},"parameters":{"b":"2","a":"1"}})"),
                spec(R"({"parameters":{"a":"1","b":"2"},"inputs":{"web":{"db":{"a":1,"b":[1,2]}}},"source":"r"})")));
  // Inputs keep their JSON type: the number 1 and the string "1" are encoded differently, so the
  // specs differ.
  EXPECT_FALSE(specEqual(spec(R"({"source":"r","inputs":{"web":{"db":1}}})"),
                         spec(R"({"source":"r","inputs":{"web":{"db":"1"}}})")));
  // An empty tuning entry is a change: it is sent.
  EXPECT_FALSE(specEqual(spec(R"({"source":"r"})"), spec(R"({"source":"r","tuning":{"web":{}}})")));
}

TEST(AcceptGrants, AddsNoDuplicateAndDropsTheGrantProblemsOnly) {
  api::AppSpec spec = rec::decodeLenient<api::AppSpec>(R"({"source":"r","grants":["publicIngress"]})");
  api::AppPreview p = preview(R"({"kit":{"name":"k","version":"1","digest":"d"},"identityRole":"member","roles":[],)"
                              R"("resources":[],"newGrants":["publicIngress","hostNetwork"],)"
                              R"("problems":["2 grants the app doesn't accept","parameter x is required"]})");
  command::Command cmd("install");
  acceptGrants(cmd, spec, p, true);
  // publicIngress was already in the spec and stays there once; hostNetwork is added after it.
  EXPECT_EQ(rec::encodeCompact(spec.grants), R"(["publicIngress","hostNetwork"])");
  EXPECT_TRUE(p.newGrants.empty());
  EXPECT_EQ(p.problems, std::vector<std::string>{"parameter x is required"});
  // The error is caught by hand because its text matters, not just its type. FAIL ends the test if
  // nothing is thrown.
  try {
    problemsErr(p);
    FAIL() << "no error";
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "nothing was changed: parameter x is required");
  }
  p.problems.push_back("b");
  EXPECT_THROW(problemsErr(p), go::Error);
  // With no problems left, the call returns and the change may go on.
  p.problems.clear();
  EXPECT_NO_THROW(problemsErr(p));
}

}  // namespace
}  // namespace vost::cli
