/*
 * Compares, character for character, what a failed run prints and what the helpers behind that
 * text return. Two builders make the contexts a request went through, a small command tree
 * supplies the usage text and the output format, and a string stream captures what printError
 * writes. The first tables go through printError and apiErrorLine; later tests call the path
 * parser, the older-release check and the small predicates directly, and the last one goes through
 * Run. Each test builds its own fixtures, so their order doesn't matter. A changed word, blank or
 * full stop in a message has to be changed here too.
 */
#include "cli/internal/core/errors.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/kindnames.h"
#include "cli/internal/core/root.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

// The location argument decides the "where" of the line: "lab1" gives "location lab1", while "-"
// gives "the platform, context plat".
usedContext platformUsed(std::string location) {
  Context c;
  c.Kind = "platform";
  c.Server = "https://platform.example";
  return usedContext{"plat", c, std::move(location), std::nullopt};
}
// With the location left empty, the line names the context itself, "context lab". The sign-in hint
// for this kind also carries --username USER, which the platform's hint doesn't.
usedContext locationUsed(std::string name) {
  Context c;
  c.Kind = "location";
  c.Server = "https://lab.example:8443";
  return usedContext{std::move(name), c, "", std::nullopt};
}

// A small tree: vost, and get with the output flag, the type list and examples.
struct Tree {
  // Owns the whole tree. get below is a borrowed pointer into it and is valid only as long as root
  // is.
  std::unique_ptr<command::Command> root = std::make_unique<command::Command>("vost");
  command::Command* get = nullptr;
  // The --output flag is bound to this string by address, so a test picks a format by assigning
  // it, with no command line to parse. Moving a Tree would leave the flag pointing at the old
  // string.
  std::string output;
  Tree() {
    auto g = std::make_unique<command::Command>("get TYPE [NAME]", "List or show resources");
    // Five examples on purpose: the usage block stops at four, so "vost get x" must not show up in
    // any expected text.
    g->example = "  vost get vms\n  vost get container web -o yaml\n  vost get nodes\n  vost get nics\n  vost get x\n";
    g->flags().stringVar(&output, "output", "o", "", "output format");
    typeArgs(*g);
    // g is empty after the move, so the pointer for later use has to come from addCommand.
    get = root->addCommand(std::move(g));
  }
};

// Uses a fresh stream per call and returns all that was written, the closing newline included, so
// missing or extra lines fail the comparison too.
std::string printed(const command::Command* cmd, const go::Error& err, const usedContext* used) {
  std::ostringstream w;
  printError(w, cmd, err, used);
  return w.str();
}

TEST(ErrorsTest, Examples) {
  Tree t;
  usedContext lab1 = platformUsed("lab1"), lab = locationUsed("lab");
  // The path is fixed and only the message varies. "not found" is generic, so the sentence is
  // rebuilt from the path (VM "web", project "default", account acme) and hints follow; "no such
  // VM" is specific and is kept, with just the where added.
  auto notFound = [](std::string message) {
    return sdk::APIError(404, "not_found", std::move(message), {}, "GET",
                         "/v1/projects/acme/default/virtualmachines/web");
  };
  // The second field error has no path and is printed as "(request)". The message's own full stop
  // is dropped and set again after the where: "bad value." becomes "bad value (account acme).".
  sdk::APIError invalid(422, "invalid", "bad value.",
                        rec::RawJSON(R"({"fields":[{"path":"spec.image","message":"required"},{"message":"x"}]})"),
                        "POST", "/v1/projects/acme/default/virtualmachines");
  // Builds the error of a wrong argument count. The inner "accepts between..." text never reaches
  // the user: the sentence comes from the command's use line and the arguments, so {} gives "needs
  // TYPE" and {"vm", "a", "b"} names "b" as the one too many.
  auto args = [&](std::vector<std::string> a) {
    return usageError(argsError(t.get, std::move(a), go::Error("accepts between 1 and 2 arg(s), received 0")));
  };
  auto version = std::make_unique<command::Command>("version");
  // version has no placeholders in its use line, which is what leads to "takes no arguments". The
  // tree owns it from here on; v is borrowed.
  command::Command* v = t.root->addCommand(std::move(version));

  // The table mixes API errors with plain and wrapped ones. Each is held through a pointer to a
  // clone, since storing them as go::Error values would slice off the status, code and path. A
  // null cmd leaves out the usage block, and a null used leaves out the context or location.
  struct Case {
    std::string name;
    const command::Command* cmd;
    std::shared_ptr<const go::Error> err;
    const usedContext* used;
    // The full output, final newline included. Two cases show how the end is formed: "wait..."
    // keeps its dots and still gets a full stop, "wait....", and "one.\ntwo" is cut to its first
    // line, marked " ..." and then closed, "one. ....".
    std::string want;
  } cases[] = {
      {"not found, generic", nullptr, notFound("not found").clone(), &lab1,
       "error: VM \"web\" not found in project \"default\" (account acme, location lab1). List them: vost get "
       "virtualmachines. Other projects: vost get projects; use -p PROJECT.\n"},
      {"not found, specific", nullptr, notFound("no such VM").clone(), &lab1,
       "error: no such VM (account acme, location lab1).\n"},
      {"forbidden list", nullptr,
       sdk::APIError(403, "forbidden", "forbidden", {}, "GET", "/v1/location/nodes").clone(), &lab,
       "error: not allowed to list nodes (context lab). Location admins only.\n"},
      {"no error record", nullptr,
       sdk::APIError(502, "", "bad gateway", {}, "GET", "/v1/location/nodes?limit=5").clone(), nullptr,
       "error: HTTP 502 from GET /v1/location/nodes: bad gateway.\n"},
      {"field errors", nullptr, invalid.clone(), nullptr,
       "error: invalid: bad value (account acme).\n  spec.image: required\n  (request): x\n"},
      {"dots kept", nullptr, sdk::APIError(409, "other", "wait...", {}, "GET", "/v1/x").clone(), nullptr,
       "error: wait....\n"},
      {"first line", nullptr, sdk::APIError(500, "other", "one.\ntwo", {}, "GET", "/v1/x").clone(), nullptr,
       "error: one. ....\n"},
      {"raw yaml", t.get,
       sdk::APIError(409, "conflict", "busy", rec::RawJSON(R"({"reason":"busy"})"), "PUT", "/v1/x").clone(), nullptr,
       "code: conflict\ndetails:\n  reason: busy\nmessage: busy\nstatus: 409\n"},
      {"get needs TYPE", t.get, args({}).clone(), nullptr,
       "error: vost get needs TYPE\nUsage: vost get TYPE [NAME] [flags]\n" + kindsHelp() +
           "Examples:\n  vost get vms\n  vost get container web -o yaml\n  vost get nodes\n  vost get nics\n"
           "More: vost get --help\n"},
      {"too many", t.get, args({"vm", "a", "b"}).clone(), nullptr,
       "error: too many arguments: \"b\" (vost get takes TYPE [NAME])\nUsage: vost get TYPE [NAME] [flags]\n"
       "Examples:\n  vost get vms\n  vost get container web -o yaml\n  vost get nodes\n  vost get nics\n"
       "More: vost get --help\n"},
      {"no arguments", nullptr, usageError(argsError(v, {"x"}, go::Error("unknown command"))).clone(), nullptr,
       "error: vost version takes no arguments (got \"x\")\n"},
      {"suggestion", nullptr,
       go::Error("unknown command \"stat\" for \"vost\"\n\nDid you mean this?\n\tstatus\n").clone(), nullptr,
       "error: unknown command \"stat\" for \"vost\"; did you mean status? Commands: vost --help\n"},
      {"wrapped", nullptr, go::errorf("--as-workload: %w", notFound("no such VM")).clone(), nullptr,
       "error: --as-workload: no such VM (account acme).\n"},
      {"wrapped on both sides", nullptr, go::errorf("made, but: %w (try again)", notFound("no such VM")).clone(),
       nullptr, "error: made, but: no such VM (account acme). (try again)\n"},
  };
  t.output = "";
  for (const auto& c : cases) {
    // The cases share one Tree, so the format is set anew for each. It is chosen by the case's
    // name: renaming "raw yaml" here or in the table alone would make that case print the sentence
    // instead of the record.
    t.output = c.name == "raw yaml" ? "yaml" : "";
    EXPECT_EQ(printed(c.cmd, *c.err, c.used), c.want) << c.name;
  }
}

TEST(ErrorsTest, RawJSONRecordOnlyForAPIErrors) {
  Tree t;
  t.output = "json";
  // Empty details: the record is expected without a "details" key, not with an empty one.
  sdk::APIError e(404, "not_found", "gone", {}, "GET", "/v1/x");
  // The JSON keys come in the order status, code, message, whereas the YAML record above has them
  // sorted by name.
  EXPECT_EQ(printed(t.get, e, nullptr), "{\n  \"status\": 404,\n  \"code\": \"not_found\",\n  \"message\": \"gone\"\n}\n");
  // A plain error has no status or code to put in a record, so it stays a sentence even under
  // json.
  EXPECT_EQ(printed(t.get, go::Error("plain"), nullptr), "error: plain\n");
  t.output = "JSON";  // only exactly json or yaml
  EXPECT_EQ(printed(t.get, e, nullptr), "error: gone.\n");
}

TEST(ErrorsTest, APILines) {
  usedContext plat = platformUsed("-"), lab = locationUsed("lab");
  // No name and no stored context stands for a run inside a workload; the where then reads "this
  // workload's location".
  usedContext workload{"", std::nullopt, "", std::nullopt};
  struct Case {
    // Held by value, as this table has API errors only. The braces give status, code, message,
    // details, method and path. Code and details' reason choose the hint: a 409 with
    // "resource_version" says to get the object again, one with "busy" to try again later.
    sdk::APIError err;
    const usedContext* used;
    // The bare line, without "error: " or a newline, as apiErrorLine returns it.
    std::string want;
  } cases[] = {
      {{401, "unauthorized", "", {}, "GET", "/v1/accounts/acme/projects"}, &plat,
       "not signed in, or the session has ended (the platform, context plat). Sign in again: vost login --server "
       "https://platform.example --context-name plat."},
      {{401, "unauthorized", "Unauthorized", {}, "GET", "/v1/location/nodes"}, &lab,
       "not signed in, or the session has ended (context lab). Sign in again: vost login --server "
       "https://lab.example:8443 --username USER --context-name lab."},
      {{403, "forbidden", "", {}, "DELETE", "/v1/projects/acme/web/volumes/v1"}, &workload,
       "not allowed to delete volume \"v1\" in project \"web\" (account acme, this workload's location). Your access "
       "in account \"acme\" may not cover project \"web\", or it doesn't exist. Projects: vost get projects; use -p "
       "PROJECT."},
      {{403, "forbidden", "HTTP 403", {}, "POST", "/v1/location/nodes/n1:upgrade"}, nullptr,
       "not allowed to upgrade node \"n1\". Location admins only."},
      {{403, "forbidden", "forbidden", {}, "GET", "/v1/projects/acme/web/containers/c/logs"}, nullptr,
       "not allowed to read the logs of container \"c\" in project \"web\" (account acme). Your access in account "
       "\"acme\" may not cover project \"web\", or it doesn't exist. Projects: vost get projects; use -p PROJECT."},
      {{403, "forbidden", "forbidden", rec::RawJSON(R"({"reason":"not_operator"})"), "GET", "/v1/platform/x"},
       nullptr,
       "not allowed: GET /v1/platform/x. Platform operators only: they are set where the platform runs, never "
       "through the API."},
      {{404, "not_found", "not found", {}, "GET", "/v1/projects/acme/web"}, nullptr,
       "project \"web\" not found in account \"acme\". Projects: vost get projects."},
      {{404, "not_found", "not found", {}, "GET", "/v1/accounts/acme/quotarequests/q1"}, nullptr,
       "quota request \"q1\" not found in account \"acme\". List them: vost get quotarequests; another account: -a "
       "ACCOUNT."},
      {{404, "not_found", "not found", {}, "GET", "/v1/location/vm/x"}, nullptr, "not found: GET /v1/location/vm/x."},
      {{409, "conflict", "it changed", rec::RawJSON(R"({"reason":"resource_version"})"), "POST",
        "/v1/apply?account=acme&project=web"},
       nullptr,
       "it changed (account acme). It changed since the file was read (its metadata.resourceVersion): get it again, "
       "or remove metadata.resourceVersion from the file to overwrite it."},
      {{409, "conflict", "busy", rec::RawJSON(R"({"reason":"busy"})"), "PUT", "/v1/location/nodes/n1"}, nullptr,
       "node \"n1\": busy. Try again when it's done."},
      {{422, "invalid", "locationName is required", rec::RawJSON(R"({"reason":"sign_in_name_required"})"), "POST",
        "/v1/setup"},
       nullptr, "invalid: a location name is required. Choose what you'll type on its sign-in page with --sign-in-name NAME."},
      {{422, "invalid", "Invalid size", {}, "PUT", "/v1/projects/a/p/volumes/data"}, nullptr,
       "invalid volume \"data\": Invalid size (account a)."},
      {{429, "quota_exceeded", "vcpus 8 > 4", {}, "POST", "/v1/x"}, nullptr,
       "quota exceeded: vcpus 8 > 4. Quotas: vost quota."},
      {{405, "method_not_allowed", "", {}, "GET", "/v1/location/timeservers?x=1"}, nullptr,
       "GET /v1/location/timeservers isn't served by the location. Its release may be older than this vost: vost "
       "location version."},
      {{507, "insufficient_capacity", "no free address in subnet s1", {}, "POST", "/v1/x"}, nullptr,
       "no free address in subnet s1. Every address the network hands out is held (not your quota): release one, or "
       "ask its admins."},
      {{500, "internal", "boom", {}, "GET", "/v1/x"}, nullptr, "the server failed: boom."},
  };
  // The path labels a failure, but several cases share "/v1/x"; tell those apart by the text in
  // the output.
  for (const auto& c : cases) EXPECT_EQ(apiErrorLine(c.err, c.used), c.want) << c.err.Path;
}

TEST(ErrorsTest, ParseRequestPath) {
  // The object segment splits at the colon: "web:start" gives the name web and the action start.
  // What follows it, console/x, becomes sub.
  auto s = parseRequestPath("/v1/projects/acme/web/virtualmachines/web:start/console/x?project=zz");
  EXPECT_EQ(s.kind.Kind, "VirtualMachine");
  EXPECT_EQ(s.kindName, "VM");
  EXPECT_EQ(s.name, "web");
  EXPECT_EQ(s.action, "start");
  EXPECT_EQ(s.sub, "console/x");
  EXPECT_EQ(s.account, "acme");
  // The path wins over the query: project=zz doesn't replace web.
  EXPECT_EQ(s.project, "web");
  // Only the exact plural names a kind.
  EXPECT_FALSE(parseRequestPath("/v1/location/vms/a").known());
  // Query values are percent-decoded, and of a repeated key the first counts: "a b", not "c".
  EXPECT_EQ(parseRequestPath("/v1/apply?account=a%20b&project=p&account=c").account, "a b");
  EXPECT_EQ(parseRequestPath("/v1/apply?account=a;b=c").account, "");  // no query that parses
  // Another version prefix yields an empty scope, although the rest has the shape of a project
  // path.
  EXPECT_EQ(parseRequestPath("/v2/projects/a/b/volumes").account, "");
  EXPECT_EQ(parseRequestPath("").kindName, "");
}

TEST(ErrorsTest, NotOnOlder) {
  // Turns both outcomes into a string: the text of the error notOnOlder throws, or "unchanged"
  // when it returns and the caller would rethrow its own.
  auto older = [](const go::Error& e) -> std::string {
    try {
      notOnOlder(e, "has no time settings");
    } catch (const go::Error& replaced) {
      return replaced.message();
    }
    return "unchanged";
  };
  const std::string msg = "this location has no time settings (it runs an earlier release)";
  // The status is enough for a 405; the code is empty here.
  EXPECT_EQ(older(sdk::APIError(405, "", "x")), msg);
  EXPECT_EQ(older(sdk::APIError(404, "not_found", "x")), msg);
  // Details that aren't an object can't hold a reason, so this counts as a 404 without one.
  EXPECT_EQ(older(sdk::APIError(404, "not_found", "x", rec::RawJSON("[1]"))), msg);
  // A reason shows that the location knows the request and is missing the object, so the error
  // must not be taken for an old release.
  EXPECT_EQ(older(sdk::APIError(404, "not_found", "x", rec::RawJSON(R"({"reason":"no_such_server"})"))),
            "unchanged");
  EXPECT_EQ(older(sdk::APIError(500, "internal", "x")), "unchanged");
  EXPECT_EQ(older(go::Error("plain")), "unchanged");
}

TEST(ErrorsTest, UsageErrorsAndQuoting) {
  // Recognized by its text alone, with no usageError around it. The next two lines show that "bad"
  // counts as misuse only when wrapped.
  EXPECT_TRUE(isUsageError(go::Error("required flag(s) \"filename\" not set")));
  EXPECT_TRUE(isUsageError(usageError(go::Error("bad"))));
  EXPECT_FALSE(isUsageError(go::Error("bad")));
  // The raw string holds a backslash and an n for the last text: a newline is escaped, so quoted
  // arguments stay on one line.
  EXPECT_EQ(quoteAll({"a b", "q\"", "\n"}), R"("a b" "q\"" "\n")");
  EXPECT_EQ(stripQuery("/a?b?c"), "/a");
  // Surrounding blanks don't make a message specific. A generic one is replaced by a sentence
  // built from the request.
  EXPECT_TRUE(generic("  HTTP 500 "));
  EXPECT_TRUE(generic("Authentication Required"));
  EXPECT_FALSE(generic("no such VM"));
}

// Run prints through printError: the usage block of a flag error.
TEST(ErrorsTest, RunPrintsUsage) {
  // Run gets separate streams; the error belongs on err, and out isn't checked.
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"version", "--bogus"}, out, err), 1);
  // An unknown flag counts as misuse, so the usage block follows the error. It goes straight from
  // "Usage" to "More", with no examples between.
  EXPECT_EQ(err.str(), "error: unknown flag: --bogus\nUsage: vost version [flags]\nMore: vost version --help\n");
}

}  // namespace
}  // namespace vost::cli
