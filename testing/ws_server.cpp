/*
 * Runs a WebSocket server for tests over TCP, TLS or a Unix socket, answering each request from
 * replies queued by path. One thread accepts, and each connection gets a thread that goes through
 * connection, serve and, once upgraded, detail::runSession. The scripts have a mutex of their own,
 * apart from the one that guards requests, descriptors, threads and counters. A test may therefore
 * add replies while connections are served. stop shuts the sockets down to wake blocked threads,
 * then joins the acceptor first and the connections after it.
 */
#include "testing/ws_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/ws_session.h"

namespace vost::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

bool iequal(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> splitProtocols(std::string_view v) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= lets the last piece through, and i = j + 1 then passes the end. For "a, b" the pieces
  // are "a" and " b", trimmed to "b"; empty pieces are dropped.
  while (i <= v.size()) {
    size_t j = v.find(',', i);
    if (j == std::string_view::npos) j = v.size();
    auto p = v.substr(i, j - i);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (!p.empty()) out.emplace_back(p);
    i = j + 1;
  }
  return out;
}

}  // namespace

// Gives the first match, and "" both for a missing header and for an empty one; has tells the two
// apart.
std::string WsRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

bool WsRequest::has(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return true;
  return false;
}

struct WsScript::Impl {
  // The mutex of the WsScripts that owns this script, so then and pick lock the same one.
  std::mutex* m;
  std::deque<WsReply> replies;
};

struct WsScripts::Impl {
  std::mutex m;
  // Both objects are held by pointer, so a reference from on stays valid while other paths are
  // added.
  std::map<std::string, std::pair<std::unique_ptr<WsScript::Impl>, std::unique_ptr<WsScript>>> scripts;
};

WsScripts::WsScripts() : i_(std::make_unique<Impl>()) {}
WsScripts::~WsScripts() = default;

WsScript& WsScripts::on(const std::string& path) {
  std::lock_guard<std::mutex> l(i_->m);
  auto& slot = i_->scripts[path];
  // A path seen before gives the same script again, so later calls add to its queue.
  if (!slot.first) {
    slot.first = std::make_unique<WsScript::Impl>();
    slot.first->m = &i_->m;
    slot.second.reset(new WsScript(slot.first.get()));
  }
  return *slot.second;
}

WsReply WsScripts::pick(const std::string& path) {
  std::lock_guard<std::mutex> l(i_->m);
  auto it = i_->scripts.find(path);
  if (it == i_->scripts.end() || it->second.first->replies.empty())
    return WsReply{.status = 404,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"code":"not_found","message":"no reply scripted for )" + path + "\"}"};
  auto& q = it->second.first->replies;
  WsReply rep = q.front();
  // The last reply is kept and repeats: with A and B queued, requests get A, B, B and so on. A
  // path without replies gets the 404 above.
  if (q.size() > 1) q.pop_front();
  return rep;
}

WsScript& WsScript::then(WsReply r) {
  std::lock_guard<std::mutex> l(*i_->m);
  i_->replies.push_back(std::move(r));
  return *this;
}

WsScript& WsScript::accept(WsReply r) {
  // 101 is what serve takes as leave to upgrade, so any status given in r is overwritten.
  r.status = 101;
  return then(std::move(r));
}

WsScript& WsScript::refuse(int status, std::string body, Headers headers) {
  return then(WsReply{.status = status, .headers = std::move(headers), .body = std::move(body)});
}

struct WebSocketServer::Impl {
  WsServerOptions opts;
  asio::io_context ioc;
  // The acceptors come after ioc so that they are destroyed before it.
  std::optional<tcp::acceptor> acc;
  std::optional<local::acceptor> unixAcc;
  std::optional<asio::ssl::context> ssl;
  int port = 0;

  mutable std::mutex m;
  std::condition_variable cv;
  WsScripts scripts;
  std::vector<WsRequest> reqs;
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::thread acceptor;
  bool stopping = false;
  int conns = 0;
  int ended = 0;

  template <class Stream>
  void serve(Stream& s, WsRequest base) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    // base brings what is known before the request is read: the connection number and, over TLS,
    // the server name.
    WsRequest r = base;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    for (const auto& f : req) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      // The header may occur several times and each may hold a list; all are joined in the order
      // sent.
      if (iequal(std::string(f.name_string()), "Sec-WebSocket-Protocol")) {
        auto ps = splitProtocols(std::string(f.value()));
        r.protocols.insert(r.protocols.end(), ps.begin(), ps.end());
      }
    }
    {
      // Recorded before the reply is chosen, so a test that has its answer finds the request in
      // requests().
      std::lock_guard<std::mutex> l(m);
      reqs.push_back(r);
    }
    WsReply rep = scripts.pick(r.path);
    if (rep.status != 101 || !websocket::is_upgrade(req)) {
      // A scripted 101 cannot answer a request that asks for no upgrade; it becomes a 400.
      http::response<http::string_body> res{static_cast<http::status>(rep.status == 101 ? 400 : rep.status),
                                            req.version()};
      for (const auto& [k, v] : rep.headers) res.insert(k, v);
      res.body() = rep.status == 101 ? "not a WebSocket upgrade" : rep.body;
      res.keep_alive(false);
      res.prepare_payload();
      http::write(s, res, ec);
      return;
    }
    std::string proto;
    // A subprotocol set in the reply is used even if the client did not offer it. Otherwise the
    // server's order decides: with {"a", "b"} configured and "b, a" offered, "a" is chosen. No
    // match leaves the header out.
    if (rep.subprotocol) {
      proto = *rep.subprotocol;
    } else {
      for (const auto& want : opts.subprotocols)
        if (std::find(r.protocols.begin(), r.protocols.end(), want) != r.protocols.end()) {
          proto = want;
          break;
        }
    }
    websocket::stream<Stream&> ws(s);
    // Runs inside accept, so the captured locals are still alive. The subprotocol is set last and
    // replaces a header of that name from the script.
    ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& res) {
      for (const auto& [k, v] : rep.headers) res.set(k, v);
      if (!proto.empty()) res.set(http::field::sec_websocket_protocol, proto);
    }));
    ws.accept(req, ec);
    if (ec) return;
    detail::runSession(ws, r, rep);
  }

  template <class Socket>
  void connection(Socket& sock, int number) {
    WsRequest base;
    base.connection = number;
    if (!ssl) {
      serve(sock, base);
      beast::error_code ec;
      sock.shutdown(Socket::shutdown_both, ec);
      return;
    }
    asio::ssl::stream<Socket&> s(sock, *ssl);
    beast::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    // The server name is known only after the handshake, and base must have it before serve copies
    // it.
    if (const char* sni = SSL_get_servername(s.native_handle(), TLSEXT_NAMETYPE_host_name)) base.sni = sni;
    serve(s, base);
    s.shutdown(ec);
  }

  template <class Acceptor, class Socket>
  void acceptLoop(Acceptor& a) {
    for (;;) {
      Socket sock(ioc);
      beast::error_code ec;
      a.accept(sock, ec);
      // Taken after accept returns, or stop could not get the mutex to set stopping. Holding it
      // through the code below means stop finds either the registered connection or none.
      std::lock_guard<std::mutex> l(m);
      if (stopping) return;
      if (ec) {
        if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
        return;
      }
      int fd = sock.native_handle();
      fds.push_back(fd);
      int number = ++conns;
      threads.emplace_back([this, s = std::move(sock), number, fd]() mutable {
        connection(s, number);
        std::lock_guard<std::mutex> l(m);
        // The closure still owns the socket here, so the number cannot have been given to a newer
        // connection.
        std::erase(fds, fd);
        // Counts each connection whose handling returned, refused ones and failed handshakes
        // included.
        ended++;
      });
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(m);
      // A second call, such as the destructor's after an explicit stop, returns here.
      if (stopping) return;
      stopping = true;
      if (acc) ::shutdown(acc->native_handle(), SHUT_RDWR);
      if (unixAcc) ::shutdown(unixAcc->native_handle(), SHUT_RDWR);
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> l(m);
      ts.swap(threads);
    }
    // Joined without the lock, which each connection thread takes at its end.
    for (auto& t : ts) t.join();
    if (!opts.unixSocket.empty()) ::unlink(opts.unixSocket.c_str());
  }
};

WebSocketServer::WebSocketServer(WsServerOptions opts) : i_(std::make_unique<Impl>()) {
  i_->opts = std::move(opts);
  if (i_->opts.tls) {
    i_->ssl.emplace(asio::ssl::context::tls_server);
    SSL_CTX* ctx = i_->ssl->native_handle();
    const TLSChain& chain = *i_->opts.tls;
    // OpenSSL takes its own references to the certificate and key; add1 below does the same for
    // the rest of the chain.
    if (SSL_CTX_use_certificate(ctx, chain.leaf.x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, chain.leaf.key()) != 1)
      throw std::runtime_error("WebSocket server: bad certificate or key");
    for (const auto& c : chain.rest) SSL_CTX_add1_chain_cert(ctx, c.x509());
  }
  // A socket file left at that path would make the bind fail, so it is removed first. In this mode
  // no TCP port is opened and port() stays 0.
  if (!i_->opts.unixSocket.empty()) {
    ::unlink(i_->opts.unixSocket.c_str());
    i_->unixAcc.emplace(i_->ioc, local::endpoint(i_->opts.unixSocket));
    i_->acceptor = std::thread([this] { i_->acceptLoop<local::acceptor, local::socket>(*i_->unixAcc); });
    return;
  }
  i_->acc.emplace(i_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  i_->port = i_->acc->local_endpoint().port();
  i_->acceptor = std::thread([this] { i_->acceptLoop<tcp::acceptor, tcp::socket>(*i_->acc); });
}

WebSocketServer::~WebSocketServer() {
  i_->stop();
}

void WebSocketServer::stop() {
  i_->stop();
}

std::string WebSocketServer::url() const {
  // The host is only a placeholder for the request; a client must connect through the socket path.
  if (!i_->opts.unixSocket.empty()) return "ws://localhost";
  return std::string(i_->ssl ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(i_->port);
}

std::string WebSocketServer::httpURL() const {
  if (!i_->opts.unixSocket.empty()) return "http://localhost";
  return std::string(i_->ssl ? "https" : "http") + "://127.0.0.1:" + std::to_string(i_->port);
}

int WebSocketServer::port() const {
  return i_->port;
}

WsScript& WebSocketServer::on(const std::string& path) {
  return i_->scripts.on(path);
}

std::vector<WsRequest> WebSocketServer::requests() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->reqs;
}

int WebSocketServer::sessionsEnded() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->ended;
}

}  // namespace vost::testing
