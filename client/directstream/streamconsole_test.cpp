// A console through the stream transport: a WebSocket inside the relayed
// HTTP/2 connection, opened by extended CONNECT, against a location whose
// WebSocket sessions are Boost.Beast's.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/directstream/directstream.h"
#include "sdk/client.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/relay.h"
#include "testing/ws_server.h"

namespace vost::directstream {
namespace {

using namespace std::chrono_literals;

// The refusal cases also expect this path in the error, so it carries no query; the test of
// queries passes its own.
const std::string kPath = "/v1/projects/p/virtualmachines/vm1/console";

// Members are built in declaration order and depend on it: location serves a certificate from ca,
// and platform needs location's port. The client's callbacks capture this, so a Relayed has to
// stay where it was constructed.
struct Relayed {
  testing::Cert ca = testing::Cert::authority("Location CA");
  testing::FakeServer location;
  testing::RelayPlatform platform;
  int refreshes = 0;
  sdk::Client client;

  // Without tokenSource the client gets an empty function and sends the fixed token, which shows
  // up as "Bearer fixed".
  explicit Relayed(bool extendedConnect = true, bool tokenSource = false)
      : location({.tls = testing::TLSChain{ca.serving(), {ca}},
                  .minTLS = TLS1_3_VERSION,
                  .alpn = {"h2"},
                  .extendedConnect = extendedConnect}),
        platform(location.port()),
        client(sdk::New({.Token = "fixed",
                         .TokenSource = tokenSource ? sdk::TokenSourceFunc([this](const httpx::Context&, bool refresh) {
                           // The count goes into the token, so a request shows which one it used:
                           // tok-0 before any refresh, tok-1 after the first.
                           if (refresh) refreshes++;
                           return "tok-" + std::to_string(refreshes);
                         })
                                                    : sdk::TokenSourceFunc(),
                         .CAFingerprint = ca.fingerprint(),
                         .UserAgent = "vost/9",
                         .Stream = [this](const httpx::Context& ctx) {
                           // The client's streams are dialled through platform, which is what lets
                           // relays() tell a reused connection from a new one.
                           return Dial(ctx, platform.url(), "id/loc-1", "platform-token");
                         }})) {}
};

TEST(StreamConsole, CarriesMessagesBothWays) {
  Relayed s;
  s.location.ws(kPath).accept();  // echoes every message
  s.location.on("GET", "/v1/x").json(200, "{}");
  auto conn = s.client.Console(httpx::Context(), kPath, {{"tail", {"5"}}});
  // A message bigger than one frame of the location's comes back in
  // fragments, which the client joins.
  std::string big(100000, 'b');
  // A repeating alphabet makes fragments joined in the wrong order show up in the comparison; a
  // string of one letter would hide them.
  for (auto& c : big) c = static_cast<char>('a' + (&c - big.data()) % 26);
  struct Msg {
    std::string data;
    // The empty message has to arrive as a message and not pass for the end of the session. The
    // flag has to survive the echo too.
    bool binary;
  } msgs[] = {{"hello", true}, {"", true}, {R"({"message":"x"})", false}, {big, true}};
  for (const auto& m : msgs) {
    conn->write(m.data, m.binary);
    sdk::WebSocket::Message got;
    ASSERT_TRUE(conn->read(got));
    EXPECT_EQ(got.data, m.data);
    EXPECT_EQ(got.binary, m.binary);
  }
  conn->close(1000, "done");
  EXPECT_EQ(conn->closeCode(), 1000);

  auto reqs = s.location.requests();
  // Taken before the plain GET below, so the console's own request is the only one counted.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].target, kPath + "?tail=5");
  EXPECT_EQ(reqs[0].header(":protocol"), "websocket");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer fixed");
  EXPECT_EQ(reqs[0].header("user-agent"), "vost/9");
  EXPECT_EQ(reqs[0].header("sec-websocket-version"), "13");

  // The connection serves requests as before, on the same relay.
  auto resp = s.client.RawContext(httpx::Context(), "GET", "/v1/x");
  EXPECT_EQ(resp->status, 200);
  // Still one relay after the GET: closing the console ended its stream and left the shared
  // connection usable.
  EXPECT_EQ(s.platform.relays(), 1);
}

TEST(StreamConsole, LocationCloses) {
  Relayed s;
  s.location.ws(kPath).accept({.session = [](testing::WsSession& w) {
    w.write("last words");
    w.close(4000, "bye");
  }});
  auto conn = s.client.Console(httpx::Context(), kPath);
  sdk::WebSocket::Message m;
  ASSERT_TRUE(conn->read(m));
  EXPECT_EQ(m.data, "last words");
  // A close from the other side ends reading with false, not an exception, and the code and reason
  // can be read afterwards.
  EXPECT_FALSE(conn->read(m));
  EXPECT_EQ(conn->closeCode(), 4000);
  EXPECT_EQ(conn->closeReason(), "bye");
  // Reading past the end gives the same answer again.
  EXPECT_FALSE(conn->read(m));
}

TEST(StreamConsole, ReadLimitAndDroppedStream) {
  Relayed s;
  // 2 << 20 is 2097152 bytes, twice the limit of 1 << 20 set below.
  s.location.ws(kPath).accept({.session = [](testing::WsSession& w) { w.write(std::string(2 << 20, 'x')); }});
  auto conn = s.client.Console(httpx::Context(), kPath);
  conn->setReadLimit(1 << 20);
  sdk::WebSocket::Message m;
  try {
    conn->read(m);
    FAIL();
  } catch (const go::Error& e) {
    // The text names the limit, not the size of the message that broke it.
    EXPECT_STREQ(e.what(), "reading from the console: a message is larger than 1048576 bytes");
  }

  // A session that ends without a close: the stream is reset.
  s.location.ws(kPath + "2").accept({.session = [](testing::WsSession& w) { w.write("x"); }});
  conn = s.client.Console(httpx::Context(), kPath + "2");
  // What was sent before the reset is still delivered. Only the next read throws, which sets a
  // dropped session apart from a closed one.
  ASSERT_TRUE(conn->read(m));
  EXPECT_THROW(conn->read(m), go::Error);
}

// The console's use: one thread reads while another writes, closes or cancels.
TEST(StreamConsole, CloseAndCancelWhileReading) {
  Relayed s;
  // Shared with the session callback, so the promise lives as long as either side needs it.
  auto got = std::make_shared<std::promise<std::pair<uint16_t, std::string>>>();
  s.location.ws(kPath).accept({.session = [got](testing::WsSession& w) {
    std::string msg;
    while (w.read(msg)) w.write("echo " + msg);
    got->set_value({w.closeCode(), w.closeReason()});
  }});
  auto conn = s.client.Console(httpx::Context(), kPath);
  // The async policy forces a real thread. A deferred task would not run until get(), and wait_for
  // would never report it ready.
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> seen;
    sdk::WebSocket::Message m;
    while (conn->read(m)) seen.push_back(m.data);
    return seen;
  });
  conn->write("a");
  conn->write("b");
  // Sent while the reader may be blocked in read. Its loop has to end with false; an exception
  // would come out of reader.get().
  conn->close(1000, "detached");
  ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
  auto seen = reader.get();
  EXPECT_EQ(conn->closeCode(), 1000);
  auto closed = got->get_future();
  ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(closed.get(), (std::pair<uint16_t, std::string>{1000, "detached"}));
  // Whatever the location echoed before it saw the close arrived, in order.
  std::vector<std::string> all = {"echo a", "echo b"};
  // The close may overtake the echoes, so seen can hold none, one or both. It is compared with the
  // prefix of its own length: one entry has to be "echo a".
  EXPECT_EQ(seen, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(seen.size())));

  s.location.ws(kPath + "2").accept({.session = [](testing::WsSession& w) {
    std::string msg;
    // Nothing is ever written to this session, so it stays silent and the client's read has
    // nothing to return until the cancel.
    w.read(msg);
  }});
  conn = s.client.Console(httpx::Context(), kPath + "2");
  auto blocked = std::async(std::launch::async, [&] {
    sdk::WebSocket::Message m;
    try {
      conn->read(m);
      return false;
    } catch (const go::Error&) {
      return true;
    }
  });
  // This may run before or after the other thread enters read; in both orders the read has to
  // throw.
  conn->cancel();
  ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
}

TEST(StreamConsole, Refusals) {
  struct Case {
    std::string name;
    std::vector<int> statuses;  // what the location answers, in turn (101 accepts)
    bool source;
    int wantStatus;  // 0: connected
    size_t wantRequests;
    int wantRefreshes;
  } cases[] = {
      {"404", {404}, true, 404, 1, 0},
      {"401 renewed once", {401, 101}, true, 0, 2, 1},
      {"401 twice", {401, 401}, true, 401, 2, 1},
      {"401 without a token source", {401}, false, 401, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts the request and refresh counts at zero.
    Relayed s(true, c.source);
    auto& script = s.location.ws(kPath);
    for (int st : c.statuses) {
      // 101 is just the table's mark for an accepted session; other numbers are sent as refusals.
      if (st == 101)
        script.accept();
      else
        script.refuse(st, R"({"code":"x","message":"refused )" + std::to_string(st) + "\"}",
                      {{"Content-Type", "application/json"}});
    }
    try {
      // Getting past this call means the console connected, so a case that expects a refusal fails
      // on the next line.
      s.client.Console(httpx::Context(), kPath)->close();
      EXPECT_EQ(c.wantStatus, 0);
    } catch (const sdk::APIError& e) {
      EXPECT_EQ(e.Status, c.wantStatus);
      // Errors name the console request as a GET, although CONNECT is what goes over the wire.
      EXPECT_EQ(e.Method, "GET");
      EXPECT_EQ(e.Path, kPath);
      EXPECT_EQ(e.Message, "refused " + std::to_string(c.wantStatus));
    }
    auto reqs = s.location.requests();
    ASSERT_EQ(reqs.size(), c.wantRequests);
    EXPECT_EQ(s.refreshes, c.wantRefreshes);
    // The retry has to carry the renewed token. A second 401 is final: "401 twice" stops at two
    // requests and one refresh.
    if (c.source && reqs.size() == 2) {
      EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-1");
    }
  }
}

TEST(StreamConsole, LocationWithoutExtendedConnect) {
  Relayed s(false);
  try {
    s.client.Console(httpx::Context(), kPath);
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, sdk::ErrNoWebSocketConsole)) << e.what();
  }
  // The client has to find out that the location lacks support without sending a request.
  EXPECT_EQ(s.location.requests().size(), 0u);
}

}  // namespace
}  // namespace vost::directstream
