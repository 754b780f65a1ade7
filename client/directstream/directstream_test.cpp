/*
 * Tests Dial against local WebSocket servers: the URL and request it sends, the bytes it carries,
 * and the error for each way a dial can fail. Most tests script a server's answer at kPath, dial
 * it, and then look at the connection, the recorded request or the exception. The servers and the
 * client share a process, so the outcomes don't depend on an outside network.
 */
#include "client/directstream/directstream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/relay.h"
#include "testing/ws_server.h"

namespace vost::directstream {
namespace {

using ::testing::HasSubstr;
using ::vost::testing::WebSocketServer;
using ::vost::testing::WsReply;
using ::vost::testing::WsSession;

const std::string kPath = "/v1/locations/id/loc-1/direct";

// One read() may return less than asked, so this loops until n bytes are there. An early end of
// the stream gives a shorter string, and a read error passes through to the test.
std::string readN(sdk::ByteConn& c, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    size_t k = c.read(buf, std::min(sizeof buf, n - out.size()));
    if (k == 0) break;
    out.append(buf, k);
  }
  return out;
}

TEST(Dial, RefusesURLsThatAreNotHTTP) {
  // The uppercase scheme is refused because the prefix is compared as written, and wss because
  // callers must give the HTTP form.
  for (const char* u : {"ftp://platform", "HTTPS://platform", "wss://platform", "platform", ""}) {
    SCOPED_TRACE(u);
    try {
      Dial(httpx::Context(), u, "id/x", "t");
      FAIL() << "no error";
    } catch (const go::Error& e) {
      EXPECT_STREQ(e.what(), "the platform's URL isn't http or https");
    }
  }
}

TEST(Dial, OpensTheRelayWithTokenAndSubprotocolAndCarriesBinaryMessages) {
  WebSocketServer ws({.subprotocols = {kSubprotocol}});
  ws.on(kPath).accept();  // echoes every message
  struct Case {
    // The slash suffixes must all lead to the same request target, with no doubled slash before
    // /v1.
    std::string suffix, token, auth;
  } cases[] = {{"", "tok", "Bearer tok"}, {"///", "tok", "Bearer tok"}, {"/", "", "Bearer"}};  // "Bearer " as sent; parsers drop trailing blanks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix + "|" + c.token);
    auto conn = Dial(httpx::Context(), ws.httpURL() + c.suffix, "id/loc-1", c.token);
    conn->write("hello", 5);
    EXPECT_EQ(readN(*conn, 5), "hello");
    conn->close();
    auto r = ws.requests().back();
    EXPECT_EQ(r.target, kPath);
    EXPECT_EQ(r.header("Authorization"), c.auth);
    EXPECT_EQ(r.protocols, std::vector<std::string>{kSubprotocol});
  }
}

TEST(Dial, TheConnectionOutlivesTheDialContext) {
  WebSocketServer ws({.subprotocols = {kSubprotocol}});
  ws.on(kPath).accept();
  auto ctx = httpx::Context().withCancel();
  auto conn = Dial(ctx, ws.httpURL(), "id/loc-1", "t");
  // Dial unhooks itself from the context before it returns, so this cancel must not close the
  // socket.
  ctx.cancel();
  conn->write("still", 5);
  EXPECT_EQ(readN(*conn, 5), "still");
}

TEST(Dial, ARefusalKeepsStatusHeadersAndAtMost64KiBOfBody) {
  WebSocketServer ws;
  // 100000 bytes are more than the limit of 65536, so the 401's body is cut. The 403's JSON is 20
  // bytes long and stays whole.
  std::string big(100000, 'x');
  ws.on(kPath).refuse(401, big, {{"X-Reason", "expired"}}).refuse(403, R"({"code":"forbidden"})");
  struct Case {
    int status;
    size_t bodySize;
  } cases[] = {{401, kRefusalBodyLimit}, {403, 20}};
  for (const auto& c : cases) {
    try {
      Dial(httpx::Context(), ws.httpURL(), "id/loc-1", "t");
      // PlatformRefused isn't the only error Dial can throw; another kind would leave this catch
      // unmatched and fail the test.
      FAIL() << "no error";
    } catch (const PlatformRefused& e) {
      EXPECT_EQ(e.Status, c.status);
      EXPECT_EQ(e.Body.size(), c.bodySize);
      EXPECT_EQ(std::string(e.what()), "the platform refused the stream (HTTP " + std::to_string(c.status) + ")");
      if (c.status == 401) {
        EXPECT_EQ(e.Header.get("X-Reason"), "expired");
      }
    }
  }
}

TEST(Dial, APlatformWithoutTheSubprotocolIsClosedAsAProtocolError) {
  testing::FakeServer location;
  testing::RelayPlatform platform(location.port(), {.subprotocol = ""});
  try {
    Dial(httpx::Context(), platform.url(), "id/loc-1", "t");
    FAIL() << "no error";
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "the platform didn't speak vostrel-direct.v1");
  }
  // Dial returns after the close handshake, so the platform has seen it.
  platform.stop();
  // 1002 is WebSocket's code for a protocol error.
  EXPECT_EQ(platform.closeCodes(), std::vector<int>{1002});
}

TEST(Dial, AMessageOverTheReadLimitFailsTheConnection) {
  struct Case {
    size_t size;
    bool ok;
  } cases[] = {{kReadLimit, true}, {kReadLimit + 1, false}};
  // The limit is inclusive: a message of 1048576 bytes arrives whole, while one of 1048577 makes
  // read() throw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    WebSocketServer ws({.subprotocols = {kSubprotocol}});
    // After its one message the session keeps reading, so it stays open until the client closes.
    ws.on(kPath).accept({.session = [&](WsSession& s) {
      s.write(std::string(c.size, 'a'));
      std::string m;
      while (s.read(m)) {
      }
    }});
    auto conn = Dial(httpx::Context(), ws.httpURL(), "id/loc-1", "t");
    if (c.ok) {
      EXPECT_EQ(readN(*conn, c.size).size(), c.size);
    } else {
      // The dial itself succeeds. The failure surfaces only in read(), as the error kept by the
      // read handler.
      EXPECT_THROW(readN(*conn, c.size), go::Error);
    }
    conn->close();
  }
}

TEST(Dial, NoReplyAtAllIsTheNetworkError) {
  try {
    Dial(httpx::Context(), testing::closedURL("http"), "id/loc-1", "t");
    FAIL() << "no error";
  } catch (const go::Error& e) {
    // A failure to connect must not look like a refusal, since no HTTP status was received.
    EXPECT_EQ(go::as<PlatformRefused>(e), nullptr);
    EXPECT_THAT(e.what(), HasSubstr("connection refused"));
  }
}

TEST(Dial, APlatformThatNeverAnswersEndsAtTheDeadline) {
  testing::FakeServer silent({.silent = true});
  try {
    // The context's 100 ms come before the default dial limit of 30 s, so the error must be the
    // context's and not the dial's i/o timeout.
    Dial(httpx::Context().withTimeout(100 * go::kMillisecond), silent.url(), "id/loc-1", "t");
    FAIL() << "no error";
  } catch (const go::Error& e) {
    EXPECT_TRUE(go::is(e, httpx::ErrDeadlineExceeded)) << e.what();
  }
}

TEST(Dial, SpeaksTLSWithThePlatformsCertificateRules) {
  auto ca = testing::Cert::authority();
  WebSocketServer ws({.tls = testing::TLSChain{ca.serving(), {ca}}, .subprotocols = {kSubprotocol}});
  ws.on(kPath).accept();
  std::string url = ws.httpURL();
  ASSERT_TRUE(url.starts_with("https://"));
  // Insecure is accepted; the system's trust store doesn't know the test CA.
  auto conn = Dial(httpx::Context(), url, "id/loc-1", "t", {.tls = {.insecure = true}});
  conn->write("x", 1);
  EXPECT_EQ(readN(*conn, 1), "x");
  // The same server is refused under the default rules, which shows that insecure alone made the
  // first dial succeed.
  EXPECT_THROW(Dial(httpx::Context(), url, "id/loc-1", "t"), go::Error);
}

}  // namespace
}  // namespace vost::directstream
