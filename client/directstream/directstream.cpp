/*
 * Opens a WebSocket to the platform and hands it back as a blocking byte connection. Dial splits
 * the URL into a Target, prepares TLS when the scheme is https, and passes a WsConn to handshake.
 * There the caller's thread runs the io_context through connect, TLS and upgrade until a handler
 * stops it. Only then does start() give the same io_context to a thread of its own, so the two
 * phases never run it at once. From then on callers and I/O handlers meet through one mutex and
 * one condition variable.
 */
#include "client/directstream/directstream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/gocompat/format.h"
#include "internal/gocompat/url.h"
#include "internal/tlsx/tlsx.h"

namespace vost::directstream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The body is stored as given. The cut to kRefusalBodyLimit happens in handshake, before this is
// constructed.
PlatformRefused::PlatformRefused(int status, httpx::Header header, std::string body)
    : go::ErrorBase<PlatformRefused>(go::sprintf("the platform refused the stream (HTTP %d)", status)),
      Status(status),
      Header(std::move(header)),
      Body(std::move(body)) {}

namespace {

// How long our close handshake may wait for the platform's answer.
constexpr auto kCloseWait = std::chrono::seconds(2);

// Lowers the first letter so the text reads well after a prefix: "Connection refused" becomes
// "connection refused". The cast to unsigned char matters because tolower is undefined for
// negative values.
std::string errText(const beast::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Lets OpenSSL parse the text, so IPv4 and IPv6 literals both count and a host name gives null.
// Freeing null does nothing, and afterwards the pointer is only compared, not followed.
bool isIP(const std::string& host) {
  ASN1_OCTET_STRING* a = a2i_IPADDRESS(host.c_str());
  ASN1_OCTET_STRING_free(a);
  return a != nullptr;
}

// A WebSocket carrying the relay's bytes as binary messages. One thread runs
// its I/O; a read is always outstanding, so what the platform sends is taken
// in even while nobody asks for it (the HTTP/2 windows above bound it).
template <class Stream>
class WsConn : public sdk::ByteConn {
 public:
  // The arguments build the WebSocket's lower layer and must use the same io_context that is
  // passed in. ioc_ is declared first, so it exists before ws_ and timer_ need it and is destroyed
  // after them.
  template <class... Args>
  explicit WsConn(std::unique_ptr<asio::io_context> ioc, Args&&... args)
      : ioc_(std::move(ioc)), ws_(std::forward<Args>(args)...), timer_(*ioc_) {}

  // The handlers capture this, so the I/O thread must have ended before the members go away. The
  // join can take up to about kCloseWait when the platform doesn't answer the close.
  ~WsConn() override {
    close();
    if (io_.joinable()) io_.join();
  }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& ioc() { return *ioc_; }

  // Starts the I/O thread once the upgrade succeeded.
  void start() {
    // Without this our writes would go out as text messages, which must be valid UTF-8.
    ws_.binary(true);
    ioc_->restart();
    // The guard keeps run() from returning when no operation is pending. finish() drops it, and
    // that is what lets the thread end.
    guard_.emplace(ioc_->get_executor());
    {
      std::lock_guard<std::mutex> l(m_);
      started_ = true;
    }
    // The first read is queued before the thread exists, so nothing else can be touching ws_ yet.
    readNext();
    io_ = std::thread([this] {
      ioc_->run();
      std::lock_guard<std::mutex> l(m_);
      // Set once no handler can run any more. It wakes a writer whose completion will never come,
      // which would otherwise wait forever.
      ioDone_ = true;
      cv_.notify_all();
    });
  }

  // Blocks until there are bytes or an end. Queued bytes go first, even after an error or close(),
  // then a read error, then our own close, and 0 means the platform ended the stream. A 10-byte
  // message read with n = 4 comes out as 4, 4 and 2 bytes, with pos_ marking the place; bytes of
  // two messages are not joined in one call.
  size_t read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return !in_.empty() || eof_ || err_ || closed_; });
    if (!in_.empty()) {
      auto& front = in_.front();
      size_t k = std::min(n, front.size() - pos_);
      std::memcpy(buf, front.data() + pos_, k);
      pos_ += k;
      if (pos_ == front.size()) {
        in_.pop_front();
        pos_ = 0;
      }
      return k;
    }
    if (err_) throw go::Error(err_->message(), {err_});
    if (closed_) throw go::Error("use of closed network connection");
    return 0;
  }

  // Counts payload bytes as they arrive, whether or not read() has handed them out yet.
  uint64_t received() override {
    std::lock_guard<std::mutex> l(m_);
    return received_;
  }

  bool ending() override {
    std::lock_guard<std::mutex> l(m_);
    return eof_ || err_ || closed_ || ioDone_;
  }

  // Blocks until the message is written, which is why the handlers may refer to buf and to locals
  // of this frame. Each call sends one binary message.
  void write(const char* buf, size_t n) override {
    // Held for the whole call, since a WebSocket stream allows only one async_write at a time. It
    // is taken before m_, and the wait below releases m_ but not this one.
    std::lock_guard<std::mutex> w(wmu_);
    std::unique_lock<std::mutex> l(m_);
    if (closed_ || ioDone_) throw go::Error("use of closed network connection");
    bool done = false;
    beast::error_code result;
    // The stream isn't thread-safe, so the write is started on the I/O thread instead of here.
    asio::post(*ioc_, [&] {
      ws_.async_write(asio::buffer(buf, n), [&](const beast::error_code& ec, size_t) {
        std::lock_guard<std::mutex> l2(m_);
        result = ec;
        done = true;
        cv_.notify_all();
      });
    });
    cv_.wait(l, [&] { return done || ioDone_; });
    if (!done) throw go::Error("use of closed network connection");
    if (result) throw go::errorf("writing to the platform: %s", errText(result));
  }

  // Returns without waiting for the close handshake. Later calls do nothing, and a blocked read()
  // wakes at once.
  void close() override {
    {
      std::lock_guard<std::mutex> l(m_);
      if (closed_) return;
      closed_ = true;
      cv_.notify_all();
      // Before start() no thread runs the io_context, so posted work would never be carried out.
      // The destructor then closes the socket.
      if (!started_) return;
    }
    // The close handshake and the timer race, and whichever ends first calls finish(). The other
    // finds finished_ set, or sees its wait cancelled with an error code.
    asio::post(*ioc_, [this] {
      if (finished_) return;
      ws_.async_close(websocket::close_code::normal, [this](const beast::error_code&) { finish(); });
      timer_.expires_after(kCloseWait);
      timer_.async_wait([this](const beast::error_code& ec) {
        if (!ec) finish();
      });
    });
  }

 private:
  // Queues one read, whose handler queues the next. Asynchronous reads never call their handler
  // from within the starting call, so starting one while m_ is held can't deadlock.
  void readNext() {
    ws_.async_read(rbuf_, [this](const beast::error_code& ec, size_t) {
      std::lock_guard<std::mutex> l(m_);
      if (ec) {
        // A close by the platform, or an end of the stream, reads as a normal end. Other errors
        // are kept for read(), except after our own close(), where a failed read is expected.
        if (ec == websocket::error::closed || ec == asio::error::eof)
          eof_ = true;
        else if (!closed_)
          err_ = go::errorf("reading from the platform: %s", errText(ec)).clone();
        else
          eof_ = true;
        cv_.notify_all();
        asio::post(*ioc_, [this] { finish(); });
        return;
      }
      in_.push_back(beast::buffers_to_string(rbuf_.data()));
      received_ += in_.back().size();
      rbuf_.consume(rbuf_.size());
      // An empty message must not stay queued: read() would return 0 for it, and callers take 0 as
      // the end of the stream.
      if (in_.back().empty()) in_.pop_back();
      cv_.notify_all();
      readNext();
    });
  }

  // Ends all I/O (on the I/O thread).
  void finish() {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
    guard_.reset();
  }

  std::unique_ptr<asio::io_context> ioc_;
  websocket::stream<Stream> ws_;
  asio::steady_timer timer_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread io_;
  // m_ guards the queue, the counters, err_ and the flags except finished_. wmu_ only puts writers
  // in line.
  std::mutex m_, wmu_;
  std::condition_variable cv_;
  std::deque<std::string> in_;
  size_t pos_ = 0;
  uint64_t received_ = 0;
  bool eof_ = false, closed_ = false, ioDone_ = false, finished_ = false, started_ = false;
  std::shared_ptr<const go::Error> err_;
  beast::flat_buffer rbuf_;
};

struct Target {
  bool tls = false;
  std::string host, port, hostHeader, path;
};

Target parseTarget(std::string_view platformURL, std::string_view location) {
  std::string u(platformURL);
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string rest;
  Target t;
  if (u.starts_with("https://")) {
    t.tls = true;
    rest = u.substr(8);
  } else if (u.starts_with("http://")) {
    rest = u.substr(7);
  } else {
    throw go::Error("the platform's URL isn't http or https");
  }
  // The scheme is changed to its WebSocket form for parsing. The port falls back to 443 or 80 when
  // the URL has none.
  auto parsed =
      go::parseURL((t.tls ? "wss://" : "ws://") + rest + "/v1/locations/" + std::string(location) + "/direct");
  t.host = parsed.Hostname();
  t.port = parsed.Port().empty() ? (t.tls ? "443" : "80") : parsed.Port();
  t.hostHeader = parsed.host;
  // The path is built from the original text, not the parsed URL, so escapes in location reach the
  // platform unchanged.
  size_t start = rest.find('/');
  t.path = (start == std::string::npos ? std::string() : rest.substr(start)) + "/v1/locations/" +
           std::string(location) + "/direct";
  return t;
}

// The platform's TLS rules, set on the context before the connection is made from it.
void setupContext(SSL_CTX* ctx, const httpx::TLSConfig& cfg, const std::string& name,
                  std::optional<tlsx::ClientConfig>& custom) {
  // ALPN's wire form puts a length byte before each name. The array is 10 bytes with its closing
  // NUL, so sizeof minus 1 passes the 9 that belong to the list. HTTP/1.1 is offered because the
  // upgrade is an HTTP/1.1 request.
  static const unsigned char kALPN[] = "\x08http/1.1";
  // Picks one of three modes: the caller's own check, no check, or the system's trust store.
  // insecure wins over verify when both are set. custom is filled only in the first mode, and
  // setupConnection goes by that.
  if (cfg.verify && !cfg.insecure) {
    custom.emplace();
    custom->minVersion = TLS1_2_VERSION;
    custom->alpn = {"http/1.1"};
    custom->serverName = name;
    custom->verify = [v = cfg.verify, name](const std::vector<X509*>& chain) { v(chain, name); };
    custom->apply(ctx);
    return;
  }
  SSL_CTX_set_alpn_protos(ctx, kALPN, sizeof kALPN - 1);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (cfg.insecure) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return;
  }
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

void setupConnection(SSL* ssl, const httpx::TLSConfig& cfg, const std::string& name,
                     const std::optional<tlsx::ClientConfig>& custom) {
  if (custom) {
    custom->applyTo(ssl);
    return;
  }
  // SNI carries host names only, not IP literals. It is sent for insecure connections too, since
  // the server may choose its certificate by it.
  if (!isIP(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (cfg.insecure) return;
  X509_VERIFY_PARAM* p = SSL_get0_param(ssl);
  // Trusting the chain alone would accept a valid certificate for another host, so the name or
  // address must match as well.
  if (isIP(name))
    X509_VERIFY_PARAM_set1_ip_asc(p, name.c_str());
  else
    X509_VERIFY_PARAM_set1_host(p, name.c_str(), 0);
}

// Runs the asynchronous steps to their end on the calling thread. The handlers refer to locals
// here, so none may still be pending on return. stage records how far the dial got and picks the
// wording of the error.
template <class W>
std::shared_ptr<sdk::ByteConn> handshake(const httpx::Context& ctx, std::shared_ptr<W> w, const Target& t,
                                         std::string_view token, const PlatformClient& client, SSL* ssl) {
  auto& ioc = w->ioc();
  auto& ws = w->ws();
  auto& sock = beast::get_lowest_layer(ws);
  beast::error_code result;
  std::string stage = "dial";
  websocket::response_type res;
  bool answered = false;
  std::string auth = "Bearer " + std::string(token);

  auto upgrade = [&] {
    stage = "upgrade";
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::authorization, auth);
      req.set(http::field::sec_websocket_protocol, kSubprotocol);
    }));
    ws.read_message_max(kReadLimit);
    ws.async_handshake(res, t.hostHeader, t.path, [&](const beast::error_code& ec) {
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
    // Small TLS records go out at once instead of waiting for the peer's ACK.
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    if constexpr (std::is_same_v<W, WsConn<tcp::socket>>) {
      upgrade();
    } else {
      stage = "tls";
      ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](const beast::error_code& ec2) {
        if (ec2) {
          result = ec2;
          ioc.stop();
          return;
        }
        upgrade();
      });
    }
  };

  tcp::resolver r(ioc);
  beast::error_code ec;
  auto eps = r.resolve(t.host, t.port, ec);
  if (ec) throw go::errorf("dial tcp: lookup %s: %s", t.host, errText(ec));
  asio::async_connect(sock, eps, [&](const beast::error_code& e, const tcp::endpoint&) { afterConnect(e); });

  // The dial's own limit, or the context's deadline when that comes first.
  auto limit = std::chrono::steady_clock::now() + std::chrono::nanoseconds(client.dialTimeout.Nanoseconds());
  // With the default 30 s and a context that ends in 100 ms, the limit is 100 ms.
  if (auto dl = ctx.deadline(); dl && *dl < limit) limit = *dl;
  asio::steady_timer timer(ioc, limit);
  bool timedOut = false;
  timer.async_wait([&](const beast::error_code& e) {
    if (e) return;
    timedOut = true;
    beast::error_code ignored;
    // Closing the socket makes the pending step fail, and that step's handler stops the
    // io_context.
    sock.close(ignored);
  });
  // The context may end on another thread, so the close is posted to the thread that runs the
  // io_context.
  auto id = ctx.onDone([&] {
    asio::post(ioc, [&] {
      beast::error_code ignored;
      sock.close(ignored);
    });
  });
  ioc.run();
  ctx.removeOnDone(id);
  timer.cancel();
  // A stopped io_context runs nothing until it is restarted: once for the poll below, and again
  // for whatever follows it.
  ioc.restart();
  ioc.poll();  // the timer's cancelled wait
  ioc.restart();

  // A cancelled context shows up as a failed socket operation. Checking the context first gives
  // the caller its own error instead.
  if (ctx.done()) ctx.check();
  if (timedOut && !answered) throw go::errorf("dial %s: i/o timeout", t.hostHeader);
  // Beast also reports an error code for a status other than 101, so the refusal must be
  // recognised before result is looked at.
  if (answered && res.result_int() != 101) {
    httpx::Header h;
    for (const auto& f : res) h.add(std::string(f.name_string()), std::string(f.value()));
    std::string body = res.body().substr(0, kRefusalBodyLimit);
    throw PlatformRefused(static_cast<int>(res.result_int()), std::move(h), std::move(body));
  }
  if (result) {
    if (stage == "tls") {
      if (ssl)
        if (auto mine = tlsx::handshakeError(ssl)) throw go::errorf("tls: %w", *mine);
      throw go::errorf("tls: %s", errText(result));
    }
    if (stage == "dial") throw go::errorf("dial tcp %s: connect: %s", t.hostHeader, errText(result));
    throw go::errorf("%s: %s", stage, errText(result));
  }
  // Beast doesn't compare subprotocols, so a 101 alone doesn't show that the platform speaks ours.
  // The close handshake gets at most kCloseWait, then the socket is closed.
  auto p = res.find(http::field::sec_websocket_protocol);
  if (p == res.end() || p->value() != kSubprotocol) {
    beast::error_code ignored;
    ws.async_close(websocket::close_code::protocol_error, [&](const beast::error_code&) { ioc.stop(); });
    ioc.run_for(kCloseWait);
    beast::get_lowest_layer(ws).close(ignored);
    throw go::errorf("the platform didn't speak %s", kSubprotocol);
  }
  w->start();
  return w;
}

}  // namespace

std::shared_ptr<sdk::ByteConn> Dial(const httpx::Context& ctx, std::string_view platformURL, std::string_view location,
                                    std::string_view token, const PlatformClient& client) {
  Target t = parseTarget(platformURL, location);
  ctx.check();
  auto ioc = std::make_unique<asio::io_context>();
  // Taken before ioc is moved, because the socket argument below needs the io_context whatever
  // order the arguments are evaluated in.
  auto* iocp = ioc.get();
  if (!t.tls) {
    auto w = std::make_shared<WsConn<tcp::socket>>(std::move(ioc), tcp::socket(*iocp));
    return handshake(ctx, w, t, token, client, nullptr);
  }
  // OpenSSL keeps its own reference to the context for the connection.
  asio::ssl::context sslctx(asio::ssl::context::tls_client);
  // The name to send and check can differ from the host that is dialled.
  std::string name = client.tls.serverName ? client.tls.serverName(t.host) : t.host;
  std::optional<tlsx::ClientConfig> custom;
  setupContext(sslctx.native_handle(), client.tls, name, custom);
  auto w = std::make_shared<WsConn<beast::ssl_stream<tcp::socket>>>(std::move(ioc), tcp::socket(*iocp), sslctx);
  SSL* ssl = w->ws().next_layer().native_handle();
  setupConnection(ssl, client.tls, name, custom);
  return handshake(ctx, w, t, token, client, ssl);
}

}  // namespace vost::directstream
