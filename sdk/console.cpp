// Consoles: a WebSocket through the client's own route. The connection is made
// here (Boost.Beast), with the same certificate rules the client's transport
// applies: the CA pin, no checks when insecure, else the system's trust store;
// across the location's endpoints; or over the workload socket. Through a
// relayed stream it is a stream of that stream's HTTP/2 connection instead.
#include <linux/vm_sockets.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/url.h"
#include "internal/gocompat/urlescape.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/client.h"
#include "sdk/streamconn.h"
#include "sdk/wsframe.h"

namespace vost::sdk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Socket = asio::generic::stream_protocol::socket;
using tcp = asio::ip::tcp;

namespace {

// Connection and handshakes together.
constexpr auto kDialTimeout = std::chrono::seconds(30);
// The largest console message we accept.
constexpr size_t kReadLimit = 16 * 1024 * 1024;
// The part of a refusal's body kept for its error.
constexpr size_t kRefusalLimit = 64 * 1024;

// The server answered the upgrade with another status.
struct Refused {
  int status;
  std::string body;
};

std::string errText(const beast::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// A WebSocket whose I/O runs on a thread of its own once it is open, so that
// one thread may read while another writes, closes or cancels: every
// operation is handed to that thread, as the WebSocket layer requires.
template <class Stream>
class WS : public WebSocket {
 public:
  template <class... Args>
  explicit WS(std::unique_ptr<asio::io_context> ioc, Args&&... args)
      : ioc_(std::move(ioc)), ws_(std::forward<Args>(args)...), closeTimer_(*ioc_) {}

  ~WS() override {
    std::lock_guard<std::mutex> c(cancelMu_);
    if (io_.joinable()) {
      asio::post(*ioc_, [this] {
        beast::error_code ignored;
        closeTimer_.cancel();
        socket().close(ignored);
        guard_.reset();
      });
      io_.join();
    }
  }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& ioc() { return *ioc_; }
  Socket& socket() { return beast::get_lowest_layer(ws_); }

  // Starts the I/O thread once the upgrade succeeded.
  void start() {
    ioc_->restart();
    guard_.emplace(ioc_->get_executor());
    io_ = std::thread([this] {
      ioc_->run();
      std::lock_guard<std::mutex> l(m_);
      ioDone_ = true;
      cv_.notify_all();
    });
  }

  bool read(Message& m) override {
    beast::flat_buffer buf;
    beast::error_code ec;
    bool binary = false;
    run(
        [&](auto done) {
          ws_.read_message_max(limit_);
          ws_.async_read(buf, [&, done](const beast::error_code& e, size_t) {
            binary = ws_.got_binary();
            if (e == websocket::error::closed) noteClose();
            done(e);
          });
        },
        ec);
    // Our own close ends a read in progress: the closing handshake takes
    // what comes until the peer's close frame.
    if (ec == websocket::error::closed || (ec == asio::error::operation_aborted && closing_)) return false;
    if (ec == websocket::error::message_too_big)
      throw go::errorf("reading from the console: %s", ws::readLimitText(limit_));
    if (ec) throw go::errorf("reading from the console: %s", errText(ec));
    m.data = beast::buffers_to_string(buf.data());
    m.binary = binary;
    return true;
  }

  void write(std::string_view data, bool binary) override {
    std::lock_guard<std::mutex> w(wmu_);
    beast::error_code ec;
    run(
        [&](auto done) {
          ws_.binary(binary);
          ws_.async_write(asio::buffer(data.data(), data.size()),
                          [done](const beast::error_code& e, size_t) { done(e); });
        },
        ec);
    if (ec) throw go::errorf("writing to the console: %s", errText(ec));
  }

  void close(uint16_t code, std::string_view reason, std::chrono::milliseconds wait) override {
    std::lock_guard<std::mutex> w(wmu_);
    if (closing_) return;
    closing_ = true;
    // The closing handshake waits for the peer's close frame (a read in
    // progress takes it in); a peer that never sends one would hold the
    // program, so the connection is cut when the wait is over.
    beast::error_code ec;
    run(
        [&](auto done) {
          if (!ws_.is_open()) return done({});
          closeTimer_.expires_after(wait);
          closeTimer_.async_wait([this](const beast::error_code& e) {
            if (e) return;
            beast::error_code ignored;
            socket().close(ignored);
          });
          ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code),
                                                  beast::string_view(reason.data(), reason.size())),
                          [this, done](const beast::error_code& e) {
                            closeTimer_.cancel();
                            if (!e) noteClose();
                            done(e);
                          });
        },
        ec);
  }

  void cancel() override {
    // Safe from another thread: shutdown wakes a blocked read or write.
    ::shutdown(socket().native_handle(), SHUT_RDWR);
    // Then the I/O thread ends, so that nothing runs TLS on the connection
    // any more (a caller may still hold it when the program exits); what is
    // waiting for it fails, as does anything asked later.
    std::lock_guard<std::mutex> c(cancelMu_);
    if (!io_.joinable() || io_.get_id() == std::this_thread::get_id()) return;
    ioc_->stop();
    io_.join();
  }

  void setReadLimit(size_t bytes) override { limit_ = bytes; }
  uint16_t closeCode() const override {
    std::lock_guard<std::mutex> l(m_);
    return code_;
  }
  std::string closeReason() const override {
    std::lock_guard<std::mutex> l(m_);
    return reason_;
  }
  std::string subprotocol() const override { return subprotocol_; }
  void setSubprotocol(std::string s) { subprotocol_ = std::move(s); }

 private:
  // The peer's close code and reason (on the I/O thread, once it sent them).
  void noteClose() {
    std::lock_guard<std::mutex> l(m_);
    code_ = ws_.reason().code;
    reason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
  }

  // Runs op on the I/O thread and waits until it calls done (or the thread ended).
  template <class Op>
  void run(Op op, beast::error_code& ec) {
    std::unique_lock<std::mutex> l(m_);
    if (ioDone_) {
      ec = asio::error::operation_aborted;
      return;
    }
    auto state = std::make_shared<std::pair<bool, beast::error_code>>();
    auto done = [this, state](const beast::error_code& e) {
      std::lock_guard<std::mutex> l2(m_);
      state->first = true;
      state->second = e;
      cv_.notify_all();
    };
    l.unlock();
    asio::post(*ioc_, [&op, done] { op(done); });
    l.lock();
    cv_.wait(l, [&] { return state->first || ioDone_; });
    ec = state->first ? state->second : beast::error_code(asio::error::operation_aborted);
  }

  std::unique_ptr<asio::io_context> ioc_;
  websocket::stream<Stream> ws_;
  asio::steady_timer closeTimer_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread io_;
  mutable std::mutex m_;
  std::mutex wmu_, cancelMu_;
  std::condition_variable cv_;
  bool ioDone_ = false;
  std::atomic<bool> closing_{false};
  size_t limit_ = kReadLimit;
  uint16_t code_ = 0;
  std::string reason_;
  std::string subprotocol_;
};

// Runs the io_context until the operations end, the deadline passes or the
// context ends; the last two cancel the socket's operations.
void runDial(asio::io_context& ioc, Socket& sock, const Context& ctx) {
  asio::steady_timer timer(ioc, kDialTimeout);
  timer.async_wait([&](const beast::error_code& ec) {
    if (!ec) sock.close();
  });
  auto id = ctx.onDone([&] { asio::post(ioc, [&] { sock.close(); }); });
  struct Remove {
    const Context& c;
    uint64_t id;
    ~Remove() { c.removeOnDone(id); }
  } remove{ctx, id};
  // Every completion handler of the dial stops the io_context.
  ioc.run();
}

struct DialSpec {
  std::string host;        // for the Host header and TLS names
  std::string hostHeader;  // host[:port] as in the URL
  std::string target;      // path and query
  bool tls = false;
  // Connection: a TCP address, or a Unix socket path, or vsock.
  std::string port;
  std::string unixPath;
  bool vsock = false;
};

class Dialer {
 public:
  Dialer(const Options& o, std::string token) : o_(o), token_(std::move(token)) {}

  std::unique_ptr<WebSocket> dial(const Context& ctx, const DialSpec& d) {
    auto ioc = std::make_unique<asio::io_context>();
    auto* iocp = ioc.get();
    if (!d.tls) {
      auto w = std::make_unique<WS<Socket>>(std::move(ioc), Socket(*iocp));
      handshake(ctx, *w, d, [](auto&, auto&&) {});
      w->start();
      return w;
    }
    // The TLS context only has to outlive the handshake's setup: OpenSSL
    // keeps its own reference for the connection.
    asio::ssl::context sslctx(asio::ssl::context::tls_client);
    setupTLS(sslctx, d.host);
    auto w = std::make_unique<WS<beast::ssl_stream<Socket>>>(std::move(ioc), Socket(*iocp), sslctx);
    SSL* ssl = w->ws().next_layer().native_handle();
    setupConnection(ssl, d.host);
    handshake(ctx, *w, d, [&](auto& ws, auto&& then) {
      ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&, then](const beast::error_code& ec) mutable {
        if (ec) {
          if (auto mine = tlsx::handshakeError(ssl)) {
            tlsErr_ = mine;
          }
        }
        then(ec);
      });
    });
    w->start();
    return w;
  }

  const std::shared_ptr<const go::Error>& tlsError() const { return tlsErr_; }

 private:
  void setupTLS(asio::ssl::context& c, const std::string& host) {
    SSL_CTX* ctx = c.native_handle();
    if (!o_.CAFingerprint.empty()) {
      pinned_ = tlsx::caPinnedConfig(o_.CAFingerprint, tlsx::PinnedServerName(host), o_.IgnoreCertificateDates);
      pinned_->alpn = {"http/1.1"};
      pinned_->apply(ctx);
      return;
    }
    static const unsigned char kALPN[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, kALPN, sizeof kALPN - 1);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (o_.Insecure) {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
      SSL_CTX_set_default_verify_paths(ctx);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
  }

  void setupConnection(SSL* ssl, const std::string& host) {
    if (pinned_) {
      pinned_->applyTo(ssl);
      return;
    }
    ASN1_OCTET_STRING* addr = a2i_IPADDRESS(host.c_str());
    bool ip = addr != nullptr;
    ASN1_OCTET_STRING_free(addr);
    if (!ip) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (!o_.Insecure) {
      X509_VERIFY_PARAM* p = SSL_get0_param(ssl);
      if (ip)
        X509_VERIFY_PARAM_set1_ip_asc(p, host.c_str());
      else
        X509_VERIFY_PARAM_set1_host(p, host.c_str(), 0);
    }
  }

  // Connects, runs the TLS step (if any) and the upgrade. Throws Refused for
  // an answer other than 101, a go::Error when there was no answer.
  template <class W, class TLSStep>
  void handshake(const Context& ctx, W& w, const DialSpec& d, TLSStep tlsStep) {
    auto& ioc = w.ioc();
    auto& sock = w.socket();
    beast::error_code result;
    std::string stage = "dial";
    websocket::response_type res;
    bool answered = false;

    auto upgrade = [&] {
      stage = "upgrade";
      w.ws().set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
        req.set(http::field::user_agent, o_.UserAgent);
        if (!token_.empty()) req.set(http::field::authorization, "Bearer " + token_);
      }));
      w.ws().read_message_max(kReadLimit);
      w.ws().async_handshake(res, d.hostHeader, d.target, [&](const beast::error_code& ec) {
        answered = res.result_int() != 0;
        result = ec;
        ioc.stop();
      });
    };
    auto afterConnect = [&](const beast::error_code& ec) {
      if (ec) {
        result = ec;
        ioc.stop();
        return;
      }
      if constexpr (std::is_same_v<W, WS<Socket>>) {
        upgrade();
      } else {
        stage = "tls";
        tlsStep(w.ws(), [&](const beast::error_code& ec2) {
          if (ec2) {
            result = ec2;
            ioc.stop();
            return;
          }
          upgrade();
        });
      }
    };

    if (!d.unixPath.empty()) {
      asio::generic::stream_protocol::endpoint ep{asio::local::stream_protocol::endpoint(d.unixPath)};
      beast::error_code ec;
      sock.open(ep.protocol(), ec);
      if (ec) throw go::errorf("dial unix %s: %s", d.unixPath, errText(ec));
      sock.async_connect(ep, afterConnect);
    } else if (d.vsock) {
      int fd = ::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) throw go::errorf("dial vsock: %s", std::string(std::strerror(errno)));
      sockaddr_vm addr{};
      addr.svm_family = AF_VSOCK;
      addr.svm_cid = 2;
      addr.svm_port = 1025;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        throw go::errorf("dial vsock: connect: %s", std::string(std::strerror(err)));
      }
      sock.assign(asio::generic::stream_protocol(AF_VSOCK, 0), fd);
      asio::post(ioc, [&] { afterConnect({}); });
    } else {
      tcp::resolver r(ioc);
      beast::error_code ec;
      auto eps = r.resolve(d.host, d.port, ec);
      if (ec) throw go::errorf("dial tcp: lookup %s: %s", d.host, errText(ec));
      asio::generic::stream_protocol::endpoint ep{eps.begin()->endpoint()};
      sock.open(ep.protocol(), ec);
      if (ec) throw go::errorf("dial tcp %s: socket: %s", d.hostHeader, errText(ec));
      sock.async_connect(ep, afterConnect);
    }
    runDial(ioc, sock, ctx);
    ioc.restart();
    if (ctx.done()) ctx.check();
    if (!result && !answered) throw go::Error("dial: timed out");
    if (answered && res.result_int() != 101) throw Refused{static_cast<int>(res.result_int()), res.body()};
    if (result) {
      if (stage == "tls" && tlsErr_) throw go::errorf("tls: %w", *tlsErr_);
      if (stage == "dial") throw go::errorf("dial tcp %s: connect: %s", d.hostHeader, errText(result));
      throw go::errorf("%s: %s", stage, errText(result));
    }
    if (auto p = res.find(http::field::sec_websocket_protocol); p != res.end())
      w.setSubprotocol(std::string(p->value()));
  }

  const Options& o_;
  std::string token_;
  std::optional<tlsx::ClientConfig> pinned_;
  std::shared_ptr<const go::Error> tlsErr_;
};

// Through the relayed stream the console is a WebSocket inside the stream's
// HTTP/2 connection (extended CONNECT), if the location's settings allow it;
// one that doesn't has no WebSocket console to offer this way.
std::unique_ptr<WebSocket> dialTunnel(const Context& ctx, StreamTransport& st, const std::string& url,
                                      const std::string& token, const std::string& userAgent) {
  httpx::Header h{{"User-Agent", userAgent}, {"Sec-WebSocket-Version", "13"}};
  if (!token.empty()) h.add("Authorization", "Bearer " + token);
  auto t = st.conn(ctx)->connect(ctx, url, "websocket", h);
  if (!t) throw ErrNoWebSocketConsole.error();
  if (t->status() / 100 == 2) return tunnelWebSocket(std::move(t));
  // A refusal: its body (the API error) within the same limits as a reply's.
  std::string body;
  char buf[16384];
  try {
    for (size_t n; body.size() < kRefusalLimit && (n = t->read(buf, sizeof buf, ctx)) > 0;) body.append(buf, n);
  } catch (const go::Error&) {
    if (ctx.done()) throw;
  }
  throw Refused{t->status(), body.substr(0, kRefusalLimit)};
}

}  // namespace

std::unique_ptr<WebSocket> Client::dialConsole(const Context& ctx, const std::string& target,
                                               const std::string& token) {
  if (shared_->stream) return dialTunnel(ctx, *shared_->stream, root_ + target, token, opts_.UserAgent);
  std::vector<DialSpec> specs;
  if (shared_->workload) {
    DialSpec d;
    d.host = d.hostHeader = go::parseURL(root_).host;
    d.target = go::parseURL(root_).path + target;
    if (shared_->workloadSocket.empty())
      d.vsock = true;
    else
      d.unixPath = shared_->workloadSocket;
    specs.push_back(d);
  } else {
    // The location's endpoints carry no path; the platform's root may
    // (its route to a location), which goes before the console's path.
    std::vector<std::string> bases = shared_->endpoints;
    if (bases.empty()) bases = {root_};
    for (const auto& b : bases) {
      auto u = go::parseURL(b == bases.front() && root_.starts_with(b) ? root_ : b);
      DialSpec d;
      d.tls = u.scheme == "https";
      if (u.scheme != "https" && u.scheme != "http") throw go::errorf("dial %q: the URL isn't http or https", b);
      d.host = u.Hostname();
      d.port = u.Port().empty() ? (d.tls ? "443" : "80") : u.Port();
      d.hostHeader = u.host;
      d.target = u.path + target;
      specs.push_back(d);
    }
  }
  std::vector<std::shared_ptr<const go::Error>> errs;
  for (const auto& d : specs) {
    Dialer dialer(opts_, token);
    try {
      return dialer.dial(ctx, d);
    } catch (const go::Error& e) {
      if (ctx.done()) throw;
      errs.push_back(go::errorf("%s: %w", d.hostHeader, e).clone());
    }
  }
  if (errs.size() == 1) throw *errs.front();
  throw go::join(errs);
}

std::unique_ptr<WebSocket> Client::Console(const Context& ctx, std::string_view path,
                                           const std::map<std::string, std::vector<std::string>>& query) {
  std::string target(path);
  go::Values v;
  for (const auto& [k, vals] : query)
    for (const auto& x : vals) v.Add(k, x);
  if (!v.empty()) target += "?" + v.Encode();
  auto refused = [&](const Refused& r) {
    // A plain 200 is a server that doesn't know the upgrade: its release predates consoles.
    if (r.status == 200) throw ErrNoWebSocketConsole.error();
    throw NewAPIError(r.status, r.body, "GET", path);
  };
  std::string tok = token(ctx);
  try {
    return dialConsole(ctx, target, tok);
  } catch (const Refused& r) {
    if (r.status != 401 || !opts_.TokenSource) refused(r);
  }
  tok = opts_.TokenSource(ctx, true);
  try {
    return dialConsole(ctx, target, tok);
  } catch (const Refused& r) {
    refused(r);
  }
  return nullptr;  // not reached: refused() throws
}

}  // namespace vost::sdk
