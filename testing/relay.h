// A platform that relays streams for tests: it accepts WebSocket upgrades
// (any path) with the relay subprotocol and moves the bytes of each, as
// binary messages, to and from a TCP connection of its own to the location
// (a FakeServer speaking TLS and HTTP/2). Requests are recorded; breakAll()
// cuts every open relay at once, as a failing network would.
//
//   testing::FakeServer loc({.tls = testing::TLSChain{ca.serving(), {ca}}, .minTLS = TLS1_3_VERSION, .alpn = {"h2"}});
//   testing::RelayPlatform platform(loc.port());
//   ... directstream::Dial(ctx, platform.url(), "id/loc-1", token) ...
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/ws_server.h"

namespace vost::testing {

struct RelayOptions {
  // The subprotocol the platform agrees to ("" for none).
  std::string subprotocol = "vostrel-direct.v1";
  // Plain replies instead of a relay, by path, each given once in order: a
  // refusal of the first upgrades (a stale token), or the answer to a request
  // without an upgrade (the token's renewal). A request without an upgrade
  // and no reply left gets 404.
  std::map<std::string, std::vector<WsReply>> replies;
};

class RelayPlatform {
 public:
  explicit RelayPlatform(int locationPort, RelayOptions opts = {});
  ~RelayPlatform();
  RelayPlatform(const RelayPlatform&) = delete;
  RelayPlatform& operator=(const RelayPlatform&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;
  // Upgrade requests so far (target, headers, offered subprotocols).
  std::vector<WsRequest> requests() const;
  // Relays opened so far.
  int relays() const;
  // Close codes of the relays the client closed with a close frame, in order.
  std::vector<int> closeCodes() const;
  // Cuts every open relay (both of its connections).
  void breakAll();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> i_;
};

}  // namespace vost::testing
