/*
 * Checks how a command's saved context becomes a working client: which server, account and project
 * it gets, how its token is renewed, and what is written back to the configuration. Most tests
 * save contexts to a temporary file, load or resolve them, and compare requests recorded by a fake
 * server, notices and the file read again. Time is pinned to kNow, so token ages and cache ages
 * are exact offsets. The notice writer, handled renames, route flags, sign-in hooks, socket path
 * and idempotency keys are process-wide, so the fixtures and tests put them back to keep one test
 * from steering the next.
 */
#include "cli/internal/core/resolve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/globals.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using testsupport::jwt;
using testsupport::jwtWithPayload;
using testsupport::ScopedEnv;

// Expiry and cache limits are tested as offsets from this instant; the fixture's clock returns it
// as the current time.
const go::Time kNow = go::parse(go::kRFC3339, "2026-11-09T12:00:00Z");

// Gives the message as a value, so a missing throw shows up as "(no error)" in the failed
// comparison instead of passing unnoticed. Only exceptions derived from std::exception are caught.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(TokenExpiryTest, ReadsExpOrUnknown) {
  EXPECT_EQ(tokenExpiry(jwt(1800000000)).Unix(), 1800000000);
  // Anything but three parts, an unpadded base64url payload and a non-zero whole number in exp
  // counts as unknown. Unknown is the zero time and not an error, which lets a caller treat such a
  // token as one to renew.
  struct Case {
    std::string name, token;
  } unknown[] = {
      {"two parts", "a.b"},
      {"four parts", jwt(1800000000) + ".x"},
      {"padded", "a." + testsupport::base64URL(R"({"exp":1800000000})") + "==.c"},
      {"standard alphabet", "a.eyJleHAiOjE4MDAwMDAwMDB9+/.c"},
      {"exp zero", jwt(0)},
      {"exp text", jwtWithPayload(R"({"exp":"1800000000"})")},
      {"exp fraction", jwtWithPayload(R"({"exp":1.5})")},
      {"not JSON", jwtWithPayload("exp")},
      {"empty", ""},
  };
  for (const auto& c : unknown) EXPECT_TRUE(tokenExpiry(c.token).IsZero()) << c.name;
}

TEST(SignInHelpersTest, ServerURLAndLoginHint) {
  EXPECT_EQ(serverURL("host:8443"), "https://host:8443");
  EXPECT_EQ(serverURL("http://x"), "http://x");
  EXPECT_EQ(serverURL(""), "");
  std::string def = build::kDefaultPlatformHost;
  EXPECT_EQ(platformLogin("https://" + def), "vost login");
  // The host is compared without regard to case and with the default port dropped, so this
  // spelling still gets the short command. Another host has to be named with --server.
  EXPECT_EQ(platformLogin("https://" + go::toUpper(def) + ":443"), "vost login");
  EXPECT_EQ(platformLogin("https://other.example"), "vost login --server https://other.example");
}

TEST(MissingRouteTest, Only404And405) {
  EXPECT_TRUE(missingRoute(sdk::APIError(404, "not_found", "x")));
  // The status is found through the %w wrapping, so callers may add context to an error before
  // asking.
  EXPECT_TRUE(missingRoute(go::errorf("wrapped: %w", sdk::APIError(405, "method_not_allowed", "x"))));
  EXPECT_FALSE(missingRoute(sdk::APIError(500, "internal", "x")));
  EXPECT_FALSE(missingRoute(go::Error("plain")));
}

TEST(IdempotencyKeyTest, BaseThenNumbered) {
  {
    ScopedEnv k("VOST_IDEMPOTENCY_KEY", "K");
    // The base key and its counter live for the whole process; without a reset the numbering would
    // go on from whatever ran before.
    resetIdempotencyKeys();
    testing::FakeServer s;
    s.on("POST", "/v1/x").json(200, "{}");
    s.on("GET", "/v1/x").json(200, "{}");
    s.on("DELETE", "/v1/x").json(200, "{}");
    Context ctx;
    ctx.Kind = "location";
    ctx.Server = s.url();
    sdk::Client c = newClient(ctx, "", false).Keyed();
    httpx::Context bg;
    c.DoContext(bg, "POST", "/v1/x");
    c.DoContext(bg, "GET", "/v1/x");
    c.DoContext(bg, "DELETE", "/v1/x");
    c.DoContext(bg, "POST", "/v1/x");
    std::vector<std::string> keys;
    for (const auto& r : s.requests()) keys.push_back(r.header("Idempotency-Key"));
    // The GET carries no key and uses up no number: POST takes K, DELETE takes K-2 and the second
    // POST takes K-3.
    EXPECT_EQ(keys, (std::vector<std::string>{"K", "", "K-2", "K-3"}));
    EXPECT_EQ(s.requests()[0].header("User-Agent"), std::string("vost/") + build::kVersion);
  }
  // An empty variable counts as not set, so a base is generated: "vost-" (5 characters) and 36
  // more make 41. Later keys append "-2" and so on to that same base.
  ScopedEnv k("VOST_IDEMPOTENCY_KEY", "");
  resetIdempotencyKeys();
  std::string base = nextIdempotencyKey();
  EXPECT_TRUE(base.starts_with("vost-")) << base;
  EXPECT_EQ(base.size(), 5u + 36u);
  EXPECT_EQ(nextIdempotencyKey(), base + "-2");
  // Drops the generated base so that a later test doesn't inherit it.
  resetIdempotencyKeys();
}

// A configuration file in a temporary folder, notices captured.
class ContextsTest : public ::testing::Test {
 protected:
  // Declared before env, whose initialiser asks it for a path. Members are destroyed in reverse,
  // so the variable is restored before the folder goes.
  testing::TempDir dir;
  ScopedEnv env{"VOST_CONFIG", dir.file("config.json")};
  // Unset for the test, so a developer's own VOST_DEBUG can't add debug lines to the notices
  // compared below.
  ScopedEnv debug{"VOST_DEBUG", std::nullopt};
  std::ostringstream notices;
  go::ScopedClock clock{kNow};

  // Clears what an earlier test may have left: a rename already handled would be passed over in
  // silence, and a route flag would change the result of resolve.
  void SetUp() override {
    setNoticeWriter(&notices);
    resetHandledRenames();
    resetRouteFlags();
  }
  // The writer points at this fixture's stream, which is about to be destroyed.
  void TearDown() override { setNoticeWriter(nullptr); }

  static Context platformContext(const std::string& server, const std::string& refresh, const std::string& token = "") {
    Context c;
    c.Kind = "platform";
    c.Server = server;
    c.RefreshToken = refresh;
    c.Token = token;
    return c;
  }
  static Context locationContext(const std::string& server, const std::string& account = "") {
    Context c;
    c.Kind = "location";
    c.Server = server;
    c.Account = account;
    return c;
  }
  // Writes a whole new configuration holding just these contexts. With current left empty, no
  // context is selected, so such tests load theirs by name.
  void save(std::map<std::string, Context> contexts, std::string current = "") {
    Config cfg;
    cfg.Current = std::move(current);
    cfg.Contexts = std::move(contexts);
    Save(cfg);
  }
};

// A renewed token belongs to the session, meaning the pair of server and refresh token. Only b
// matches a in both; c differs in the refresh token, d in the server, and e is a location context.
TEST_F(ContextsTest, PlatformTokenRenewedAtSixtySecondsAndSavedToEverySharingContext) {
  testing::FakeServer p;
  p.on("POST", "/v1/sessions/refresh").json(200, R"({"token":")" + jwt(kNow.Unix() + 3600) + R"("})");
  // Exactly 60 seconds left is already too little and forces a renewal; 61 seconds, tried further
  // down, is enough.
  std::string old = jwt(kNow.Unix() + 60);
  save({{"a", platformContext(p.url(), "r1", old)},
        {"b", platformContext(p.url(), "r1", "older")},
        {"c", platformContext(p.url(), "r2", "c-token")},
        {"d", platformContext("https://elsewhere.example", "r1", "d-token")},
        {"e", locationContext(p.url())}});
  Context a = LoadConfig().Contexts.at("a");
  // The token source works on a itself, not on a copy: it stores the new token there, and the
  // assignments to a.Token below change what it sees. So a has to outlive tokens.
  auto tokens = platformTokens(a);
  std::string fresh = tokens(httpx::Context(), false);
  EXPECT_EQ(fresh, jwt(kNow.Unix() + 3600));
  EXPECT_EQ(a.Token, fresh);
  ASSERT_EQ(p.requestCount(), 1u);
  EXPECT_EQ(p.requests()[0].body, R"({"refreshToken":"r1"})");
  // The refresh token in the body is the credential; the expiring access token isn't sent along.
  EXPECT_FALSE(p.requests()[0].has("Authorization"));
  Config after = LoadConfig();
  EXPECT_EQ(after.Contexts.at("a").Token, fresh);
  EXPECT_EQ(after.Contexts.at("b").Token, fresh);
  EXPECT_EQ(after.Contexts.at("c").Token, "c-token");
  EXPECT_EQ(after.Contexts.at("d").Token, "d-token");
  EXPECT_EQ(after.Contexts.at("e").Token, "");
  // The reply names no new refresh token, so the saved one has to survive the update.
  EXPECT_EQ(after.Contexts.at("a").RefreshToken, "r1");

  // More than 60 seconds left: reused; a forced renewal asks again.
  EXPECT_EQ(tokens(httpx::Context(), false), fresh);
  EXPECT_EQ(p.requestCount(), 1u);
  a.Token = jwt(kNow.Unix() + 61);
  EXPECT_EQ(tokens(httpx::Context(), false), jwt(kNow.Unix() + 61));
  EXPECT_EQ(p.requestCount(), 1u);
  // The second argument asks for a renewal even though the token at hand still has 61 seconds.
  tokens(httpx::Context(), true);
  EXPECT_EQ(p.requestCount(), 2u);
  // A token without a readable expiry is renewed.
  a.Token = "opaque";
  tokens(httpx::Context(), false);
  EXPECT_EQ(p.requestCount(), 3u);
}

// The context starts without a token, so all six threads need one. One of them renews; the rest
// must wait for it and then find a token with an hour left, which leaves a single request.
TEST_F(ContextsTest, ConcurrentAsksRenewOnce) {
  testing::FakeServer p;
  p.on("POST", "/v1/sessions/refresh").json(200, R"({"token":")" + jwt(kNow.Unix() + 3600) + R"("})");
  save({{"a", platformContext(p.url(), "r1")}});
  Context a = LoadConfig().Contexts.at("a");
  auto tokens = platformTokens(a);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; i++) threads.emplace_back([&] { tokens(httpx::Context(), false); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.requestCount(), 1u);
}

// The replies are used in order: the first ask meets the 401, the second the 500. The 401 means
// the session is over and only signing in helps; the 500 is reported as a failed renewal with the
// server's own message, since trying again may work.
TEST_F(ContextsTest, PlatformRenewalFailures) {
  testing::FakeServer p;
  p.on("POST", "/v1/sessions/refresh")
      .json(401, R"({"code":"unauthorized","message":"revoked"})")
      .json(500, R"({"code":"internal","message":"boom"})");
  Context a = platformContext(p.url(), "r1");
  auto tokens = platformTokens(a);
  try {
    tokens(httpx::Context(), false);
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(),
              "your platform session has ended (signed out, revoked or expired): sign in again with "
              "`vost login --server " +
                  p.url() + "`");
    // Callers recognise this case by the sentinel in the error chain, not by the text.
    EXPECT_TRUE(go::is(e, errSessionEnded));
  }
  EXPECT_EQ(errorOf([&] { tokens(httpx::Context(), false); }), "renewing the platform access token: boom");
  // A context signed in before refresh tokens existed can't renew at all.
  Context old = platformContext(p.url(), "", "t");
  // The error comes from newClient itself, so the user learns of it before a request is tried. The
  // unexpired-looking token "t" doesn't help, because the refresh token is what is missing.
  EXPECT_EQ(errorOf([&] { newClient(old, "-", false); }),
            "this platform context's sign-in predates revocable sessions: sign in again with `vost login --server " +
                p.url() + "`");
}

// A location token is shared by local credential rather than by server: twin has another server
// but the same credential and gets the token, while stranger has the same server but another
// credential and doesn't.
TEST_F(ContextsTest, LocalCredentialTokens) {
  testing::FakeServer loc;
  loc.on("POST", "/v1/login")
      .json(200, R"({"token":"lc-token","expiresAt":"2026-11-09T13:00:00Z"})")
      .json(401, R"({"code":"unauthorized","message":"revoked"})");
  Context lab = locationContext(loc.url());
  lab.LocalCredential = "cred1";
  lab.KeyFile = dir.file("keys/missing.pem");
  Context twin = lab;
  twin.Server = "https://other.example";
  Context stranger = lab;
  stranger.LocalCredential = "cred2";
  save({{"lab", lab}, {"twin", twin}, {"stranger", stranger}});
  // A copy of the process-wide hooks, put back at the end. The replacement signIn refers to locals
  // of this test and must not be called after it.
  LocalCredentialSignIn saved = localCredentialSignIn();
  auto& hooks = localCredentialSignIn();
  hooks.parseKey = [](std::string_view key) {
    if (key != "KEY") throw go::Error("no PEM block");
  };
  std::vector<std::string> signedFor;
  hooks.signIn = [&](sdk::Client& c, const httpx::Context& ctx, std::string_view, const Context& context) {
    // Records which credential each sign-in was for, so the check below also proves that the two
    // failed key reads never got this far.
    signedFor.push_back(context.LocalCredential);
    api::LoginResponse r;
    c.DoContext(ctx, "POST", "/v1/login", api::SignInRequest{.assertion = "a"}, &r);
    return r;
  };
  // Made while the key file doesn't exist yet. The file is read when a token is asked for, so the
  // same source reports a missing file, then a bad key, and then succeeds once the file is right.
  auto tokens = localCredentialTokens(lab);
  EXPECT_EQ(errorOf([&] { tokens(httpx::Context(), false); }),
            "this context's local credential key: open " + lab.KeyFile + ": no such file or directory");
  dir.write("keys/missing.pem", "junk");
  EXPECT_EQ(errorOf([&] { tokens(httpx::Context(), false); }),
            "this context's local credential key " + lab.KeyFile + ": no PEM block");
  dir.write("keys/missing.pem", "KEY");
  EXPECT_EQ(tokens(httpx::Context(), false), "lc-token");
  EXPECT_EQ(signedFor, std::vector<std::string>{"cred1"});
  Config after = LoadConfig();
  EXPECT_EQ(after.Contexts.at("twin").Token, "lc-token");
  // The expiry is taken from the reply's expiresAt; "lc-token" has no readable expiry of its own.
  EXPECT_EQ(after.Contexts.at("twin").TokenExpiresAt->Format(go::kRFC3339), "2026-11-09T13:00:00Z");
  EXPECT_EQ(after.Contexts.at("stranger").Token, "");
  // An hour left: reused.
  EXPECT_EQ(tokens(httpx::Context(), false), "lc-token");
  EXPECT_EQ(loc.requestCount(), 1u);
  // The forced ask skips the cached token and meets the 401. The message names the credential and
  // the possible causes, and ends with the location's own word, "revoked".
  EXPECT_EQ(errorOf([&] { tokens(httpx::Context(), true); }),
            "the location refused this context's local credential (cred1): it was revoked, its platform user lost "
            "access, or the platform has been unreachable too long: revoked");
  localCredentialSignIn() = saved;
}

// Adds a server that knows both halves of the account names: the platform's list gives platform
// name and pseudonym, the location's whoami gives local name and pseudonym. The pseudonym joins
// them.
class NamesTest : public ContextsTest {
 protected:
  testing::FakeServer p;
  // Read by the handler on every request, so a test can make the platform's half fail without
  // registering the route again.
  std::atomic<bool> down{false};
  void SetUp() override {
    ContextsTest::SetUp();
    p.on("GET", "/v1/locations/acme/lab/identities").handle([this](const testing::RecordedRequest&) {
      if (down) return testing::Reply{.status = 503, .body = R"({"code":"unavailable","message":"down"})"};
      // p1 joins acme to acme-local, and p2 joins same to same. The account without a pseudonym
      // has nothing to join on, and the location's p9 has no partner here.
      return testing::Reply{
          .body =
              R"({"pseudonymous":true,"accounts":[{"id":"1","name":"acme","pseudonym":"p1","role":"owner","access":"full"},)"
              R"({"id":"2","name":"same","pseudonym":"p2","role":"member","access":"full"},)"
              R"({"id":"3","name":"nopseudonym","role":"member","access":"full"}]})"};
    });
    p.on("GET", "/locations/acme/lab/v1/whoami")
        .json(200, R"({"id":"u","name":"me","kind":"user","admin":false,"accounts":{},)"
                   R"("platformAccounts":{"acme-local":"p1","same":"p2","other":"p9"}})");
  }
  // A platform context, with a cached map for acme/lab when fetchedAt is given. The cached name
  // "cached" differs from the server's "acme-local", so a result shows where it came from.
  Context cloud(std::optional<go::Time> fetchedAt) {
    // An hour left on the token keeps session refreshes out of the request counts below.
    Context c = platformContext(p.url(), "r1", jwt(kNow.Unix() + 3600));
    if (fetchedAt) {
      pseudonym::NameMap m;
      m.Names = {{"acme", "cached"}};
      m.Pseudonymous = true;
      m.FetchedAt = *fetchedAt;
      c.Names["acme/lab"] = m;
    }
    return c;
  }
};

TEST_F(NamesTest, FetchedMapHoldsOnlyNamesThatDiffer) {
  Context c = cloud(std::nullopt);
  pseudonym::NameMap m = fetchNames(c, "acme/lab");
  EXPECT_TRUE(m.Pseudonymous);
  // "same" is left out because both sides use that name; a lookup that finds no entry returns the
  // name it was given, so nothing is lost. platform() is the way back.
  EXPECT_EQ(m.Names, (std::map<std::string, std::string>{{"acme", "acme-local"}}));
  EXPECT_TRUE(m.FetchedAt.Equal(kNow));
  EXPECT_EQ(m.local("acme"), "acme-local");
  EXPECT_EQ(m.local("same"), "same");
  EXPECT_EQ(m.platform("acme-local"), "acme");
  EXPECT_EQ(m.platform("zzz"), "zzz");
}

TEST_F(NamesTest, CachedForAnHour) {
  struct Case {
    go::Duration age;
    // 59 minutes is still fresh, while exactly 60 is stale.
    bool fetches;
  } cases[] = {{59 * go::kMinute, false}, {60 * go::kMinute, true}, {3 * go::kHour, true}};
  for (const auto& k : cases) {
    size_t before = p.requestCount();
    save({{"cloud", cloud(kNow.Add(-k.age))}});
    // A new globals for each case, so that only the saved file carries the map from one step to
    // the next.
    globals g;
    Context c = LoadConfig().Contexts.at("cloud");
    auto m = g.namesFor(c, "cloud", "acme/lab");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->local("acme"), k.fetches ? "acme-local" : "cached") << k.age.String();
    // A fetch costs two requests, one for each half of the join; a fresh map costs none.
    EXPECT_EQ(p.requestCount() - before, k.fetches ? 2u : 0u) << k.age.String();
    EXPECT_EQ(LoadConfig().Contexts.at("cloud").Names.at("acme/lab").local("acme"),
              k.fetches ? "acme-local" : "cached");
  }
  // No location, the platform itself, or a location context: nothing fetched.
  globals g;
  Context c = cloud(kNow.Add(-2 * go::kHour));
  size_t before = p.requestCount();
  EXPECT_FALSE(g.namesFor(c, "cloud", ""));
  EXPECT_FALSE(g.namesFor(c, "cloud", "-"));
  Context loc = locationContext(p.url());
  EXPECT_FALSE(g.namesFor(loc, "lab", "acme/lab"));
  // A location context keeps its map under the empty key. It is used as it is, although this one
  // is two hours old, and no request is made for it.
  loc.Names[""] = c.Names["acme/lab"];
  EXPECT_EQ(g.namesFor(loc, "lab", "acme/lab")->local("acme"), "cached");
  EXPECT_EQ(p.requestCount(), before);
}

// Names are a convenience, so a failed fetch falls back to the stale map and doesn't stop the
// command. The reason is told only when VOST_DEBUG is set.
TEST_F(NamesTest, FailedFetchKeepsTheOldMap) {
  down = true;
  save({{"cloud", cloud(kNow.Add(-2 * go::kHour))}});
  globals g;
  Context c = LoadConfig().Contexts.at("cloud");
  EXPECT_EQ(g.namesFor(c, "cloud", "acme/lab")->local("acme"), "cached");
  EXPECT_EQ(notices.str(), "");
  ScopedEnv d("VOST_DEBUG", "1");
  // Asking again with the same globals tries the fetch once more, so the failure wasn't
  // remembered.
  g.namesFor(c, "cloud", "acme/lab");
  EXPECT_EQ(notices.str(), "debug: the location's names for your accounts: down\n");
}

TEST_F(NamesTest, ResolveTranslatesTheAccountAndSettlesTheProject) {
  Context c = cloud(kNow.Add(-10 * go::kMinute));
  c.Account = "acme";
  c.Location = "acme/lab";
  c.LocationID = "loc_1";
  save({{"cloud", c}}, "cloud");
  globals g;
  Resolved r = g.resolve();
  // The account passes through the ten-minute-old map: the context says "acme", and the location
  // is asked about "cached".
  EXPECT_EQ(r.account, "cached");
  EXPECT_EQ(r.project, "default");
  // With a saved LocationID the path goes by id instead of by the name acme/lab.
  EXPECT_EQ(r.client->root(), p.url() + "/locations/id/loc_1");
  ASSERT_TRUE(g.used);
  EXPECT_EQ(g.used->name, "cloud");
  EXPECT_EQ(g.used->location, "acme/lab");
  ASSERT_TRUE(g.used->names);
  // The command's own location wins over --location; "-" is the platform itself.
  g.location = "beta/lab";
  g.project = "p1";
  r = g.resolve("-");
  EXPECT_EQ(r.client->root(), p.url());
  // On the platform itself the account keeps its platform name; no location is involved that could
  // know it by another.
  EXPECT_EQ(r.account, "acme");
  EXPECT_EQ(r.project, "p1");
  EXPECT_EQ(g.used->location, "-");
  r = g.resolve();
  // The saved id belongs to acme/lab, so a location given by flag is addressed by its name.
  EXPECT_EQ(r.client->root(), p.url() + "/locations/beta/lab");
}

TEST_F(ContextsTest, ResolveWithoutAnyLocation) {
  save({{"cloud", platformContext("https://p.example", "r1")}}, "cloud");
  globals g;
  EXPECT_EQ(errorOf([&] { g.resolve(); }),
            "no location selected: pass --location or set one with `vost context set-location`");
  // "-" needs no location, so the same context that failed above resolves here.
  EXPECT_EQ(g.resolve("-").client->root(), "https://p.example");
  g.context = "nope";
  EXPECT_EQ(errorOf([&] { g.resolve(); }), "unknown context \"nope\"");
}

TEST_F(ContextsTest, PlatformOrLocation) {
  save({{"cloud", platformContext("https://p.example", "r1")}, {"lab", locationContext("https://lab.example")}},
       "cloud");
  globals g;
  g.location = "acme/lab";  // the platform itself all the same
  EXPECT_EQ(g.platformOrLocation().client->root(), "https://p.example");
  // A context given by flag wins over the current one, "cloud".
  g.context = "lab";
  Resolved r = g.platformOrLocation();
  EXPECT_EQ(r.client->root(), "https://lab.example");
  EXPECT_EQ(r.ctx->name, "lab");
}

// The sign-in has to go to the context's own server, through the client that will carry the
// command's requests.
TEST_F(ContextsTest, LocalCredentialSignsInThroughTheContextsOwnClient) {
  testing::FakeServer loc;
  loc.on("GET", "/v1/x").json(200, "{}");
  Context lab = locationContext(loc.url());
  lab.LocalCredential = "cred1";
  lab.KeyFile = dir.write("keys/k.pem", "KEY");
  save({{"lab", lab}}, "lab");
  LocalCredentialSignIn saved = localCredentialSignIn();
  std::string signedAt;
  localCredentialSignIn().parseKey = [](std::string_view) {};
  localCredentialSignIn().signIn = [&](sdk::Client& c, const httpx::Context&, std::string_view, const Context&) {
    signedAt = c.root();
    return api::LoginResponse{.token = "lc", .expiresAt = kNow.Add(go::kHour)};
  };
  globals g;
  Resolved r = g.resolve();
  r.client->DoContext(httpx::Context(), "GET", "/v1/x");
  EXPECT_EQ(signedAt, loc.url());
  // The replaced signIn sends nothing, so the first recorded request is the command's own, already
  // carrying the new token.
  EXPECT_EQ(loc.requests().at(0).header("Authorization"), "Bearer lc");
  // The resolved context sees the token too: client and context work on the same object.
  EXPECT_EQ(r.ctx->Token, "lc");
  localCredentialSignIn() = saved;
}

// A location context is already one location, so neither --location nor the command's own argument
// may redirect it. The trailing slash is cut from the server, which keeps joined paths from
// getting two.
TEST_F(ContextsTest, LocationContextIgnoresLocationFlags) {
  save({{"lab", locationContext("https://lab.example:8443/", "acme")}}, "lab");
  globals g;
  g.location = "beta/other";
  Resolved r = g.resolve("x/y");
  EXPECT_EQ(r.client->root(), "https://lab.example:8443");
  EXPECT_EQ(r.account, "acme");
  EXPECT_FALSE(g.used->names);
  EXPECT_EQ(g.used->location, "");
}

TEST_F(ContextsTest, RenamesAreFollowedOncePerProcess) {
  testing::FakeServer loc;
  // One reply carries this warning twice and is fetched twice; the four copies must give one
  // notice and one update.
  std::string rename = R"(299 locald "account old was renamed to new; the old name works until 2027-01-01T00:00:00Z")";
  loc.on("GET", "/v1/x")
      .json(200, "{}", {{"Warning", rename}, {"Warning", rename}, {"Warning", R"(299 - "mind \"this\"")"}});
  Context lab = locationContext(loc.url(), "old");
  Context sameServer = locationContext(loc.url(), "old");
  Context otherServer = locationContext("https://elsewhere.example", "old");
  Context pinned = locationContext(loc.url(), "old");
  // The server is the same but the pin isn't, so this context counts as another location and keeps
  // the old name.
  pinned.CAFingerprint = "sha256:aa";
  Context plat = platformContext(loc.url(), "r1");
  plat.Account = "old";
  save({{"lab", lab}, {"lab2", sameServer}, {"other", otherServer}, {"pinned", pinned}, {"plat", plat}}, "lab");
  globals g;
  Resolved r = g.resolve();
  r.client->DoContext(httpx::Context(), "GET", "/v1/x");
  r.client->DoContext(httpx::Context(), "GET", "/v1/x");
  EXPECT_EQ(notices.str(),
            "Account old was renamed to new: context lab, lab2 now uses new.\n"
            "Warning: mind \"this\"\n");
  Config after = LoadConfig();
  EXPECT_EQ(after.Contexts.at("lab").Account, "new");
  EXPECT_EQ(after.Contexts.at("lab2").Account, "new");
  EXPECT_EQ(after.Contexts.at("other").Account, "old");
  EXPECT_EQ(after.Contexts.at("pinned").Account, "old");
  EXPECT_EQ(after.Contexts.at("plat").Account, "old");

  // Nothing left to change: the deadline is told instead.
  notices.str("");
  // The rename was handled above; without the reset followRename would pass over it and print
  // nothing.
  resetHandledRenames();
  globals g2;
  // 05:00 at +09:00 on 1 January is 20:00 UTC on 31 December, and that earlier day is the one
  // told.
  g2.followRename({"old", "new", go::parse(go::kRFC3339, "2027-01-01T05:00:00+09:00")});
  EXPECT_EQ(notices.str(), "warning: account old was renamed to new; old stops working on 2026-12-31\n");
  // Contexts that share a pin follow each other, whatever their servers.
  EXPECT_EQ(followRenameIn("pinned", "old", "newer", go::Time()), std::vector<std::string>{"pinned"});
  notices.str("");
  // A configuration problem becomes a warning: following a rename is a side task and must not fail
  // the command whose reply announced it.
  g2.context = "missing";
  g2.followRename({"a", "b", go::Time()});
  EXPECT_EQ(notices.str(),
            "warning: account a was renamed to b, but the contexts weren't updated: unknown context "
            "\"missing\"\n");
}

// The pin is replaced only if the file still holds the one the caller started from, so a pin
// changed in the meantime isn't overwritten. A context that is gone is neither an error nor
// created anew.
TEST_F(ContextsTest, PromotedPinIsSavedOnlyOverTheOldPin) {
  Context lab = locationContext("https://lab.example");
  lab.CAFingerprint = "sha256:abcdabcdabcdabcd";
  save({{"lab", lab}});
  savePromotedPin("lab", "sha256:other", "sha256:full");
  EXPECT_EQ(LoadConfig().Contexts.at("lab").CAFingerprint, "sha256:abcdabcdabcdabcd");
  savePromotedPin("lab", "sha256:abcdabcdabcdabcd", "sha256:full");
  EXPECT_EQ(LoadConfig().Contexts.at("lab").CAFingerprint, "sha256:full");
  savePromotedPin("gone", "x", "y");
  EXPECT_EQ(LoadConfig().Contexts.size(), 1u);
}

TEST_F(ContextsTest, RouteFlagsTogetherAreRefused) {
  save({{"cloud", platformContext("https://p.example", "r1")}}, "cloud");
  // These flags are process-wide rather than fields of globals, hence the reset at the end.
  routeFlags().viaPlatform = true;
  routeFlags().direct = true;
  globals g;
  EXPECT_EQ(errorOf([&] { g.resolve("-"); }), "give --via-platform or --direct, not both");
  resetRouteFlags();
}

// Points the client at a fake server on a Unix socket, the way a program inside a workload reaches
// its location.
class WorkloadTest : public ContextsTest {
 protected:
  // Declared before w, which listens on this path, and inside the base class's folder, which
  // already exists by then.
  std::string socket = dir.file("workload.sock");
  testing::FakeServer w{{.unixSocket = socket}};
  void SetUp() override {
    ContextsTest::SetUp();
    workloadSocketPath() = socket;
  }
  void TearDown() override {
    // An empty path ends the override; the socket goes away with this fixture.
    workloadSocketPath().clear();
    ContextsTest::TearDown();
  }
};

// The identity fills in only what flags leave open: the account comes from whoami, while --project
// "mine" wins over the identity's "web".
TEST_F(WorkloadTest, IdentityGivesAccountAndProject) {
  w.on("GET", "/v1/workload/api/v1/whoami")
      .json(200, R"({"id":"w","name":"web-1","kind":"workload","admin":false,"accounts":{},)"
                 R"("identity":{"account":"acme","project":"web","roles":[],"workload":"vm/web-1"}})");
  w.on("GET", "/v1/workload/api/v1/x").json(200, "{}");
  globals g;
  g.asWorkload = true;
  g.context = "ignored";  // no configuration is read
  g.project = "mine";
  Resolved r = g.resolve();
  EXPECT_EQ(r.account, "acme");
  EXPECT_EQ(r.project, "mine");
  EXPECT_TRUE(r.ctx->isLocation());
  EXPECT_EQ(r.ctx->Account, "acme");
  ASSERT_TRUE(g.used);
  // No saved context took part, so there is none to record or update later.
  EXPECT_FALSE(g.used->ctx);
  r.client->DoContext(httpx::Context(), "GET", "/v1/x");
  auto reqs = w.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/v1/workload/api/v1/x");
  // No token is sent: the socket itself stands for the workload's identity. The path gains the
  // prefix /v1/workload/api.
  EXPECT_FALSE(reqs[1].has("Authorization"));
  EXPECT_EQ(reqs[1].header("User-Agent"), userAgent());
  // Nothing may be written either; the file would appear here, since VOST_CONFIG names this path.
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));
}

// With account and project both given, whoami has nothing left to supply and is skipped; the only
// request is the command's own.
TEST_F(WorkloadTest, BothFlagsSendNothingFirst) {
  w.on("GET", "/v1/workload/api/v1/x").json(200, "{}");
  globals g;
  g.asWorkload = true;
  g.account = "a";
  g.project = "p";
  Resolved r = g.resolve();
  EXPECT_EQ(w.requestCount(), 0u);
  EXPECT_EQ(r.account, "a");
  r.client->DoContext(httpx::Context(), "GET", "/v1/x");
  EXPECT_EQ(w.requestCount(), 1u);
}

// An answer without a workload identity and a refusal both end in an error naming the flag. The
// second resolve asks again, so the first failure isn't cached.
TEST_F(WorkloadTest, NoWorkloadTokenOrNoAnswer) {
  w.on("GET", "/v1/workload/api/v1/whoami")
      .json(200, R"({"id":"u","name":"me","kind":"user","admin":false,"accounts":{}})")
      .json(403, R"({"code":"forbidden","message":"not a workload"})");
  globals g;
  g.asWorkload = true;
  EXPECT_EQ(errorOf([&] { g.resolve(); }), "--as-workload: the location doesn't see a workload's token");
  EXPECT_EQ(errorOf([&] { g.resolve(); }), "--as-workload: not a workload");
}

}  // namespace
}  // namespace vost::cli
