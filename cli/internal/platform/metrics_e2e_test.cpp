// metrics, logs --search (once and followed), observability workloads and
// location observability, run as the built binary against a recording fake
// location: the queries sent and what is printed.
#include <gtest/gtest.h>

#include <csignal>

#include "internal/gocompat/strconv.h"
#include "internal/gocompat/time.h"
#include "internal/gocompat/urlescape.h"
#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

// Each test scripts replies on the fake location's routes, runs the real binary against them and
// compares the exit code, both output streams and the request the server recorded. last() is the
// most recent request, so a test reads it before it runs the next command. A route that gets new
// replies within a test is cleared first. The follow tests also decide when a stream ends: a reply
// with holdOpen stays open until release(), so output seen before that shows that lines are
// printed as they arrive.
class MonitoringE2E : public testing::FakeLocationTest {
 protected:
  // The query of the last request, decoded.
  std::map<std::string, std::string> lastQuery() const {
    // Cuts the raw query at each '&' and each pair at its first '=', and decodes key and value
    // only after that, so an encoded & or = inside a value can't split it: "query=a+b&since="
    // gives query "a b" and since "". A repeated key keeps its last value. The map loses the order
    // of sending, so checks of the order use last().query itself.
    std::map<std::string, std::string> q;
    std::string query = last().query;
    // at may equal the size once, after a trailing '&', which then counts as an empty last pair.
    // The test for an empty query keeps a request without one from adding an empty key.
    for (size_t at = 0; at <= query.size() && !query.empty();) {
      size_t amp = query.find('&', at);
      // The last pair has no '&' behind it. With amp at the end, at becomes size + 1 and the loop
      // stops.
      if (amp == std::string::npos) amp = query.size();
      std::string pair = query.substr(at, amp - at);
      size_t eq = pair.find('=');
      // Without a '=', eq is npos and substr(0, npos) is the whole pair, so the key stands with an
      // empty value.
      q[go::queryUnescape(pair.substr(0, eq))] = eq == std::string::npos ? "" : go::queryUnescape(pair.substr(eq + 1));
      at = amp + 1;
    }
    return q;
  }
};

// One range reply for several rules: the account label must not show in the table, extra is a key
// that no declared type has, and the warning becomes a note on stderr. The points 1 and 3 give
// LAST 3, MIN 1, MAX 3 and POINTS 2.
constexpr const char* kMatrix =
    R"({"status":"success","data":{"resultType":"matrix","result":[)"
    R"({"metric":{"__name__":"up","account":"a-1","node":"n1","kind":"Node"},"values":[[1,"1"],[2,"3"]]}]},)"
    R"("stats":{"seriesFetched":"1","z":{"b":1,"a":[1,2]}},"extra":true,"warnings":["the result was cut short"]})";

TEST_F(MonitoringE2E, MetricsQuery) {
  server.on("GET", "/v1/metrics/query").json(200, kMatrix);
  // The two readings bracket the command's own look at the clock. They are whole seconds like the
  // end it sends, so a run within one second passes with all three equal.
  const int64_t runStart = go::now().Unix();
  auto r = vost.run({"metrics", "up", "--range", "1h"});
  const int64_t runEnd = go::now().Unix();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "SERIES                     LAST  MIN  MAX  POINTS\n"
            "up{kind=\"Node\",node=\"n1\"}  3     1    3    2\n");
  EXPECT_EQ(r.err, "note: the result was cut short\n");
  auto q = lastQuery();
  // Both bounds are sent as Unix seconds, so an hour is a difference of exactly 3600.
  int64_t start = go::atoi(q["start"]), end = go::atoi(q["end"]);
  EXPECT_EQ(end - start, 3600);
  // The range ends when the command ran, however long it took to start.
  EXPECT_GE(end, runStart);
  EXPECT_LE(end, runEnd);
  // Without --step the step is a sixtieth of the range: 3600 s / 60 = 60 s, in Go's spelling 1m0s.
  EXPECT_EQ(q["step"], "1m0s");
  EXPECT_EQ(q.count("account"), 0u);  // the context's account is never sent
  EXPECT_EQ(q.count("project"), 0u);
  // The keys are sent in sorted order.
  EXPECT_TRUE(last().query.starts_with("end=")) << last().query;
  EXPECT_NE(last().query.find("&query=up&start="), std::string::npos) << last().query;

  // The default step is rounded to the nearest second: 6h is 21600 s and gives 360 s, 29s gives
  // 0.48 s and so 0s, and 30s gives 0.5 s, which rounds up to 1s. A --step that is given replaces
  // it.
  struct Case {
    std::vector<std::string> args;
    // The range cases leave this empty because start and end move with the clock. The --time case
    // holds no clock value, so its whole query can be compared.
    std::string target;  // the query after "/v1/metrics/query?", when fixed
    std::string step;
  } cases[] = {
      {{"metrics", "up", "--range", "1h", "--step", "15s"}, "", "15s"},
      {{"metrics", "up", "--range", "6h"}, "", "6m0s"},
      {{"metrics", "up", "--range", "29s"}, "", "0s"},
      {{"metrics", "up", "--range", "30s"}, "", "1s"},
      {{"metrics", "a b", "-a", "acct", "-p", "web", "--time", "2026-01-01T00:00:00Z", "--location-wide"},
       "account=acct&project=web&query=a+b&scope=location&time=2026-01-01T00%3A00%3A00Z",
       ""},
  };
  for (const Case& c : cases) {
    r = vost.run(c.args);
    // The failure text reads args[3], so a new case needs at least four arguments.
    ASSERT_EQ(r.exitCode, 0) << c.args[3] << r.err;
    if (!c.target.empty()) EXPECT_EQ(last().query, c.target);
    if (!c.step.empty()) EXPECT_EQ(lastQuery()["step"], c.step);
  }

  // A bad range is refused before any request.
  size_t before = server.requestCount();
  // Go's durations have no unit d, -5m and 0s are durations but not positive ones, and soon is
  // none at all. The message is the same for the four.
  for (const char* range : {"1d", "-5m", "0s", "soon"}) {
    r = vost.run({"metrics", "up", "--range", range});
    EXPECT_EQ(r.exitCode, 1) << range;
    EXPECT_EQ(r.err, "error: --range is a duration (1h, 30m)\n") << range;
  }
  EXPECT_EQ(server.requestCount(), before);
}

// The JSON output is encoded anew from the decoded types. The keys inside stats come out sorted,
// z's b and a as a and b, while a point's time stays a number and its value a string because
// MetricsSeries holds both as raw JSON.
TEST_F(MonitoringE2E, MetricsOutput) {
  server.on("GET", "/v1/metrics/query").json(200, kMatrix);
  auto r = vost.run({"metrics", "up", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Undeclared keys drop; the store's stats stay as sent; no note.
  EXPECT_EQ(r.out, R"({
  "status": "success",
  "data": {
    "resultType": "matrix",
    "result": [
      {
        "metric": {
          "__name__": "up",
          "account": "a-1",
          "kind": "Node",
          "node": "n1"
        },
        "values": [
          [
            1,
            "1"
          ],
          [
            2,
            "3"
          ]
        ]
      }
    ]
  },
  "stats": {
    "seriesFetched": "1",
    "z": {
      "a": [
        1,
        2
      ],
      "b": 1
    }
  },
  "warnings": [
    "the result was cut short"
  ]
}
)");
  EXPECT_EQ(r.err, "");

  // Unlike a bad --range, an unknown format is refused only after the reply is in, so the request
  // count grows by one.
  size_t before = server.requestCount();
  r = vost.run({"metrics", "up", "-o", "yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown output format \"yaml\"\n");
  EXPECT_EQ(server.requestCount(), before + 1);

  // data is optional in the reply. Its absence must print the same text as an empty result.
  server.on("GET", "/v1/metrics/query").clear().json(200, R"({"status":"success"})");
  r = vost.run({"metrics", "up"});
  EXPECT_EQ(r.out, "No series.\n");
}

// Newest first, as the store sends them. The items cover the ways a line is named: a name wins
// over the unit, a Node without a name shows as n1/locald, and the last has neither. Their
// fractions differ (.5, none, .25) to show the padding to three digits.
constexpr const char* kItems =
    R"({"items":[{"time":"2026-12-01T10:00:03.5Z","message":"third","name":"web","unit":"ignored"},)"
    R"({"time":"2026-12-01T10:00:02Z","message":"second","kind":"Node","node":"n1","unit":"locald"},)"
    R"({"time":"2026-12-01T10:00:01.25Z","message":"first"}],"truncated":true})";

TEST_F(MonitoringE2E, LogSearch) {
  server.on("GET", "/v1/logs/query").json(200, R"({"items":[]})");
  auto r = vost.run({"logs", "--search", "  "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // A search of blanks alone is sent as "*", which is %2A here. An hour and 1000 lines are the
  // defaults.
  EXPECT_EQ(last().query, "limit=1000&query=%2A&since=1h");

  // An empty --since is sent as it is and not replaced by the default. Account and project are in
  // the query because they were typed.
  r = vost.run({"logs", "--search", "x", "--since", "", "--limit", "5", "-a", "acct", "-p", "web"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(last().query, "account=acct&limit=5&project=web&query=x&since=");

  server.on("GET", "/v1/logs/query").clear().json(200, kItems);
  r = vost.run({"logs", "web", "--search", " a b "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The search is trimmed and put in parentheses. Without them an OR in it would bind looser than
  // the name filter and let in other instances' lines.
  EXPECT_EQ(lastQuery()["query"], "name:=\"web\" (a b)");
  EXPECT_EQ(lastQuery()["since"], "1h");
  EXPECT_EQ(lastQuery()["limit"], "1000");
  // Oldest first; a node's component as NODE/UNIT; no name at all leaves two blanks.
  EXPECT_EQ(r.out,
            "2026-12-01T10:00:01.250  first\n"
            "2026-12-01T10:00:02.000 n1/locald second\n"
            "2026-12-01T10:00:03.500 web third\n");
  // The note follows the reply's truncated flag, not a count, as only three lines came back. Its
  // number is the limit that was asked for.
  EXPECT_EQ(r.err, "note: only the newest 1000 lines; narrow the search, or raise --limit\n");
}

// Three lines, a blank one, garbage and one more line, in pieces with pauses;
// the location keeps the stream open until all four lines are out, so they
// must show as they arrive.
TEST_F(MonitoringE2E, LogFollow) {
  // One JSON object and its newline, the unit a tail is read in. msg goes in unescaped, so it must
  // hold no quote or backslash.
  auto line = [](const std::string& msg) {
    return R"({"time":"2026-12-01T10:00:00Z","name":"web","message":")" + msg + "\"}\n";
  };
  // The second piece carries two whole lines. The third begins with a newline, which makes the
  // blank line, followed by one that isn't JSON. Neither ends the follow, as four still shows.
  server.on("GET", "/v1/logs/tail")
      .then(testing::Reply{.status = 200,
                           .chunks = {line("one"), line("two") + line("th"), "\n{garbage\n", line("four")},
                           .chunked = true,
                           .chunkDelay = std::chrono::milliseconds(20),
                           .holdOpen = true});
  const std::string want =
      "2026-12-01T10:00:00.000 web one\n2026-12-01T10:00:00.000 web two\n"
      "2026-12-01T10:00:00.000 web th\n2026-12-01T10:00:00.000 web four\n";
  // If the output never matched want, nothing would release the stream. The timeout bounds such a
  // run, and timedOut reports it.
  vost.timeout = std::chrono::seconds(30);
  // The callback gets all the output so far, so the stream is released only once the four lines
  // are there and nothing else is. The release is what lets the command end with exit code 0.
  vost.onOutput = [&](const std::string& out) {
    if (out == want) server.release();
  };
  auto r = vost.run({"logs", "--search", "x", "-f", "--since", "2h"});
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(last().path, "/v1/logs/tail");
  // The --since 2h that was typed is left out here, not just the default.
  EXPECT_EQ(last().query, "query=x");  // no since, no limit
  // The replies below end by themselves, so the callback that releases a held stream is taken off
  // again.
  vost.onOutput = nullptr;

  // A line past 128 KiB ends the command after the lines before it.
  server.on("GET", "/v1/logs/tail")
      .clear()
      .chunked(200, {line("one"), line(std::string(200 * 1024, 'x')), line("never")});
  // The message alone is 200 * 1024 = 204800 bytes, past the limit of 128 * 1024 = 131072 that the
  // error names.
  r = vost.run({"logs", "--search", "x", "-f"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "2026-12-01T10:00:00.000 web one\n");
  EXPECT_EQ(r.err, "error: line longer than 131072 bytes\n");

  // A refusal in place of a stream must end the follow with the location's own message and leave
  // stdout empty.
  server.on("GET", "/v1/logs/tail").clear().json(403, R"({"code":"forbidden","message":"logs need a location admin"})");
  r = vost.run({"logs", "--search", "x", "-f"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("logs need a location admin"), std::string::npos) << r.err;
}

// A message's escape sequences reach a pipe as they are, and a terminal escaped.
TEST_F(MonitoringE2E, LogControlsEscapedOnATerminal) {
  server.on("GET", "/v1/logs/tail")
      .chunked(200, {R"({"time":"2026-12-01T10:00:00Z","name":"web","message":"\u001b[2Jred\tok"})"
                     "\n"});
  auto r = vost.run({"logs", "--search", "x", "-f"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "2026-12-01T10:00:00.000 web \x1b[2Jred\tok\n");

  // The same command with the same reply, but with a terminal as its stdout where run() gave it a
  // pipe. That difference alone turns the escaping on.
  testing::PtyProcess p(
      {.program = testing::vostBinary(), .args = {"logs", "--search", "x", "-f"}, .env = vost.environment()},
      testing::PtyOutput::terminal);
  auto t = p.wait();
  ASSERT_EQ(t.exitCode, 0) << t.err;
  EXPECT_EQ(t.out, "2026-12-01T10:00:00.000 web \\x1b[2Jred\tok\n");
}

// Ctrl-C ends a follow at once, while the location still holds the stream open.
TEST_F(MonitoringE2E, LogFollowEndsOnInterrupt) {
  // This stream has one line and then stays open, so the command can end only by the signal.
  server.on("GET", "/v1/logs/tail")
      .then(testing::Reply{.status = 200,
                           .chunks = {R"({"time":"2026-12-01T10:00:00Z","name":"web","message":"one"})"
                                      "\n"},
                           .chunked = true,
                           .holdOpen = true});
  testing::PtyProcess p(
      {.program = testing::vostBinary(), .args = {"logs", "--search", "x", "-f"}, .env = vost.environment()});
  // Waiting for the line makes sure that the command is inside the stream, and not still starting,
  // when the interrupt comes.
  ASSERT_TRUE(p.expectOut("web one\n"));
  p.interrupt();
  auto r = p.wait(std::chrono::seconds(10));
  // The process must end by SIGINT itself and not with an exit code of its own, so that a calling
  // shell can tell it was interrupted.
  EXPECT_EQ(r.signal, SIGINT);
  // The location still holds its end of the stream after the command is gone. This lets it finish.
  server.release();
}

TEST_F(MonitoringE2E, ObservabilityWorkloads) {
  // A space in a path is %20, where a query has +. Only the project is given with -p, so the
  // account acme comes from the context.
  const std::string path = "/v1/projects/acme/my%20app/observability/workloads";
  // Two replies in a row: the first run gets the first one, and the two runs after it both get the
  // second.
  server.on("GET", path)
      .json(
          200,
          R"({"limits":{"maxActiveSeries":1000,"maxLogRate":2147483648},"activeSeries":12,"logRate":512,)"
          R"("refusals":[{"signal":"metrics","reason":"series_limit","count":3,"last":"2026-12-01T10:00:00Z",)"
          R"("message":"over 1000 series"},{"signal":"logs","reason":"rate","count":12,"last":"2026-12-01T09:00:00Z"}],)"
          R"("endpoints":{"metrics":"metrics.internal","logging":"logging.internal"},"extra":1})")
      .json(200, R"({"limits":{"maxActiveSeries":0,"maxLogRate":1610612736},"activeSeries":0,"logRate":0,)"
                 R"("refusals":[],"endpoints":{"metrics":"m","logging":"l"}})");
  // A log rate of 512 bytes truncates to 0 KiB, and 2147483648 is exactly 2 GiB. The logs refusal
  // has no message, so its row ends in the blanks between columns.
  const std::string text =
      "Endpoints: metrics.internal, logging.internal\n"
      "Active series: 12 of 1000\n"
      "Log rate: 0 KiB/s of 2 GiB/s\n"
      "\n"
      "SIGNAL   REASON        COUNT (24H)  LAST                  MESSAGE\n"
      "metrics  series_limit  3            2026-12-01T10:00:00Z  over 1000 series\n"
      "logs     rate          12           2026-12-01T09:00:00Z  \n";
  auto r = vost.run({"observability", "workloads", "-p", "my app"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, text);
  // Here yaml falls back to the text, where metrics refuses it. The limit of 1610612736 bytes is
  // one and a half GiB and so shows as 1536 MiB.
  r = vost.run({"observability", "workloads", "-p", "my app", "-o", "yaml"});
  EXPECT_EQ(r.out,
            "Endpoints: m, l\nActive series: 0 of 0\nLog rate: 0 KiB/s of 1536 MiB/s\n"
            "Nothing refused in the last 24 hours.\n");
  r = vost.run({"observability", "workloads", "-p", "my app", "-o", "json"});
  EXPECT_EQ(r.out, R"({
  "limits": {
    "maxActiveSeries": 0,
    "maxLogRate": 1610612736
  },
  "activeSeries": 0,
  "logRate": 0,
  "refusals": [],
  "endpoints": {
    "metrics": "m",
    "logging": "l"
  }
}
)");
}

TEST_F(MonitoringE2E, LocationObservability) {
  // 24 hours make a whole day and 36 don't, so the two lines differ in unit. The second store
  // lacks node, container and since, and the first a message, so the rows also show that missing
  // fields leave their columns empty.
  server.on("GET", "/v1/location/observability")
      .json(200,
            R"({"settings":{"mode":"small","metrics":{"enabled":true,"retentionHours":24,"maxDiskBytes":2147483648},)"
            R"("logs":{"enabled":false,"retentionHours":36,"maxDiskBytes":1610612736},"accountRatePerNode":1048576,)"
            R"("alerting":true},"stores":[{"store":"metrics","state":"Running","node":"n1","container":"vm-store",)"
            R"("since":"2026-12-01T10:00:00Z"},{"store":"logs","state":"Pending","message":"no node fits"}]})");
  auto r = vost.run({"location", "observability"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Mode: small\n"
            "Metrics: on, 1 days, at most 2 GiB\n"
            "Logs: off, 36 hours, at most 1536 MiB, 1 MiB/s per account and node\n"
            "\n"
            "STORE    STATE    NODE  CONTAINER  SINCE                 MESSAGE\n"
            "metrics  Running  n1    vm-store   2026-12-01T10:00:00Z  \n"
            "logs     Pending                                         no node fits\n");
}

}  // namespace
}  // namespace vost::cli
