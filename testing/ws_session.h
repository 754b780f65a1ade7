// The server's side of an accepted WebSocket (Boost.Beast) over whatever
// stream carries it, and the run of a scripted session on it: shared by the
// WebSocket server and the HTTP/2 fake's extended CONNECT. Test support only.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "testing/ws_server.h"

namespace vost::testing::detail {

template <class Stream>
class BeastSession : public WsSession {
 public:
  BeastSession(boost::beast::websocket::stream<Stream&>& ws, const WsRequest& r) : ws_(ws), r_(r) {}

  bool read(std::string& msg, bool* binary) override {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      if (ec == boost::beast::websocket::error::closed) {
        code_ = ws_.reason().code;
        reason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
      }
      return false;
    }
    msg = boost::beast::buffers_to_string(buf.data());
    if (binary) *binary = ws_.got_binary();
    return true;
  }
  void write(std::string_view msg, bool binary) override {
    boost::beast::error_code ec;
    ws_.binary(binary);
    ws_.write(boost::asio::buffer(msg.data(), msg.size()), ec);
  }
  void close(uint16_t code, std::string_view reason) override {
    boost::beast::error_code ec;
    ws_.close(boost::beast::websocket::close_reason(static_cast<boost::beast::websocket::close_code>(code),
                                                    boost::beast::string_view(reason.data(), reason.size())),
              ec);
    // Read until the client's close frame answers ours.
    while (!ec) {
      boost::beast::flat_buffer buf;
      ws_.read(buf, ec);
    }
  }
  const WsRequest& request() const override { return r_; }
  uint16_t closeCode() const override { return code_; }
  std::string closeReason() const override { return reason_; }

 private:
  boost::beast::websocket::stream<Stream&>& ws_;
  const WsRequest& r_;
  uint16_t code_ = 0;
  std::string reason_;
};

// Runs the reply's session on an accepted WebSocket, or echoes every message
// until the client closes.
template <class Stream>
void runSession(boost::beast::websocket::stream<Stream&>& ws, const WsRequest& r, const WsReply& rep) {
  BeastSession<Stream> session(ws, r);
  if (rep.session) {
    rep.session(session);
    return;
  }
  std::string msg;
  bool binary = false;
  while (session.read(msg, &binary)) session.write(msg, binary);
}

}  // namespace vost::testing::detail
