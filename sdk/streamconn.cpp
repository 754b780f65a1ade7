#include "sdk/streamconn.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "internal/gocompat/format.h"

namespace vost::sdk {

namespace {

using Clock = std::chrono::steady_clock;

// Flow-control windows we grant the location: per stream and for the
// connection. Bytes are handed back as the caller reads them, so a reader
// that stops reading stops the sender instead of filling our memory.
constexpr int32_t kStreamWindow = 4 << 20;
constexpr int32_t kConnWindow = 16 << 20;
// The largest HTTP/1.1 reply we keep (sign-in reads at most 1 MiB of it).
constexpr size_t kHTTP1Limit = 4 << 20;

std::chrono::nanoseconds chrono(go::Duration d) {
  return std::chrono::nanoseconds(d.Nanoseconds());
}

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The error OpenSSL reports for the last failed call.
go::Error tlsError(SSL* ssl, int code) {
  if (auto mine = tlsx::handshakeError(ssl)) return go::Error(mine->message(), {mine});
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e) {
    const char* r = ERR_reason_error_string(e);
    return go::Error("tls: " + lowerFirst(r ? r : "handshake failure"));
  }
  if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN) return go::Error("EOF");
  return go::errorf("tls: error %d", code);
}

// Scheme-less pieces of an absolute URL: "host[:port]" and the path and query.
void splitURL(const std::string& url, std::string& authority, std::string& path) {
  size_t s = url.find("://");
  size_t start = s == std::string::npos ? 0 : s + 3;
  size_t slash = url.find_first_of("/?", start);
  authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  path = slash == std::string::npos ? "/" : url.substr(slash);
  if (!path.empty() && path[0] == '?') path = "/" + path;
}

bool hopByHop(const std::string& lower) {
  return lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
         lower == "transfer-encoding" || lower == "upgrade" || lower == "host" || lower == "te";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct H2Stream {
  int32_t id = 0;
  int status = 0;
  httpx::Header header;
  bool headersDone = false, ended = false, closed = false;
  // Counted out of the requests in flight (body read to the end or closed).
  bool done = false;
  // A frame of it reached the byte connection; the location refused it
  // (REFUSED_STREAM, or above the last stream of a GOAWAY) before answering.
  bool written = false, refused = false;
  std::string buf;
  size_t pos = 0;
  std::shared_ptr<const go::Error> err;
  std::shared_ptr<httpx::BodyReader> body;
  // A tunnel (extended CONNECT): the bytes still to send, whether our side
  // has ended, and whether the sender waits for more.
  bool tunnel = false, outEnd = false, deferred = false;
  std::string out;
  size_t outPos = 0;
};

// Throws err as a new error that keeps it reachable.
[[noreturn]] void rethrow(const std::shared_ptr<const go::Error>& err) {
  throw go::Error(err->message(), {err});
}

// Waits on cv until pred holds or ctx ends (ended is set by a callback of
// ctx; a deadline bounds every wait, since a deadline ends a context lazily,
// without waking anyone). Returns false when ctx ended first. The context
// itself is never polled here: polling may run its callbacks, which take the
// lock this wait holds.
template <class Pred>
bool waitFor(std::unique_lock<std::mutex>& l, std::condition_variable& cv, const httpx::Context& ctx,
             const std::atomic<bool>& ended, Pred pred) {
  auto dl = ctx.deadline();
  while (!pred()) {
    if (ended) return false;
    if (!dl) {
      cv.wait(l);
    } else if (cv.wait_until(l, *dl) == std::cv_status::timeout && Clock::now() >= *dl) {
      return pred();
    }
  }
  return true;
}

// Throws why ctx ended (called without the connection's lock).
[[noreturn]] void throwEnded(const httpx::Context& ctx) {
  ctx.check();
  throw httpx::ErrDeadlineExceeded.error();
}

// Runs f once when ctx ends, by cancellation or when its deadline passes (a
// thread watches the deadline), until the watch is destroyed. For waits that
// block in a read: f closes the connection.
class Watch {
 public:
  Watch(const httpx::Context& ctx, std::function<void()> f) : ctx_(ctx), st_(std::make_shared<State>()) {
    st_->f = std::move(f);
    auto st = st_;
    id_ = ctx_.onDone([st] { st->fire(); });
    if (auto dl = ctx_.deadline()) {
      watcher_ = std::thread([st, dl = *dl] {
        std::unique_lock<std::mutex> l(st->m);
        st->cv.wait_until(l, dl, [&] { return st->disarmed; });
        bool fire = !st->disarmed;
        l.unlock();
        if (fire) st->fire();
      });
    }
  }
  ~Watch() {
    ctx_.removeOnDone(id_);
    {
      std::lock_guard<std::mutex> l(st_->m);
      st_->disarmed = true;
    }
    st_->cv.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool disarmed = false;
    std::atomic<bool> fired{false};
    std::function<void()> f;
    void fire() {
      if (!fired.exchange(true)) f();
    }
  };
  httpx::Context ctx_;
  std::shared_ptr<State> st_;
  uint64_t id_ = 0;
  std::thread watcher_;
};

}  // namespace

struct StreamConn::Impl {
  std::shared_ptr<ByteConn> bc;
  SSL_CTX* sctx = nullptr;
  SSL* ssl = nullptr;
  BIO* wbio = nullptr;  // what TLS writes, for the network
  nghttp2_session* h2 = nullptr;
  bool http1 = false, http1Used = false;

  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable healthCv;
  std::shared_ptr<const go::Error> err;
  bool retired = false, goaway = false;
  // The location's first SETTINGS frame has arrived.
  bool settingsSeen = false;
  int inFlight = 0;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams;
  std::thread reader, health;
  Clock::time_point lastFrame = Clock::now();
  bool pingOut = false;
  Clock::time_point pingSent;
  go::Duration pingAfter = kStreamPingAfter, pingTimeout = kStreamPingTimeout;
  std::string h1In;
  // Bytes the reader has taken from the byte connection and fed to TLS.
  uint64_t fed = 0;
  // Why writing failed; the connection ends once the reader has taken in
  // what had arrived.
  std::shared_ptr<const go::Error> writeErr;
  // The streams of the frame being sent (see flush).
  std::vector<std::shared_ptr<H2Stream>> sending;

  ~Impl() {
    if (h2) nghttp2_session_del(h2);
    if (ssl) SSL_free(ssl);
    if (sctx) SSL_CTX_free(sctx);
  }

  // ---- under mu ----

  void fail(go::Error e) {
    if (!err) err = writeErr ? writeErr : e.clone();
    for (auto& [id, st] : streams)
      if (!st->ended && !st->err) st->err = err;
    cv.notify_all();
    healthCv.notify_all();
    bc->close();
  }

  // Sends what TLS has written; wrote counts the byte connection's writes.
  void drainTLS(size_t& wrote) {
    char buf[16384];
    int n;
    while ((n = BIO_read(wbio, buf, sizeof buf)) > 0) {
      bc->write(buf, static_cast<size_t>(n));
      wrote++;
    }
  }
  void drainTLS() {
    size_t wrote = 0;
    drainTLS(wrote);
  }

  void markSent() {
    for (auto& st : sending) st->written = true;
    sending.clear();
  }

  // Sends what HTTP/2 has to say, through TLS, one frame at a time: a stream
  // counts as written once a frame of it has gone to the byte connection, so
  // a request that never left us is known to be safe to send again.
  void flush() {
    if (err || writeErr) return;
    size_t wrote = 0;
    try {
      if (h2) {
        for (;;) {
          sending.clear();
          const uint8_t* data = nullptr;
          ssize_t n = nghttp2_session_mem_send(h2, &data);
          if (n < 0) {
            fail(go::errorf("http2: %s", std::string(nghttp2_strerror(static_cast<int>(n)))));
            return;
          }
          if (n == 0) break;
          if (SSL_write(ssl, data, static_cast<int>(n)) <= 0) {
            fail(tlsError(ssl, SSL_ERROR_SSL));
            return;
          }
          wrote = 0;
          drainTLS(wrote);
          markSent();
        }
        if (!nghttp2_session_want_read(h2) && !nghttp2_session_want_write(h2)) {
          drainTLS();
          fail(go::Error("http2: client connection closed"));
          return;
        }
      }
      drainTLS();
    } catch (const std::exception& e) {
      // Part of the frame went out: the location may have it.
      if (wrote > 0) markSent();
      sending.clear();
      // Nothing more goes out, but what has already arrived is still taken
      // in (the location's last answers, a GOAWAY that tells which requests
      // it never took in); the reader ends the connection after that.
      writeErr = go::toError(e);
      bc->close();
      cv.notify_all();
    }
  }

  // Bytes from the network.
  void feed(const char* data, size_t n) {
    if (n) BIO_write(SSL_get_rbio(ssl), data, static_cast<int>(n));
    char buf[16384];
    for (;;) {
      int k = SSL_read(ssl, buf, sizeof buf);
      if (k <= 0) {
        int code = SSL_get_error(ssl, k);
        if (code == SSL_ERROR_WANT_READ) break;
        fail(code == SSL_ERROR_ZERO_RETURN ? go::Error("EOF") : tlsError(ssl, code));
        return;
      }
      if (http1) {
        h1In.append(buf, static_cast<size_t>(k));
        continue;
      }
      ssize_t r = nghttp2_session_mem_recv(h2, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(k));
      if (r < 0) {
        fail(go::errorf("http2: %s", std::string(nghttp2_strerror(static_cast<int>(r)))));
        return;
      }
    }
    flush();
  }

  void finish(H2Stream& st) {
    if (st.done) return;
    st.done = true;
    inFlight--;
    if (retired && inFlight == 0) fail(go::Error("http2: client connection closed"));
  }

  H2Stream* find(int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  // ---- nghttp2 callbacks (called under mu) ----

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame*, void*) { return 0; }

  static int onHeader(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    auto* st = self->find(f->hd.stream_id);
    if (!st || st->headersDone) return 0;
    std::string n(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status")
      st->status = std::atoi(v.c_str());
    else if (!n.empty() && n[0] != ':')
      st->header.add(std::move(n), std::move(v));
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* f, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->lastFrame = Clock::now();
    if (f->hd.type == NGHTTP2_PING && (f->hd.flags & NGHTTP2_FLAG_ACK)) {
      self->pingOut = false;
      self->healthCv.notify_all();
    }
    if (f->hd.type == NGHTTP2_GOAWAY) self->goaway = true;
    if (f->hd.type == NGHTTP2_SETTINGS && !(f->hd.flags & NGHTTP2_FLAG_ACK)) {
      self->settingsSeen = true;
      self->cv.notify_all();
    }
    auto* st = self->find(f->hd.stream_id);
    if (!st) return 0;
    if (f->hd.type == NGHTTP2_HEADERS && !st->headersDone) {
      if (st->status >= 100 && st->status < 200) {
        // An interim reply (100 Continue): the real one follows.
        st->status = 0;
        st->header = {};
      } else {
        st->headersDone = true;
      }
    }
    if ((f->hd.type == NGHTTP2_HEADERS || f->hd.type == NGHTTP2_DATA) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM))
      st->ended = true;
    self->cv.notify_all();
    return 0;
  }

  static int onData(nghttp2_session* s, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    auto* self = static_cast<Impl*>(user);
    auto* st = self->find(id);
    if (!st || st->done) {
      // Nobody reads it: hand the window back at once.
      nghttp2_session_consume(s, id, len);
      return 0;
    }
    st->buf.append(reinterpret_cast<const char*>(data), len);
    self->cv.notify_all();
    return 0;
  }

  static int beforeSend(nghttp2_session*, const nghttp2_frame* f, void* user) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->streams.find(f->hd.stream_id);
    if (it != self->streams.end()) self->sending.push_back(it->second);
    return 0;
  }

  static int onClose(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->streams.find(id);
    if (it == self->streams.end()) return 0;
    auto st = it->second;
    st->closed = true;
    // The location took no part of it in: refused outright, or above the
    // last stream its GOAWAY promised to finish.
    if (code == NGHTTP2_REFUSED_STREAM && !st->headersDone) st->refused = true;
    if (!st->ended && !st->err)
      st->err = go::errorf("stream error: stream ID %d; %s", id, std::string(nghttp2_http2_strerror(code))).clone();
    // A tunnel is in flight until its stream closes (or it is cancelled).
    if (st->tunnel) self->finish(*st);
    self->streams.erase(it);
    self->cv.notify_all();
    return 0;
  }

  static ssize_t readRequestBody(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                                 nghttp2_data_source* src, void*) {
    auto* st = static_cast<H2Stream*>(src->ptr);
    try {
      size_t n = st->body->read(reinterpret_cast<char*>(buf), len);
      if (n == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    } catch (const std::exception& e) {
      st->err = go::toError(e);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
  }

  // What a tunnel sends: the queued bytes, then the end of our side once
  // asked for; with nothing queued the sender waits (resumed by a write).
  static ssize_t readTunnel(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                            nghttp2_data_source* src, void* user) {
    auto* st = static_cast<H2Stream*>(src->ptr);
    size_t k = std::min(len, st->out.size() - st->outPos);
    if (k == 0) {
      if (st->outEnd) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      st->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    std::memcpy(buf, st->out.data() + st->outPos, k);
    st->outPos += k;
    if (st->outPos == st->out.size()) {
      st->out.clear();
      st->outPos = 0;
    }
    static_cast<Impl*>(user)->cv.notify_all();
    return static_cast<ssize_t>(k);
  }

  // ---- threads ----

  void readLoop() {
    char buf[16384];
    for (;;) {
      size_t n = 0;
      std::shared_ptr<const go::Error> readErr;
      try {
        n = bc->read(buf, sizeof buf);
      } catch (const std::exception& e) {
        readErr = go::toError(e);
      }
      std::lock_guard<std::mutex> l(mu);
      if (readErr) {
        fail(*readErr);
        return;
      }
      if (n == 0) {
        fail(go::Error("unexpected EOF"));
        return;
      }
      if (err) return;
      fed += n;
      feed(buf, n);
      cv.notify_all();
      if (err) return;
    }
  }

  void healthLoop() {
    std::unique_lock<std::mutex> l(mu);
    while (!err) {
      auto now = Clock::now();
      if (pingOut) {
        if (now - pingSent >= chrono(pingTimeout)) {
          fail(go::Error("http2: client connection lost"));
          return;
        }
        healthCv.wait_until(l, pingSent + chrono(pingTimeout));
        continue;
      }
      auto due = lastFrame + chrono(pingAfter);
      if (now >= due) {
        nghttp2_submit_ping(h2, NGHTTP2_FLAG_NONE, nullptr);
        pingOut = true;
        pingSent = now;
        flush();
        continue;
      }
      healthCv.wait_until(l, due);
    }
  }
};

namespace {

// Hands out what arrived on a stream (under the connection's lock), and the
// flow-control window back to the location as it is read.
size_t takeData(StreamConn::Impl& I, H2Stream& st, char* buf, size_t n) {
  size_t k = std::min(n, st.buf.size() - st.pos);
  std::memcpy(buf, st.buf.data() + st.pos, k);
  st.pos += k;
  if (st.pos == st.buf.size()) {
    st.buf.clear();
    st.pos = 0;
  }
  if (I.h2 && !I.err) {
    if (st.closed)
      nghttp2_session_consume_connection(I.h2, k);
    else
      nghttp2_session_consume(I.h2, st.id, k);
    I.flush();
  }
  return k;
}

// A reply body read from its HTTP/2 stream as the caller asks for it.
class H2Body : public httpx::ResponseSource {
 public:
  H2Body(std::shared_ptr<StreamConn> keep, std::shared_ptr<StreamConn::Impl> i, std::shared_ptr<H2Stream> st,
         httpx::Context ctx)
      : keep_(std::move(keep)), i_(std::move(i)), st_(std::move(st)), ctx_(std::move(ctx)) {
    auto* impl = i_.get();
    auto ended = ended_;
    hook_ = ctx_.onDone([impl, ended] {
      *ended = true;
      std::lock_guard<std::mutex> l(impl->mu);
      impl->cv.notify_all();
    });
  }
  ~H2Body() override {
    close();
    ctx_.removeOnDone(hook_);
  }

  size_t read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> l(i_->mu);
    auto& st = *st_;
    if (st.done && st.pos == st.buf.size()) return 0;
    bool ok = waitFor(l, i_->cv, ctx_, *ended_, [&] { return st.pos < st.buf.size() || st.ended || st.err; });
    if (st.pos < st.buf.size()) return takeData(*i_, st, buf, n);
    if (st.ended) {
      i_->finish(st);
      return 0;
    }
    if (!ok) {
      reset();
      l.unlock();
      throwEnded(ctx_);
    }
    auto e = st.err;
    i_->finish(st);
    rethrow(e);
  }

  void close() override {
    std::lock_guard<std::mutex> l(i_->mu);
    reset();
  }

 private:
  void reset() {
    if (st_->done) return;
    if (!st_->ended && !st_->closed && !i_->err) {
      nghttp2_submit_rst_stream(i_->h2, NGHTTP2_FLAG_NONE, st_->id, NGHTTP2_CANCEL);
      i_->flush();
    }
    i_->finish(*st_);
  }

  std::shared_ptr<StreamConn> keep_;
  std::shared_ptr<StreamConn::Impl> i_;
  std::shared_ptr<H2Stream> st_;
  httpx::Context ctx_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  uint64_t hook_ = 0;
};

class StringSource : public httpx::ResponseSource {
 public:
  explicit StringSource(std::string s) : s_(std::move(s)) {}
  size_t read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void close() override { pos_ = s_.size(); }

 private:
  std::string s_;
  size_t pos_ = 0;
};

// Removes a context hook when the scope ends (never under the connection's lock).
struct Hook {
  const httpx::Context& ctx;
  uint64_t id;
  ~Hook() { ctx.removeOnDone(id); }
};

}  // namespace

StreamConn::StreamConn() : i_(std::make_shared<Impl>()) {}

StreamConn::~StreamConn() {
  close();
  for (auto* t : {&i_->reader, &i_->health}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id())
      t->detach();
    else
      t->join();
  }
}

std::shared_ptr<StreamConn> StreamConn::handshake(const httpx::Context& ctx, std::shared_ptr<ByteConn> bc,
                                                  const tlsx::ClientConfig& cfg) {
  std::shared_ptr<StreamConn> c(new StreamConn());
  auto& I = *c->i_;
  I.bc = bc;
  I.sctx = SSL_CTX_new(TLS_client_method());
  if (!I.sctx) throw go::Error("tls: can't make a TLS context");
  cfg.apply(I.sctx);
  I.ssl = SSL_new(I.sctx);
  cfg.applyTo(I.ssl);
  BIO* rbio = BIO_new(BIO_s_mem());
  I.wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(I.ssl, rbio, I.wbio);
  SSL_set_connect_state(I.ssl);

  Watch watch(ctx, [bc] { bc->close(); });
  try {
    char buf[16384];
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(I.ssl);
      int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(I.ssl, r);
      if (code != SSL_ERROR_NONE && code != SSL_ERROR_WANT_READ) {
        go::Error e = tlsError(I.ssl, code);
        try {
          I.drainTLS();  // our alert, if any
        } catch (const std::exception&) {
        }
        throw e;
      }
      I.drainTLS();
      if (r == 1) break;
      size_t n = bc->read(buf, sizeof buf);
      if (n == 0) throw go::Error("EOF");
      I.fed += n;
      BIO_write(rbio, buf, static_cast<int>(n));
    }
  } catch (const std::exception& e) {
    bc->close();
    if (ctx.done()) ctx.check();
    throw;
  }
  const unsigned char* alpn = nullptr;
  unsigned alen = 0;
  SSL_get0_alpn_selected(I.ssl, &alpn, &alen);
  if (alpn) c->alpn_.assign(reinterpret_cast<const char*>(alpn), alen);
  c->tls_.present = true;
  c->tls_.version = SSL_get_version(I.ssl);
  c->tls_.alpn = c->alpn_;
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(I.ssl)) {
    for (int k = 0; k < sk_X509_num(chain); k++) {
      X509* x = sk_X509_value(chain, k);
      int len = i2d_X509(x, nullptr);
      std::string der(static_cast<size_t>(len), '\0');
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(x, &p);
      c->tls_.peerCertificates.push_back(std::move(der));
    }
  }
  return c;
}

void StreamConn::withTLS(const std::function<void(SSL*)>& f) {
  std::lock_guard<std::mutex> l(i_->mu);
  f(i_->ssl);
}

void StreamConn::startHTTP(bool allowHTTP1) {
  auto& I = *i_;
  if (alpn_ != "h2") {
    if (allowHTTP1 && (alpn_.empty() || alpn_ == "http/1.1")) {
      I.http1 = true;
      return;
    }
    throw go::errorf("http2: unexpected ALPN protocol %q; want %q", alpn_, "h2");
  }
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, Impl::onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, Impl::onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, Impl::onFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, Impl::onData);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, Impl::onClose);
  nghttp2_session_callbacks_set_before_frame_send_callback(cbs, Impl::beforeSend);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  int rv = nghttp2_session_client_new2(&I.h2, cbs, &I, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) throw go::errorf("http2: %s", std::string(nghttp2_strerror(rv)));
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(I.h2, NGHTTP2_FLAG_NONE, iv, 2);
  nghttp2_session_set_local_window_size(I.h2, NGHTTP2_FLAG_NONE, 0, kConnWindow);
  {
    std::lock_guard<std::mutex> l(I.mu);
    I.lastFrame = Clock::now();
    // What came with the end of the handshake (session tickets, the
    // location's first frames) is taken in now.
    I.feed("", 0);
    if (I.err || I.writeErr) rethrow(I.err ? I.err : I.writeErr);
  }
  auto* ip = i_.get();
  I.reader = std::thread([ip] { ip->readLoop(); });
  I.health = std::thread([ip] { ip->healthLoop(); });
}

namespace {

// One HTTP/1.1 exchange on a connection that speaks nothing else: the whole
// reply is read (up to a limit) before it is handed out.
httpx::ResponsePtr http1RoundTrip(StreamConn::Impl& I, httpx::Request& req, const httpx::TLSState& tls) {
  std::string authority, path;
  splitURL(req.url, authority, path);
  std::string body;
  if (req.body) {
    char buf[16384];
    for (size_t k; (k = req.body->read(buf, sizeof buf)) > 0;) body.append(buf, k);
  }
  std::string out =
      req.method + " " + path + " HTTP/1.1\r\nHost: " + (req.host.empty() ? authority : req.host) + "\r\n";
  for (const auto& [k, v] : req.header.fields()) {
    if (hopByHop(lower(k)) || lower(k) == "content-length") continue;
    out += k + ": " + v + "\r\n";
  }
  if (req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + body;

  Watch watch(req.ctx, [bc = I.bc] { bc->close(); });
  std::unique_lock<std::mutex> l(I.mu);
  if (I.http1Used) throw go::Error("the connection is in use");
  I.http1Used = true;
  if (SSL_write(I.ssl, out.data(), static_cast<int>(out.size())) <= 0) throw tlsError(I.ssl, SSL_ERROR_SSL);
  I.drainTLS();
  // Read until the reply is complete (by its length, its last chunk or the end of the connection).
  char buf[16384];
  size_t headEnd = std::string::npos;
  int status = 0;
  httpx::Header header;
  int64_t length = -1;
  bool chunked = false;
  std::string replyBody;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = I.h1In.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = I.h1In.substr(0, headEnd);
        I.h1In.erase(0, headEnd + 4);
        size_t eol = head.find("\r\n");
        std::string line = head.substr(0, eol);
        if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) throw go::errorf("malformed HTTP response %q", line);
        status = std::atoi(line.c_str() + 9);
        size_t p = eol == std::string::npos ? head.size() : eol + 2;
        while (p < head.size()) {
          size_t e = head.find("\r\n", p);
          if (e == std::string::npos) e = head.size();
          std::string f = head.substr(p, e - p);
          p = e + 2;
          size_t colon = f.find(':');
          if (colon == std::string::npos) continue;
          std::string v = f.substr(colon + 1);
          while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
          while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
          header.add(f.substr(0, colon), v);
        }
        if (lower(header.get("Transfer-Encoding")).find("chunked") != std::string::npos)
          chunked = true;
        else if (header.has("Content-Length"))
          length = std::atoll(header.get("Content-Length").c_str());
        if (status == 204 || status == 304 || req.method == "HEAD") length = 0;
      }
    }
    if (headEnd != std::string::npos) {
      if (length >= 0 && I.h1In.size() >= static_cast<size_t>(length)) {
        replyBody = I.h1In.substr(0, static_cast<size_t>(length));
        break;
      }
      if (chunked) {
        // Decode as far as the buffer goes; done at the zero-length chunk.
        std::string dec;
        size_t p = 0;
        bool complete = false;
        for (;;) {
          size_t e = I.h1In.find("\r\n", p);
          if (e == std::string::npos) break;
          size_t n = std::strtoul(I.h1In.c_str() + p, nullptr, 16);
          if (n == 0) {
            complete = true;
            break;
          }
          if (I.h1In.size() < e + 2 + n + 2) break;
          dec.append(I.h1In, e + 2, n);
          p = e + 2 + n + 2;
        }
        if (complete) {
          replyBody = std::move(dec);
          break;
        }
      }
      if (I.h1In.size() > kHTTP1Limit) {
        replyBody = I.h1In.substr(0, kHTTP1Limit);
        break;
      }
    }
    l.unlock();
    size_t n = 0;
    std::shared_ptr<const go::Error> readErr;
    try {
      n = I.bc->read(buf, sizeof buf);
    } catch (const std::exception& e) {
      readErr = go::toError(e);
    }
    if (req.ctx.done()) req.ctx.check();
    l.lock();
    if (readErr) rethrow(readErr);
    if (n == 0) {
      if (headEnd != std::string::npos && length < 0 && !chunked) {
        replyBody = I.h1In;
        break;
      }
      throw go::Error("unexpected EOF");
    }
    I.feed(buf, n);
    if (I.err && I.err->message() != "EOF") rethrow(I.err);
  }
  auto resp = std::make_unique<httpx::Response>(std::make_unique<StringSource>(std::move(replyBody)));
  resp->status = status;
  resp->proto = "HTTP/1.1";
  resp->header = std::move(header);
  resp->tls = tls;
  resp->url = req.url;
  return resp;
}

}  // namespace

namespace {

// A request's header fields: the pseudo-headers, then the request's own in
// lower case, less those HTTP/2 doesn't carry.
std::vector<std::pair<std::string, std::string>> headerFields(std::vector<std::pair<std::string, std::string>> fields,
                                                              const httpx::Header& header) {
  for (const auto& [k, v] : header.fields()) {
    std::string n = lower(k);
    if (hopByHop(n) || n == "content-length") continue;
    fields.emplace_back(n, v);
  }
  return fields;
}

// Wakes the connection's waiters when ctx ends, for as long as it lives.
struct Wake {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  Hook hook;
  Wake(const httpx::Context& ctx, const std::shared_ptr<StreamConn::Impl>& i)
      : hook{ctx, ctx.onDone([ip = i, e = ended] {
               *e = true;
               std::lock_guard<std::mutex> l(ip->mu);
               ip->cv.notify_all();
             })} {}
};

// Sends st as a new stream (under the connection's lock, held in l) and
// waits until its reply's headers are in. A stream that gets none is reset,
// and its failure thrown: NotProcessed when the location provably never took
// it in.
void submitAndAwait(StreamConn::Impl& I, std::unique_lock<std::mutex>& l, const std::shared_ptr<H2Stream>& st,
                    std::vector<std::pair<std::string, std::string>>& fields, nghttp2_data_provider* dp,
                    const httpx::Context& ctx, const Wake& wake, const std::function<void()>& submitted) {
  std::vector<nghttp2_nv> nv;
  for (auto& [k, v] : fields)
    nv.push_back({reinterpret_cast<uint8_t*>(k.data()), reinterpret_cast<uint8_t*>(v.data()), k.size(), v.size(),
                  NGHTTP2_NV_FLAG_NONE});
  int32_t id = nghttp2_submit_request(I.h2, nullptr, nv.data(), nv.size(), dp, nullptr);
  if (id < 0) throw NotProcessed(go::errorf("http2: %s", std::string(nghttp2_strerror(id))).clone());
  st->id = id;
  I.streams[id] = st;
  I.inFlight++;
  I.flush();
  if (submitted) submitted();
  bool ok = waitFor(l, I.cv, ctx, *wake.ended, [&] { return st->headersDone || st->err || st->closed; });
  if (st->headersDone) return;
  if (!st->closed && !I.err) {
    nghttp2_submit_rst_stream(I.h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    I.flush();
  }
  I.finish(*st);
  auto e = st->err;
  bool unprocessed = e && (st->refused || !st->written);
  l.unlock();
  if (!ok) throwEnded(ctx);
  if (unprocessed) throw NotProcessed(e);
  if (e) rethrow(e);
  throw go::Error("http2: stream closed without a reply");
}

}  // namespace

httpx::ResponsePtr StreamConn::roundTrip(httpx::Request& req, const std::function<void()>& submitted, bool first) {
  req.ctx.check();
  auto& I = *i_;
  if (I.http1) return http1RoundTrip(I, req, tls_);
  if (!I.h2) throw go::Error("the connection speaks no HTTP");

  std::string authority, path;
  splitURL(req.url, authority, path);
  auto fields = headerFields({{":method", req.method},
                              {":scheme", "https"},
                              {":authority", req.host.empty() ? authority : req.host},
                              {":path", path}},
                             req.header);
  bool hasBody = req.body != nullptr;
  if (req.contentLength > 0 ||
      (req.contentLength == 0 && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")))
    fields.emplace_back("content-length", std::to_string(req.contentLength));

  auto st = std::make_shared<H2Stream>();
  st->body = req.body;
  Wake wake(req.ctx, i_);
  std::unique_lock<std::mutex> l(I.mu);
  if (I.err || I.writeErr) throw NotProcessed(I.err ? I.err : I.writeErr);
  if (first && nghttp2_session_get_next_stream_id(I.h2) != 1) return nullptr;
  nghttp2_data_provider dp;
  dp.source.ptr = st.get();
  dp.read_callback = Impl::readRequestBody;
  submitAndAwait(I, l, st, fields, hasBody ? &dp : nullptr, req.ctx, wake, submitted);
  auto resp = std::make_unique<httpx::Response>(std::make_unique<H2Body>(shared_from_this(), i_, st, req.ctx));
  resp->status = st->status;
  resp->proto = "HTTP/2.0";
  resp->header = st->header;
  resp->tls = tls_;
  resp->url = req.url;
  return resp;
}

namespace {

// The bytes a tunnel's writer may have queued before it waits.
constexpr size_t kTunnelQueue = 1 << 20;

class Tunnel : public StreamTunnel {
 public:
  Tunnel(std::shared_ptr<StreamConn> keep, std::shared_ptr<StreamConn::Impl> i, std::shared_ptr<H2Stream> st)
      : keep_(std::move(keep)), i_(std::move(i)), st_(std::move(st)) {}
  ~Tunnel() override { cancel(); }

  // Both are set before the tunnel is handed out and never change.
  int status() const override { return st_->status; }
  const httpx::Header& header() const override { return st_->header; }

  size_t read(char* buf, size_t n, const httpx::Context& ctx) override {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Hook hook{ctx, ctx.onDone([ip = i_, ended] {
                *ended = true;
                std::lock_guard<std::mutex> l(ip->mu);
                ip->cv.notify_all();
              })};
    std::unique_lock<std::mutex> l(i_->mu);
    auto& st = *st_;
    bool ok =
        waitFor(l, i_->cv, ctx, *ended, [&] { return st.pos < st.buf.size() || st.ended || st.err || cancelled_; });
    if (st.pos < st.buf.size()) return takeData(*i_, st, buf, n);
    if (st.ended) return 0;
    if (cancelled_) throw go::Error("use of a closed stream");
    if (!ok) {
      l.unlock();
      throwEnded(ctx);
    }
    rethrow(st.err);
  }

  void write(const char* buf, size_t n) override {
    std::unique_lock<std::mutex> l(i_->mu);
    auto& st = *st_;
    auto stopped = [&] { return cancelled_ || st.closed || st.outEnd || st.err || i_->err || i_->writeErr; };
    i_->cv.wait(l, [&] { return st.out.size() - st.outPos < kTunnelQueue || stopped(); });
    if (stopped()) {
      if (st.err) rethrow(st.err);
      if (i_->err || i_->writeErr) rethrow(i_->err ? i_->err : i_->writeErr);
      throw go::Error("use of a closed stream");
    }
    st.out.append(buf, n);
    resume(st);
  }

  void closeWrite() override {
    std::lock_guard<std::mutex> l(i_->mu);
    auto& st = *st_;
    if (cancelled_ || st.closed || st.outEnd) return;
    st.outEnd = true;
    resume(st);
  }

  void cancel() override {
    std::shared_ptr<StreamConn> keep;
    {
      std::lock_guard<std::mutex> l(i_->mu);
      if (cancelled_) return;
      cancelled_ = true;
      auto& st = *st_;
      if (!st.closed && !i_->err) {
        nghttp2_submit_rst_stream(i_->h2, NGHTTP2_FLAG_NONE, st.id, NGHTTP2_CANCEL);
        i_->flush();
      }
      i_->finish(st);
      i_->cv.notify_all();
      // The connection no longer has to live for this tunnel: one that
      // nothing else uses ends (and its threads with it) even while the
      // tunnel is still held.
      keep = std::move(keep_);
    }
  }

 private:
  // Under the lock: the sender goes on when it waited for bytes.
  void resume(H2Stream& st) {
    if (st.deferred && !st.closed) {
      st.deferred = false;
      nghttp2_session_resume_data(i_->h2, st.id);
    }
    i_->flush();
  }

  std::shared_ptr<StreamConn> keep_;
  std::shared_ptr<StreamConn::Impl> i_;
  std::shared_ptr<H2Stream> st_;
  bool cancelled_ = false;  // under the connection's lock
};

}  // namespace

std::shared_ptr<StreamTunnel> StreamConn::connect(const httpx::Context& ctx, const std::string& url,
                                                  const std::string& protocol, const httpx::Header& header) {
  ctx.check();
  auto& I = *i_;
  if (!I.h2) throw go::Error("the connection speaks no HTTP/2");
  std::string authority, path;
  splitURL(url, authority, path);
  auto fields = headerFields({{":method", "CONNECT"},
                              {":protocol", protocol},
                              {":scheme", "https"},
                              {":authority", authority},
                              {":path", path}},
                             header);
  auto st = std::make_shared<H2Stream>();
  st->tunnel = true;
  Wake wake(ctx, i_);
  std::unique_lock<std::mutex> l(I.mu);
  if (I.err || I.writeErr) rethrow(I.err ? I.err : I.writeErr);
  // The location's settings say whether it takes extended CONNECT; they
  // are the first frame it sends.
  bool ok = waitFor(l, I.cv, ctx, *wake.ended, [&] { return I.settingsSeen || I.err; });
  if (I.err) rethrow(I.err);
  if (!ok) {
    l.unlock();
    throwEnded(ctx);
  }
  if (nghttp2_session_get_remote_settings(I.h2, NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL) != 1) return nullptr;
  nghttp2_data_provider dp;
  dp.source.ptr = st.get();
  dp.read_callback = Impl::readTunnel;
  submitAndAwait(I, l, st, fields, &dp, ctx, wake, {});
  return std::make_shared<Tunnel>(shared_from_this(), i_, st);
}

bool StreamConn::canTakeRequest() {
  std::unique_lock<std::mutex> l(i_->mu);
  auto& I = *i_;
  if (I.err || I.writeErr || I.retired) return false;
  if (I.http1) return !I.http1Used;
  if (!I.h2) return false;
  // What has already arrived may say that the location is going away (a
  // GOAWAY) or that the relay ends: the reader takes it in first. It is
  // quick (the bytes are here); a reader that can't catch up in time gets
  // the connection passed over.
  if (!I.cv.wait_for(l, kStreamCatchUp, [&] { return I.err || I.fed >= I.bc->received(); })) return false;
  if (I.err || I.goaway || I.bc->ending() || !nghttp2_session_check_request_allowed(I.h2)) return false;
  uint32_t maxStreams = nghttp2_session_get_remote_settings(I.h2, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  if (static_cast<uint32_t>(I.inFlight) >= maxStreams) return false;
  return nghttp2_session_get_next_stream_id(I.h2) < (1u << 31) - 1;
}

bool StreamConn::idle() {
  std::lock_guard<std::mutex> l(i_->mu);
  return i_->inFlight == 0;
}

void StreamConn::retire() {
  std::lock_guard<std::mutex> l(i_->mu);
  i_->retired = true;
  if (i_->inFlight == 0) i_->fail(go::Error("http2: client connection closed"));
}

void StreamConn::close() {
  std::lock_guard<std::mutex> l(i_->mu);
  if (i_->bc) i_->fail(go::Error("http2: client connection closed"));
}

void StreamConn::setHealthCheck(go::Duration pingAfter, go::Duration pingTimeout) {
  std::lock_guard<std::mutex> l(i_->mu);
  i_->pingAfter = pingAfter;
  i_->pingTimeout = pingTimeout;
  i_->healthCv.notify_all();
}

}  // namespace vost::sdk
