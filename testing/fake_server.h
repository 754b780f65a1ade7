// A recording HTTP/HTTPS server on 127.0.0.1 (or a Unix socket) for tests. It
// answers from a script of replies per method and path and records every
// request as it was sent.
//
//   testing::FakeServer s({.tls = testing::TLSChain{ca.serving(), {ca}}});
//   s.on("GET", "/v1/x").json(200, R"({"a":1})").json(500, "{}");   // 1st call, then every later one
//   s.on("GET", "/v1/watch").sse({testing::sseEvent(3, R"({"type":"ADDED"})")});
//   ... send to s.url() ...
//   auto reqs = s.requests();     // method, target as sent, headers, body, TLS details
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/certs.h"

namespace vost::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

class WsScript;  // testing/ws_server.h

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // target before "?"
  std::string query;   // target after "?", "" when none
  Headers headers;
  std::string body;
  // Bytes of the body received (also when they were not kept).
  int64_t bodySize = 0;
  int version = 11;  // 10, 11, or 20 for HTTP/2
  // TLS of the connection ("" on plain connections).
  std::string tlsVersion;  // "TLSv1.3"
  std::string alpn;        // negotiated protocol, "" when none
  std::string sni;         // server name the client sent, "" when none
  bool sessionResumed = false;
  int connection = 0;  // number of the connection it came on, from 1
  // 32 bytes of TLS keying material exported with ServerOptions::exportLabel
  // ("" without a label or TLS).
  std::string keyingMaterial;

  // First value of a header ("" when absent); has(): present at all.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // Sent chunked, one chunk at a time, with the delay between chunks.
  std::vector<std::string> chunks;
  bool chunked = false;
  std::chrono::milliseconds chunkDelay{0};
  // After the chunks, keep the stream open until release() or the end of the server.
  bool holdOpen = false;
  // Close the connection after reading the request, without any reply.
  bool hangUp = false;
  // Computes the reply from the request (the fields above are ignored).
  std::function<Reply(const RecordedRequest&)> handler;
};

// One "data:" event of a server-sent event stream, with an "id:" line when id > 0.
std::string sseEvent(int64_t id, const std::string& data);

// The replies for one method and path: each request takes the first; the last
// one stays for every later request.
class Script {
 public:
  Script& then(Reply r);
  // Drops the replies scripted so far: what is scripted next comes first (a
  // test that runs several commands scripts each run anew).
  Script& clear();
  Script& reply(int status, std::string body = "", Headers headers = {});
  Script& json(int status, std::string body, Headers headers = {});
  Script& chunked(int status, std::vector<std::string> chunks, Headers headers = {},
                  std::chrono::milliseconds delay = {});
  // A "text/event-stream" reply of these events; holdOpen keeps it open after them.
  Script& sse(std::vector<std::string> events, bool holdOpen = false);
  // 503 with this Retry-After value ("" for none).
  Script& unavailable(std::string retryAfter, std::string body = "");
  Script& hangUp();
  Script& handle(std::function<Reply(const RecordedRequest&)> f);

 private:
  friend class FakeServer;
  struct Impl;
  explicit Script(Impl* i) : i_(i) {}
  Impl* i_;
};

struct ServerOptions {
  // Serve HTTPS with this chain; plain HTTP when absent.
  std::optional<TLSChain> tls;
  // TLS versions accepted (OpenSSL's TLS1_2_VERSION ...; 0: the library's).
  int minTLS = 0;
  int maxTLS = 0;
  // Application protocols the server accepts, in preference order; empty:
  // it selects none (the client sees no ALPN). With "h2" chosen the server
  // speaks HTTP/2 (a chunked reply then goes as one body; holdOpen is not kept).
  std::vector<std::string> alpn = {"http/1.1"};
  // Listen on this Unix socket path instead of 127.0.0.1.
  std::string unixSocket;
  // Listen on ::1 instead of 127.0.0.1.
  bool ipv6 = false;
  // Accept connections and never say anything (not even the TLS handshake).
  bool silent = false;
  // Export keying material with this label on every TLS connection (for
  // checks of channel bindings).
  std::string exportLabel;
  // HTTP/2, a location going away: after its first answer on a connection
  // the server sends GOAWAY, finishes the requests it had begun and takes
  // no new one (those are refused: never recorded, never answered).
  bool goAwayAfterAnswer = false;
  // HTTP/2, harsher: the GOAWAY keeps only the answered request, and the
  // connection is cut as soon as that answer is out.
  bool closeAfterAnswer = false;
  // With HTTP/2: announce extended CONNECT (RFC 8441) and answer a CONNECT
  // of the "websocket" protocol from the WebSocket scripts of ws().
  bool extendedConnect = false;
  // Read request bodies of any size in pieces and keep only their size
  // (bodySize; body stays empty): benchmarks of big uploads.
  bool discardBodies = false;
};

class FakeServer {
 public:
  explicit FakeServer(ServerOptions opts = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "https://127.0.0.1:PORT" (http:// without TLS; "http://localhost" on a Unix socket).
  std::string url() const;
  // "127.0.0.1:PORT" ("[::1]:PORT").
  std::string hostPort() const;
  int port() const;
  const std::string& socketPath() const;

  // The replies for method and path (the target before "?"). Unscripted
  // requests get 404 with a JSON error body.
  Script& on(const std::string& method, const std::string& path);
  // The WebSocket replies for a path, for extended CONNECT over HTTP/2: 101
  // accepts (the stream's reply is 200), any other status is a plain reply.
  // The CONNECT is recorded among requests(), its protocol as the header
  // ":protocol".
  WsScript& ws(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Connections accepted, and TLS handshakes completed, so far.
  int connections() const;
  int handshakes() const;
  // Waits (up to the limit) until n requests have arrived; false on time-out.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Presents this chain on the connections accepted from now on (a server
  // that makes its CA again); connections already open keep theirs. Only for
  // a server started with TLS.
  void useTLS(const TLSChain& chain);
  // Ends the held-open streams.
  void release();
  // Stops listening and closes every connection (also done by the destructor).
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> i_;
};

// A 127.0.0.1 port with nothing listening (bound, then closed again).
int closedPort();
// "http://127.0.0.1:PORT" (or https) for a closed port.
std::string closedURL(const std::string& scheme = "http");

}  // namespace vost::testing
