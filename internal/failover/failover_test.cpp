/*
 * Exercises list cleaning, Retry-After parsing and the failover loop, the last mostly over real
 * connections to local fake servers. Fixture joins a Transport to the real engine but replaces its
 * clock and wait, so a retry of 10 seconds costs no real time and is recorded in waits. A closed
 * URL stands for an endpoint that can't be dialled, and hangUp for one that fails after the
 * request was sent. Request counts on the servers then show which endpoints were reached.
 */
#include "internal/failover/failover.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/gocompat/format.h"
#include "testing/fake_server.h"

namespace vost::failover {
namespace {

using testing::FakeServer;
using namespace std::chrono_literals;

TEST(Normalize, Cleans) {
  EXPECT_EQ(Normalize({" https://a:1// ", "", "  ", "https://b:2", "https://a:1", "HTTPS://C:3/", "http://d?x=1"}),
            (std::vector<std::string>{"https://a:1", "https://b:2", "HTTPS://C:3", "http://d?x=1"}));
  EXPECT_EQ(Normalize({}), std::vector<std::string>{});
}

TEST(Normalize, RefusesWhatIsNoBaseURL) {
  // Each entry breaks one part of the check: a path, a foreign scheme, no host, no usable scheme
  // or a port that is not a number.
  for (std::string bad : {"https://a:1/v1", "ftp://a", "https://", "a:1", "https://a:x", "//a:1"}) {
    try {
      // The valid entry in front shows that one bad entry rejects the whole list.
      Normalize({"https://ok:1", bad + "/"});
      ADD_FAILURE() << bad;
    } catch (const go::Error& e) {
      std::string cleaned = bad;
      while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
      EXPECT_EQ(std::string(e.what()), go::sprintf("endpoint %q is not a base URL like https://host:port", cleaned));
    }
  }
}

// The two 19-digit values sit on either side of the int64 limit: the lower is read and capped at
// 10 s, the next one up gives no wait. A date gives none either, since only digits are accepted.
TEST(RetryAfter, Values) {
  struct {
    std::string in;
    std::optional<go::Duration> want;
  } cases[] = {
      {"3", 3 * go::kSecond},
      {" 0 ", go::Duration(0)},
      {"60", 10 * go::kSecond},
      {"99999999999999", 10 * go::kSecond},
      {"9223372036854775807", 10 * go::kSecond},
      {"9223372036854775808", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retryAfter(c.in), c.want) << c.in;
}

// A failover transport over the real engine, with waits recorded against a
// clock that only the waits move.
struct Fixture {
  std::shared_ptr<Transport> t = std::make_shared<Transport>(std::make_shared<httpx::Transport>());
  // Starts at the clock's epoch; only differences matter, because the deadline is computed from
  // the same clock.
  Transport::Clock::time_point clock{};
  std::vector<go::Duration> waits;
  Fixture() {
    // Both callbacks capture this, so a Fixture must stay where it was built while its transport
    // is used.
    t->now = [this] { return clock; };
    t->wait = [this](const httpx::Context& ctx, go::Duration d) {
      // Throws when the context has ended, as the real wait does, and before the wait is recorded.
      ctx.check();
      waits.push_back(d);
      clock += std::chrono::nanoseconds(d.Nanoseconds());
    };
  }
  httpx::ResponsePtr send(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                          const std::string& key = "") {
    httpx::Request r;
    r.method = method;
    // The host is never contacted: the transport replaces it with the chosen endpoint's and keeps
    // the path and query.
    r.url = "https://placeholder.invalid" + path;
    if (body) r.setBody(*body);
    if (!key.empty()) r.header.set("Idempotency-Key", key);
    return t->roundTrip(r);
  }
};

TEST(SetEndpoints, CurrentEndpoint) {
  Fixture f;
  // "/" is trimmed to nothing and dropped like a blank, which leaves the list empty.
  EXPECT_THROW(f.t->SetEndpoints({" ", "/"}), go::Error);
  f.t->SetEndpoints({"https://a:1", "https://b:2", "https://c:3"});
  EXPECT_EQ(f.t->current(), "https://a:1");
  f.t->SetEndpoints({"https://c:3", "https://a:1/"});
  EXPECT_EQ(f.t->current(), "https://a:1");
  // The current endpoint is gone from this list, so the first entry takes over.
  f.t->SetEndpoints({"https://b:2", "https://c:3"});
  EXPECT_EQ(f.t->current(), "https://b:2");
  try {
    f.t->SetEndpoints({"", "  "});
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_EQ(std::string(e.what()), "no endpoints");
  }
}

TEST(SetEndpoints, PlainHTTPLeftOutForAnHTTPSServer) {
  Fixture f;
  f.t->SetEndpoints({"https://a:1", "http://b:2", "HTTP://c:3", "https://d:4"});
  EXPECT_EQ(f.t->endpoints(), (std::vector<std::string>{"https://a:1", "https://d:4"}));
  // With an http endpoint in front nothing is filtered, and the https one stays beside the others.
  f.t->SetEndpoints({"http://a:1", "https://b:2", "http://c:3"});
  EXPECT_EQ(f.t->endpoints().size(), 3u);
}

TEST(RoundTrip, GetMovesOnAfterARefusedConnection) {
  FakeServer b, c;
  b.on("GET", "/v1/x").reply(200, "from b");
  Fixture f;
  std::string closed = testing::closedURL();
  f.t->SetEndpoints({closed, b.url(), c.url()});
  auto resp = f.send("GET", "/v1/x?y=1");
  EXPECT_EQ(resp->body().readAll(), "from b");
  EXPECT_EQ(f.t->current(), b.url());
  EXPECT_EQ(b.requests().at(0).target, "/v1/x?y=1");
  // The Host header must name the server reached, not the placeholder host that send() put in the
  // URL.
  EXPECT_EQ(b.requests().at(0).header("Host"), b.hostPort());
  // The next request starts at the endpoint that answered.
  f.send("GET", "/v1/x")->body().readAll();
  EXPECT_EQ(b.requestCount(), 2u);
  // c stays unused because b answered, and the second request began at b without dialling the
  // closed address again.
  EXPECT_EQ(c.requestCount(), 0u);
}

TEST(RoundTrip, WritesWithoutKeyMoveOnOnlyAfterADialFailure) {
  // The three cases separate the two grounds for moving on: the request never left, or its key
  // makes a repeat harmless.
  struct Case {
    std::string name;
    bool firstHangsUp;  // else: nothing listens
    std::string key;
    bool wantMoved;
  } cases[] = {
      {"dial failure", false, "", true},
      {"failure after sending", true, "", false},
      {"failure after sending, with a key", true, "k1", true},
  };
  for (const auto& c : cases) {
    FakeServer a, b;
    a.on("POST", "/v1/w").hangUp();
    b.on("POST", "/v1/w").reply(201, "made");
    Fixture f;
    std::string first = c.firstHangsUp ? a.url() : testing::closedURL();
    f.t->SetEndpoints({first, b.url()});
    try {
      auto resp = f.send("POST", "/v1/w", std::string(R"({"n":1})"), c.key);
      EXPECT_TRUE(c.wantMoved) << c.name;
      EXPECT_EQ(resp->status, 201) << c.name;
      // b must receive the complete body even though the first attempt may already have read it.
      EXPECT_EQ(b.requests().at(0).body, R"({"n":1})") << c.name;
      EXPECT_EQ(b.requests().at(0).header("Idempotency-Key"), c.key) << c.name;
    } catch (const go::Error& e) {
      EXPECT_FALSE(c.wantMoved) << c.name << ": " << e.what();
      // rfind with position 0 tests for a prefix: the error starts with the endpoint that failed.
      EXPECT_EQ(std::string(e.what()).rfind(first + ": ", 0), 0u) << e.what();
      // Joined errors are separated by a newline, so its absence proves that a single attempt was
      // made.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one error only: " << e.what();
      EXPECT_EQ(b.requestCount(), 0u) << c.name;
    }
  }
}

TEST(RoundTrip, AllEndpointsFailing) {
  Fixture f;
  std::string a = testing::closedURL(), b = testing::closedURL();
  f.t->SetEndpoints({a, b});
  try {
    f.send("GET", "/x");
    ADD_FAILURE();
  } catch (const go::Error& e) {
    std::string msg = e.what();
    auto nl = msg.find('\n');
    ASSERT_NE(nl, std::string::npos) << msg;
    EXPECT_EQ(msg.rfind(a + ": dial tcp 127.0.0.1:", 0), 0u) << msg;
    // The second line belongs to b, so the errors are listed in the order the endpoints were
    // tried.
    EXPECT_EQ(msg.compare(nl + 1, b.size() + 2, b + ": "), 0) << msg;
    // The dial error is still found through both the endpoint prefix and the join.
    EXPECT_NE(go::as<httpx::DialError>(e), nullptr);
  }
}

TEST(RoundTrip, Unavailable) {
  // An empty wantWaits goes with status 503: the first answer comes straight back. Otherwise there
  // is one wait, after which the other endpoint answers 200.
  struct Case {
    std::string name, method, retryAfter, key;
    std::vector<go::Duration> wantWaits;
    int wantStatus;
  } cases[] = {
      {"3 s then the next endpoint", "GET", "3", "", {3 * go::kSecond}, 200},
      {"60 s waits 10 s", "GET", "60", "", {10 * go::kSecond}, 200},
      {"a date", "GET", "Wed, 21 Oct 2026 07:28:00 GMT", "", {}, 503},
      {"negative", "GET", "-1", "", {}, 503},
      {"missing", "GET", "", "", {}, 503},
      {"POST without key", "POST", "3", "", {}, 503},
      {"POST with key", "POST", "3", "k", {3 * go::kSecond}, 200},
  };
  for (const auto& c : cases) {
    FakeServer a, b;
    a.on(c.method, "/v1/x").unavailable(c.retryAfter, "busy");
    b.on(c.method, "/v1/x").reply(200, "ok");
    Fixture f;
    f.t->SetEndpoints({a.url(), b.url()});
    std::optional<std::string> body;
    if (c.method == "POST") body = "payload";
    auto resp = f.send(c.method, "/v1/x", body, c.key);
    EXPECT_EQ(resp->status, c.wantStatus) << c.name;
    EXPECT_EQ(f.waits, c.wantWaits) << c.name;
    if (c.wantStatus == 503) {
      // The body is still whole, since a 503 is drained only when the request will be resent.
      EXPECT_EQ(resp->body().readAll(), "busy") << c.name;
    } else {
      EXPECT_EQ(f.t->current(), b.url()) << c.name;
      if (body) {
        EXPECT_EQ(b.requests().at(0).body, *body) << c.name;
      }
    }
  }
}

TEST(RoundTrip, RetriesFitTheBudget) {
  FakeServer a, b;
  a.on("GET", "/v1/x").unavailable("10");
  b.on("GET", "/v1/x").unavailable("10");
  Fixture f;
  f.t->SetEndpoints({a.url(), b.url()});
  auto resp = f.send("GET", "/v1/x");
  EXPECT_EQ(resp->status, 503);
  // Waits that end at 10, 20 and 30 s fit; one ending at 40 s does not.
  EXPECT_EQ(f.waits, (std::vector<go::Duration>{10 * go::kSecond, 10 * go::kSecond, 10 * go::kSecond}));
  // The endpoints take turns: a at 0 s, b at 10, a at 20 and b at 30, whose 503 is the one
  // returned.
  EXPECT_EQ(a.requestCount() + b.requestCount(), 4u);
  EXPECT_EQ(a.requestCount(), 2u);
}

TEST(RoundTrip, CancelledWaitReturnsAtOnce) {
  FakeServer a;
  a.on("GET", "/v1/x").unavailable("10");
  Transport t(std::make_shared<httpx::Transport>());  // the real wait
  t.SetEndpoints({a.url()});
  httpx::Request r;
  r.url = a.url() + "/v1/x";
  r.ctx = httpx::Context().withCancel();
  std::thread canceller([&] {
    // Cancelling only after the request has arrived, plus a short pause, aims the cancel at the
    // wait and not at the sending.
    a.waitForRequests(1);
    std::this_thread::sleep_for(20ms);
    r.ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  try {
    t.roundTrip(r);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, httpx::ErrCanceled)) << e.what();
  }
  // The server asked for 10 s, so finishing within 2 s shows that the cancel cut the wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  canceller.join();
  EXPECT_EQ(a.requestCount(), 1u);
}

TEST(RoundTrip, CancelledContextStopsTheWalk) {
  FakeServer b;
  Fixture f;
  f.t->SetEndpoints({testing::closedURL(), b.url()});
  httpx::Request r;
  r.url = "https://x/v1";
  r.ctx = httpx::Context().withCancel();
  r.ctx.cancel();
  // The context has ended before the first attempt, so once that fails the walk stops, although a
  // GET could otherwise move on to b.
  EXPECT_THROW(f.t->roundTrip(r), go::Error);
  EXPECT_EQ(b.requestCount(), 0u);
}

TEST(RoundTrip, BodyThatCannotBeMadeAgain) {
  FakeServer b;
  b.on("PUT", "/v1/x").reply(200);
  Fixture f;
  std::string closed = testing::closedURL();
  f.t->SetEndpoints({closed, b.url()});
  httpx::Request r;
  r.method = "PUT";
  r.url = "https://x/v1/x";
  r.header.set("Idempotency-Key", "k");
  // The body is set directly, with no getBody to produce a second copy. The first endpoint can be
  // tried, but the walk breaks before b.
  r.body = std::make_shared<httpx::StringReader>("once");
  r.contentLength = 4;
  try {
    f.t->roundTrip(r);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    // The dial error is what surfaces; the message about the body is used only when no attempt
    // failed first.
    EXPECT_EQ(std::string(e.what()).rfind(closed + ": dial tcp", 0), 0u) << e.what();
  }
  EXPECT_EQ(b.requestCount(), 0u);
}

TEST(RoundTrip, PlainHTTPEndpointNeverReachedFromHTTPS) {
  FakeServer plain;
  plain.on("GET", "/v1/x").reply(200);
  Fixture f;
  // An https address in front makes SetEndpoints drop the plain server, so the walk has one
  // endpoint and fails there even though the other would answer.
  std::string closed = testing::closedURL("https");
  f.t->SetEndpoints({closed, plain.url()});
  EXPECT_THROW(f.send("GET", "/v1/x"), go::Error);
  EXPECT_EQ(plain.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::failover
