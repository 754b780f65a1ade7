#include "testing/fake_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vost::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

static bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

bool RecordedRequest::has(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return true;
  return false;
}

std::string sseEvent(int64_t id, const std::string& data) {
  std::string out;
  if (id > 0) out += "id: " + std::to_string(id) + "\n";
  return out + "data: " + data + "\n\n";
}

struct Script::Impl {
  std::mutex* m;
  std::deque<Reply> replies;
};

Script& Script::then(Reply r) {
  std::lock_guard<std::mutex> l(*i_->m);
  i_->replies.push_back(std::move(r));
  return *this;
}

Script& Script::reply(int status, std::string body, Headers headers) {
  return then(Reply{.status = status, .headers = std::move(headers), .body = std::move(body)});
}

Script& Script::json(int status, std::string body, Headers headers) {
  headers.emplace_back("Content-Type", "application/json");
  return reply(status, std::move(body), std::move(headers));
}

Script& Script::chunked(int status, std::vector<std::string> chunks, Headers headers, std::chrono::milliseconds delay) {
  return then(Reply{.status = status,
                    .headers = std::move(headers),
                    .chunks = std::move(chunks),
                    .chunked = true,
                    .chunkDelay = delay});
}

Script& Script::sse(std::vector<std::string> events, bool holdOpen) {
  return then(Reply{.status = 200,
                    .headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                    .chunks = std::move(events),
                    .chunked = true,
                    .holdOpen = holdOpen});
}

Script& Script::unavailable(std::string retryAfter, std::string body) {
  Headers h;
  if (!retryAfter.empty()) h.emplace_back("Retry-After", retryAfter);
  return reply(503, std::move(body), std::move(h));
}

Script& Script::hangUp() { return then(Reply{.hangUp = true}); }

Script& Script::handle(std::function<Reply(const RecordedRequest&)> f) { return then(Reply{.handler = std::move(f)}); }

struct FakeServer::Impl {
  ServerOptions opts;
  asio::io_context ioc;
  std::optional<tcp::acceptor> tcpAcc;
  std::optional<local::acceptor> unixAcc;
  std::optional<asio::ssl::context> ssl;
  int port = 0;
  std::string scheme;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::map<std::string, std::pair<std::unique_ptr<Script::Impl>, std::unique_ptr<Script>>> scripts;
  std::vector<RecordedRequest> reqs;
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::thread acceptor;
  bool stopping = false;
  bool released = false;
  int conns = 0;
  int handshakes = 0;

  static int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                        unsigned inlen, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    for (const auto& want : self->opts.alpn) {
      for (unsigned i = 0; i < inlen;) {
        unsigned len = in[i];
        if (i + 1 + len > inlen) break;
        if (len == want.size() && std::memcmp(in + i + 1, want.data(), len) == 0) {
          *out = in + i + 1;
          *outlen = static_cast<unsigned char>(len);
          return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + len;
      }
    }
    return SSL_TLSEXT_ERR_NOACK;
  }

  void setupTLS() {
    ssl.emplace(asio::ssl::context::tls_server);
    SSL_CTX* ctx = ssl->native_handle();
    const TLSChain& chain = *opts.tls;
    if (SSL_CTX_use_certificate(ctx, chain.leaf.x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, chain.leaf.key()) != 1)
      throw std::runtime_error("fake server: bad certificate or key");
    for (const auto& c : chain.rest) SSL_CTX_add1_chain_cert(ctx, c.x509());
    if (opts.minTLS) SSL_CTX_set_min_proto_version(ctx, opts.minTLS);
    if (opts.maxTLS) SSL_CTX_set_max_proto_version(ctx, opts.maxTLS);
    SSL_CTX_set_alpn_select_cb(ctx, alpnSelect, this);
  }

  Reply pick(const RecordedRequest& r) {
    std::unique_lock<std::mutex> l(m);
    auto it = scripts.find(r.method + " " + r.path);
    if (it == scripts.end() || it->second.first->replies.empty()) {
      return Reply{.status = 404,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"code":"not_found","message":"no reply scripted for )" + r.method + " " + r.path +
                           "\"}"};
    }
    auto& q = it->second.first->replies;
    Reply rep = q.front();
    if (q.size() > 1) q.pop_front();
    l.unlock();
    if (rep.handler) return rep.handler(r);
    return rep;
  }

  template <class Stream>
  void serve(Stream& s, RecordedRequest base) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      parser.header_limit(1024 * 1024);
      beast::error_code ec;
      http::read(s, buf, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      RecordedRequest r = base;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      auto q = r.target.find('?');
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      r.version = req.version();
      {
        std::lock_guard<std::mutex> l(m);
        reqs.push_back(r);
      }
      cv.notify_all();
      Reply rep = pick(r);
      if (rep.hangUp) return;
      if (rep.chunked) {
        http::response<http::empty_body> res{static_cast<http::status>(rep.status), req.version()};
        for (const auto& [k, v] : rep.headers) res.insert(k, v);
        res.chunked(true);
        http::response_serializer<http::empty_body> sr{res};
        http::write_header(s, sr, ec);
        for (const auto& c : rep.chunks) {
          if (ec) return;
          if (rep.chunkDelay.count()) std::this_thread::sleep_for(rep.chunkDelay);
          asio::write(s, http::make_chunk(asio::buffer(c)), ec);
        }
        if (ec) return;
        if (rep.holdOpen) {
          std::unique_lock<std::mutex> l(m);
          cv.wait(l, [&] { return stopping || released; });
          if (stopping) return;
        }
        asio::write(s, http::make_chunk_last(), ec);
        if (ec) return;
      } else {
        http::response<http::string_body> res{static_cast<http::status>(rep.status), req.version()};
        for (const auto& [k, v] : rep.headers) res.insert(k, v);
        res.body() = rep.body;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        http::write(s, res, ec);
        if (ec) return;
      }
      if (!req.keep_alive()) return;
    }
  }

  void waitForStop() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return stopping; });
  }

  template <class Socket>
  void connection(Socket& sock, int number) {
    RecordedRequest base;
    base.connection = number;
    if (opts.silent) {
      waitForStop();
      return;
    }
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
    SSL* h = s.native_handle();
    base.tlsVersion = SSL_get_version(h);
    const unsigned char* alpn = nullptr;
    unsigned alen = 0;
    SSL_get0_alpn_selected(h, &alpn, &alen);
    if (alpn) base.alpn.assign(reinterpret_cast<const char*>(alpn), alen);
    if (const char* sni = SSL_get_servername(h, TLSEXT_NAMETYPE_host_name)) base.sni = sni;
    base.sessionResumed = SSL_session_reused(h);
    {
      std::lock_guard<std::mutex> l(m);
      handshakes++;
    }
    serve(s, base);
    s.shutdown(ec);
  }

  template <class Acceptor, class Socket>
  void acceptLoop(Acceptor& acc) {
    for (;;) {
      Socket sock(ioc);
      beast::error_code ec;
      acc.accept(sock, ec);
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
        // Forget the descriptor before it is closed, so stop() never touches a reused one.
        std::lock_guard<std::mutex> l(m);
        std::erase(fds, fd);
      });
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(m);
      if (stopping) return;
      stopping = true;
      if (tcpAcc) ::shutdown(tcpAcc->native_handle(), SHUT_RDWR);
      if (unixAcc) ::shutdown(unixAcc->native_handle(), SHUT_RDWR);
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> l(m);
      ts.swap(threads);
    }
    for (auto& t : ts) t.join();
    if (!opts.unixSocket.empty()) ::unlink(opts.unixSocket.c_str());
  }
};

FakeServer::FakeServer(ServerOptions opts) : i_(std::make_unique<Impl>()) {
  i_->opts = std::move(opts);
  if (i_->opts.tls) i_->setupTLS();
  i_->scheme = i_->opts.tls ? "https" : "http";
  if (!i_->opts.unixSocket.empty()) {
    ::unlink(i_->opts.unixSocket.c_str());
    i_->unixAcc.emplace(i_->ioc, local::endpoint(i_->opts.unixSocket));
    i_->acceptor = std::thread([this] { i_->acceptLoop<local::acceptor, local::socket>(*i_->unixAcc); });
  } else {
    auto addr = asio::ip::make_address(i_->opts.ipv6 ? "::1" : "127.0.0.1");
    i_->tcpAcc.emplace(i_->ioc, tcp::endpoint(addr, 0));
    i_->port = i_->tcpAcc->local_endpoint().port();
    i_->acceptor = std::thread([this] { i_->acceptLoop<tcp::acceptor, tcp::socket>(*i_->tcpAcc); });
  }
}

FakeServer::~FakeServer() { i_->stop(); }

void FakeServer::stop() { i_->stop(); }

std::string FakeServer::url() const {
  if (!i_->opts.unixSocket.empty()) return i_->scheme + "://localhost";
  return i_->scheme + "://" + hostPort();
}

std::string FakeServer::hostPort() const {
  return (i_->opts.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(i_->port);
}

int FakeServer::port() const { return i_->port; }

const std::string& FakeServer::socketPath() const { return i_->opts.unixSocket; }

Script& FakeServer::on(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> l(i_->m);
  auto& slot = i_->scripts[method + " " + path];
  if (!slot.first) {
    slot.first = std::make_unique<Script::Impl>();
    slot.first->m = &i_->m;
    slot.second.reset(new Script(slot.first.get()));
  }
  return *slot.second;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->reqs;
}

size_t FakeServer::requestCount() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->reqs.size();
}

int FakeServer::connections() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->conns;
}

int FakeServer::handshakes() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->handshakes;
}

bool FakeServer::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(i_->m);
  return i_->cv.wait_for(l, limit, [&] { return i_->reqs.size() >= n; });
}

void FakeServer::release() {
  {
    std::lock_guard<std::mutex> l(i_->m);
    i_->released = true;
  }
  i_->cv.notify_all();
}

int closedPort() {
  asio::io_context ioc;
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acc.local_endpoint().port();
  acc.close();
  return port;
}

std::string closedURL(const std::string& scheme) { return scheme + "://127.0.0.1:" + std::to_string(closedPort()); }

}  // namespace vost::testing
