/*
 * Runs the client's console WebSocket against a scripted WebSocketServer, over TCP, TLS and a Unix
 * socket. Tests script a path with accept() or refuse(), build a client with New and call Console.
 * They then check two sides: what the connection or the thrown error tells the caller, and what
 * ws.requests() says arrived. The number of recorded requests matters as much as their content,
 * because it shows whether a dial was retried or ended before the upgrade was sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "internal/tlsx/tlsx.h"
#include "sdk/client.h"
#include "testing/tempdir.h"
#include "testing/ws_server.h"

namespace vost::sdk {
namespace {

using testing::WebSocketServer;

const std::string kPath = "/v1/projects/p/vms/vm1/console";

// A token source whose value shows how often a refresh was forced: "tok-0" until Console asks with
// refresh set, "tok-1" after that. The function returned by fn() holds a pointer to this object,
// so the object has to outlive the client that uses it.
struct Tokens {
  int refreshes = 0;
  TokenSourceFunc fn() {
    return [this](const Context&, bool refresh) {
      if (refresh) refreshes++;
      return "tok-" + std::to_string(refreshes);
    };
  }
};

TEST(Console, UpgradesAndCarriesBytes) {
  WebSocketServer ws({.subprotocols = {"vostrel-console"}});
  ws.on(kPath).accept();
  auto c = New({.Server = ws.httpURL(), .Token = "secret", .UserAgent = "vost/9"});
  auto conn = c.Console(Context(), kPath, {{"since", {"1h"}}, {"a", {"x y", "z"}}});
  // write sends a binary message by default, and a path accepted without a session echoes it, so
  // the kind has to survive the round trip as well as the bytes.
  conn->write("hello\r\n");
  WebSocket::Message m;
  ASSERT_TRUE(conn->read(m));
  EXPECT_EQ(m.data, "hello\r\n");
  EXPECT_TRUE(m.binary);
  EXPECT_EQ(conn->subprotocol(), "");  // none asked for, none agreed
  conn->close();
  auto reqs = ws.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Console walks a std::map, so "a" comes before "since" although the call lists them the other
  // way round. Values of one key keep their order, and the space in "x y" is encoded as a plus
  // sign.
  EXPECT_EQ(reqs[0].target, kPath + "?a=x+y&a=z&since=1h");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vost/9");
  EXPECT_TRUE(reqs[0].protocols.empty());
}

TEST(Console, Refusals) {
  struct Case {
    std::string name;
    std::vector<int> statuses;  // what the server answers, in turn (101 accepts)
    bool source;
    int wantStatus;  // 0: connected; 200: ErrNoWebSocketConsole
    int wantRequests, wantRefreshes;
  };
  // Only a 401 with a token source leads to a second dial, and there is no third. For {401, 101},
  // tok-0 is refused, the source is asked once with refresh set, and tok-1 connects: two requests,
  // one refresh. Without a source the scripted 101 is never reached, so one request is expected.
  std::vector<Case> cases = {
      {"101", {101}, true, 0, 1, 0},
      {"404", {404}, true, 404, 1, 0},
      {"200 without upgrade", {200}, true, 200, 1, 0},
      {"401 renewed once", {401, 101}, true, 0, 2, 1},
      {"401 twice", {401, 401}, true, 401, 2, 1},
      {"401 without a token source", {401, 101}, false, 401, 1, 0},
      {"401 then 200", {401, 200}, true, 200, 2, 1},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    WebSocketServer ws;
    auto& script = ws.on(kPath);
    for (int st : cs.statuses) {
      if (st == 101)
        script.accept();
      else
        script.refuse(st, st == 200 ? "streamed output" : R"({"code":"x","message":"refused )" + std::to_string(st) + "\"}",
                      {{"Content-Type", "application/json"}});
    }
    Tokens tokens;
    // The fixed token is set in every case. Where a source is given too, the header check below
    // expects the source's token to win.
    Options o{.Server = ws.httpURL(), .Token = "fixed"};
    if (cs.source) o.TokenSource = tokens.fn();
    auto c = New(o);
    try {
      auto conn = c.Console(Context(), kPath, {{"x", {"1"}}});
      EXPECT_EQ(cs.wantStatus, 0);
      conn->close();
    } catch (const APIError& e) {
      EXPECT_EQ(e.Status, cs.wantStatus);
      EXPECT_EQ(e.Method, "GET");
      // The error carries the path as passed to Console, without the "?x=1" that was added for the
      // request.
      EXPECT_EQ(e.Path, kPath);
      EXPECT_EQ(e.Message, "refused " + std::to_string(cs.wantStatus));
    } catch (const go::Error& e) {
      EXPECT_EQ(cs.wantStatus, 200);
      EXPECT_TRUE(go::is(e, ErrNoWebSocketConsole)) << e.what();
    }
    auto reqs = ws.requests();
    ASSERT_EQ(reqs.size(), static_cast<size_t>(cs.wantRequests));
    EXPECT_EQ(tokens.refreshes, cs.wantRefreshes);
    if (cs.source) {
      EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-0");
      if (reqs.size() > 1) {
        EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
      }
    }
  }
}

TEST(Console, PinnedTLS) {
  auto ca = testing::Cert::authority("Location CA");
  auto leaf = ca.issue({.commonName = "locald",
                        .dnsNames = {tlsx::PinnedServerName("x")},
                        .ips = {"127.0.0.1"},
                        .ekus = {"serverAuth"},
                        .policies = {tlsx::kRoleLocaldServing}});
  WebSocketServer ws({.tls = testing::TLSChain{leaf, {ca}}});
  ws.on(kPath).accept({.session = [](testing::WsSession& s) {
    s.write("console ready", false);
    s.close(4000, "bye");
  }});
  // Sixteen hex characters are enough as a pin here; the second client below pins a different CA
  // by its full fingerprint().
  auto c = New({.Server = ws.httpURL(), .CAFingerprint = ca.hex().substr(0, 16)});
  auto conn = c.Console(Context(), kPath);
  WebSocket::Message m;
  ASSERT_TRUE(conn->read(m));
  EXPECT_EQ(m.data, "console ready");
  EXPECT_FALSE(m.binary);
  // The peer's close frame ends the read with false instead of an exception, and its code is
  // stored before read returns.
  EXPECT_FALSE(conn->read(m));
  EXPECT_EQ(conn->closeCode(), 4000);

  // A CA the pin doesn't designate: refused in the handshake, nothing sent.
  auto other = testing::Cert::authority("Other");
  auto bad = New({.Server = ws.httpURL(), .CAFingerprint = other.fingerprint()});
  EXPECT_THROW(bad.Console(Context(), kPath), go::Error);
  EXPECT_EQ(ws.requests().size(), 1u);
}

// A peer that never answers the close frame is cut off when the wait is over,
// over plain TCP and TLS alike.
TEST(Console, CloseDoesNotWaitForeverForTheServer) {
  auto ca = testing::Cert::authority("Some CA");
  for (bool tls : {false, true}) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    testing::WsServerOptions opts;
    if (tls) opts.tls = testing::TLSChain{ca.serving(), {ca}};
    WebSocketServer ws(opts);
    // The session neither reads nor closes until the test lets it go (or a
    // generous bound passes, so that a failure can't hang the test).
    ws.on(kPath).accept({.session = [released](testing::WsSession&) { released.wait_for(std::chrono::seconds(20)); }});
    auto conn = New({.Server = ws.httpURL(), .Insecure = true}).Console(Context(), kPath);
    auto start = std::chrono::steady_clock::now();
    // The timer closes the socket after 100 ms, which makes the pending closing handshake fail;
    // close ignores that error and returns normally.
    conn->close(1000, "", std::chrono::milliseconds(100));
    auto took = std::chrono::steady_clock::now() - start;
    release.set_value();
    // The bound leaves room for a slow machine but stays below the 20 seconds the session may hold
    // out, so a close that waited for the server would fail here.
    EXPECT_LT(took, std::chrono::seconds(10)) << (tls ? "tls" : "tcp");
    conn->close();  // already closed: returns at once
  }
}

// The console's use: one thread reads while another writes and closes; a
// cancel ends a read in progress. Over plain TCP and TLS alike.
TEST(Console, WritesAndClosesWhileReading) {
  auto ca = testing::Cert::authority("Some CA");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "tcp");
    testing::WsServerOptions opts;
    if (tls) opts.tls = testing::TLSChain{ca.serving(), {ca}};
    WebSocketServer ws(opts);
    auto closed = std::make_shared<std::promise<std::pair<uint16_t, std::string>>>();
    ws.on(kPath).accept({.session = [closed](testing::WsSession& s) {
      std::string msg;
      while (s.read(msg)) s.write("echo " + msg);
      closed->set_value({s.closeCode(), s.closeReason()});
    }});
    auto c = New({.Server = ws.httpURL(), .Insecure = true});
    auto conn = c.Console(Context(), kPath);
    auto reader = std::async(std::launch::async, [&] {
      int n = 0;
      WebSocket::Message m;
      while (conn->read(m)) n++;
      return n;
    });
    for (int i = 0; i < 50; i++) conn->write("x" + std::to_string(i));
    conn->close(1000, "detached");
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Not exactly 50: close follows the last write at once, and the closing handshake drops echoes
    // that arrive before the peer's close frame.
    EXPECT_LE(reader.get(), 50);
    auto got = closed->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(got.get(), (std::pair<uint16_t, std::string>{1000, "detached"}));

    // A read blocked on a quiet server ends when the connection is cancelled.
    ws.on(kPath + "2").accept({.session = [](testing::WsSession& s) {
      std::string msg;
      s.read(msg);
    }});
    // The assignment destroys the first connection, which is allowed only because its reader has
    // already finished.
    conn = c.Console(Context(), kPath + "2");
    auto blocked = std::async(std::launch::async, [&] {
      WebSocket::Message m;
      try {
        conn->read(m);
      } catch (const go::Error&) {
        return true;
      }
      return false;
    });
    // The cancel may come before the read has started or while it is blocked. Both make read
    // throw; returning false is kept for a closing handshake, which cancel doesn't perform.
    conn->cancel();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
  }
}

TEST(Console, InsecureAndSystemTrust) {
  auto ca = testing::Cert::authority("Some CA");
  WebSocketServer ws({.tls = testing::TLSChain{ca.serving(), {ca}}});
  ws.on(kPath).accept();
  EXPECT_THROW(New({.Server = ws.httpURL()}).Console(Context(), kPath), go::Error);  // unknown CA
  auto conn = New({.Server = ws.httpURL(), .Insecure = true}).Console(Context(), kPath);
  conn->close();
  // The client with the unknown CA failed in the TLS handshake, before any upgrade request, so
  // only the insecure one is counted.
  EXPECT_EQ(ws.requests().size(), 1u);
}

TEST(Console, FailoverAndPlatformRoute) {
  WebSocketServer ws;
  ws.on(kPath).accept();
  ws.on("/locations/loc-1" + kPath).accept();
  New({.Server = testing::closedURL(), .Endpoints = {ws.httpURL()}}).Console(Context(), kPath)->close();
  // The location route is the path of the client's root URL, and dialConsole puts it before the
  // console's path.
  New({.Server = ws.httpURL(), .Platform = true, .Location = "loc-1"}).Console(Context(), kPath)->close();
  auto reqs = ws.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, kPath);
  EXPECT_EQ(reqs[1].target, "/locations/loc-1" + kPath);
}

TEST(Console, WorkloadSocketWithoutToken) {
  // Declared before the server, so the directory holding the socket is removed only after the
  // server is gone.
  testing::TempDir dir;
  std::string sock = (dir.path() / "w.sock").string();
  WebSocketServer ws({.unixSocket = sock});
  ws.on("/v1/workload/api" + kPath).accept();
  auto c = New({.Token = "t", .Workload = true, .WorkloadSocket = sock});
  auto conn = c.Console(Context(), kPath);
  conn->write("x");
  WebSocket::Message m;
  ASSERT_TRUE(conn->read(m));
  conn->close();
  auto reqs = ws.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/workload/api" + kPath);
  // A token is configured, yet none may be sent over the workload socket.
  EXPECT_FALSE(reqs[0].has("Authorization"));
}

TEST(Console, NoReplyIsADialError) {
  auto c = New({.Server = testing::closedURL(), .Platform = true});
  try {
    c.Console(Context(), kPath);
    FAIL();
  } catch (const APIError&) {
    FAIL() << "a dial failure has no reply";
  } catch (const go::Error& e) {
    // The system's message starts with a capital, which errText lowers. With a single address the
    // error is thrown as it is, not joined with others.
    EXPECT_NE(std::string(e.what()).find("connection refused"), std::string::npos) << e.what();
  }
  auto ctx = Context().withCancel();
  ctx.cancel();
  WebSocketServer ws;
  // The server is listening, so only the cancelled context can make this fail.
  EXPECT_THROW(New({.Server = ws.httpURL()}).Console(ctx, kPath), go::Error);
}

}  // namespace
}  // namespace vost::sdk
