// The contacts commands and the gate every account service at the platform
// goes through, run as the built binary against a recording fake platform.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

using testsupport::rfc3339;

// Account paths in the stubs and expectations start here, because the test context's own account
// is acme; a call for another account, such as beta, has its path written out in full.
constexpr const char* kAcct = "/v1/accounts/acme";

// The view is copied into a string first, since a C string and a string_view have no operator+
// between them. The rest must already be percent-escaped, as the result is compared with the
// request target character by character: at("/contacts") is "/v1/accounts/acme/contacts".
std::string at(std::string_view rest) {
  return kAcct + std::string(rest);
}

class ContactsTest : public testsupport::PlatformCommandTest {};

// Each command is run three times: with a context that isn't a platform one, as a workload, and
// with a platform context that has no account. The first two must give the same error, the third
// the command's own usage, and none may reach the platform.
TEST_F(ContactsTest, PlatformServicesNeedAPlatformContextAndAnAccount) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"contacts", "list"}, "vost contacts"},
      {{"contacts", "add", "a@b"}, "vost contacts"},
      {{"contacts", "remove", "ctc_1"}, "vost contacts"},
      {{"contacts", "groups", "set", "oncall"}, "vost contacts groups"},
      {{"contacts", "locations", "remove", "loc_1"}, "vost contacts locations"},
      {{"contacts", "sent"}, "vost contacts sent"},
      {{"checks", "list"}, "vost checks"},
      {{"checks", "set", "web", "--tcp", "h:1"}, "vost checks"},
      {{"checks", "hostnames", "verify", "h"}, "vost checks hostnames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args));
    // A copy, because the case is const and each of the three runs starts again from its bare
    // arguments.
    auto args = c.args;
    args.insert(args.end(), {"--context", "lab"});
    EXPECT_EQ(fail(args), "error: " + c.what + " runs against a platform context: vost login\n");
    // Assigned afresh so that --context lab from the run before isn't still there: the refusal
    // must come from --as-workload alone.
    args = c.args;
    args.push_back("--as-workload");
    EXPECT_EQ(fail(args), "error: " + c.what + " runs against a platform context: vost login\n");
    args = c.args;
    args.insert(args.end(), {"--context", "anon"});
    std::string err = fail(args);
    // substr(5) drops the leading "vost ", so "vost checks hostnames" must be followed by usage
    // that begins "Usage: vost checks hostnames". Only the start is compared, which leaves the
    // rest of the usage text free to change.
    EXPECT_TRUE(err.starts_with("error: name the account: --account\nUsage: vost " + c.what.substr(5))) << err;
  }
  // The count covers all the runs above, so one request from one case would fail it.
  EXPECT_EQ(sent(), 0u);
  // Flag errors come before the context is looked at.
  std::string err = fail({"checks", "set", "web", "--context", "lab"});
  // The lab context would be refused by itself, as the loop shows. Getting the flag error instead
  // proves the order of the two checks.
  EXPECT_TRUE(err.starts_with("error: one of --http, --tls and --tcp\nUsage: vost checks set NAME")) << err;
  EXPECT_EQ(sent(), 0u);
  // --account names the account on a context without one.
  platform.on("GET", "/v1/accounts/beta/contacts").json(200, R"({"items":[]})");
  // The same anon context that was refused above now works, and an empty list still prints its
  // header row.
  EXPECT_EQ(ok({"contacts", "list", "--context", "anon", "-a", "beta"}), "ID  ADDRESS  STATE  GROUPS  LABEL\n");
}

// The stubs are set up once and the cases then run in order against them, each checked by its
// output and by the last request the platform recorded.
TEST_F(ContactsTest, ContactCallsSendPlainRequests) {
  // One reply serves add, verify, resend and resume. The last three are given only the ID, so the
  // a@b in their output must have been read from this reply.
  const std::string contact = R"({"id":"ctc_1","address":"a@b","verified":false,"createdAt":"2026-01-01T00:00:00Z"})";
  platform.on("POST", at("/contacts")).json(201, contact);
  platform.on("POST", at("/contacts/ctc_1:verify")).json(200, contact);
  platform.on("POST", at("/contacts/ctc_1:resend")).json(200, contact);
  platform.on("POST", at("/contacts/ctc_1:resume")).json(200, contact);
  // The slash in the ID ctc/1 has to arrive as %2F; sent plainly it would split the ID into two
  // path segments and miss this stub.
  platform.on("DELETE", at("/contacts/ctc%2F1")).reply(204);
  platform.on("PUT", at("/contactgroups/oncall")).reply(204);
  platform.on("DELETE", at("/contactgroups/on%20call")).reply(204);
  // A location named by its ID goes under /relaylocations/id/ as one escaped segment, while
  // OWNER/NAME below is two segments with a plain slash between them.
  platform.on("DELETE", at("/relaylocations/id/loc_a%2Fb")).reply(204);
  platform.on("PUT", at("/relaylocations/acme/lab"))
      .json(200, R"({"location":"acme/lab","locationId":"loc_9","own":true,"access":"owner"})");
  // An empty body means the request must carry none, and an empty out means the output isn't
  // compared. The group cases pin how --contact is read: "a,b" stays one contact, and repeated
  // flags keep their order, ctc_2 before ctc_1.
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body, out;
  } cases[] = {
      {{"contacts", "add", "a@b"},
       "POST",
       at("/contacts"),
       R"({"address":"a@b","label":""})",
       "Contact ctc_1 added (not verified). A message to a@b has a link to verify it, and a code: vost contacts verify "
       "ctc_1 CODE\n"},
      {{"contacts", "add", "a@b", "--label", "on call"},
       "POST",
       at("/contacts"),
       R"({"address":"a@b","label":"on call"})",
       ""},
      {{"contacts", "verify", "ctc_1", "9071-3950"},
       "POST",
       at("/contacts/ctc_1:verify"),
       R"({"code":"9071-3950"})",
       "Contact ctc_1 (a@b) verified.\n"},
      {{"contacts", "resend", "ctc_1"}, "POST", at("/contacts/ctc_1:resend"), "", "A new verification goes to a@b.\n"},
      {{"contacts", "resume", "ctc_1"},
       "POST",
       at("/contacts/ctc_1:resume"),
       "",
       "Contact ctc_1 resumed. A new verification goes to a@b; nothing else until it's verified.\n"},
      {{"contacts", "remove", "ctc/1"}, "DELETE", at("/contacts/ctc%2F1"), "", "Contact ctc/1 removed.\n"},
      {{"contacts", "groups", "set", "oncall"},
       "PUT",
       at("/contactgroups/oncall"),
       R"({"contacts":[],"description":""})",
       "Group oncall: 0 contacts.\n"},
      {{"contacts", "groups", "set", "oncall", "--contact", "a,b", "--description", "nights"},
       "PUT",
       at("/contactgroups/oncall"),
       R"({"contacts":["a,b"],"description":"nights"})",
       "Group oncall: 1 contacts.\n"},
      {{"contacts", "groups", "set", "oncall", "--contact", "ctc_2", "--contact", "ctc_1"},
       "PUT",
       at("/contactgroups/oncall"),
       R"({"contacts":["ctc_2","ctc_1"],"description":""})",
       "Group oncall: 2 contacts.\n"},
      {{"contacts", "groups", "remove", "on call"},
       "DELETE",
       at("/contactgroups/on%20call"),
       "",
       "Group on call removed.\n"},
      {{"contacts", "locations", "remove", "loc_a/b"},
       "DELETE",
       at("/relaylocations/id/loc_a%2Fb"),
       "",
       "Location loc_a/b no longer emails account acme's contact groups.\n"},
      {{"contacts", "locations", "add", "acme/lab"},
       "PUT",
       at("/relaylocations/acme/lab"),
       "",
       "Location acme/lab may email account acme's contact groups.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args));
    std::string out = ok(c.args);
    // Only the add with a label leaves this empty: it gets the same reply as the add before it,
    // and what matters there is the body.
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    // Has to be read after the command ran, as it returns the newest recorded request.
    auto q = last();
    EXPECT_EQ(q.method, c.method);
    EXPECT_EQ(q.target, c.target);
    // Compared as text, so key order counts, and so do values that weren't given: they're sent as
    // "" or [] rather than left out.
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Authorization"), "Bearer " + token);
    // Holds for the POST calls too: none of these commands marks its request as one that may be
    // repeated under a key.
    EXPECT_FALSE(q.has("Idempotency-Key"));
  }
}

// A name without an owner is matched against the locations the caller can use: two matches are
// refused with both full names, one match supplies the owner, and a text with too many slashes is
// refused as no name at all.
TEST_F(ContactsTest, ARelayLocationByBareNameIsLookedUp) {
  platform.on("GET", "/v1/locations")
      .json(200, R"({"items":[{"id":"loc_1","name":"lab","owner":"acme"},{"id":"loc_2","name":"lab","owner":"beta"},)"
                 R"({"id":"loc_3","name":"home","owner":"acme"}]})");
  platform.on("PUT", at("/relaylocations/acme/home")).json(200, R"({"location":"acme/home"})");
  EXPECT_EQ(fail({"contacts", "locations", "add", "lab"}),
            "error: several locations you can use are named lab: name the owner too (acme/lab, beta/lab)\n");
  // The lookup is the last thing sent, so an ambiguous name never gets as far as the PUT.
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(ok({"contacts", "locations", "add", "home"}),
            "Location acme/home may email account acme's contact groups.\n");
  // The argument was only "home"; acme comes from the owner of loc_3 in the listing.
  EXPECT_EQ(last().target, at("/relaylocations/acme/home"));
  EXPECT_EQ(fail({"contacts", "locations", "add", "Not/A/Name"}),
            "error: location \"Not/A/Name\": name it as OWNER/NAME, NAME or its ID\n");
}

// Each listing is stubbed just before it's printed. The replies mix full items with sparse ones,
// so the tables show what stands in for a missing value.
TEST_F(ContactsTest, ListsPrintTablesOrTheirItems) {
  // The first item carries a field the client doesn't know, and the second is both verified and
  // suspended, with no label or groups.
  platform.on("GET", at("/contacts"))
      .json(200,
            R"({"items":[{"id":"ctc_1","address":"a@b","label":"on call","verified":true,"groups":["owners","ops"],)"
            R"("createdAt":"2026-01-01T00:00:00Z","verifiedAt":"2026-01-02T00:00:00Z","unknown":1},)"
            R"({"id":"ctc_2","address":"c@d","verified":true,"suspended":"complaint","suspendedDetail":"by c@d",)"
            R"("createdAt":"2026-01-01T00:00:00Z"}]})");
  // A suspension hides the verified state, and missing groups or a missing label print as "-".
  EXPECT_EQ(ok({"contacts", "list"}),
            "ID     ADDRESS  STATE                          GROUPS      LABEL\n"
            "ctc_1  a@b      verified                       owners,ops  on call\n"
            "ctc_2  c@d      suspended: complaint (by c@d)  -           -\n");
  // The JSON is written from the decoded items, not copied from the reply: the unknown field is
  // gone, a missing label is left out, and missing groups become null.
  EXPECT_EQ(ok({"contacts", "list", "-o", "json"}),
            R"({
  "items": [
    {
      "id": "ctc_1",
      "address": "a@b",
      "label": "on call",
      "verified": true,
      "groups": [
        "owners",
        "ops"
      ],
      "createdAt": "2026-01-01T00:00:00Z",
      "verifiedAt": "2026-01-02T00:00:00Z"
    },
    {
      "id": "ctc_2",
      "address": "c@d",
      "verified": true,
      "suspended": "complaint",
      "suspendedDetail": "by c@d",
      "groups": null,
      "createdAt": "2026-01-01T00:00:00Z"
    }
  ]
}
)");

  platform.on("GET", at("/contactgroups"))
      .json(200, R"({"items":[{"name":"owners","description":"the owners","contacts":["ctc_1"],"builtIn":true},)"
                 R"({"name":"oncall","contacts":[]}]})");
  EXPECT_EQ(ok({"contacts", "groups", "list"}),
            "NAME    CONTACTS  DESCRIPTION\n"
            "owners  ctc_1     built in: the owners\n"
            "oncall  -         -\n");

  // The second time is 23:00 at two hours behind UTC, which is 01:00 UTC on the next day. The
  // table's 2026-03-05 therefore comes from converting the time, not from cutting the date off its
  // text. An empty access prints as "none".
  platform.on("GET", at("/relaylocations"))
      .json(200, R"({"items":[{"location":"acme/lab","locationId":"loc_1","own":true,"access":"owner",)"
                 R"("addedBy":"x","createdAt":"2026-01-01T00:00:00Z"},)"
                 R"({"location":"beta/edge","locationId":"loc_2","access":"",)"
                 R"("addedBy":"ann@acme","createdAt":"2026-03-04T23:00:00-02:00"}]})");
  EXPECT_EQ(ok({"contacts", "locations", "list"}),
            "LOCATION   ALLOWED                    ACCESS\n"
            "acme/lab   always: the account's own  owner\n"
            "beta/edge  by ann@acme, 2026-03-05    none: the location no longer shares with the account\n");

  // The extra minute puts the age a little past two hours, so the time the test itself takes can't
  // change the printed "2h ago".
  platform.on("GET", at("/email"))
      .json(200, R"({"items":[{"address":"a@b","kind":"check","subject":"web is failing","state":"failed",)"
                 R"("error":"550 no such user","free":true,"createdAt":")" +
                     rfc3339(-2 * go::kHour - go::kMinute) + R"(","feedback":"bounce"}]})");
  EXPECT_EQ(ok({"contacts", "sent", "--limit", "0"}),
            "QUEUED  TO   STATE                                    FREE  SUBJECT\n"
            "2h ago  a@b  failed (550 no such user), then bounced  true  web is failing\n");
  // An explicit 0 is sent as it is and not taken for a flag that wasn't given; without the flag
  // the limit is 50.
  EXPECT_EQ(last().target, at("/email?limit=0"));
  ok({"contacts", "sent"});
  EXPECT_EQ(last().target, at("/email?limit=50"));
}

TEST_F(ContactsTest, ARefusalPrintsNothingButTheError) {
  platform.on("GET", at("/contacts")).json(403, R"({"code":"forbidden","message":"you are not an owner of acme"})");
  // Only the platform's message is looked for, so the wording around it isn't pinned here.
  std::string err = fail({"contacts", "list"});
  EXPECT_NE(err.find("you are not an owner of acme"), std::string::npos) << err;
}

}  // namespace
}  // namespace vost::cli
