/*
 * Checks how scripted replies turn into handshake results, seen from a minimal client. One server
 * serves the whole table; each row dials it on a fresh connection, and an accepted one sends a
 * message that the default session echoes. The recorded requests are compared at the end, in
 * dialling order.
 */
#include "testing/ws_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vost::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

struct Dial {
  int status = 0;
  std::string body;
  std::string protocol;
  std::string echoed;
};

// A bare Beast client: offers the given subprotocols and sends one message.
Dial dial(const WebSocketServer& s, const std::string& target, const std::string& offer) {
  asio::io_context ioc;
  asio::ip::tcp::socket sock(ioc);
  sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port())});
  websocket::stream<asio::ip::tcp::socket&> ws(sock);
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    // An empty offer leaves the header out altogether instead of sending it blank.
    if (!offer.empty()) r.set(http::field::sec_websocket_protocol, offer);
  }));
  websocket::response_type res;
  beast::error_code ec;
  // The asynchronous handshake keeps the reply of a refusal (the blocking one of this Beast doesn't).
  ws.async_handshake(res, "127.0.0.1", target, [&](const beast::error_code& e) { ec = e; });
  // Returns once the handshake handler has run, so res and ec are set from here on; the later
  // calls block and need no further run.
  ioc.run();
  Dial d{.status = static_cast<int>(res.result_int()), .body = res.body(), .protocol = {}, .echoed = {}};
  // A refusal ends here with status and body filled, protocol and echoed empty.
  if (ec) return d;
  d.protocol = std::string(res[http::field::sec_websocket_protocol]);
  ws.write(asio::buffer(std::string("ping")));
  beast::flat_buffer buf;
  ws.read(buf);
  d.echoed = beast::buffers_to_string(buf.data());
  ws.close(websocket::close_code::normal);
  return d;
}

TEST(WebSocketServer, SubprotocolsAndRefusals) {
  WebSocketServer s({.subprotocols = {"b", "a"}});
  s.on("/pick").accept();
  s.on("/none").accept({.subprotocol = ""});
  s.on("/forced").accept({.subprotocol = "other"});
  s.on("/no").refuse(403, R"({"code":"forbidden"})", {{"Content-Type", "application/json"}}).accept();
  struct Case {
    std::string target, offer;
    int status;
    std::string protocol, body;
  };
  // Row order matters for "/no": the first dial uses up the 403, the second gets the accept.
  // "/pick" with "c" shares nothing with {"b", "a"}, yet still upgrades, without a subprotocol.
  std::vector<Case> cases = {
      {"/pick?x=1", "a, b", 101, "b", ""},  // the server's preference wins
      {"/pick", "c", 101, "", ""},
      {"/none", "a", 101, "", ""},
      {"/forced", "", 101, "other", ""},
      {"/no", "a", 403, "", R"({"code":"forbidden"})"},
      {"/no", "a", 101, "a", ""},  // the last reply stays
      {"/unscripted", "", 404, "", R"({"code":"not_found","message":"no reply scripted for /unscripted"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto d = dial(s, c.target, c.offer);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.protocol, c.protocol);
    EXPECT_EQ(d.body, c.body);
    if (c.status == 101) {
      EXPECT_EQ(d.echoed, "ping");
    }
  }
  auto reqs = s.requests();
  // Refused and unscripted dials count too, so seven rows give seven requests; stopping here on a
  // mismatch protects the indexing below.
  ASSERT_EQ(reqs.size(), cases.size());
  EXPECT_EQ(reqs[0].path, "/pick");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].protocols, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vost::testing
