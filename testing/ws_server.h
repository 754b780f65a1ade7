// A recording WebSocket server on 127.0.0.1 for tests (Boost.Beast), plain or
// TLS. Each upgrade request is recorded and answered from a script per path:
// accepted (with a chosen subprotocol and a session function) or refused with
// a status, headers and body.
//
//   testing::WebSocketServer ws({.tls = testing::TLSChain{ca.serving(), {ca}}});
//   ws.on("/v1/console").refuse(401, R"({"code":"unauthorized"})").accept();   // 1st, then every later one
//   ws.on("/v1/echo").accept({.subprotocol = "", .session = [](testing::WsSession& s) { ... }});
//   ... dial ws.url() + "/v1/console" ...
//   auto reqs = ws.requests();   // target, headers, offered subprotocols
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/certs.h"
#include "testing/fake_server.h"

namespace vost::testing {

struct WsRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  Headers headers;
  // Subprotocols the client offered, in order.
  std::vector<std::string> protocols;
  std::string sni;
  int connection = 0;

  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

// The server's side of one accepted WebSocket.
class WsSession {
 public:
  virtual ~WsSession() = default;
  // The next message; false once the client closed (or the connection broke).
  virtual bool read(std::string& msg, bool* binary = nullptr) = 0;
  virtual void write(std::string_view msg, bool binary = true) = 0;
  virtual void close(uint16_t code = 1000, std::string_view reason = "") = 0;
  virtual const WsRequest& request() const = 0;
  // The close code and reason the client sent, once read returned false
  // (0 and "" when the connection broke without one).
  virtual uint16_t closeCode() const = 0;
  virtual std::string closeReason() const = 0;
};

struct WsReply {
  // 101 accepts the upgrade; any other status is a plain HTTP reply.
  int status = 101;
  Headers headers;
  std::string body;
  // With 101: the subprotocol to agree to ("" for none); unset: the first one
  // the client offered that the server supports.
  std::optional<std::string> subprotocol;
  // With 101: what the server does; unset: echo every message until closed.
  std::function<void(WsSession&)> session;
};

class WsScript {
 public:
  WsScript& then(WsReply r);
  WsScript& accept(WsReply r = {});
  // A plain reply: refusals (401, 404 ...) and a 200 of a server without upgrades.
  WsScript& refuse(int status, std::string body = "", Headers headers = {});

  struct Impl;

 private:
  friend class WsScripts;
  explicit WsScript(Impl* i) : i_(i) {}
  Impl* i_;
};

// The scripts per path of a server that accepts WebSockets: the WebSocket
// server's, and the HTTP/2 fake's for extended CONNECT.
class WsScripts {
 public:
  WsScripts();
  ~WsScripts();
  WsScripts(const WsScripts&) = delete;
  WsScripts& operator=(const WsScripts&) = delete;

  WsScript& on(const std::string& path);
  // The reply for the next upgrade of the path: unscripted paths get 404
  // with a JSON error body.
  WsReply pick(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> i_;
};

struct WsServerOptions {
  std::optional<TLSChain> tls;
  // Subprotocols the server supports, in the order it prefers them.
  std::vector<std::string> subprotocols;
  // Listen on this Unix socket path instead of 127.0.0.1.
  std::string unixSocket;
};

class WebSocketServer {
 public:
  explicit WebSocketServer(WsServerOptions opts = {});
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // "wss://127.0.0.1:PORT" (ws:// without TLS) and the same as http(s)://
  // ("ws://localhost" on a Unix socket).
  std::string url() const;
  std::string httpURL() const;
  int port() const;

  // The replies for a path (the target before "?"): each upgrade takes the
  // first; the last stays. Unscripted paths get 404 with a JSON error body.
  WsScript& on(const std::string& path);

  std::vector<WsRequest> requests() const;
  // Sessions that have ended so far.
  int sessionsEnded() const;
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> i_;
};

}  // namespace vost::testing
