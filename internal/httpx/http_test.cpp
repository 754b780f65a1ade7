/*
 * Checks the HTTP engine end to end: a test scripts routes on a fake server, sends requests
 * through a Transport, and compares both the reply and what the server recorded. Counts of
 * connections and requests show what the replies can't, such as reuse, or that nothing was sent.
 * Failures are told apart by looking up an error type in the thrown error's chain. Environment
 * variables and signal handlers belong to the whole process, so the tests that change them put
 * them back. The last tests cover contexts, signals and the wording of URL errors, without a
 * server.
 */
#include "internal/httpx/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/fake_server.h"

namespace vost::httpx {
namespace {

using testing::Cert;
using testing::FakeServer;
using testing::TLSChain;

// Leaves the method at GET, the body null and contentLength at -1; callers change what they need.
// The result has to be stored first, because roundTrip takes a non-const reference.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(Engine, NotLoadedUntilFirstUse) {
  // A fresh process (the "threadsafe" style runs the test body in one): making
  // a transport doesn't load libcurl, the first request does.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only when the engine was absent after making the transport and present
  // after the request. In the test process itself an earlier test may have loaded libcurl already,
  // which would spoil the first half.
  EXPECT_EXIT(
      {
        Transport t;
        bool before = engineLoaded();
        Request r = get(testing::closedURL() + "/x");
        try {
          // Nothing listens at this URL, so the request fails. That is enough: loading comes
          // before dialling, and the swallowed error leaves the verdict to the exit code.
          t.roundTrip(r);
        } catch (const go::Error&) {
        }
        std::exit(!before && engineLoaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Engine, VsockDialFailureIsADialError) {
  try {
    ::close(dialVsock(2, 1));
  } catch (const go::Error& e) {
    EXPECT_NE(go::as<DialError>(e), nullptr);
    // rfind with start 0 can match only at the very beginning, so this is a prefix test. What
    // follows the prefix is the system's own reason, which differs between machines.
    EXPECT_EQ(std::string(e.what()).rfind("dial vsock vsock://2:1: ", 0), 0u) << e.what();
  }
}

TEST(Engine, SendsRequestAsGiven) {
  FakeServer s;
  // The route holds the path exactly as it should arrive, without the query. libcurl normally
  // collapses "/a/../" before sending; if that happened here, the request would miss this route
  // and not get its 201.
  s.on("POST", "/v1/a/../b%2Fc").json(201, R"({"ok":true})", {{"X-Reply", "1"}});
  Transport t;
  Request r;
  r.method = "POST";
  r.url = s.url() + "/v1/a/../b%2Fc?x=1&y=a+b";
  r.header.set("Content-Type", "application/json");
  r.header.set("User-Agent", "vost/test");
  r.setBody(R"({"name":"n"})");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->header.get("x-reply"), "1");
  EXPECT_FALSE(resp->tls.present);
  EXPECT_EQ(resp->body().readAll(), R"({"ok":true})");

  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/a/../b%2Fc?x=1&y=a+b");
  EXPECT_EQ(reqs[0].query, "x=1&y=a+b");
  EXPECT_EQ(reqs[0].body, R"({"name":"n"})");
  // Counted from the body: two braces, six characters for the quoted name, a colon and three for
  // the quoted n make 12.
  EXPECT_EQ(reqs[0].header("Content-Length"), "12");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vost/test");
  EXPECT_FALSE(reqs[0].has("Expect"));
  EXPECT_FALSE(reqs[0].has("Accept"));
}

TEST(Engine, MethodsAndBodies) {
  FakeServer s;
  s.on("DELETE", "/x").reply(204);
  // A reply to HEAD announces a length but has no body. The readAll below must end at once instead
  // of waiting for 42 bytes.
  s.on("HEAD", "/x").reply(200, "", {{"Content-Length", "42"}});
  s.on("PUT", "/x").reply(200);
  s.on("POST", "/x").reply(200);
  Transport t;
  // No body means setBody isn't called at all. knownLength false keeps the body but hides its
  // size. A POST without a body must still say "Content-Length: 0", while DELETE and HEAD send no
  // length.
  struct Case {
    std::string method;
    std::optional<std::string> body;
    bool knownLength;
    std::string wantLength, wantTE, wantBody;
  } cases[] = {
      {"DELETE", {}, true, "", "", ""},
      {"HEAD", {}, true, "", "", ""},
      {"POST", {}, true, "0", "", ""},
      {"PUT", std::string("abc"), true, "3", "", "abc"},
      {"PUT", std::string(100000, 'z'), false, "", "chunked", std::string(100000, 'z')},
  };
  for (const auto& c : cases) {
    Request r = get(s.url() + "/x");
    r.method = c.method;
    if (c.body) {
      r.setBody(*c.body);
      // Has to come after setBody, since the case with "abc" shows that a body set that way goes
      // out with its length. With -1 the 100000 bytes must go out chunked.
      if (!c.knownLength) r.contentLength = -1;
    }
    auto resp = t.roundTrip(r);
    EXPECT_LT(resp->status, 300) << c.method;
    resp->body().readAll();
    // The cases run one after another, so the last recorded request is the one just sent.
    auto got = s.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.header("Content-Length"), c.wantLength) << c.method;
    EXPECT_EQ(got.header("Transfer-Encoding"), c.wantTE) << c.method;
    EXPECT_EQ(got.body, c.wantBody) << c.method;
  }
}

TEST(Engine, ReusesConnections) {
  FakeServer s;
  s.on("GET", "/x").reply(200, "a");
  Transport t;
  for (int i = 0; i < 3; i++) {
    Request r = get(s.url() + "/x");
    // Reading the body to its end leaves the connection fit for the next request. The Response is
    // a temporary and is gone before the next round starts, so one connection serves all three.
    EXPECT_EQ(t.roundTrip(r)->body().readAll(), "a");
  }
  EXPECT_EQ(s.connections(), 1);
}

TEST(Engine, ConcurrentRequestsOnOneTransport) {
  FakeServer s;
  s.on("POST", "/x").handle([](const testing::RecordedRequest& r) { return testing::Reply{.body = r.body}; });
  Transport t;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) {
        Request r = get(s.url() + "/x");
        r.method = "POST";
        // Each thread and round has its own text, for instance "3-17", so a reply delivered to the
        // wrong request can't compare equal.
        std::string body = std::to_string(i) + "-" + std::to_string(k);
        r.setBody(body);
        // Threads only count successes; the check comes after the joins, where 8 threads times 20
        // rounds must give 160.
        if (t.roundTrip(r)->body().readAll() == body) good++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 160);
  // Each thread waits for its reply, so at most 8 requests are under way at once; the extra 4
  // equals the default maxIdle. Without reuse there would be 160 connections.
  EXPECT_LE(s.connections(), 8 + 4);
}

TEST(Engine, ScriptQueueAndUnscripted) {
  FakeServer s;
  // Scripted replies are used up in order and the last one repeats, so three requests get 500,
  // 200, 200.
  s.on("GET", "/q").reply(500, "first").reply(200, "later");
  Transport t;
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 3; i++) {
    Request r = get(s.url() + "/q");
    auto resp = t.roundTrip(r);
    got.emplace_back(resp->status, resp->body().readAll());
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{500, "first"}, {200, "later"}, {200, "later"}}));
  Request r = get(s.url() + "/none");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->status, 404);
}

TEST(Engine, StreamsChunksAsTheyArrive) {
  FakeServer s;
  // An id of 0 writes no id line, as the expected text below shows. holdOpen keeps the stream
  // unfinished after both events, so a client that waited for the whole body would hang here.
  s.on("GET", "/w").sse({testing::sseEvent(1, "one"), testing::sseEvent(0, "two")}, /*holdOpen=*/true);
  Transport t;
  Request r = get(s.url() + "/w");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->header.get("Content-Type"), "text/event-stream");
  std::string seen;
  char buf[256];
  // A read returns whatever has arrived, which may be part of an event or both together. The loop
  // therefore gathers bytes until the end of the second event is in.
  while (seen.find("data: two\n\n") == std::string::npos) {
    size_t n = resp->body().read(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    seen.append(buf, n);
  }
  EXPECT_EQ(seen, "id: 1\ndata: one\n\ndata: two\n\n");
  // Only now does the server end the body. The final readAll must see a proper end, with nothing
  // left over.
  s.release();
  EXPECT_EQ(resp->body().readAll(), "");
}

TEST(Engine, CancelEndsAWaitingRead) {
  FakeServer s;
  s.on("GET", "/w").sse({}, /*holdOpen=*/true);
  Transport t;
  Context ctx = Context().withCancel();
  Request r = get(s.url() + "/w");
  // The request gets a copy of the context, yet cancelling ctx from the other thread must end the
  // read: copies share their state.
  r.ctx = ctx;
  auto resp = t.roundTrip(r);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  try {
    resp->body().readAll();
    ADD_FAILURE() << "read did not fail";
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, ErrCanceled)) << e.what();
  }
  // The stream would stay open far longer, so a quick return shows that the cancellation woke the
  // waiting read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  canceller.join();
}

TEST(Engine, DeadlineEndsASilentServer) {
  FakeServer s({.silent = true});
  Transport t;
  Request r = get(s.url() + "/x");
  // The limit covers the wait for the headers too: here roundTrip itself throws, before there is a
  // body to read. The error must say deadline exceeded, not cancelled.
  r.ctx = Context().withTimeout(100 * go::kMillisecond);
  try {
    t.roundTrip(r);
    ADD_FAILURE() << "no error";
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, ErrDeadlineExceeded)) << e.what();
  }
}

TEST(Engine, DialFailuresAreDialErrors) {
  Transport t;
  Request r = get(testing::closedURL() + "/x");
  try {
    t.roundTrip(r);
    ADD_FAILURE() << "no error";
  } catch (const go::Error& e) {
    ASSERT_NE(go::as<DialError>(e), nullptr) << e.what();
    // The port varies from run to run, so the text before it and the text after it are checked
    // separately.
    EXPECT_EQ(std::string(e.what()).rfind("dial tcp 127.0.0.1:", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(": connect: connection refused"), std::string::npos) << e.what();
  }
}

TEST(Engine, FailureAfterSendingIsNoDialError) {
  FakeServer s;
  // The server takes the request and closes without a reply. It may have acted on the POST by
  // then, so a caller that retries on DialError must not be told that nothing was sent.
  s.on("POST", "/x").hangUp();
  Transport t;
  Request r = get(s.url() + "/x");
  r.method = "POST";
  r.setBody("x");
  try {
    t.roundTrip(r);
    ADD_FAILURE() << "no error";
  } catch (const go::Error& e) {
    EXPECT_EQ(go::as<DialError>(e), nullptr) << e.what();
    EXPECT_NE(go::as<TransportError>(e), nullptr) << e.what();
  }
}

TEST(Engine, ProxyFromEnvironmentButNeverForLoopback) {
  FakeServer proxy, direct;
  // A plain-HTTP proxy receives the absolute URL as its target, hence the full URL in the route.
  // Names under .invalid never resolve, so this reply can only have come through the proxy.
  proxy.on("GET", "http://far.invalid/x").reply(200, "via proxy");
  direct.on("GET", "/x").reply(200, "direct");
  // libcurl reads this variable in lower case only. It stays set for both requests, so the second
  // goes direct because of its loopback host and not because the proxy is gone.
  setenv("http_proxy", proxy.url().c_str(), 1);
  Transport t;
  Request far = get("http://far.invalid/x");
  std::string farBody = t.roundTrip(far)->body().readAll();
  Request near = get(direct.url() + "/x");
  std::string nearBody = t.roundTrip(near)->body().readAll();
  // Cleared before the checks, so that later tests don't inherit the proxy.
  unsetenv("http_proxy");
  EXPECT_EQ(farBody, "via proxy");
  EXPECT_EQ(nearBody, "direct");
  EXPECT_EQ(proxy.requestCount(), 1u);
}

// A connection on which nothing moves ends with a sentence of ours, before
// the reply (a server that never answers) and in the middle of its body; a
// slow trickle that keeps coming does not. The time the caller takes between
// two reads is not counted.
TEST(Engine, StalledTransferEnds) {
  EXPECT_EQ(TransportOptions{}.stallTime, 5 * go::kMinute);
  FakeServer s;
  s.on("GET", "/w").sse({"data: x\n\n"}, /*holdOpen=*/true);
  // Sleeps for 1 s, well over the 300 ms limit, so the stall strikes while roundTrip is still
  // waiting for the headers.
  s.on("GET", "/silent").handle([](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return testing::Reply{.status = 200, .body = "late"};
  });
  // Six pieces 100 ms apart take longer in all than the 300 ms limit, but no single gap reaches
  // it. A limit on the whole transfer would fail here.
  s.on("GET", "/trickle").chunked(200, {"a", "b", "c", "d", "e", "f"}, {}, std::chrono::milliseconds(100));
  TransportOptions o;
  o.stallTime = 300 * go::kMillisecond;
  Transport t(o);

  Request r = get(s.url() + "/w");
  auto resp = t.roundTrip(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the caller's own time
  char first[64];
  // The pause above was longer than the limit, and still this read must succeed. The stall clock
  // may run only while the engine waits for the connection.
  EXPECT_GT(resp->body().read(first, sizeof first), 0u);
  auto start = std::chrono::steady_clock::now();
  try {
    resp->body().readAll();
    ADD_FAILURE() << "no stall";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(), "the server sent nothing for 300ms");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  Request silent = get(s.url() + "/silent");
  try {
    t.roundTrip(silent);
    ADD_FAILURE() << "no stall";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(), "the server sent nothing for 300ms");
  }

  Request trickle = get(s.url() + "/trickle");
  EXPECT_EQ(t.roundTrip(trickle)->body().readAll(), "abcdef");
}

// readAll reads straight into its result: a limit that falls inside what
// arrives leaves the rest for read(), bytes read before are not read again,
// and the storage the request brings keeps none of what it held.
TEST(Engine, ReadAllTakesTheBodyFromWhereItStands) {
  std::string body(300000, '\0');
  // Each row of 26 letters is shifted by 0, 1 or 2, so the pattern repeats only every 78 bytes.
  // Skipping or repeating 1000 or 123457 bytes isn't a multiple of 78 and so shows up as a
  // mismatch.
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26 + (i / 26) % 3);
  FakeServer s;
  s.on("GET", "/long").json(200, body);
  Transport t;
  struct Case {
    const char* name;
    size_t firstRead;  // read() before readAll
    size_t limit;
  } cases[] = {
      {"whole", 0, SIZE_MAX},
      {"limit inside the body", 0, 123457},
      {"after a read", 1000, SIZE_MAX},
      {"after a read, with a limit", 1000, 5000},
  };
  for (const Case& c : cases) {
    Request r = get(s.url() + "/long");
    // Larger than the body and filled with a letter, so old contents that survived would show in
    // the size or the text.
    r.replyStorage = std::string(1 << 20, 'x');
    auto resp = t.roundTrip(r);
    std::string got(c.firstRead, '\0');
    // A read may give fewer bytes than asked for, so the loop goes on until exactly firstRead are
    // in.
    size_t n = 0;
    while (n < c.firstRead) n += resp->body().read(got.data() + n, c.firstRead - n);
    got += resp->body().readAll(c.limit);
    // For the last case, 1000 + min(299000, 5000) = 6000 bytes; for the first, 0 + min(300000,
    // SIZE_MAX) = 300000.
    size_t want = c.firstRead + std::min(body.size() - c.firstRead, c.limit);
    ASSERT_EQ(got.size(), want) << c.name;
    EXPECT_TRUE(got == body.substr(0, want)) << c.name;
    // Fetches what the limit left behind. Joined to the earlier part it must give the body again,
    // so no byte that arrived past the limit was dropped.
    char rest[65536];
    while ((n = resp->body().read(rest, sizeof rest)) > 0) got.append(rest, n);
    EXPECT_TRUE(got == body) << c.name;
  }
}

TEST(Engine, RedirectsAreNotFollowed) {
  FakeServer s;
  s.on("GET", "/a").reply(302, "", {{"Location", "/b"}});
  Transport t;
  Request r = get(s.url() + "/a");
  // A followed redirect would ask for /b, which has no route: the status would be 404 and the
  // request count 2.
  EXPECT_EQ(t.roundTrip(r)->status, 302);
  EXPECT_EQ(s.requestCount(), 1u);
}

// Holds a file in /tmp for as long as the object lives. It must outlive the handshake that reads
// it.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vost-httpx-XXXXXX";
    int fd = mkstemp(name);
    ::close(fd);
    path = name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // content is complete when the constructor returns.
    std::ofstream(path) << content;
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

TEST(Engine, HTTPSTrustsSSLCertFile) {
  Cert ca = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.serving(), {}}});
  s.on("GET", "/x").reply(200, "secure");
  {
    // Not in the system's trust store.
    Transport t;
    Request r = get(s.url() + "/x");
    EXPECT_THROW(t.roundTrip(r), go::Error);
  }
  TempFile bundle(ca.pem());
  setenv("SSL_CERT_FILE", bundle.path.c_str(), 1);
  // Made after the variable is set, and the variable is cleared only once roundTrip has returned,
  // when the handshake is over.
  Transport t;
  Request r = get(s.url() + "/x");
  auto resp = t.roundTrip(r);
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(resp->body().readAll(), "secure");
  EXPECT_TRUE(resp->tls.present);
  // The server sends just its leaf; the authority comes from the bundle file and isn't part of the
  // presented chain.
  ASSERT_EQ(resp->tls.peerCertificates.size(), 1u);
}

TEST(Engine, CertificateErrorsToldFromPeersWithoutTLS) {
  // The library's own checks refuse an unknown CA: a CertificateError. A
  // plain-HTTP peer fails the handshake without one.
  Cert ca = Cert::authority();
  FakeServer tls({.tls = TLSChain{ca.serving(), {}}});
  FakeServer plain;
  for (auto* s : {&tls, &plain}) {
    Transport t;
    Request r = get("https://" + s->hostPort() + "/x");
    try {
      t.roundTrip(r);
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      // Compares two truths, so it checks both directions: the TLS server must give a
      // CertificateError and the plain one must not.
      EXPECT_EQ(go::as<CertificateError>(e) != nullptr, s == &tls) << e.what();
      // handshakeFailuresAreDialErrors is off by default, so both handshake failures count as
      // transport errors.
      EXPECT_NE(go::as<TransportError>(e), nullptr) << e.what();
    }
  }
}

TEST(Engine, OwnVerificationSeesChainAndServerName) {
  Cert ca = Cert::authority();
  Cert leaf = ca.serving();
  FakeServer s({.tls = TLSChain{leaf, {ca}}});
  s.on("GET", "/x").reply(200, "ok");
  std::vector<std::string> seenNames;
  size_t seenChain = 0;
  TransportOptions o;
  // Returning without a throw accepts the chain. The authority is unknown to the library, so the
  // request succeeds only if this function replaces the built-in checks.
  o.tls.verify = [&](const std::vector<X509*>& chain, const std::string& name) {
    seenChain = chain.size();
    seenNames.push_back(name);
  };
  o.tls.serverName = [](const std::string&) { return std::string("locald.test.internal"); };
  o.tls.http1Only = true;
  Transport t(o);
  Request r = get("https://localhost:" + std::to_string(s.port()) + "/x");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->body().readAll(), "ok");
  EXPECT_EQ(seenChain, 2u);
  // One entry means one call for the one handshake, with the replaced name and not "localhost".
  EXPECT_EQ(seenNames, std::vector<std::string>{"locald.test.internal"});
  ASSERT_EQ(resp->tls.peerCertificates.size(), 2u);
  EXPECT_EQ(resp->tls.peerCertificates[0], leaf.der());
  EXPECT_EQ(resp->tls.peerCertificates[1], ca.der());
  auto got = s.requests().at(0);
  EXPECT_EQ(got.sni, "locald.test.internal");
  // The replaced name is for TLS alone; the Host header still comes from the URL, with the port
  // because it isn't the default one.
  EXPECT_EQ(got.header("Host"), "localhost:" + std::to_string(s.port()));
  EXPECT_EQ(got.alpn, "");
}

TEST(Engine, RefusedVerificationIsReportedAndDialWhenAsked) {
  Cert ca = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.serving(), {ca}}});
  for (bool dial : {false, true}) {
    TransportOptions o;
    o.tls.verify = [](const std::vector<X509*>&, const std::string&) { throw go::Error("not the pinned CA"); };
    o.handshakeFailuresAreDialErrors = dial;
    Transport t(o);
    Request r = get(s.url() + "/x");
    try {
      t.roundTrip(r);
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      // The option changes only how the failure is classed. CertificateError and the verifier's
      // own text must be there either way.
      EXPECT_EQ(go::as<DialError>(e) != nullptr, dial) << e.what();
      EXPECT_NE(go::as<CertificateError>(e), nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find("not the pinned CA"), std::string::npos) << e.what();
    }
  }
  // The refusal comes before any HTTP is sent, with both settings of the option.
  EXPECT_EQ(s.requestCount(), 0u);
}

TEST(Engine, HTTP2WhenOffered) {
  Cert ca = Cert::authority();
  // The fake speaks HTTP/1.1 only; the client offers h2 and HTTP/1.1.
  FakeServer s({.tls = TLSChain{ca.serving(), {}}, .alpn = {"http/1.1"}});
  s.on("GET", "/x").reply(200, "ok");
  TransportOptions o;
  o.tls.insecure = true;
  Transport t(o);
  Request r = get(s.url() + "/x");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->tls.alpn, "http/1.1");
  EXPECT_EQ(s.requests().at(0).alpn, "http/1.1");
}

TEST(Engine, HTTP2) {
  Cert ca = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.serving(), {}}, .alpn = {"h2", "http/1.1"}});
  s.on("POST", "/v1/a/../b").json(200, R"({"h2":true})", {{"Warning", "299 - \"w\""}});
  s.on("GET", "/w").chunked(200, {"a", "b"});
  TransportOptions o;
  o.tls.insecure = true;
  Transport t(o);
  Request r = get(s.url() + "/v1/a/../b?q=%2F");
  r.method = "POST";
  r.header.set("Content-Type", "application/json");
  // HTTP/2's default flow-control window is 65535 bytes, so unless the server grants more up
  // front, the last 4465 bytes must wait for a window update.
  r.setBody(std::string(70000, 'x'));
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->proto, "HTTP/2.0");
  EXPECT_EQ(resp->tls.alpn, "h2");
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->header.get("warning"), "299 - \"w\"");
  EXPECT_EQ(resp->body().readAll(), R"({"h2":true})");
  Request w = get(s.url() + "/w");
  EXPECT_EQ(t.roundTrip(w)->body().readAll(), "ab");
  auto got = s.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].version, 20);
  EXPECT_EQ(got[0].target, "/v1/a/../b?q=%2F");
  EXPECT_EQ(got[0].body.size(), 70000u);
  EXPECT_FALSE(got[0].has("expect"));
  // The POST and the GET went over the same connection, as the first reply was read to its end.
  EXPECT_EQ(s.connections(), 1);
}

TEST(Engine, UnixSocket) {
  // The process id keeps test runs at the same time from sharing a socket path.
  std::string path = "/tmp/vost-httpx-" + std::to_string(getpid()) + ".sock";
  FakeServer s({.unixSocket = path});
  s.on("GET", "/v1/workload/api/whoami").json(200, "{}");
  TransportOptions o;
  o.unixSocket = path;
  Transport t(o);
  Request r = get("http://workload.invalid/v1/workload/api/whoami");
  auto resp = t.roundTrip(r);
  EXPECT_EQ(resp->status, 200);
  resp->body().readAll();
  Request r2 = get("http://workload.invalid/v1/workload/api/whoami");
  t.roundTrip(r2)->body().readAll();
  // The name can't be resolved and only fills the Host header; the connection goes to the socket.
  EXPECT_EQ(s.requests().at(0).header("Host"), "workload.invalid");
  EXPECT_EQ(s.connections(), 1);
}

TEST(Engine, OwnDialFunctionThroughBridge) {
  FakeServer s;
  s.on("GET", "/x").reply(200, "bridged");
  int dials = 0;
  TransportOptions o;
  // Captures the counter and the server by reference; both are declared before the transport and
  // so outlive it.
  o.dial = [&] {
    dials++;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
  };
  Transport t(o);
  for (int i = 0; i < 2; i++) {
    Request r = get("http://vsock.invalid/x");
    EXPECT_EQ(t.roundTrip(r)->body().readAll(), "bridged");
  }
  // The bridged connection is kept between requests, so the second one needs no new dial.
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(s.connections(), 1);
}

TEST(Engine, FailedOwnDialIsADialError) {
  TransportOptions o;
  o.dial = []() -> int { throw go::Error("dial vsock vm(2):1025: connect: connection reset by peer"); };
  Transport t(o);
  Request r = get("http://vsock.invalid/x");
  r.method = "POST";
  r.setBody("x");
  try {
    t.roundTrip(r);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_NE(go::as<DialError>(e), nullptr) << e.what();
    // Exact equality: the function's message passes through unchanged, without a second "dial"
    // prefix in front, although it threw a plain go::Error.
    EXPECT_EQ(std::string(e.what()), "dial vsock vm(2):1025: connect: connection reset by peer");
  }
}

TEST(Engine, OnTLSSeesTheSession) {
  Cert ca = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.serving(), {}}});
  s.on("GET", "/x").reply(200);
  TransportOptions o;
  o.tls.insecure = true;
  Transport t(o);
  int calls = 0;
  for (int i = 0; i < 2; i++) {
    Request r = get(s.url() + "/x");
    r.onTLS = [&](SSL* ssl) {
      unsigned char out[32];
      // The export works only on a session whose handshake is complete. The 13 is the length of
      // the label, and no context is passed.
      EXPECT_EQ(SSL_export_keying_material(ssl, out, sizeof out, "EXPORTER-test", 13, nullptr, 0, 0), 1);
      calls++;
    };
    t.roundTrip(r)->body().readAll();
  }
  EXPECT_EQ(calls, 2);  // also on the reused connection
}

TEST(Engine, HandshakeOnlyProbe) {
  Cert ca = Cert::authority();
  Cert leaf = ca.serving();
  FakeServer s({.tls = TLSChain{leaf, {ca}}});
  TransportOptions o;
  o.tls.insecure = true;
  Transport t(o);
  TLSState st = t.handshake(s.url(), Context());
  ASSERT_EQ(st.peerCertificates.size(), 2u);
  EXPECT_EQ(st.peerCertificates[1], ca.der());
  // The chain was obtained by connecting alone; no request reached the server.
  EXPECT_EQ(s.requestCount(), 0u);
}

TEST(Context, CancelPropagatesToChildren) {
  Context parent = Context().withCancel();
  // An hour can't run out during the test, so only the parent's cancellation can end the child.
  Context child = parent.withTimeout(go::kHour);
  EXPECT_FALSE(child.done());
  parent.cancel();
  EXPECT_TRUE(child.done());
  // Stops the test when there is no error, since the next line dereferences it.
  ASSERT_TRUE(child.err());
  EXPECT_EQ(std::string(child.err()->what()), "context canceled");
}

TEST(Context, SleepReturnsAtOnceWhenCancelled) {
  Context ctx = Context().withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ctx.sleep(10 * go::kSecond), go::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  t.join();
  // A time-out of zero means already expired, not unlimited. The sleep must report the deadline.
  Context expired = Context().withTimeout(go::Duration(0));
  try {
    expired.sleep(go::kSecond);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, ErrDeadlineExceeded));
  }
}

TEST(Context, InterruptCancels) {
  // Ctrl-C, and the signals that ask a command to stop the same way.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Context ctx = Context().withCancel();
    {
      InterruptScope scope(ctx);
      ::raise(sig);
      // The cancellation need not be visible the moment raise returns, so this polls for up to 200
      // × 5 ms = 1 s. Without the scope's handler the signal's default action would end the test
      // process.
      for (int i = 0; i < 200 && !ctx.done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ctx.done()) << sig;
    // The handling from before the scope is back.
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }
  // A signal the process ignores (nohup) stays ignored, also while a scope lives.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  // Ignoring must be in place before the scope is made, because the scope has to find it and leave
  // it alone. The old handling is kept for the end.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    InterruptScope scope(Context().withCancel());
    struct sigaction during {};
    ::sigaction(SIGHUP, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
  // The next call does two things: it reads the handling the scope left behind and restores the
  // one from before the test.
  struct sigaction after {};
  ::sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(Engine, URLError) {
  go::Error cause("dial tcp 127.0.0.1:1: connect: connection refused");
  // The method is written as "Get", not "GET", with the URL quoted and the cause's text last.
  EXPECT_EQ(std::string(urlError("GET", "https://h/x", cause).what()),
            R"(Get "https://h/x": dial tcp 127.0.0.1:1: connect: connection refused)");
}

}  // namespace
}  // namespace vost::httpx
