// The client's stream transport end to end: requests through a relaying
// platform to a location that speaks TLS 1.3 and HTTP/2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "client/directstream/directstream.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/streamconn.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/relay.h"
#include "vost_constants.h"

namespace vost::directstream {
namespace {

using testing::FakeServer;
using ::testing::HasSubstr;
using testing::RelayPlatform;

// A TLS server together with the CA that issued its certificate, so a test can pin the CA's
// fingerprint. ca is declared first because both constructors use it to build the server.
struct Location {
  testing::Cert ca = testing::Cert::authority("Location CA");
  std::unique_ptr<FakeServer> server;
  // By default it offers HTTP/2 over TLS 1.3. Tests narrow the protocols or versions to make a
  // location the client must turn down.
  explicit Location(std::vector<std::string> alpn = {"h2"}, int minTLS = TLS1_3_VERSION, int maxTLS = 0) {
    server = std::make_unique<FakeServer>(testing::ServerOptions{
        .tls = testing::TLSChain{ca.serving(), {ca}}, .minTLS = minTLS, .maxTLS = maxTLS, .alpn = std::move(alpn)});
  }
  // An HTTP/2 location with these ways of going away.
  Location(bool goAway, bool cut) {
    server = std::make_unique<FakeServer>(testing::ServerOptions{.tls = testing::TLSChain{ca.serving(), {ca}},
                                                                 .minTLS = TLS1_3_VERSION,
                                                                 .alpn = {"h2"},
                                                                 .goAwayAfterAnswer = goAway,
                                                                 .closeAfterAnswer = cut});
  }
};

// A client over relays from the platform, counting the relays it opened.
struct Relayed {
  // Held by reference, so the platform must outlive this object. The client's callbacks also
  // capture this, so the object has to stay where it was built.
  RelayPlatform& platform;
  // Counts StreamOpened calls, which differ from platform.relays(): a relay whose inner TLS fails
  // is dialled but not counted here. It is declared before client, so it is still there while the
  // client is destroyed.
  std::atomic<int> opened{0};
  sdk::Client client;
  Relayed(RelayPlatform& p, const std::string& pin)
      : platform(p),
        client(sdk::New(
            {.CAFingerprint = pin,
             .Stream = [this](const httpx::Context& ctx) { return Dial(ctx, platform.url(), "id/loc-1", "tok"); },
             .StreamOpened = [this] { opened++; }})) {}
};

// Reads the whole body before it looks at the status, so the exchange is complete even when it
// then throws. A status other than 200 becomes an error with the code in it.
std::string get(sdk::Client& c, const std::string& path) {
  auto resp = c.RawContext(httpx::Context(), "GET", path);
  std::string body = resp->body().readAll();
  if (resp->status != 200) throw go::errorf("HTTP %d", resp->status);
  return body;
}

TEST(StreamTransport, RequestsShareOneRelayAndOneConnection) {
  Location loc;
  loc.server->on("GET", "/v1/a").json(200, R"({"a":1})");
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  EXPECT_EQ(get(s.client, "/v1/a"), R"({"a":1})");
  // The second request follows a finished one, so a relay count of 1 shows that the connection was
  // kept and reused.
  EXPECT_EQ(get(s.client, "/v1/a"), R"({"a":1})");
  EXPECT_EQ(platform.relays(), 1);
  EXPECT_EQ(s.opened, 1);
  auto reqs = loc.server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.version, 20);
    EXPECT_EQ(r.tlsVersion, "TLSv1.3");
    // Connections are numbered from 1, so both requests must have come in on the first.
    EXPECT_EQ(r.connection, 1);
    // The Host names the location's internal domain, not the platform's address: the platform is
    // only the carrier.
    EXPECT_EQ(r.header("Host"), std::string("locald.") + build::kLocationInternalDomain);
    EXPECT_EQ(r.header("User-Agent"), sdk::kDefaultUserAgent);
  }
  // The bearer token travels in the WebSocket request to the platform.
  EXPECT_EQ(platform.requests().at(0).header("Authorization"), "Bearer tok");
}

// Eight threads start with no connection open. Each must wait for the one being dialled instead of
// dialling its own, so the count stays at 1.
TEST(StreamTransport, ConcurrentRequestsWaitForOneRelay) {
  Location loc;
  loc.server->on("GET", "/v1/a").json(200, "{}");
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int k = 0; k < 8; k++)
    ts.emplace_back([&] {
      if (get(s.client, "/v1/a") == "{}") ok++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(platform.relays(), 1);
  EXPECT_EQ(s.opened, 1);
}

TEST(StreamTransport, BodiesLargerThanTheWindowsArrive) {
  Location loc;
  // 10 MiB each way is ten times kReadLimit, so the reply can't arrive as a single relay message.
  // Both directions must keep moving while flow-control windows fill and reopen.
  std::string big(10 << 20, 'z');
  loc.server->on("POST", "/v1/echo").handle([](const testing::RecordedRequest& r) {
    return testing::Reply{.status = 200, .body = r.body};
  });
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  auto resp = s.client.RawContext(httpx::Context(), "POST", "/v1/echo", sdk::OctetStream{big});
  EXPECT_EQ(resp->body().readAll().size(), big.size());
}

TEST(StreamTransport, ABrokenConnectionIsReplacedByANewRelay) {
  Location loc;
  RelayPlatform platform(loc.server->port());
  loc.server->on("GET", "/v1/a").json(200, "{}");
  // The location's network goes away while it answers this one.
  loc.server->on("GET", "/v1/cut").handle([&](const testing::RecordedRequest&) {
    platform.breakAll();
    return testing::Reply{.status = 200, .body = "{}"};
  });
  Relayed s(platform, loc.ca.fingerprint());
  EXPECT_EQ(get(s.client, "/v1/a"), "{}");
  // The request was already being handled, so the caller gets an error. The relay count of 2 below
  // also shows that it wasn't sent again on a relay of its own.
  EXPECT_THROW(get(s.client, "/v1/cut"), go::Error);
  // The next request must notice the dead connection and dial afresh without the caller doing
  // anything.
  EXPECT_EQ(get(s.client, "/v1/a"), "{}");
  EXPECT_EQ(platform.relays(), 2);
  EXPECT_EQ(s.opened, 2);
  EXPECT_EQ(loc.server->requests().back().connection, 2);
}

TEST(StreamTransport, ClosingIdleConnectionsSparesOneInUse) {
  Location loc;
  loc.server->on("GET", "/v1/a").json(200, R"({"a":1})");
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  auto st = s.client.streamTransport();
  auto resp = s.client.RawContext(httpx::Context(), "GET", "/v1/a");  // in flight until its body is read
  // The unread body keeps the connection in use, so this call has to leave it open.
  st->closeIdleConnections();
  EXPECT_EQ(resp->body().readAll(), R"({"a":1})");
  EXPECT_EQ(get(s.client, "/v1/a"), R"({"a":1})");
  EXPECT_EQ(platform.relays(), 1);
  // With both bodies read the connection is idle, so now it is closed and the next request needs a
  // second relay.
  st->closeIdleConnections();
  EXPECT_EQ(get(s.client, "/v1/a"), R"({"a":1})");
  EXPECT_EQ(platform.relays(), 2);
}

TEST(StreamTransport, ACancelledRequestLeavesTheConnectionUsable) {
  Location loc;
  std::promise<void> release;
  // A shared future can be copied into the handler and waited on there. The promise stays with the
  // test, which decides when the reply may go out.
  auto released = release.get_future().share();
  loc.server->on("GET", "/v1/slow").handle([released](const testing::RecordedRequest&) {
    // The ten-second cap keeps a failed test from hanging in the handler.
    released.wait_for(std::chrono::seconds(10));
    return testing::Reply{.status = 200, .body = "late"};
  });
  loc.server->on("GET", "/v1/a").json(200, "{}");
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  auto ctx = httpx::Context().withCancel();
  std::thread t([&] {
    try {
      s.client.RawContext(ctx, "GET", "/v1/slow");
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      EXPECT_TRUE(go::is(e, httpx::ErrCanceled)) << e.what();
    }
  });
  // Waits until the location has the request, so the cancel hits one in flight and not one still
  // being dialled.
  ASSERT_TRUE(loc.server->waitForRequests(1));
  ctx.cancel();
  // Joined before the release, so the request can only have ended through the cancel and not
  // through the late reply.
  t.join();
  release.set_value();
  // Cancelling ends one HTTP/2 stream and not the connection, so this request goes over the same
  // relay.
  EXPECT_EQ(get(s.client, "/v1/a"), "{}");
  EXPECT_EQ(platform.relays(), 1);
}

TEST(StreamTransport, DeadlinesBoundTheHandshakeAndTheReply) {
  {
    // A location that never says a word: the handshake ends at the deadline.
    auto ca = testing::Cert::authority();
    FakeServer silent({.silent = true});
    // The platform itself answers the upgrade, so the dial succeeds and the wait is in the inner
    // TLS handshake. The expected message names that step.
    RelayPlatform platform(silent.port());
    Relayed s(platform, ca.fingerprint());
    try {
      s.client.RawContext(httpx::Context().withTimeout(100 * go::kMillisecond), "GET", "/v1/a");
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("TLS with the location through the platform: context deadline exceeded"));
    }
  }
  {
    Location loc;
    std::promise<void> release;
    auto released = release.get_future().share();
    loc.server->on("GET", "/v1/slow").handle([released](const testing::RecordedRequest&) {
      released.wait_for(std::chrono::seconds(10));
      return testing::Reply{.status = 200, .body = "late"};
    });
    RelayPlatform platform(loc.server->port());
    Relayed s(platform, loc.ca.fingerprint());
    try {
      // The 300 ms cover the dial, the inner TLS handshake and the wait for the reply, since one
      // context bounds them all.
      s.client.RawContext(httpx::Context().withTimeout(300 * go::kMillisecond), "GET", "/v1/slow");
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      EXPECT_TRUE(go::is(e, httpx::ErrDeadlineExceeded)) << e.what();
    }
    // Lets the handler return before the location is torn down at the end of the block.
    release.set_value();
  }
}

// Each case breaks one requirement: HTTP/2 through ALPN, the pinned CA, or the TLS version. Every
// location is otherwise reachable, so the reason has to come from the client's checks on the inner
// connection.
TEST(StreamTransport, LocationsThatCantBeUsedGiveTheirReasons) {
  auto other = testing::Cert::authority("Another CA");
  struct Case {
    std::string name;
    std::vector<std::string> alpn;
    int minTLS, maxTLS;
    bool wrongPin;
    std::string want;
  } cases[] = {
      {"HTTP/1.1 only",
       {"http/1.1"},
       TLS1_3_VERSION,
       0,
       false,
       "the location didn't offer HTTP/2 through the platform"},
      {"no ALPN", {}, TLS1_3_VERSION, 0, false, "the location didn't offer HTTP/2 through the platform"},
      {"wrong CA",
       {"h2"},
       TLS1_3_VERSION,
       0,
       true,
       "TLS with the location through the platform: server certificate is not issued by the pinned location CA "
       "sha256:" +
           other.hex()},
      {"TLS 1.2", {"h2"}, TLS1_2_VERSION, TLS1_2_VERSION, false, "TLS with the location through the platform: tls: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Location loc(c.alpn, c.minTLS, c.maxTLS);
    RelayPlatform platform(loc.server->port());
    // In the wrong CA case the client pins another authority's fingerprint, and the error must
    // name that pin.
    Relayed s(platform, c.wrongPin ? other.fingerprint() : loc.ca.fingerprint());
    try {
      get(s.client, "/v1/a");
      FAIL() << "no error";
    } catch (const go::Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.want));
    }
    // StreamOpened fires only for a usable connection, and no request may reach a location that
    // failed the checks.
    EXPECT_EQ(s.opened, 0);
    EXPECT_EQ(loc.server->requestCount(), 0u);
  }
}

TEST(StreamTransport, ARefusedRelayReachesTheCaller) {
  auto ca = testing::Cert::authority();
  int dials = 0;
  auto c = sdk::New(
      {.CAFingerprint = ca.fingerprint(), .Stream = [&](const httpx::Context&) -> std::shared_ptr<sdk::ByteConn> {
         dials++;
         throw PlatformRefused(401, {}, "no");
       }});
  try {
    get(c, "/v1/a");
    FAIL() << "no error";
  } catch (const go::Error& e) {
    // The refusal's type must survive the client's layers, so a caller can still read the status
    // from it.
    ASSERT_NE(go::as<PlatformRefused>(e), nullptr);
    EXPECT_EQ(go::as<PlatformRefused>(e)->Status, 401);
  }
  // One dial for one request: a refusal isn't retried.
  EXPECT_EQ(dials, 1);
}

TEST(StreamTransport, AConnectionThatStopsAnsweringPingsIsReplaced) {
  Location loc;
  std::promise<void> release;
  auto released = release.get_future().share();
  // While this handler runs, the location answers nothing, pings included.
  loc.server->on("GET", "/v1/stuck").handle([released](const testing::RecordedRequest&) {
    released.wait_for(std::chrono::seconds(10));
    return testing::Reply{.status = 200, .body = "late"};
  });
  loc.server->on("GET", "/v1/a").json(200, "{}");
  RelayPlatform platform(loc.server->port());
  Relayed s(platform, loc.ca.fingerprint());
  EXPECT_EQ(get(s.client, "/v1/a"), "{}");
  // Fetches the connection that the first request left open. The final count of 2 relays depends
  // on this call not opening another.
  auto conn = s.client.streamTransport()->conn(httpx::Context());
  // Both times are far below the handler's ten-second cap, so the health check gives up on the
  // connection before the handler could answer.
  conn->setHealthCheck(20 * go::kMillisecond, 100 * go::kMillisecond);
  try {
    get(s.client, "/v1/stuck");
    ADD_FAILURE() << "no error";
  } catch (const go::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("http2: client connection lost"));
  }
  release.set_value();
  // The lost connection must refuse new requests, which is what sends the next one to a second
  // relay.
  EXPECT_FALSE(conn->canTakeRequest());
  EXPECT_EQ(get(s.client, "/v1/a"), "{}");
  EXPECT_EQ(platform.relays(), 2);
}

// A location that goes away after every answer (restarting, or rotating its
// connections): each request is either answered on the relay it went out on
// or provably never taken in there, and then goes once more on a new relay.
// Requests in a row and at once all succeed, each is processed exactly once
// (its idempotency key and body arrive once), and no relay is opened that
// carries no answer.
TEST(StreamTransport, RequestsSurviveALocationThatGoesAwayAfterEveryAnswer) {
  struct Case {
    std::string name;
    bool cut;
    int inRow, atOnce;
  } cases[] = {
      {"GOAWAY, in a row", false, 100, 1},
      {"GOAWAY, at once", false, 1, 20},
      {"GOAWAY and the relay cut, in a row", true, 100, 1},
      {"GOAWAY and the relay cut, at once", true, 1, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two bools select the constructor for a location that leaves: it sends GOAWAY after an answer
    // and, when cut is set, closes the connection too.
    Location loc(true, c.cut);
    loc.server->on("POST", "/v1/echo").handle([](const testing::RecordedRequest& r) {
      return testing::Reply{.status = 200, .body = r.body};
    });
    RelayPlatform platform(loc.server->port());
    Relayed s(platform, loc.ca.fingerprint());
    // Gives each request an idempotency key of its own. The key stays the same when a request is
    // sent again, so a repeat would show up as a duplicate.
    auto keyed = s.client.Keyed();
    std::atomic<int> ok{0};
    auto run = [&](int worker) {
      for (int k = 0; k < c.inRow; k++) {
        // Worker and round make each body unique, such as "request 3.0", so an answer meant for
        // another request wouldn't compare equal.
        std::string body = go::sprintf("request %d.%d", worker, k);
        try {
          auto resp = keyed.RawContext(httpx::Context(), "POST", "/v1/echo", sdk::OctetStream{body});
          if (resp->body().readAll() == body) ok++;
        } catch (const go::Error& e) {
          ADD_FAILURE() << body << ": " << e.what();
        }
      }
    };
    std::vector<std::thread> ts;
    for (int w = 0; w < c.atOnce; w++) ts.emplace_back(run, w);
    for (auto& t : ts) t.join();
    int total = c.inRow * c.atOnce;
    EXPECT_EQ(ok, total);
    auto reqs = loc.server->requests();
    // Together with the distinct keys and bodies below, this proves that each request was
    // processed once. A request taken in twice would give 101 records for 100 keys, and a lost one
    // 99.
    EXPECT_EQ(reqs.size(), static_cast<size_t>(total));
    std::set<std::string> keys, bodies;
    std::set<int> carried;
    for (const auto& r : reqs) {
      keys.insert(r.header("Idempotency-Key"));
      bodies.insert(r.body);
      carried.insert(r.connection);
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>(total));
    EXPECT_EQ(bodies.size(), static_cast<size_t>(total));
    // The connections that carried a request are as many as those opened, and the relays match
    // them too, so none was opened in vain.
    EXPECT_EQ(static_cast<int>(carried.size()), loc.server->connections());
    EXPECT_EQ(platform.relays(), loc.server->connections());
  }
}

}  // namespace
}  // namespace vost::directstream
