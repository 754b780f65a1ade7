// The audit commands, run as the built binary against a recording fake
// location: paging through the log, the verification report (a broken chain
// arrives as an error reply) and the acknowledgement of a break, whose body
// must be the break exactly as the location reported it.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

// Each test scripts replies on a fake HTTP server, runs the vost binary against it, and compares
// exit code, output and, where it matters, the recorded requests. The JSON is layered: ack and
// kBreak go into report, and report goes into broken as the details of a 409 reply. The same break
// thus appears three ways: kBreak is what the server sends, kBreakText what the user must see,
// kBreakEcho what must be posted back. The table-driven tests start a server for each case, so
// requests counted in one case can't come from another.
constexpr const char* kAudit = "/v1/audit";
constexpr const char* kVerify = "/v1/audit:verify";
constexpr const char* kAck = "/v1/audit:acknowledgeBreak";

// A break whose seqs are beyond a double's exact integers: what goes back
// must be the same numbers and texts.
constexpr const char* kBreak =
    R"({"seq":9007199254740993,"check":"link","previousSeq":9007199254740992,"previousHash":"aa11",)"
    R"("prevHash":"bb22","hash":"cc33","computedHash":"dd44"})";
// This is kBreak with the reason appended as the last member. The posted body is compared with it
// as a string, so member order and every digit count. A seq that passed through a double would
// turn 9007199254740993 into 9007199254740992, which is also the previousSeq, and the comparison
// would fail.
constexpr const char* kBreakEcho =
    R"({"seq":9007199254740993,"check":"link","previousSeq":9007199254740992,"previousHash":"aa11",)"
    R"("prevHash":"bb22","hash":"cc33","computedHash":"dd44","reason":"r"})";
// Both verify and acknowledge-break print this text, so it is shared between their tests. It ends
// with a newline, and the callers append what follows directly.
constexpr const char* kBreakText =
    "break at seq 9007199254740993 (link check):\n"
    "  previous event:       seq 9007199254740992, hash aa11\n"
    "  its stored prevHash:  bb22\n"
    "  its stored hash:      cc33\n"
    "  its content hashes to dd44\n";

// Builds one entry of the acknowledged list. The acknowledging event is put 100 after the break to
// keep the two seqs apart in the output: ack(3, "user") is a break at seq 3 acknowledged at seq
// 103 by event ev3. With an empty actorType the id is still alice, which lets a test show that the
// printed line then drops the whole "by" part. The arguments go into the JSON unescaped.
std::string ack(int seq, const std::string& actorType) {
  return R"({"break":{"seq":)" + std::to_string(seq) + R"(,"check":"hash","reason":"restored"},"seq":)" +
         std::to_string(seq + 100) + R"(,"id":"ev)" + std::to_string(seq) +
         R"(","time":"2026-03-01T10:00:00Z","actor":{"type":")" + actorType + R"(","id":"alice"}})";
}

// The error reply of a broken chain, with the report in its details.
std::string broken(const std::string& details) {
  std::string body = R"({"code":"audit_chain_broken","message":"audit chain broken at seq 9007199254740993")";
  // Empty details leave the member out altogether instead of sending an empty one. That is how the
  // tests stand in for a location that reports a broken chain without saying where.
  if (!details.empty()) body += R"(,"details":)" + details;
  return body + "}";
}

// Builds the details of a broken chain, with one earlier break (seq 3) already acknowledged. The
// two flags are independent, so a test can ask for a report that claims to be acknowledgeable but
// carries no break. The failure then holds its seq alone.
std::string report(bool acknowledgeable, bool withBreak = true) {
  std::string failure = R"({"seq":9007199254740993)";
  if (withBreak) failure += std::string(R"(,"break":)") + kBreak;
  failure += "}";
  return R"({"reason":"audit_chain_broken","events":12,"acknowledged":[)" + ack(3, "user") + R"(],"failure":)" +
         failure + R"(,"acknowledgeable":)" + (acknowledgeable ? "true" : "false") + "}";
}

class AuditTest : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // A fixed zone makes the printed times predictable and proves that they are converted: at
    // UTC+5:30, 10:00:00Z prints as 15:30:00, and 23:59:59Z as 05:29:59 of the next day.
    vost.env["TZ"] = "Asia/Kolkata";
  }
  size_t posts() const {
    size_t n = 0;
    // The comparison adds 1 for a POST and 0 otherwise. The verification is a GET, so this counts
    // what was sent to change something.
    for (const auto& q : server.requests()) n += q.method == "POST";
    return n;
  }
};

// The first request carries no "after", and an empty page ends the paging at once. The header is
// printed even without rows.
TEST_F(AuditTest, AnEmptyLogIsOneRequestAndTheHeader) {
  server.on("GET", kAudit).json(200, R"({"items":[]})");
  auto r = vost.run({"audit"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "SEQ  TIME  ACTION  RESOURCE  ACTOR  RESULT\n");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(last().target, "/v1/audit?account=acme");
}

TEST_F(AuditTest, PagesFollowTheLastSeqAndAreReadWholeBeforePrinting) {
  // The second event spells its members in other letter cases and must decode like the first. Its
  // seq jumps from 1 to 7, so the next request shows that the cursor is the last seq and not a
  // count of events: after=7, then after=9, until the empty page.
  server.on("GET", kAudit)
      .json(
          200,
          R"({"items":[{"seq":1,"time":"2026-03-01T10:00:00Z","action":"create",)"
          R"("actor":{"type":"user","id":"abc"},"outcome":{"result":"ok"},)"
          R"("resource":{"kind":"Project","account":"acme","project":"","name":"web"}},)"
          R"({"SEQ":7,"Time":"2026-03-01T10:00:05Z","ACTION":"delete",)"
          R"("Actor":{"Type":"service","ID":"0123456789abcdefXYZ"},"Outcome":{"RESULT":"denied"},)"
          R"("Resource":{"Kind":"Volume","Account":"acme","Project":"p","UID":"0123456789abcdef0123-4567-89ab-cdef01"}}]})")
      .json(200, R"({"items":[{"seq":9,"time":"2026-03-01T23:59:59Z","action":"login","actor":{"type":"user","id":""},)"
                 R"("outcome":{"result":"ok"}}]})")
      .json(200, R"({"items":[]})");
  auto r = vost.run({"audit"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The rows cover the edge cases of the cells. An empty project leaves two slashes (acme//web), a
  // resource without a name shows its kind and the first 16 characters of its uid, an actor's id
  // is cut to 16 characters as well, and an event without a resource gets a dash. One header and
  // one set of column widths span both pages.
  EXPECT_EQ(r.out,
            "SEQ  TIME      ACTION  RESOURCE                      ACTOR                     RESULT\n"
            "1    15:30:00  create  acme//web                     user:abc                  ok\n"
            "7    15:30:05  delete  acme/Volume:0123456789abcdef  service:0123456789abcdef  denied\n"
            "9    05:29:59  login   -                             user:                     ok\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v1/audit?account=acme");
  EXPECT_EQ(reqs[1].target, "/v1/audit?account=acme&after=7");
  EXPECT_EQ(reqs[2].target, "/v1/audit?account=acme&after=9");
}

TEST_F(AuditTest, AllAccountsAndAPageThatDoesNotMoveOn) {
  const char* page = R"({"items":[{"seq":5,"time":"2026-03-01T10:00:00Z","action":"a"}]})";
  // The second request asks for events after 5 and gets seq 5 again. Going on would ask the same
  // question forever, so the command has to stop there. Since nothing is printed before the log is
  // read whole, stdout stays empty although the first page was good.
  server.on("GET", kAudit).json(200, page).json(200, page);
  auto r = vost.run({"audit", "--all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: audit log page after 5 ends at 5\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // With --all the account parameter is gone, and the query that remains is empty, yet the
  // question mark stays.
  EXPECT_EQ(reqs[0].target, "/v1/audit?");
  EXPECT_EQ(reqs[1].target, "/v1/audit?after=5");
}

TEST_F(AuditTest, VerifyReports) {
  struct Case {
    std::string name;
    int status;
    std::string reply;
    int exit;
    std::string out;
    std::string err;
  };
  // A broken chain fills both streams: the report goes to stdout, the error to stderr, and the
  // exit code is 1. The hint with the acknowledge-break command needs a break to point at, so
  // "acknowledgeable" alone prints only the earlier acknowledgements. The first three cases pin
  // the wording for none, one and two acknowledged breaks.
  std::vector<Case> cases = {
      {"intact", 200, R"({"events":12,"acknowledged":[]})", 0, "audit chain intact: 12 events\n", ""},
      {"one acknowledged", 200, R"({"events":12,"acknowledged":[)" + ack(3, "user") + "]}", 0,
       "audit chain verifies with 1 acknowledged break: 12 events\n"
       "  seq 3 (hash check): acknowledged at seq 103 by user:alice at 2026-03-01T15:30:00+05:30: restored\n",
       ""},
      {"two, one without actor type", 200,
       R"({"events":12,"acknowledged":[)" + ack(3, "user") + "," + ack(5, "") + "]}", 0,
       "audit chain verifies with 2 acknowledged breaks: 12 events\n"
       "  seq 3 (hash check): acknowledged at seq 103 by user:alice at 2026-03-01T15:30:00+05:30: restored\n"
       "  seq 5 (hash check): acknowledged at seq 105 at 2026-03-01T15:30:00+05:30\n",
       ""},
      {"broken", 409, broken(report(true)), 1,
       "acknowledged break:\n"
       "  seq 3 (hash check): acknowledged at seq 103 by user:alice at 2026-03-01T15:30:00+05:30: restored\n" +
           std::string(kBreakText) +
           "If you know why the chain breaks there, the location owner can acknowledge it:\n"
           "  vost audit acknowledge-break --at 9007199254740993 --reason \"...\"\n",
       "error: audit chain broken at seq 9007199254740993\n"},
      {"broken, acknowledgeable without a break", 409, broken(report(true, false)), 1,
       "acknowledged break:\n"
       "  seq 3 (hash check): acknowledged at seq 103 by user:alice at 2026-03-01T15:30:00+05:30: restored\n",
       "error: audit chain broken at seq 9007199254740993\n"},
      {"broken, an older location", 409, broken(""), 1, "", "error: audit chain broken at seq 9007199254740993\n"},
      {"another error", 403, R"({"code":"forbidden","message":"not yours"})", 1, "",
       "error: not yours (context lab).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServer s;
    pointAt(s);
    s.on("GET", kVerify).json(c.status, c.reply);
    auto r = vost.run({"audit", "verify"});
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(AuditTest, VerifyFallsBackToTheOlderPath) {
  // A 404 on the colon path makes the command ask the slash path next. The reply there has no
  // "acknowledged" member, which reads as no acknowledgements.
  server.on("GET", kVerify).json(404, R"({"code":"not_found","message":"no route"})");
  server.on("GET", "/v1/audit/verify").json(200, R"({"events":3})");
  auto r = vost.run({"audit", "verify"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "audit chain intact: 3 events\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/v1/audit/verify");
}

TEST_F(AuditTest, AcknowledgeRefusesWhatItMustNotSend) {
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::string at;
    std::string err;
  };
  // Each case passes --yes, so the refusal comes from what the location reported and not from a
  // missing confirmation. The last two cases verify with status 200: seq 3 is either found among
  // the acknowledged breaks or isn't a break at all, and the messages differ.
  std::vector<Case> cases = {
      {"another seq", 409, broken(report(true)), "7",
       "error: the first break nothing acknowledges is at seq 9007199254740993, not 7: acknowledge that one first "
       "(`vost audit verify` shows it)\n"},
      {"not acknowledgeable", 409, broken(report(false)), "9007199254740993",
       "error: audit chain broken at seq 9007199254740993: that can't be acknowledged (`vost audit verify` shows "
       "it)\n"},
      {"no failure", 409, broken(""), "9007199254740993",
       "error: locald doesn't support acknowledgements (upgrade it first): audit chain broken at seq "
       "9007199254740993\n"},
      {"no break", 409, broken(report(true, false)), "9007199254740993",
       "error: the location reported no break to acknowledge\n"},
      {"acknowledged already", 200, R"({"events":12,"acknowledged":[)" + ack(3, "user") + "]}", "3",
       "error: the break at seq 3 is acknowledged already (at seq 103)\n"},
      {"intact", 200, R"({"events":12})", "3",
       "error: the audit chain has no break at seq 3: it verifies (12 events)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServer s;
    pointAt(s);
    s.on("GET", kVerify).json(c.status, c.reply);
    auto r = vost.run({"audit", "acknowledge-break", "--at", c.at, "--reason", "r", "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The single request is the verification, so a count of 1 means that no acknowledgement was
    // sent.
    EXPECT_EQ(s.requestCount(), 1u);
  }
  refused({"audit", "acknowledge-break", "--at", "3"}, "required flag(s) \"reason\" not set");
}

TEST_F(AuditTest, AcknowledgeNeedsATerminalOrYes) {
  server.on("GET", kVerify).json(409, broken(report(true)));
  // The right word arrives on stdin, but from a pipe. It must not count as a confirmation: only
  // --yes does without a terminal. The break and the reason are still shown before the refusal.
  auto r = vost.run({"audit", "acknowledge-break", "--at", "9007199254740993", "--reason", "r"}, "acknowledge\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, std::string(kBreakText) + "reason: r\n");
  EXPECT_EQ(r.err, "error: not a terminal: pass --yes to acknowledge\n");
  EXPECT_EQ(posts(), 0u);
}

TEST_F(AuditTest, TheTypedWordSendsTheReportedBreakAsReceived) {
  server.on("GET", kVerify).json(409, broken(report(true)));
  server.on("POST", kAck).json(200, R"({"seq":13,"id":"ev13"})");
  // The first answer is a near miss that merely starts with the right word and must be refused.
  // The second has blanks around the word and must be accepted, so the input is trimmed and then
  // compared whole.
  for (const char* answer : {"acknowledged\n", "  acknowledge \n"}) {
    testing::PtyProcess p({.program = testing::vostBinary(),
                           .args = {"audit", "acknowledge-break", "--at", "9007199254740993", "--reason", "r"},
                           .env = vost.environment()});
    ASSERT_TRUE(p.expectOut("Type \"acknowledge\" to record it: ")) << p.screen();
    p.write(answer);
    auto r = p.wait();
    // The leading blank tells the accepted answer from the refused one. After the refusal nothing
    // may have been posted.
    if (answer[0] != ' ') {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("error: not confirmed; nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(posts(), 0u);
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kBreakText) +
                         "reason: r\n"
                         "\nThe acknowledgement is permanent and audited. Type \"acknowledge\" to record it: "
                         "acknowledged the break at seq 9007199254740993: audit event 13 (ev13). `vost audit "
                         "verify` checks the rest of the chain.\n");
  }
  // The count covers both runs on the same server, so it also shows that the accepted run posted
  // exactly once.
  ASSERT_EQ(posts(), 1u);
  auto q = last();
  EXPECT_EQ(q.target, kAck);
  EXPECT_EQ(q.body, kBreakEcho);
  EXPECT_EQ(q.header("Idempotency-Key"), "K");
}

}  // namespace
}  // namespace vost::cli
