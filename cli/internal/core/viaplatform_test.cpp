/*
 * Checks, within one process, the decisions that lead to a relay and the dial itself: which
 * addresses answer, whether a pin counts as verified, what streamFor chooses, and how streamDialer
 * handles the platform's replies. Loopback sockets play the location's addresses, as ports that
 * accept, refuse or hang, and a WebSocket server plays the platform. The dialer looks up the
 * platform context in the configuration file and saves a renewed token there, so those tests point
 * VOST_CONFIG to a temporary folder. Route flags and cached probe answers belong to the whole
 * process and must be reset around the tests that use them.
 */
#include "cli/internal/core/viaplatform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/resolve.h"
#include "client/directstream/directstream.h"
#include "sdk/apierror.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"
#include "testing/ws_server.h"

namespace vost::cli {
namespace {

using testsupport::jwt;
using testsupport::ScopedEnv;
using Clock = std::chrono::steady_clock;

// kPrefix is the first 16 digits of kFull without "sha256:", so the two agree when a pin is
// compared by its prefix.
const std::string kFull = "sha256:" + std::string(64, 'a');
const std::string kPrefix = std::string(16, 'a');

// Returns the exception's text so that a table can compare it. A call that doesn't throw gives
// "(no error)", which then shows up as a readable mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A loopback listener on a port the kernel picks.
class Listener {
 public:
  // Nothing here calls accept: once listen has run, the kernel completes connections by itself and
  // queues them, and that is enough for a probe to succeed.
  explicit Listener(bool ipv6 = false, int backlog = 16) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port given to bind is 0 and the kernel picks a free one.
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    // Reads back the port the kernel picked. It is in network byte order, and the field to read
    // depends on the address family.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    port_ =
        ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { close(); }
  // Can be called more than once: fd_ becomes -1, so the destructor doesn't close a descriptor
  // number that may meanwhile belong to something else.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port whose connection attempts never complete: its listener's accept
// queue is full, so the kernel drops further SYNs.
class HangingPort {
 public:
  // With a backlog of 0, Linux still queues one completed connection. The filler takes that place
  // and is never accepted, so the queue stays full for as long as the object lives.
  HangingPort() : l_(false, 0) {
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(l_.port()));
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~HangingPort() { ::close(filler_); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(l_.port()); }

 private:
  Listener l_;
  int filler_ = -1;
};

std::string local(int port) {
  return "https://127.0.0.1:" + std::to_string(port);
}

TEST(ProbeTargetTest, HostAndPort) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    std::string address;
    std::optional<P> want;
  } cases[] = {
      {"https://10.0.0.1:8443", P{"10.0.0.1", "8443"}},
      {"https://locald.example", P{"locald.example", "443"}},
      {"https://[fd00::1]:8443", P{"fd00::1", "8443"}},
      {"https://[::1]", P{"::1", "443"}},
      {"https://host:8443/ignored/path", P{"host", "8443"}},
      {"/no/host", std::nullopt},
      {"", std::nullopt},
      {"https://bad host", std::nullopt},
      {"https://x:port", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probeTarget(c.address), c.want) << c.address;
}

// ThreadSanitizer can't follow the workers glibc starts for getaddrinfo_a
// (libc creates them out of its sight) and crashes in them: its build probes
// literal addresses only.
#ifdef __SANITIZE_THREAD__
constexpr bool kNameLookups = false;
#else
constexpr bool kNameLookups = true;
#endif

// Mixes ports that accept, refuse and hang to show that one open address is enough, wherever it
// stands in the list. Addresses that don't parse count as unreachable, and an empty list gives
// false.
TEST(ProbeTest, FirstConnectionWins) {
  Listener open4, open6(true);
  HangingPort hanging;
  std::string refused = testing::closedURL("https");
  struct Case {
    std::string name;
    std::vector<std::string> addresses;
    bool want;
  } cases[] = {
      {"open", {local(open4.port())}, true},
      {"IPv6 literal", {"https://[::1]:" + std::to_string(open6.port())}, true},
      {"by name", {"https://localhost:" + std::to_string(open4.port())}, true},
      {"refused then open endpoint", {refused, local(open4.port())}, true},
      {"hanging beside open", {hanging.url(), local(open4.port())}, true},
      {"refused", {refused}, false},
      {"nothing parses", {"", "no host"}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    if (!kNameLookups && c.name == "by name") continue;
    auto start = Clock::now();
    // The limit of 10 seconds is far above the 2 seconds checked below. A probe that waited for
    // its hanging neighbour would therefore be noticed.
    EXPECT_EQ(probeAddresses(c.addresses, std::chrono::seconds(10)), c.want) << c.name;
    // The answer never waits for the hanging probe or the limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
}

// Neither port ever answers, so only the limit can end the call.
TEST(ProbeTest, OneLimitForAllProbes) {
  HangingPort a, b;
  auto start = Clock::now();
  EXPECT_FALSE(probeAddresses({a.url(), b.url()}, std::chrono::milliseconds(200)));
  auto took = Clock::now() - start;
  // The lower bound shows that the probes really hung: had the ports refused, the call would have
  // returned much sooner. The upper bound leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(DirectReachableTest, AnswerCachedPerAddresses) {
  // Answers cached by earlier tests in this process must not leak in, and the last line of the
  // test clears its own for the same reason.
  resetReachability();
  auto open = std::make_unique<Listener>();
  Context ctx{.Kind = "location", .Server = testing::closedURL("https"), .Endpoints = {local(open->port())}};
  EXPECT_TRUE(directReachable(ctx));
  // From here on a new probe would fail, so the true below can only come from the cache.
  open->close();
  // A second client in the same run doesn't probe again.
  EXPECT_TRUE(directReachable(ctx));
  // Other addresses are another question.
  Context other = ctx;
  other.Endpoints.clear();
  // Without the endpoint the address text differs, so the cached true doesn't apply. The remaining
  // server is probed and refuses.
  EXPECT_FALSE(directReachable(other));
  resetReachability();
  // Clearing the cache makes the first context's question new again, and its answer now follows
  // the closed port.
  EXPECT_FALSE(directReachable(ctx));
  resetReachability();
}

// A pin is verified when it isn't empty and its counted source is "direct" or "typed". An empty
// source is resolved first: with the credential "lc" it counts as "platform", without one as
// "direct". An unknown source is reported as it stands but doesn't verify the pin.
TEST(PinTest, VerifiedBySource) {
  struct Case {
    std::string name, pin, source, credential;
    bool verified;
    std::string counted;
  } cases[] = {
      {"direct", kFull, "direct", "", true, "direct"},
      {"typed", kFull, "typed", "", true, "typed"},
      {"platform", kFull, "platform", "", false, "platform"},
      {"empty without credential", kPrefix, "", "", true, "direct"},
      {"empty with credential", kFull, "", "lc", false, "platform"},
      {"typed with credential", kFull, "typed", "lc", true, "typed"},
      {"no pin", "", "direct", "", false, "direct"},
      {"unknown source", kFull, "other", "", false, "other"},
  };
  for (const auto& c : cases) {
    Context ctx{.Kind = "location", .CAFingerprint = c.pin, .LocalCredential = c.credential, .CAPinSource = c.source};
    EXPECT_EQ(pinVerified(ctx), c.verified) << c.name;
    EXPECT_EQ(pinSource(ctx), c.counted) << c.name;
  }
}

TEST(PinTest, UnverifiedPinMessages) {
  Context ctx{.Kind = "location", .Server = "https://10.0.0.1:8443", .CAFingerprint = kFull};
  ctx.name = "lab";
  EXPECT_EQ(errUnverifiedPin(ctx).message(),
            "context \"lab\" pins the location CA the platform gave (" + kFull +
                "), so it doesn't reach the location through the platform until you check it: compare it with the "
                "fingerprint on the location's screen or recovery kit, then `vost context verify-ca lab "
                "--fingerprint <fingerprint>` (on the location's network it works as it is)");
  // Without a pin there is nothing to compare, so the message doesn't suggest verify-ca. Without a
  // name the server's address stands in for it.
  ctx.CAFingerprint.clear();
  ctx.name.clear();
  EXPECT_EQ(errUnverifiedPin(ctx).message(),
            "context \"https://10.0.0.1:8443\" pins no location CA, so it can't reach the location through the "
            "platform");
}

TEST(CheckPinMatchTest, VerifiedContextsOfTheLocationMustAgree) {
  // Sixteen times "a", then 48 times "b": it agrees with the short kPrefix but not with kFull. The
  // cases with an ignored context pin kFull, so they would throw if that context were compared
  // after all.
  const std::string platformGives = "sha256:" + kPrefix + std::string(48, 'b');
  auto loc = [](std::string id, std::string pin, std::string source) {
    return Context{.Kind = "location", .CAFingerprint = pin, .LocationID = id, .CAPinSource = source};
  };
  // An empty err means that the call returns want. In the last case context "a" agrees and "b"
  // doesn't: one disagreeing verified context is enough to throw, and the message names it.
  struct Case {
    std::string name;
    std::map<std::string, Context> contexts;
    std::string id, want, err;
  } cases[] = {
      {"none", {}, "loc_1", "platform", ""},
      {"prefix agrees", {{"a", loc("loc_1", kPrefix, "")}}, "loc_1", "direct", ""},
      {"typed agrees", {{"a", loc("loc_1", platformGives, "typed")}}, "loc_1", "typed", ""},
      {"unverified ignored", {{"a", loc("loc_1", kFull, "platform")}}, "loc_1", "platform", ""},
      {"other location ignored", {{"a", loc("loc_2", kFull, "direct")}}, "loc_1", "platform", ""},
      {"empty ID matches none", {{"a", loc("", kFull, "direct")}}, "", "platform", ""},
      {"disagrees",
       {{"a", loc("loc_1", kPrefix, "direct")}, {"b", loc("loc_1", "sha256:" + std::string(16, 'c'), "direct")}},
       "loc_1",
       "",
       "the platform gives the location's CA as " + platformGives +
           ", but context \"b\" pinned sha256:" + std::string(16, 'c') +
           " on the location's own network: one of them is wrong, so no context was written; check the fingerprint "
           "on the location's screen"},
  };
  for (const auto& c : cases) {
    Config cfg{.Contexts = c.contexts};
    if (c.err.empty())
      EXPECT_EQ(checkPinMatch(cfg, c.id, platformGives), c.want) << c.name;
    else
      EXPECT_EQ(errorOf([&] { checkPinMatch(cfg, c.id, platformGives); }), c.err) << c.name;
  }
}

// A configuration file in a temporary folder, with a platform context "acme"
// on server and a location context "home" going through it.
struct ConfigFixture {
  testing::TempDir dir;
  // Built from dir, so it has to be declared after it. The variable is also restored before the
  // folder is removed, since members are destroyed in reverse order.
  ScopedEnv env{"VOST_CONFIG", (dir.path() / "config.json").string()};

  // Only returned, not written to the file: streamDialer takes the location context as an argument
  // and looks up just the Via name in the configuration. The ID holds a slash and a space so that
  // escaping is tested along the way.
  Context home(const std::string& server) {
    Context c{.Kind = "location",
              .Server = server,
              .CAFingerprint = kFull,
              .LocationID = "loc/1 x",
              .CAPinSource = "direct",
              .Via = "acme"};
    c.name = "home";
    return c;
  }
  // Replaces the whole file on each call. "loc" is there to be named as a Via of the wrong kind,
  // and an empty refreshToken makes "acme" a platform context that is too old to use.
  void write(const std::string& platformServer, const std::string& refreshToken = "r1") {
    Config cfg;
    cfg.Contexts["acme"] = Context{.Kind = "platform",
                                   .Server = platformServer,
                                   .Token = jwt(std::time(nullptr) + 3600),
                                   .RefreshToken = refreshToken};
    cfg.Contexts["loc"] = Context{.Kind = "location", .Server = "https://x"};
    Save(cfg);
  }
};

struct RouteFlagsReset {
  // Resets on entry and on exit, so the flags don't reach later tests even when this one ends
  // early. The destructor also drops the probe answers, whose ports are gone by then.
  RouteFlagsReset() { resetRouteFlags(); }
  ~RouteFlagsReset() {
    resetRouteFlags();
    resetReachability();
  }
};

// Conflicting flags are refused first, even for a platform context. Otherwise --direct and a
// platform context give no dialer, --via-platform gives one without regard to reachability, and
// with no flag a context with a Via gets one only when its addresses fail.
TEST(StreamForTest, DecisionTable) {
  ConfigFixture fx;
  fx.write("https://platform.example");
  RouteFlagsReset reset;
  Listener open;
  Context platform{.Kind = "platform", .Server = "https://platform.example"};
  Context unreachable = fx.home(testing::closedURL("https"));
  Context reachable = fx.home(local(open.port()));
  Context noVia = fx.home(testing::closedURL("https"));
  noVia.Via.clear();
  const std::string both = "give --via-platform or --direct, not both";
  const std::string noPlatform =
      "context \"home\" goes through no platform: `vost context set-via home PLATFORM-CONTEXT` names the platform "
      "context to go through";
  struct Case {
    std::string name;
    bool via, direct;
    Context ctx;
    bool dialer;
    std::string err;
  } cases[] = {
      {"both flags, platform context", true, true, platform, false, both},
      {"both flags, location context", true, true, unreachable, false, both},
      {"platform context", true, false, platform, false, ""},
      {"--direct", false, true, unreachable, false, ""},
      {"--via-platform with via", true, false, reachable, true, ""},
      {"via, reachable", false, false, reachable, false, ""},
      {"via, unreachable", false, false, unreachable, true, ""},
      {"--via-platform without via", true, false, noVia, false, noPlatform},
      {"no via", false, false, noVia, false, ""},
  };
  for (const auto& c : cases) {
    routeFlags() = {c.via, c.direct};
    if (!c.err.empty()) {
      EXPECT_EQ(errorOf([&] { streamFor(c.ctx); }), c.err) << c.name;
      continue;
    }
    // An empty function means that the client connects to the context's own address, a set one
    // that it goes through the relay. Nothing is dialled here, since the function isn't called.
    EXPECT_EQ(static_cast<bool>(streamFor(c.ctx)), c.dialer) << c.name;
  }
}

// Calls streamDialer but not the function it returns, so these errors must come up while the
// dialer is being built, before any connection.
TEST(StreamDialerTest, RefusedBeforeAnyDial) {
  ConfigFixture fx;
  fx.write("https://platform.example");
  Context platformPin = fx.home("https://h");
  platformPin.CAPinSource = "platform";
  Context credential = fx.home("https://h");
  credential.CAPinSource.clear();
  credential.LocalCredential = "lc";
  Context noID = fx.home("https://h");
  noID.LocationID.clear();
  Context viaLocation = fx.home("https://h");
  viaLocation.Via = "loc";
  Context viaMissing = fx.home("https://h");
  viaMissing.Via = "gone";
  // Serves both pin cases, because the message depends on the context's name and fingerprint,
  // which they share. The second has no source but a local credential, so its pin counts as the
  // platform's.
  const std::string hint = errUnverifiedPin(platformPin).message();
  struct Case {
    std::string name;
    Context ctx;
    std::string err;
  } cases[] = {
      {"pin from the platform", platformPin, hint},
      {"local credential, no source", credential, hint},
      {"no location ID", noID,
       "context \"home\" doesn't know the location's platform ID: run `vost context set-via home acme` where the "
       "location can be reached"},
      {"via a location context", viaLocation,
       "context \"home\" goes through context \"loc\", which isn't a platform context"},
      {"via a missing context", viaMissing,
       "context \"home\" goes through context \"gone\", which isn't a platform context"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { streamDialer(c.ctx); }), c.err) << c.name;

  // The same platform context without a refresh token. The pin, the ID and the kind of "acme" are
  // in order, so this last check is the one that refuses.
  fx.write("https://platform.example", "");
  EXPECT_EQ(errorOf([&] { streamDialer(fx.home("https://h")); }),
            errOldPlatformContext(Context{.Kind = "platform", .Server = "https://platform.example"}).message());
}

// The path for the fixture's location ID "loc/1 x", with the slash and the space escaped so that
// the ID stays one segment.
const std::string kDirectPath = "/v1/locations/id/loc%2F1%20x/direct";

TEST(StreamDialerTest, RenewsOnceOn401) {
  ConfigFixture fx;
  testing::WebSocketServer ws({.subprotocols = {directstream::kSubprotocol}});
  fx.write(ws.httpURL());
  // The replies are used in order: the first dial gets the 401, the second is accepted.
  ws.on(kDirectPath).refuse(401, R"({"code":"unauthorized","message":"token expired"})").accept();
  // refuse gives a plain HTTP answer with any status, so with 200 it serves the renewal, which
  // isn't a WebSocket request.
  ws.on("/v1/sessions/refresh").refuse(200, R"({"token":"renewed"})", {{"Content-Type", "application/json"}});
  // The first call builds the dial function, the second opens the stream. The 401 and the renewal
  // are handled inside that second call, so the caller sees only a working connection.
  auto conn = streamDialer(fx.home("https://h"))(httpx::Context::background());
  conn->write("ping", 4);
  char buf[4];
  // A read may return fewer bytes than asked for, so the parts are added up until all four of the
  // echoed "ping" are there.
  size_t got = 0;
  while (got < 4) got += conn->read(buf + got, 4 - got);
  EXPECT_EQ(std::string(buf, 4), "ping");
  conn->close();
  auto reqs = ws.requests();
  // Refused dial, renewal, second dial: more would mean a retry too many.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, kDirectPath);
  EXPECT_EQ(reqs[1].target, "/v1/sessions/refresh");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer renewed");
  // The renewal is saved for the next run.
  EXPECT_EQ(LoadConfig().Contexts["acme"].Token, "renewed");
}

// A 401 is retried once after a renewal, while a 403 is final at once, as a new token wouldn't
// change it. Either way the caller gets an APIError with the platform's status and code.
TEST(StreamDialerTest, RefusalsBecomeAPIErrors) {
  struct Case {
    std::string name;
    int status;
    int dials;
  } cases[] = {{"second 401", 401, 2}, {"403, not retried", 403, 1}};
  for (const auto& c : cases) {
    ConfigFixture fx;
    testing::WebSocketServer ws;
    fx.write(ws.httpURL());
    // With a single reply registered, each dial gets the same refusal, so the second 401 comes
    // back even with the renewed token.
    ws.on(kDirectPath).refuse(c.status, R"({"code":"denied","message":"no"})");
    ws.on("/v1/sessions/refresh").refuse(200, R"({"token":"renewed"})", {{"Content-Type", "application/json"}});
    try {
      streamDialer(fx.home("https://h"))(httpx::Context::background());
      // Reached only when nothing was thrown. Without it a dial that wrongly succeeded would pass
      // unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const sdk::APIError& e) {
      EXPECT_EQ(e.Status, c.status) << c.name;
      EXPECT_EQ(e.Code, "denied") << c.name;
      EXPECT_EQ(e.Method, "GET") << c.name;
      EXPECT_EQ(e.Path, kDirectPath) << c.name;
    }
    int dials = 0;
    for (const auto& r : ws.requests()) dials += r.target == kDirectPath;
    EXPECT_EQ(dials, c.dials) << c.name;
  }
}

// Failures that aren't a refusal of the dial itself carry a prefix with the platform's address, so
// that the user doesn't look for the fault at the location.
TEST(StreamDialerTest, OtherFailuresNameThePlatform) {
  ConfigFixture fx;
  // The refresh token was revoked: the renewal after the 401 fails.
  testing::WebSocketServer ws;
  fx.write(ws.httpURL());
  ws.on(kDirectPath).refuse(401);
  ws.on("/v1/sessions/refresh").refuse(401, R"({"code":"unauthorized"})", {{"Content-Type", "application/json"}});
  std::string err = errorOf([&] { streamDialer(fx.home("https://h"))(httpx::Context::background()); });
  // The error is the one from the failed renewal, with its advice to sign in again, and not the
  // 401 that led to it.
  EXPECT_EQ(err, "opening a stream through the platform at " + ws.httpURL() +
                     ": your platform session has ended (signed out, revoked or expired): sign in again with `vost "
                     "login --server " +
                     ws.httpURL() + "`");
  // Nothing listens.
  std::string closed = testing::closedURL("http");
  fx.write(closed);
  err = errorOf([&] { streamDialer(fx.home("https://h"))(httpx::Context::background()); });
  // Only the start is compared, because the rest is the connection error's own text.
  EXPECT_EQ(err.rfind("opening a stream through the platform at " + closed + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace vost::cli
