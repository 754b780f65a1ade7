/*
 * Checks the SDK client from the outside: a test scripts replies on a FakeServer, builds a client
 * with New, makes calls, then compares the requests the server recorded with what the caller got
 * back. Request headers, token renewal, error decoding, reply limits, action fallbacks, warnings
 * and certificate pinning are covered this way, while a few tests only build clients or call
 * parsing and encoding functions directly. Tokens and Keys hand out numbered values, so an
 * expected string such as "key-2" also proves how many were asked for. Their functions point back
 * at the object, so it must outlive the client that uses them.
 */
#include "sdk/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "internal/failover/failover.h"
#include "internal/gocompat/format.h"
#include "internal/tlsx/tlsx.h"
#include "testing/certs.h"
#include "testing/errors.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::sdk {
namespace {

using testing::FakeServer;

// The record sent and decoded in these tests. name is written even when empty, while size and kept
// are left out at 0 and "", so a Thing with only name set to "x" is sent as {"name":"x"}.
struct Thing {
  std::string name;
  int64_t size = 0;
  std::string kept;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("size", s.size, rec::Omit::Empty);
    v("kept", s.kept, rec::Omit::Empty);
  }
};

// A token source that counts its asks and hands out "tok-N".
struct Tokens {
  // asks counts every call and refreshes only those asking for a new token. The refresh is counted
  // before the token is built, so plain asks give "tok-0" until the first refresh gives "tok-1".
  std::atomic<int> asks{0}, refreshes{0};
  TokenSourceFunc fn() {
    return [this](const Context&, bool refresh) {
      asks++;
      if (refresh) refreshes++;
      return "tok-" + std::to_string(refreshes.load());
    };
  }
};

// Numbers idempotency keys from "key-1"; n is the count made so far, so a test can tell a key that
// was reused from one that was made again.
struct Keys {
  std::atomic<int> n{0};
  std::function<std::string()> fn() {
    return [this] { return "key-" + std::to_string(++n); };
  }
};

// Each case is one request, sent by the plain client c or by its keyed copy k, which adds an
// Idempotency-Key to writing methods only.
TEST(Client, HeadersPerBodyKindAndMethod) {
  FakeServer s;
  // "post" is a route of its own because the client sends the method as spelled; the last case
  // relies on it.
  for (auto m : {"GET", "POST", "PUT", "PATCH", "DELETE", "post"}) s.on(m, "/v1/x").reply(204);
  Keys keys;
  // The three trailing slashes must be dropped, or the recorded target would not be exactly
  // "/v1/x".
  auto c = New({.Server = s.url() + "///", .Token = "secret", .UserAgent = "vost/1.2.3", .IdempotencyKey = keys.fn()});
  auto k = c.Keyed();
  struct Case {
    Client* client;
    std::string method;
    Body body;
    std::string contentType;  // "" = no body, no header
    std::string sentBody;
    bool key;
  };
  Thing t{.name = "a<b", .size = 8, .kept = ""};
  // Bytes that are not valid UTF-8, so any treatment of the body as text would show up in the
  // comparison.
  const std::string chunk(100000, '\xfb');
  // Besides the body kinds, the table fixes when a key is sent: not by c, not by k on GET, and not
  // by k on lower-case "post", since the method is compared with its case.
  std::vector<Case> cases = {
      {&c, "GET", nullptr, "", "", false},
      {&c, "POST", t, "application/json", R"({"name":"a\u003cb","size":8})", false},
      {&k, "POST", t, "application/json", R"({"name":"a\u003cb","size":8})", true},
      {&k, "PUT", MergePatch{R"({"a":null})"}, "application/merge-patch+json", R"({"a":null})", true},
      {&k, "PATCH", OctetStream{std::string("\0\1", 2)}, "application/octet-stream", std::string("\0\1", 2), true},
      {&k, "DELETE", Bytes{"a: 1\n"}, "application/yaml", "a: 1\n", true},
      {&c, "PUT", OctetStreamFrom{static_cast<int64_t>(chunk.size()), [&chunk] {
         // The function makes a new reader at each call. It holds chunk by reference, so chunk has
         // to live until the requests are done.
         return std::make_shared<httpx::ViewReader>(chunk);
       }}, "application/octet-stream", chunk, false},
      {&k, "GET", nullptr, "", "", false},
      {&k, "post", Body::json("{}"), "application/json", "{}", false},
  };
  // Sent one after another, so reqs[i] below belongs to cases[i].
  for (auto& cs : cases) cs.client->DoContext(Context(), cs.method, "/v1/x", cs.body);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), cases.size());
  int nkeys = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].method + " " + std::to_string(i));
    EXPECT_EQ(reqs[i].target, "/v1/x");
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer secret");
    EXPECT_EQ(reqs[i].header("User-Agent"), "vost/1.2.3");
    // header() gives "" for a missing header too, so presence is checked separately.
    EXPECT_EQ(reqs[i].has("Content-Type"), !cases[i].contentType.empty());
    EXPECT_EQ(reqs[i].header("Content-Type"), cases[i].contentType);
    EXPECT_EQ(reqs[i].body, cases[i].sentBody);
    EXPECT_EQ(reqs[i].has("Idempotency-Key"), cases[i].key);
    if (cases[i].key) {
      // Only keyed cases move the counter: the POST, PUT, PATCH and DELETE sent through k carry
      // key-1 to key-4 in that order.
      EXPECT_EQ(reqs[i].header("Idempotency-Key"), "key-" + std::to_string(++nkeys));
    }
  }
  // Four in all: no key is made and thrown away for a request that does not carry one.
  EXPECT_EQ(keys.n, nkeys);
}

// With only Server set there is no token, the user agent is the built-in one, and a keyed copy
// makes its own random keys.
TEST(Client, Defaults) {
  FakeServer s;
  s.on("POST", "/v1/x").reply(204);
  auto c = New({.Server = s.url()}).Keyed();
  // rfind with position 0 looks only at the start of the string, so this is a prefix test.
  EXPECT_EQ(c.options().UserAgent.rfind("vostrel-sdk", 0), 0u);
  c.Do("POST", "/v1/x");
  c.Do("POST", "/v1/x");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].has("Authorization"));
  EXPECT_EQ(reqs[0].header("User-Agent"), kDefaultUserAgent);
  std::string k0 = reqs[0].header("Idempotency-Key");
  // "sdk-" plus the 36 characters of a UUID. This is an ASSERT because the checks below index into
  // the string.
  ASSERT_EQ(k0.size(), 4u + 36u) << k0;
  EXPECT_EQ(k0.substr(0, 4), "sdk-");
  // In the text form 8 digits, a dash, 4 digits and a dash come first, so the version digit is at
  // index 14 of the UUID, here moved by the 4 characters of "sdk-".
  EXPECT_EQ(k0[4 + 14], '4');  // a version-4 UUID
  EXPECT_NE(k0, reqs[1].header("Idempotency-Key"));
}

TEST(Client, RenewsOnceAfter401WithTheSameKey) {
  FakeServer s;
  // Replies chained on a route are given in order: the first request gets the 401, the second the
  // 200.
  s.on("POST", "/v1/x").json(401, R"({"code":"unauthorized","message":"token expired"})").json(200, R"({"name":"n"})");
  Tokens tokens;
  Keys keys;
  auto c = New({.Server = s.url(), .TokenSource = tokens.fn(), .IdempotencyKey = keys.fn()}).Keyed();
  Thing out;
  c.DoContext(Context(), "POST", "/v1/x", Thing{.name = "x"}, &out);
  EXPECT_EQ(out.name, "n");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-0");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "key-1");
  // The resend is the same operation to the server, so it must carry the first key; a new one
  // could make a write count twice.
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "key-1");
  EXPECT_EQ(reqs[1].body, reqs[0].body);
  // One plain ask before the first request and one with refresh set after the 401.
  EXPECT_EQ(tokens.asks, 2);
  EXPECT_EQ(tokens.refreshes, 1);
  EXPECT_EQ(keys.n, 1);
}

TEST(Client, SensitiveBodyIsSentAgainAfter401AndLeftToTheCaller) {
  FakeServer s;
  s.on("PUT", "/v1/x").json(401, R"({"code":"unauthorized","message":"token expired"})").json(200, R"({"name":"n"})");
  Tokens tokens;
  auto c = New({.Server = s.url(), .TokenSource = tokens.fn()});
  // Bigger than one read of the transport, so the resend starts again at its first byte.
  std::string value(100000, 'v');
  sensitive::Bytes text;
  text.append(R"({"value":")" + value + R"("})");
  // The text is moved into the body, which from here on owns the only copy the test checks for.
  Body body = Body::sensitiveJSON(std::move(text));
  Thing out;
  c.DoContext(Context(), "PUT", "/v1/x", body, &out);
  EXPECT_EQ(out.name, "n");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both attempts must carry the whole value: the first one may not use up or wipe the bytes the
  // second still needs.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.body, R"({"value":")" + value + R"("})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // Nothing of the request holds the bytes any more: they go (wiped) with the caller's body.
  EXPECT_EQ(body.secret().use_count(), 1);
}

// The copy a token source signs in with: no token, no second try on 401,
// and nothing of the source kept (the source may hold the client).
TEST(Client, TokenlessCopySendsNoTokenAndHoldsNoSource) {
  FakeServer s;
  s.on("GET", "/v1/x").json(401, R"({"code":"unauthorized","message":"no"})");
  Tokens tokens;
  // A marker owned by the token source: once the test's own pointer is reset, watch expires only
  // when the last copy of the source is gone.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  // Kept in an optional so that the original client can be destroyed while its tokenless copy
  // lives on.
  std::optional<Client> c =
      New({.Server = s.url(), .Token = "fixed", .TokenSource = [f = tokens.fn(), held](const Context& x, bool r) {
             return f(x, r);
           }});
  held.reset();
  Client t = c->Tokenless();
  c.reset();
  // The original is gone but t is not, so a copy of the source kept inside t would still hold the
  // marker here.
  EXPECT_TRUE(watch.expired());
  EXPECT_THROW(t.Do("GET", "/v1/x"), APIError);
  ASSERT_EQ(s.requestCount(), 1u);
  // The fixed token is dropped as well as the source, and the single request shows that the 401
  // was not tried again.
  EXPECT_EQ(s.requests()[0].header("Authorization"), "");
  EXPECT_EQ(tokens.asks, 0);
}

// Runs the same 401 with and without a token source. The route's only reply is repeated, so with a
// source the renewed request fails too, and the client must give up after two instead of renewing
// for ever.
TEST(Client, SecondOr401WithoutSourceIsAnAPIError) {
  for (bool source : {true, false}) {
    SCOPED_TRACE(source);
    FakeServer s;
    s.on("GET", "/v1/x").json(401, R"({"code":"unauthorized","message":"no"})");
    Tokens tokens;
    Options o{.Server = s.url(), .Token = "fixed"};
    if (source) o.TokenSource = tokens.fn();
    auto c = New(o);
    try {
      c.Do("GET", "/v1/x");
      FAIL();
    } catch (const APIError& e) {
      EXPECT_EQ(e.Status, 401);
      EXPECT_EQ(e.Code, "unauthorized");
    }
    EXPECT_EQ(s.requestCount(), source ? 2u : 1u);
    EXPECT_EQ(tokens.refreshes, source ? 1 : 0);
    // Without a source the fixed token is what gets sent; there is nothing to renew it with, hence
    // one request and no refresh.
    if (!source) {
      EXPECT_EQ(s.requests()[0].header("Authorization"), "Bearer fixed");
    }
  }
}

TEST(Client, TokenSourceAndEncodingFailuresSendNothing) {
  FakeServer s;
  auto c = New(
      {.Server = s.url(), .TokenSource = [](const Context&, bool) -> std::string { throw go::Error("no session"); }});
  // EXPECT_THROW checks only the type, so the inner try compares the text and throws the error on
  // for the outer check.
  EXPECT_THROW(
      {
        try {
          c.Do("GET", "/v1/x");
        } catch (const go::Error& e) {
          EXPECT_STREQ(e.what(), "no session");
          throw;
        }
      },
      go::Error);
  EXPECT_EQ(s.requestCount(), 0u);
}

// Shows how an APIError is filled from a reply and which text what() gives.
TEST(APIError, FromReplies) {
  struct Case {
    int status;
    std::string body;
    // code, message and reason are the parsed parts; text is the expected what(), which is the
    // message or, without one, "HTTP" and the status.
    std::string code, message, reason, text;
  };
  // Without a message in the reply, the trimmed body stands in for it. Reason() needs details to
  // be an object with a string reason, so a list or the number 7 gives "". In the long cases the
  // JSON around the x's takes 32 bytes: kMaxErrorReply - 40 of them make a reply 8 bytes under the
  // limit, kMaxErrorReply of them one 32 bytes over it.
  std::vector<Case> cases = {
      {409, R"({"code":"conflict","message":"name taken","details":{"reason":"name_taken"}})", "conflict", "name taken",
       "name_taken", "name taken"},
      {409, R"({"code":"conflict","message":"x","details":["not","an","object"]})", "conflict", "x", "", "x"},
      {400, R"({"code":"invalid","details":{"reason":7}})", "invalid", R"({"code":"invalid","details":{"reason":7}})",
       "", R"({"code":"invalid","details":{"reason":7}})"},
      {500, "  upstream exploded\n", "", "upstream exploded", "", "upstream exploded"},
      {403, R"({"code":"forbidden"})", "forbidden", R"({"code":"forbidden"})", "", R"({"code":"forbidden"})"},
      {502, "", "", "", "", "HTTP 502"},
      {301, "", "", "", "", "HTTP 301"},
      // An error reply is read up to 1 MiB: a longer one is no sentence to show.
      {500, R"({"code":"internal","message":")" + std::string(kMaxErrorReply - 40, 'x') + R"("})", "internal",
       std::string(kMaxErrorReply - 40, 'x'), "", std::string(kMaxErrorReply - 40, 'x')},
      {500, R"({"code":"internal","message":")" + std::string(kMaxErrorReply, 'x') + R"("})", "",
       "the error reply is more than 1 MiB", "", "the error reply is more than 1 MiB"},
  };
  FakeServer s;
  // One path per case, so each request can only get its own reply.
  for (size_t i = 0; i < cases.size(); i++)
    s.on("GET", "/v1/e" + std::to_string(i)).reply(cases[i].status, cases[i].body);
  auto c = New({.Server = s.url()});
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    std::string path = "/v1/e" + std::to_string(i);
    try {
      c.Do("GET", path);
      FAIL();
    } catch (const go::Error& e) {
      // go::as gives null when the error holds no APIError, so this must be asserted before the
      // fields are read.
      auto api = go::as<APIError>(e);
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Status, cases[i].status);
      EXPECT_EQ(api->Code, cases[i].code);
      EXPECT_EQ(api->Message, cases[i].message);
      EXPECT_EQ(api->Reason(), cases[i].reason);
      EXPECT_EQ(api->Method, "GET");
      EXPECT_EQ(api->Path, path);
      EXPECT_EQ(e.what(), cases[i].text);
    }
  }
}

// The JSON form has code, message and details only; status, method and path stay out. Empty
// details are omitted, but an empty code or message is still written.
TEST(APIError, WrittenAsJSONWithoutStatus) {
  APIError e(409, "conflict", "taken", rec::RawJSON(R"({"reason":"x"})"), "POST", "/v1/a");
  EXPECT_EQ(rec::encodeCompact(e), R"({"code":"conflict","message":"taken","details":{"reason":"x"}})");
  EXPECT_EQ(rec::encodeCompact(APIError(500, "", "", {}, "", "")), R"({"code":"","message":""})");
  EXPECT_STREQ(APIError(500, "", "", {}, "", "").what(), "HTTP 500");
}

// One Thing is passed through several replies in turn, so each check also depends on what the
// calls before it left in t.
TEST(Client, RepliesIntoOut) {
  FakeServer s;
  s.on("GET", "/v1/empty").reply(204);
  s.on("GET", "/v1/thing").json(200, R"({"name":"b","extra":1})");
  s.on("GET", "/v1/bad").json(200, R"({"name":)");
  auto c = New({.Server = s.url()});
  Thing t{.name = "a", .size = 3, .kept = "k"};
  // A 204 has no body to decode and leaves out as it was.
  c.Do("GET", "/v1/empty", nullptr, &t);
  EXPECT_EQ(t.name, "a");
  // The unknown field "extra" is ignored and does not fail the decoding.
  c.Do("GET", "/v1/thing", nullptr, &t);
  EXPECT_EQ(t.name, "b");
  EXPECT_EQ(t.kept, "k");  // fields the reply leaves out keep their values
  // A 200 with broken JSON is still a failure, reported as the decoder's own SyntaxError.
  EXPECT_THROW(c.Do("GET", "/v1/bad", nullptr, &t), rec::SyntaxError);
  c.Do("GET", "/v1/thing");  // no out: the body is read and dropped
}

// A reply whose body stops coming (here: the request's time runs out after the
// headers) is the request's failure, not an empty success: an empty list page
// would otherwise end a listing early as if it were complete.
TEST(Client, BodyCutShortIsAnError) {
  FakeServer s;
  // Status and headers arrive, but the chunked body is held open and never ends.
  s.on("GET", "/v1/held").then(testing::Reply{.status = 200, .chunked = true, .holdOpen = true});
  auto c = New({.Server = s.url()});
  Thing t{.name = "a"};
  try {
    // The 200 ms cover reading the body as well as waiting for the headers; otherwise this call
    // would hang.
    c.DoContext(Context().withTimeout(go::Duration(200 * go::kMillisecond)), "GET", "/v1/held", nullptr, &t);
    FAIL() << "a body that never ends was taken as a reply";
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, httpx::ErrDeadlineExceeded)) << e.what();
  }
  // Nothing is decoded from a partial body, so out keeps its value.
  EXPECT_EQ(t.name, "a");
}

// A reply read whole (an object, a list's page: both through TextContext)
// has a bound: past it the call fails with a sentence, read no further.
TEST(Client, RepliesReadWholeAreAtMost64MiB) {
  FakeServer s;
  // The JSON around the x's adds 11 bytes, so the reply is just 11 bytes over kMaxReply.
  s.on("GET", "/v1/thing").json(200, R"({"name":")" + std::string(kMaxReply, 'x') + R"("})");
  auto c = New({.Server = s.url()});
  Thing t;
  EXPECT_EQ(testing::errorOf([&] { c.Do("GET", "/v1/thing", nullptr, &t); }),
            "GET /v1/thing: the reply is more than 64 MiB");
}

// ordered_json keeps keys as inserted, so "z" before "a" on the way out and "b" before "a" on the
// way back show that neither direction sorts them.
TEST(Client, JSONDocuments) {
  FakeServer s;
  s.on("PUT", "/v1/x").json(200, R"({"b":1,"a":[true]})");
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(R"({"z":1,"a":"x"})");
  nlohmann::ordered_json back;
  New({.Server = s.url()}).Do("PUT", "/v1/x", doc, &back);
  EXPECT_EQ(s.requests().at(0).body, R"({"z":1,"a":"x"})");
  EXPECT_EQ(s.requests().at(0).header("Content-Type"), "application/json");
  EXPECT_EQ(back.dump(), R"({"b":1,"a":[true]})");
}

TEST(Client, TransportFailureNamesMethodAndURL) {
  std::string url = testing::closedURL();
  auto c = New({.Server = url, .Platform = true});
  try {
    c.Do("GET", "/v1/x");
    FAIL();
  } catch (const go::Error& e) {
    // Only the start is compared: the method written as "Get", the quoted URL and a colon. The
    // rest is the transport's own text, and the DialError stays reachable through go::as.
    EXPECT_EQ(std::string(e.what()).rfind("Get \"" + url + "/v1/x\": ", 0), 0u) << e.what();
    EXPECT_NE(go::as<httpx::DialError>(e), nullptr);
  }
}

TEST(Client, APIErrorInsideATransportFailureIsReturnedAlone) {
  // The relay's dial function reports a platform refusal inside its error.
  auto c = New({.CAFingerprint = std::string(64, 'a'), .Stream = [](const Context&) -> std::shared_ptr<ByteConn> {
                  throw go::errorf("dialing the relay: %w", APIError(403, "forbidden", "not yours", {}, "", ""));
                }});
  try {
    c.Do("GET", "/v1/x");
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.Status, 403);
    // The wrapping "dialing the relay: " is gone: callers get the platform's refusal as if it had
    // been an ordinary reply.
    EXPECT_STREQ(e.what(), "not yours");
  }
}

// Action tries the new path and goes to the old one only on 404 or 405, and only if an old path is
// given. An old server that refuses idempotency keys is asked once more without one.
TEST(Client, ActionFallbacks) {
  struct Case {
    std::string name;
    int first;      // status at the new path
    bool fallback;  // a fallback path is given
    int second;     // status at the fallback path (0: not asked)
    std::string secondReason;
    bool expectUsed;
    int expectStatus;  // 0: success
    int expectRequests;
  };
  // The three-request case runs like this: the new path gives 404, the old path gives 400 with
  // reason idempotency_key_unsupported, and the old path without a key gives 200. With reason
  // bad_field the 400 is final after two requests.
  std::vector<Case> cases = {
      {"new path works", 200, true, 0, "", false, 0, 1},
      {"404 without fallback", 404, false, 0, "", false, 404, 1},
      {"404 then fallback works", 404, true, 200, "", true, 0, 2},
      {"405 then fallback works", 405, true, 200, "", true, 0, 2},
      {"409 is no reason to fall back", 409, true, 0, "", false, 409, 1},
      {"fallback fails too", 404, true, 500, "", true, 500, 2},
      {"fallback without keys", 404, true, 400, "idempotency_key_unsupported", true, 0, 3},
      {"another 400 stays", 404, true, 400, "bad_field", true, 400, 2},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    FakeServer s;
    s.on("POST", "/v1/vms/a:start").json(cs.first, cs.first < 300 ? R"({"name":"new"})" : R"({"code":"x"})");
    auto& fb = s.on("POST", "/v1/vms/a/start");
    // The 400 is followed by a 200 that only a third request can reach, so a wrong retry would
    // show as a success.
    if (cs.second == 400) {
      fb.json(400, R"({"code":"invalid","details":{"reason":")" + cs.secondReason + R"("}})")
          .json(200, R"({"name":"old"})");
    } else {
      // A case with second 0 still gets a working reply here; if the old path were asked by
      // mistake, the request count would tell.
      fb.json(cs.second ? cs.second : 200, cs.second < 300 ? R"({"name":"old"})" : R"({"code":"y"})");
    }
    Keys keys;
    auto c = New({.Server = s.url(), .IdempotencyKey = keys.fn()}).Keyed();
    Thing out;
    // Declared outside the try because a failed call returns nothing: used is the only way to
    // learn that the fallback was tried before the error.
    bool used = false;
    try {
      bool r = c.Action(Context(), "POST", "/v1/vms/a:start", cs.fallback ? "/v1/vms/a/start" : "", Thing{.name = "b"},
                        &out, &used);
      EXPECT_EQ(r, cs.expectUsed);
      // Getting here means success, so a case that expects an error status fails on this line.
      EXPECT_EQ(cs.expectStatus, 0);
      EXPECT_EQ(out.name, cs.expectUsed ? "old" : "new");
    } catch (const APIError& e) {
      EXPECT_EQ(e.Status, cs.expectStatus);
    }
    // Checked after success and failure alike.
    EXPECT_EQ(used, cs.expectUsed);
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), static_cast<size_t>(cs.expectRequests));
    EXPECT_EQ(reqs[0].header("Idempotency-Key"), "key-1");
    if (reqs.size() > 1) {
      EXPECT_EQ(reqs[1].header("Idempotency-Key"), "key-2");  // a fallback is a new request
      EXPECT_EQ(reqs[1].body, reqs[0].body);
    }
    if (reqs.size() > 2) {
      EXPECT_FALSE(reqs[2].has("Idempotency-Key"));
    }
  }
}

// Warnings returns the texts of well-formed 299 values and leaves out rename notices, which
// AccountsRenamed picks out of the same headers.
TEST(Warnings, HeaderValues) {
  httpx::Header h;
  h.add("Warning", R"(299 - "quota almost used")");
  // A named agent and a trailing date are accepted, and the backslash escapes inside the quotes
  // are undone.
  h.add("Warning", R"(299 locald "say \"hi\" \\ now" "Wed, 21 Oct 2026 07:28:00 GMT")");
  h.add("Warning", R"(299 - "account acme was renamed to acme2; the old name works until 2026-12-01T00:00:00Z")");
  // "soon" is no time: the rename is still reported, with a zero Until.
  h.add("Warning", R"(299 - "account a was renamed to b; the old name works until soon")");
  // This value and the next two are skipped: another code, text without quotes, and a last quote
  // that is escaped, so the string never closes.
  h.add("Warning", R"(199 - "miscellaneous")");
  h.add("Warning", R"(299 - unquoted)");
  h.add("Warning", R"(299 - "trailing backslash\")");
  EXPECT_EQ(Warnings(h), (std::vector<std::string>{"quota almost used", R"(say "hi" \ now)"}));
  auto r = AccountsRenamed(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Old, "acme");
  EXPECT_EQ(r[0].Current, "acme2");
  EXPECT_EQ(r[0].Until.UTC().Format(go::kRFC3339), "2026-12-01T00:00:00Z");
  EXPECT_EQ(r[1].Old, "a");
  EXPECT_TRUE(r[1].Until.IsZero());
  EXPECT_TRUE(Warnings({}).empty());
}

// Renames are reported before plain warnings even though the notice stands between them in the
// reply; the warnings keep their header order.
TEST(Client, WarningAndRenameCallbacksInOrder) {
  FakeServer s;
  s.on("GET", "/v1/x")
      .reply(200, "{}",
             {{"Warning", R"(299 - "first")"},
              {"Warning", R"(299 - "account o was renamed to n; the old name works until 2027-01-01T00:00:00Z")"},
              {"Warning", R"(299 - "second")"}});
  auto c = New({.Server = s.url()});
  std::vector<std::string> seen;
  c.SetOnWarning([&](const std::string& w) { seen.push_back("warn " + w); });
  c.SetOnAccountRenamed([&](const AccountRenamed& r) { seen.push_back("rename " + r.Old + ">" + r.Current); });
  c.Do("GET", "/v1/x");
  EXPECT_EQ(seen, (std::vector<std::string>{"rename o>n", "warn first", "warn second"}));
}

// A TLS server whose certificate comes from its own CA, for tests that pin that CA. The order of
// the members matters: leaf is issued by ca, and the server is started with both.
struct PinnedLocation {
  testing::Cert ca = testing::Cert::authority("Location CA");
  testing::Cert leaf = ca.issue({.commonName = "locald",
                                 .dnsNames = {tlsx::PinnedServerName("example")},
                                 .ips = {"127.0.0.1"},
                                 .ekus = {"serverAuth"},
                                 .policies = {tlsx::kRoleLocaldServing}});
  FakeServer s{{.tls = testing::TLSChain{leaf, {ca}}}};
};

// A short pin is replaced by the full fingerprint on first use. The client and its keyed copies
// share that state, so three requests through two clients give one report to each callback.
TEST(Client, PromotesAShortPinOnceForTheClientAndItsKeyedCopies) {
  PinnedLocation loc;
  loc.s.on("GET", "/v1/x").json(200, "{}");
  loc.s.on("POST", "/v1/x").json(200, "{}");
  // Only the first 16 hex digits, that is 64 bits of the CA's fingerprint.
  std::string shortPin = "sha256:" + loc.ca.hex().substr(0, 16);
  std::vector<std::string> promoted, saved;
  auto c = New({.Server = loc.s.url(),
                .CAFingerprint = shortPin,
                .OnPinPromoted = [&](const std::string& o, const std::string& f) { promoted.push_back(o + "=" + f); }});
  c.SetPinSaved([&](const std::string& o, const std::string& f) { saved.push_back(o + "=" + f); });
  auto k = c.Keyed();
  c.Do("GET", "/v1/x");
  k.Do("POST", "/v1/x");
  c.Do("GET", "/v1/x");
  // The callbacks get the pin as it was configured, then the full fingerprint to store in its
  // place.
  std::vector<std::string> want{shortPin + "=" + loc.ca.fingerprint()};
  EXPECT_EQ(promoted, want);
  EXPECT_EQ(saved, want);
  EXPECT_EQ(loc.s.requestCount(), 3u);
}

// A full pin has nothing to gain, and a platform client never reports one, even though its
// 20-digit pin is short. Both requests must succeed for the zero count to mean anything.
TEST(Client, NoPromotionOfAFullPinOrOnThePlatform) {
  PinnedLocation loc;
  loc.s.on("GET", "/v1/x").json(200, "{}");
  int calls = 0;
  auto count = [&](const std::string&, const std::string&) { calls++; };
  New({.Server = loc.s.url(), .CAFingerprint = loc.ca.fingerprint(), .OnPinPromoted = count}).Do("GET", "/v1/x");
  auto p = New(
      {.Server = loc.s.url(), .CAFingerprint = loc.ca.hex().substr(0, 20), .Platform = true, .OnPinPromoted = count});
  p.SetPinSaved(count);  // nothing to set: the platform promotes no pin
  p.Do("GET", "/v1/x");
  EXPECT_EQ(calls, 0);
}

TEST(Client, PinnedTransportRefusesAnotherCA) {
  PinnedLocation loc;
  auto other = testing::Cert::authority("Other");
  auto c = New({.Server = loc.s.url(), .CAFingerprint = other.fingerprint()});
  EXPECT_THROW(c.Do("GET", "/v1/x"), go::Error);
  // The refusal comes during the TLS handshake, so no request, and no token with it, reaches the
  // server.
  EXPECT_EQ(loc.s.requestCount(), 0u);
}

TEST(Client, PinnedCertificateDates) {
  auto ca = testing::Cert::authority("Location CA");
  // Issued by a location whose clock is ahead of ours: not valid yet here.
  auto future = std::chrono::system_clock::now() + std::chrono::hours(2);
  // Valid from two hours ahead until 50 hours ahead, so the dates are the only thing wrong with
  // it.
  auto leaf = ca.issue({.commonName = "locald",
                        .ips = {"127.0.0.1"},
                        .ekus = {"serverAuth"},
                        .policies = {tlsx::kRoleLocaldServing},
                        .notBefore = future,
                        .notAfter = future + std::chrono::hours(48)});
  FakeServer s({.tls = testing::TLSChain{leaf, {ca}}});
  s.on("GET", "/v1/x").json(200, "{}");
  EXPECT_THROW(New({.Server = s.url(), .CAFingerprint = ca.fingerprint()}).Do("GET", "/v1/x"), go::Error);
  // The same pin as above: the option lifts the date check, and the single recorded request is
  // this one.
  New({.Server = s.url(), .CAFingerprint = ca.fingerprint(), .IgnoreCertificateDates = true}).Do("GET", "/v1/x");
  EXPECT_EQ(s.requestCount(), 1u);
}

// The CA is neither pinned nor known to the system, so the default client refuses it; Insecure
// accepts the same chain.
TEST(Client, InsecureTrustsAnyCertificate) {
  auto ca = testing::Cert::authority("Unknown CA");
  FakeServer s({.tls = testing::TLSChain{ca.serving(), {ca}}});
  s.on("GET", "/v1/x").json(200, "{}");
  EXPECT_THROW(New({.Server = s.url()}).Do("GET", "/v1/x"), go::Error);
  New({.Server = s.url(), .Insecure = true}).Do("GET", "/v1/x");
  EXPECT_EQ(s.requestCount(), 1u);
}

TEST(New, TransportChoices) {
  // A bad server alone still makes a client; a bad endpoint list is refused.
  EXPECT_NO_THROW(New({.Server = "not a url"}));
  EXPECT_THROW(New({.Server = "https://a:1", .Endpoints = {"https://b:2/path"}}), go::Error);
  EXPECT_THROW(New({.Server = "https://a:1", .CAFingerprint = "abc"}), go::Error);  // the pin's own error
  struct StreamCase {
    Options o;
  };
  // Returning null does no harm because New only stores the function; no request is made in this
  // test.
  auto dialer = [](const Context&) -> std::shared_ptr<ByteConn> { return nullptr; };
  std::string full(64, 'a');
  // A stream must end at a location whose CA is pinned. The first set has no pin; the others have
  // one but also ask for Platform, Workload or Insecure, and are refused with the same sentence.
  for (Options o : {Options{.Stream = dialer}, Options{.CAFingerprint = full, .Platform = true, .Stream = dialer},
                    Options{.CAFingerprint = full, .Stream = dialer, .Workload = true},
                    Options{.CAFingerprint = full, .Insecure = true, .Stream = dialer}}) {
    try {
      New(o);
      FAIL();
    } catch (const go::Error& e) {
      EXPECT_STREQ(e.what(), "a stream to a location needs the location CA pinned");
    }
  }
  // With a stream the configured Server is not used: the root is a fixed internal name, and a
  // 16-digit pin is enough.
  auto sc = New({.Server = "https://ignored", .CAFingerprint = full.substr(0, 16), .Stream = dialer});
  EXPECT_EQ(sc.root(), "https://locald.locald.internal");
  EXPECT_NE(sc.streamTransport(), nullptr);
  // Both accessors must give the same object; the cast only brings the pointers to one type.
  EXPECT_EQ(sc.transport(), std::static_pointer_cast<httpx::RoundTripper>(sc.streamTransport()));
}

// The location becomes a path prefix after the server's trailing slash is dropped, and every API
// path is put behind it.
TEST(New, PlatformRouteToALocation) {
  FakeServer s;
  s.on("GET", "/locations/loc-1/v1/x").json(200, "{}");
  auto c = New({.Server = s.url() + "/", .Platform = true, .Location = "loc-1"});
  EXPECT_EQ(c.root(), s.url() + "/locations/loc-1");
  c.Do("GET", "/v1/x");
  EXPECT_EQ(s.requests().at(0).target, "/locations/loc-1/v1/x");
}

// The first address refuses connections, so the call moves on to the endpoint. The key is made
// once per call and not per address tried: two calls, two keys.
TEST(New, FailoverKeepsTheKey) {
  FakeServer s;
  s.on("POST", "/v1/x").json(200, "{}");
  Keys keys;
  auto c = New({.Server = testing::closedURL(), .Endpoints = {s.url()}, .IdempotencyKey = keys.fn()}).Keyed();
  c.Do("POST", "/v1/x", Thing{.name = "a"});
  c.Do("POST", "/v1/x", Thing{.name = "b"});
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "key-1");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "key-2");
  EXPECT_EQ(keys.n, 2);
}

// A workload client talks over the socket and puts its paths under a prefix: "/v1/whoami" is asked
// for as "/v1/workload/api/v1/whoami".
TEST(New, WorkloadOverUnixSocketSendsNoToken) {
  testing::TempDir dir;
  std::string sock = (std::filesystem::path(dir.path()) / "w.sock").string();
  FakeServer s({.unixSocket = sock});
  s.on("GET", "/v1/workload/api/v1/whoami").json(200, R"({"name":"me"})");
  s.on("POST", "/v1/workload/api/v1/x").json(200, "{}");
  Tokens tokens;
  // Both kinds of token are configured to show that neither is sent and the source is not even
  // asked. Keys are independent of this and still go out.
  auto c = New({.Token = "t", .TokenSource = tokens.fn(), .Workload = true, .WorkloadSocket = sock});
  Thing me;
  c.Do("GET", "/v1/whoami", nullptr, &me);
  EXPECT_EQ(me.name, "me");
  c.Keyed().Do("POST", "/v1/x");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_FALSE(r.has("Authorization"));
  EXPECT_TRUE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(tokens.asks, 0);
}

TEST(Platform, AccountAndSessionCalls) {
  FakeServer s;
  // Names are escaped as one path segment, so the slash in "a/b" becomes %2F and does not split
  // the path.
  s.on("GET", "/v1/accounts/a%2Fb")
      .json(200, R"({"id":"acc-1","name":"a/b","source":"platform",)"
                 R"("createdAt":"2026-01-02T03:04:05Z","previousNames":[]})");
  s.on("POST", "/v1/accounts/old:rename").json(200, R"({"id":"acc-1","name":"new"})");
  // Also answers the calls with a query below, since routes are matched on the path alone.
  s.on("GET", "/v1/sessions").json(200, R"({"items":[{"id":"s1","current":true},{"id":"s2"}]})");
  s.on("DELETE", "/v1/sessions/x%2Fy").reply(204);
  s.on("DELETE", "/v1/sessions/current").reply(204);
  // A space is %20 in a path but "+" in the query checked at the end.
  s.on("DELETE", "/v1/users/bob%20b/sessions").json(200, R"({"revoked":3})");
  s.on("DELETE", "/v1/users/bob").reply(204);
  Keys keys;
  auto c = New({.Server = s.url(), .Token = "t", .IdempotencyKey = keys.fn()});
  auto k = c.Keyed();
  Context ctx;
  EXPECT_EQ(c.Account(ctx, "a/b").createdAt.UTC().Format(go::kRFC3339), "2026-01-02T03:04:05Z");
  EXPECT_EQ(k.RenameAccount(ctx, "old", "new").name, "new");
  EXPECT_EQ(c.Sessions(ctx, "", false).size(), 2u);
  c.Sessions(ctx, "a b&c", true);
  c.Sessions(ctx, "", true);
  c.RevokeSession(ctx, "x/y");
  EXPECT_EQ(c.RevokeUserSessions(ctx, "bob b"), 3);
  c.SignOut(ctx);
  c.DeleteUser(ctx, "bob");
  auto reqs = s.requests();
  // Nine calls, one request each, in order: index 1 is the rename and 2 to 4 are the three session
  // listings.
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[1].body, R"({"name":"new"})");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "key-1");
  EXPECT_EQ(reqs[2].target, "/v1/sessions");
  // "all" comes before "user", and the "&" in the name is escaped so that it does not start
  // another parameter. An empty user and a false flag add nothing to the target.
  EXPECT_EQ(reqs[3].target, "/v1/sessions?all=true&user=a+b%26c");
  EXPECT_EQ(reqs[4].target, "/v1/sessions?all=true");
}

}  // namespace
}  // namespace vost::sdk
