/*
 * Runs a scripted HTTP server for tests on loopback TCP or a Unix socket, with optional TLS. An
 * accept thread gives each connection a thread, which records a request and then picks its reply
 * from the script filed under method and path. HTTP/1.1 uses blocking Beast calls; when ALPN
 * selects "h2", nghttp2 runs on the connection's io_context, and WebSocket sessions on threads of
 * their own reach it through pipes. The mutex Impl::m guards the scripts, records, descriptors and
 * flags. Stopping shuts the sockets down first, so that blocked threads return and can be joined.
 */
#include "testing/fake_server.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <limits>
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

static bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first match wins. An absent field and an empty one both give "", so use has() to tell them
// apart.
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

// An id of 0 or less leaves the id line out. The blank line at the end is what completes the
// event, and data must be a single line, as it gets one "data: " prefix.
std::string sseEvent(int64_t id, const std::string& data) {
  std::string out;
  if (id > 0) out += "id: " + std::to_string(id) + "\n";
  return out + "data: " + data + "\n\n";
}

// The replies still to be given for one method and path. m is the server's own mutex, borrowed, so
// a test can add replies while connection threads pick from the same queue.
struct Script::Impl {
  std::mutex* m;
  std::deque<Reply> replies;
};

// The other methods that queue a reply all end here, so this is where the lock is taken. Replies
// are given in the order they were added.
Script& Script::then(Reply r) {
  std::lock_guard<std::mutex> l(*i_->m);
  i_->replies.push_back(std::move(r));
  return *this;
}

// Until another reply is added, matching requests get the 404 that pick makes up.
Script& Script::clear() {
  std::lock_guard<std::mutex> l(*i_->m);
  i_->replies.clear();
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

// With holdOpen the last chunk is held back until release(), so the client sees a stream that
// stays open after its events. stop() cuts it off instead.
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

// Over HTTP/1.1 the connection ends without an answer; over HTTP/2 only the stream is reset and
// the connection lives on.
Script& Script::hangUp() {
  return then(Reply{.hangUp = true});
}

// f runs when the request is served, on the connection's thread and without the server's lock, and
// its result is the reply.
Script& Script::handle(std::function<Reply(const RecordedRequest&)> f) {
  return then(Reply{.handler = std::move(f)});
}

struct H2Conn;

// The bytes of one extended CONNECT stream, between the connection's I/O
// thread (which owns the HTTP/2 session) and the thread of the WebSocket
// session on it: what arrived waits here; what the session sends is posted
// to the I/O thread.
struct H2Pipe {
  // Guards in, eof and broken. The fields io, conn and id are set before the session thread starts
  // and don't change after that.
  std::mutex m;
  std::condition_variable cv;
  std::string in;
  bool eof = false, broken = false;
  asio::io_context* io = nullptr;
  H2Conn* conn = nullptr;
  int32_t id = 0;

  void arrived(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> l(m);
    in.append(reinterpret_cast<const char*>(data), n);
    cv.notify_all();
  }
  // broken is sticky: a clean end that follows a failure doesn't hide it. Bytes that arrived
  // earlier stay readable.
  void end(bool brokenToo) {
    std::lock_guard<std::mutex> l(m);
    eof = true;
    broken = broken || brokenToo;
    cv.notify_all();
  }
  void send(std::string data);
  void endOurSide();
  void finish();
};

// The session thread's view of a pipe, as Beast's WebSocket stream reads and
// writes it. While discarding, writes vanish: the HTTP/1.1 upgrade answer
// that Beast writes when it accepts has no place on an HTTP/2 stream.
struct H2PipeStream {
  std::shared_ptr<H2Pipe> pipe;
  asio::io_context::executor_type ex;
  bool discard = false;

  using executor_type = asio::io_context::executor_type;
  executor_type get_executor() { return ex; }

  template <class Buffers>
  size_t read_some(const Buffers& b, beast::error_code& ec) {
    std::unique_lock<std::mutex> l(pipe->m);
    pipe->cv.wait(l, [&] { return !pipe->in.empty() || pipe->eof; });
    // Reached with nothing buffered only after the end, so the session gets all bytes that arrived
    // before it sees the error.
    if (pipe->in.empty()) {
      ec = pipe->broken ? beast::error_code(asio::error::connection_reset) : beast::error_code(asio::error::eof);
      return 0;
    }
    size_t n = asio::buffer_copy(b, asio::buffer(pipe->in));
    // A small buffer takes part of the data; the rest stays for the next read.
    pipe->in.erase(0, n);
    ec = {};
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    beast::error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, beast::error_code& ec) {
    ec = {};
    size_t n = asio::buffer_size(b);
    // Reports the full size, so Beast believes its answer went out and carries on.
    if (discard) return n;
    // Copied, because the caller's buffers may be gone by the time the I/O thread gets to the
    // posted send.
    std::string data(n, '\0');
    asio::buffer_copy(asio::buffer(data), b);
    pipe->send(std::move(data));
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    beast::error_code ec;
    return write_some(b, ec);
  }
};

// The end of the WebSocket's closing handshake: our side of the stream ends.
void teardown(beast::role_type, H2PipeStream& s, beast::error_code& ec) {
  // Posted behind the frames already sent, and readBody drains those before it ends the stream, so
  // a close frame still goes out first.
  s.pipe->endOurSide();
  ec = {};
}

// HTTP/2 on a connection whose ALPN chose "h2": the same script and records.
// Chunked replies go as one body; holdOpen is not kept on HTTP/2. The I/O
// runs on the connection's own io_context, so that WebSocket sessions on
// threads of their own can hand it their frames.
struct H2Conn {
  FakeServer::Impl* srv;
  asio::io_context* io = nullptr;
  bool discardBodies = false;
  // What is known of the connection (number, TLS, ALPN, SNI); each stream's record starts as a
  // copy of it.
  RecordedRequest base;
  bool extendedConnect = false;
  struct StreamState {
    RecordedRequest req;
    std::string protocol;  // of an extended CONNECT
    std::string out;
    // The first byte of out not yet given to nghttp2.
    size_t pos = 0;
    // A WebSocket on the stream: our side ended, or waits for bytes.
    std::shared_ptr<H2Pipe> pipe;
    bool outEnd = false, deferred = false;
  };
  // nghttp2 holds a pointer to a stream's state while it sends the body. A map keeps that address
  // valid as other streams come and go; a container that moves its elements would not.
  std::map<int32_t, StreamState> streams;
  nghttp2_session* session = nullptr;
  // After a GOAWAY: the last stream it lets through; with cut, the
  // connection ends once that stream is answered.
  bool goingAway = false, cut = false, answered = false;
  int32_t lastStream = 0;
  // Sends whatever nghttp2 has ready. It is set by run and captures run's locals by reference, so
  // it may be called only while run is active.
  std::function<void()> pump;
  bool dead = false;
  // Kept apart from streams so that finish can end each pipe and wake a session thread blocked in
  // read_some.
  std::vector<std::shared_ptr<H2Pipe>> pipes;
  std::vector<std::thread> sessions;

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* f, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    // Trailers are HEADERS frames too, but of another category, so they don't reset a request
    // already begun.
    if (f->hd.type == NGHTTP2_HEADERS && f->headers.cat == NGHTTP2_HCAT_REQUEST)
      c->streams[f->hd.stream_id].req = c->base;
    return 0;
  }
  static int onHeader(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto& st = c->streams[f->hd.stream_id];
    auto& r = st.req;
    std::string n(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      r.method = v;
    } else if (n == ":path") {
      r.target = v;
    } else if (n == ":authority") {
      // Stored as Host, so a test looks the host up the same way for either HTTP version.
      r.headers.emplace_back("Host", v);
    } else if (n == ":protocol") {
      st.protocol = v;
      r.headers.emplace_back(n, v);
    } else if (!n.empty() && n[0] != ':') {
      // Pseudo-header fields not handled above, such as :scheme, are not recorded.
      r.headers.emplace_back(n, v);
    }
    return 0;
  }
  static int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto& st = c->streams[id];
    // Once a stream is a WebSocket its bytes go to the session and count neither in body nor in
    // bodySize.
    if (st.pipe) {
      st.pipe->arrived(data, len);
    } else {
      st.req.bodySize += static_cast<int64_t>(len);
      if (!c->discardBodies) st.req.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }
  static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                          nghttp2_data_source* src, void*) {
    auto* st = static_cast<StreamState*>(src->ptr);
    size_t n = std::min(len, st->out.size() - st->pos);
    std::memcpy(buf, st->out.data() + st->pos, n);
    st->pos += n;
    if (!st->pipe) {
      // The end is flagged together with the last bytes. An empty body flags it at once with n =
      // 0.
      if (st->pos == st->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    }
    // A WebSocket's stream stays open until the session ends its side.
    if (st->pos == st->out.size()) {
      st->out.clear();
      st->pos = 0;
    }
    if (n == 0) {
      // Checked only when nothing is left to send, so closing our side doesn't cut off queued
      // frames.
      if (st->outEnd) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      // nghttp2 won't ask this stream for data again until resume() wakes it; the flag records
      // that it must.
      st->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }
  static int onFrame(nghttp2_session*, const nghttp2_frame* f, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    bool request = f->hd.type == NGHTTP2_HEADERS && f->headers.cat == NGHTTP2_HCAT_REQUEST;
    auto it = c->streams.find(f->hd.stream_id);
    // An extended CONNECT starts on its header block alone. Its stream stays open, so waiting for
    // END_STREAM, as plain requests do below, would wait for the end of the WebSocket.
    if (request && it != c->streams.end() && it->second.req.method == "CONNECT" && !it->second.protocol.empty()) {
      c->startWebSocket(f->hd.stream_id);
      return 0;
    }
    if ((f->hd.type == NGHTTP2_HEADERS || f->hd.type == NGHTTP2_DATA) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      // END_STREAM comes on HEADERS when there is no body, else on the last DATA frame. Either one
      // completes a plain request.
      if (it != c->streams.end() && it->second.pipe)
        it->second.pipe->end(false);  // the client ended its side
      else
        c->respond(f->hd.stream_id);
    }
    return 0;
  }
  static int onClose(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto* c = static_cast<H2Conn*>(user);
    auto it = c->streams.find(id);
    // Done before the erase below. The session thread shares ownership of the pipe, so it can
    // still read what is left; a nonzero code makes its read end in a reset rather than EOF.
    if (it != c->streams.end() && it->second.pipe) it->second.pipe->end(code != NGHTTP2_NO_ERROR);
    c->streams.erase(id);
    // pump ends the connection once the queued bytes are out.
    if (c->cut && id == c->lastStream) c->answered = true;
    return 0;
  }
  // The request of a stream, with its path and query, recorded.
  RecordedRequest& takeRequest(int32_t id);
  // The reply's status and header fields (names put in lower case); the
  // body is the stream's out.
  void submitReply(int32_t id, int status, const Headers& headers, bool withBody);
  void respond(int32_t id);
  void startWebSocket(int32_t id);

  // The session thread's requests, run on the I/O thread.
  void tunnelSend(int32_t id, std::string data) {
    auto it = streams.find(id);
    // The stream may have closed between the post and this call, and frames after our end have
    // nowhere to go; both are dropped.
    if (dead || it == streams.end() || it->second.outEnd) return;
    it->second.out += data;
    resume(it->second, id);
  }
  void tunnelEnd(int32_t id) {
    auto it = streams.find(id);
    if (dead || it == streams.end() || it->second.outEnd) return;
    it->second.outEnd = true;
    resume(it->second, id);
  }
  // A session that ended without closing its side drops the stream, as a
  // broken connection would.
  void tunnelFinish(int32_t id) {
    auto it = streams.find(id);
    // After a clean closing handshake, teardown's tunnelEnd has already run and set outEnd, so
    // nothing is reset here.
    if (dead || it == streams.end() || it->second.outEnd) return;
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    pump();
  }
  void resume(StreamState& st, int32_t id) {
    // A stream that isn't deferred will be asked for data anyway, so it needs no resume.
    if (st.deferred) {
      st.deferred = false;
      nghttp2_session_resume_data(session, id);
    }
    pump();
  }

  // Returns true when the server ends the connection (after a GOAWAY),
  // false when the client did or it broke.
  template <class Stream>
  bool run(Stream& s, asio::io_context& ioc) {
    io = &ioc;
    nghttp2_session_callbacks* cbs;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, onClose);
    nghttp2_session_server_new(&session, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    std::vector<nghttp2_settings_entry> iv = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // A client may send an extended CONNECT only after it has seen this setting.
    if (extendedConnect) iv.push_back({NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL, 1});
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv.data(), iv.size());

    std::array<uint8_t, 16384> rbuf;
    // sending belongs to the write in progress and must not change until that completes; new
    // output gathers in queued.
    std::string sending, queued;
    bool writing = false, ends = false;
    // The end of the connection: the client's doing, or a failure (the
    // socket is shut), or ours once a GOAWAY's last answer is out (reading
    // stops; the caller closes the socket gently).
    auto finish = [&](bool ours) {
      // The first call decides. The die() after ioc.run() thus doesn't turn an end of ours into a
      // failure.
      if (dead) return;
      dead = true;
      ends = ours;
      beast::error_code ec;
      // Cancelling stops the pending read but leaves the socket usable, which the caller's
      // lingering close depends on.
      if (ours)
        s.next_layer().cancel(ec);
      else
        s.next_layer().shutdown(asio::socket_base::shutdown_both, ec);
      // Sessions blocked on their pipes wake with a reset; without this the joins in run would
      // hang.
      for (auto& p : pipes) p->end(true);
    };
    auto die = [&] { finish(false); };
    pump = [&] {
      if (dead) return;
      for (;;) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n < 0) return die();
        if (n == 0) break;
        // nghttp2's bytes are valid only until the next call into the session, so they are copied.
        queued.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      // One write at a time, since overlapping writes would mix up the stream. The completion
      // handler calls pump again for what was queued meanwhile.
      if (writing) return;
      if (queued.empty()) {
        // Nothing is left to write here. The connection ends after the answer that a cutting
        // GOAWAY waited for, or when nghttp2 wants neither to read nor to write.
        if (answered || (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session))) finish(true);
        return;
      }
      writing = true;
      sending.swap(queued);
      asio::async_write(s, asio::buffer(sending), [&](const beast::error_code& ec, size_t) {
        writing = false;
        sending.clear();
        if (ec) return die();
        pump();
      });
    };
    std::function<void()> readMore = [&] {
      s.async_read_some(asio::buffer(rbuf), [&](const beast::error_code& ec, size_t n) {
        // Feeding the bytes in runs the callbacks above on this thread. They only submit frames;
        // the pump that follows sends them.
        if (ec || nghttp2_session_mem_recv(session, rbuf.data(), n) < 0) return die();
        pump();
        if (!dead) readMore();
      });
    };
    pump();
    readMore();
    ioc.run();
    die();
    // The sessions hold a raw pointer to this object, so they must end before it does. What they
    // post from now on is not run, as nothing runs the io_context again.
    for (auto& t : sessions) t.join();
    nghttp2_session_del(session);
    return ends;
  }
};

void H2Pipe::send(std::string data) {
  // Hands the bytes over by value, because the nghttp2 session may be touched only on the I/O
  // thread.
  asio::post(*io, [c = conn, id = id, d = std::move(data)]() mutable { c->tunnelSend(id, std::move(d)); });
}

void H2Pipe::endOurSide() {
  asio::post(*io, [c = conn, id = id] { c->tunnelEnd(id); });
}

void H2Pipe::finish() {
  asio::post(*io, [c = conn, id = id] { c->tunnelFinish(id); });
}

struct FakeServer::Impl {
  ServerOptions opts;
  asio::io_context ioc;
  std::optional<tcp::acceptor> tcpAcc;
  std::optional<local::acceptor> unixAcc;
  // Taken by each new connection; useTLS replaces it for later ones.
  std::shared_ptr<asio::ssl::context> ssl;
  int port = 0;
  std::string scheme;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  // Keyed by method and path, as in "GET /v1/x". Entries are not removed while the server lives,
  // so a reference from on() stays good.
  std::map<std::string, std::pair<std::unique_ptr<Script::Impl>, std::unique_ptr<Script>>> scripts;
  WsScripts wsScripts;
  std::vector<RecordedRequest> reqs;
  // The sockets of open connections, for stop() to shut down.
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::thread acceptor;
  bool stopping = false;
  // Not reset: once released, later held replies end without waiting.
  bool released = false;
  int conns = 0;
  int handshakes = 0;

  static int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                        void* arg) {
    auto* self = static_cast<Impl*>(arg);
    // The server's order decides, not the client's: with alpn {"h2", "http/1.1"}, a client
    // offering http/1.1 first still gets h2. Without a match the handshake goes on with no
    // protocol chosen.
    for (const auto& want : self->opts.alpn) {
      for (unsigned i = 0; i < inlen;) {
        unsigned len = in[i];
        // Each name follows a byte with its length; a length that runs past the list ends the
        // scan.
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

  void setupTLS(const TLSChain& chain) {
    auto next = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = next->native_handle();
    if (SSL_CTX_use_certificate(ctx, chain.leaf.x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, chain.leaf.key()) != 1)
      throw std::runtime_error("fake server: bad certificate or key");
    // add1 takes a reference of its own, so the chain passed in needn't outlive the call.
    for (const auto& c : chain.rest) SSL_CTX_add1_chain_cert(ctx, c.x509());
    if (opts.minTLS) SSL_CTX_set_min_proto_version(ctx, opts.minTLS);
    if (opts.maxTLS) SSL_CTX_set_max_proto_version(ctx, opts.maxTLS);
    SSL_CTX_set_alpn_select_cb(ctx, alpnSelect, this);
    std::lock_guard<std::mutex> l(m);
    // Swapped in only when complete. Connections already accepted keep the context they took,
    // through their own shared pointer.
    ssl = std::move(next);
  }

  void record(const RecordedRequest& r) {
    {
      std::lock_guard<std::mutex> l(m);
      reqs.push_back(r);
    }
    cv.notify_all();
  }

  Reply pick(const RecordedRequest& r) {
    std::unique_lock<std::mutex> l(m);
    auto it = scripts.find(r.method + " " + r.path);
    if (it == scripts.end() || it->second.first->replies.empty()) {
      return Reply{
          .status = 404,
          .headers = {{"Content-Type", "application/json"}},
          .body = R"({"code":"not_found","message":"no reply scripted for )" + r.method + " " + r.path + "\"}"};
    }
    auto& q = it->second.first->replies;
    Reply rep = q.front();
    // The last reply stays and repeats: with A and B queued, three requests get A, B, B.
    if (q.size() > 1) q.pop_front();
    // Unlocked first, so a handler may call methods such as requests() or on(), which take the
    // same mutex.
    l.unlock();
    if (rep.handler) return rep.handler(r);
    return rep;
  }

  // Reads one request into r; false when the connection ended or failed.
  // With discardBodies the body is read in pieces and only counted.
  template <class Stream>
  bool readRequest(Stream& s, beast::flat_buffer& buf, RecordedRequest& r, bool& keepAlive) {
    beast::error_code ec;
    auto fill = [&](const auto& req) {
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      auto q = r.target.find('?');
      r.path = r.target.substr(0, q);
      // "/v1/x?limit=2" gives the path "/v1/x" and the query "limit=2". Scripts are looked up by
      // the path alone.
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.version = req.version();
      keepAlive = req.keep_alive();
    };
    if (opts.discardBodies) {
      http::request_parser<http::buffer_body> parser;
      // Not boost::none: Boost 1.74 then takes every Content-Length as over the limit.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      parser.header_limit(1024 * 1024);
      http::read_header(s, buf, parser, ec);
      if (ec) return false;
      static thread_local std::vector<char> piece(1 << 20);
      while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        http::read(s, buf, parser, ec);
        // Here this means that the piece is full, not that reading failed; the next round offers
        // the buffer afresh.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return false;
        // The parser leaves in size the room still unused: if 300 bytes came, 1048276 of 1048576
        // remain and 300 are counted.
        r.bodySize += static_cast<int64_t>(piece.size() - parser.get().body().size);
      }
      fill(parser.get());
      return true;
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    parser.header_limit(1024 * 1024);
    http::read(s, buf, parser, ec);
    if (ec) return false;
    fill(parser.get());
    r.body = std::move(parser.get().body());
    r.bodySize = static_cast<int64_t>(r.body.size());
    return true;
  }

  template <class Stream>
  void serve(Stream& s, RecordedRequest base) {
    beast::flat_buffer buf;
    for (;;) {
      beast::error_code ec;
      RecordedRequest r = base;
      bool keepAlive = false;
      if (!readRequest(s, buf, r, keepAlive)) return;
      const unsigned version = static_cast<unsigned>(r.version);
      // Recorded before anything is sent, so a test that has its answer finds the request in
      // requests().
      record(r);
      Reply rep = pick(r);
      if (rep.hangUp) return;
      if (rep.chunked) {
        http::response<http::empty_body> res{static_cast<http::status>(rep.status), version};
        // insert rather than set, so that a header name given twice is sent twice.
        for (const auto& [k, v] : rep.headers) res.insert(k, v);
        res.chunked(true);
        http::response_serializer<http::empty_body> sr{res};
        http::write_header(s, sr, ec);
        for (const auto& c : rep.chunks) {
          if (ec) return;
          // Waits before the first chunk too; by then the client already has the header.
          if (rep.chunkDelay.count()) std::this_thread::sleep_for(rep.chunkDelay);
          asio::write(s, http::make_chunk(asio::buffer(c)), ec);
        }
        if (ec) return;
        if (rep.holdOpen) {
          std::unique_lock<std::mutex> l(m);
          cv.wait(l, [&] { return stopping || released; });
          // Ending without the last chunk shows the client a body cut short, whereas a release
          // goes on to finish it properly.
          if (stopping) return;
        }
        asio::write(s, http::make_chunk_last(), ec);
        if (ec) return;
      } else {
        http::response<http::string_body> res{static_cast<http::status>(rep.status), version};
        for (const auto& [k, v] : rep.headers) res.insert(k, v);
        res.body() = rep.body;
        res.keep_alive(keepAlive);
        res.prepare_payload();
        http::write(s, res, ec);
        if (ec) return;
      }
      if (!keepAlive) return;
    }
  }

  void waitForStop() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return stopping; });
  }

  template <class Socket>
  void connection(Socket& sock, int number, asio::io_context& io) {
    RecordedRequest base;
    base.connection = number;
    // Nothing is read or sent, not even a TLS handshake, until the server stops.
    if (opts.silent) {
      waitForStop();
      return;
    }
    std::shared_ptr<asio::ssl::context> tls;
    {
      std::lock_guard<std::mutex> l(m);
      // A copy of the pointer keeps this context alive if useTLS replaces it during the handshake.
      tls = ssl;
    }
    if (!tls) {
      serve(sock, base);
      beast::error_code ec;
      sock.shutdown(Socket::shutdown_both, ec);
      return;
    }
    asio::ssl::stream<Socket&> s(sock, *tls);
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
    if (!opts.exportLabel.empty()) {
      unsigned char km[32];
      if (SSL_export_keying_material(h, km, sizeof km, opts.exportLabel.data(), opts.exportLabel.size(), nullptr, 0,
                                     0) == 1)
        base.keyingMaterial.assign(reinterpret_cast<char*>(km), sizeof km);
    }
    {
      // Counted only on success, so a client that rejects the certificate can show in
      // connections() but not here.
      std::lock_guard<std::mutex> l(m);
      handshakes++;
    }
    if (base.alpn == "h2") {
      H2Conn c;
      c.srv = this;
      c.discardBodies = opts.discardBodies;
      c.base = base;
      // Written like Beast's versions, where 11 is HTTP/1.1.
      c.base.version = 20;
      c.extendedConnect = opts.extendedConnect;
      bool ends = c.run(s, io);
      if (!ends) {
        s.shutdown(ec);
        return;
      }
      // A lingering close, as servers do: the last frames go out whole
      // (closing a socket with unread bytes would reset them away), and
      // what the client still sends is read and dropped until it ends too.
      sock.shutdown(Socket::shutdown_send, ec);
      char sink[4096];
      while (!ec) sock.read_some(asio::buffer(sink), ec);
      return;
    }
    serve(s, base);
    s.shutdown(ec);
  }

  template <class Acceptor, class Socket>
  void acceptLoop(Acceptor& acc) {
    for (;;) {
      // Each connection has an io_context of its own, which its thread runs
      // where it needs asynchronous I/O (HTTP/2 with WebSocket sessions).
      auto io = std::make_shared<asio::io_context>();
      Socket sock(*io);
      beast::error_code ec;
      acc.accept(sock, ec);
      // stopping is checked and the descriptor registered under one lock. Either this loop sees
      // the stop and drops the socket, or stop() finds the descriptor and shuts it down.
      std::lock_guard<std::mutex> l(m);
      if (stopping) return;
      if (ec) {
        if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
        return;
      }
      int fd = sock.native_handle();
      fds.push_back(fd);
      int number = ++conns;
      threads.emplace_back([this, io, s = std::move(sock), number, fd]() mutable {
        connection(s, number, *io);
        // Forget the descriptor before it is closed, so stop() never touches a reused one.
        std::lock_guard<std::mutex> l(m);
        std::erase(fds, fd);
      });
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(m);
      // A later call, such as the destructor's after an explicit stop(), does nothing.
      if (stopping) return;
      stopping = true;
      if (tcpAcc) ::shutdown(tcpAcc->native_handle(), SHUT_RDWR);
      if (unixAcc) ::shutdown(unixAcc->native_handle(), SHUT_RDWR);
      // Shut down, not closed: blocked calls return, while each connection's thread still owns and
      // closes its socket.
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    // Joined before the threads are collected, because it is what adds to them.
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> l(m);
      // Taken out so that the joins run without the lock, which each connection thread needs to
      // remove its descriptor.
      ts.swap(threads);
    }
    for (auto& t : ts) t.join();
    if (!opts.unixSocket.empty()) ::unlink(opts.unixSocket.c_str());
  }
};

RecordedRequest& H2Conn::takeRequest(int32_t id) {
  RecordedRequest& r = streams[id].req;
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  // Records a copy. The reference returned is to the stream's own request and is good until the
  // stream closes.
  srv->record(r);
  return r;
}

void H2Conn::submitReply(int32_t id, int status, const Headers& headers, bool withBody) {
  std::vector<std::pair<std::string, std::string>> fields = {{":status", std::to_string(status)}};
  for (auto [k, v] : headers) {
    // HTTP/2 requires field names in lower case.
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    fields.emplace_back(k, v);
  }
  std::vector<nghttp2_nv> nv;
  // These entries point into fields. With no flags set, nghttp2 copies names and values on submit,
  // so both vectors may be local.
  for (auto& [k, v] : fields)
    nv.push_back({reinterpret_cast<uint8_t*>(k.data()), reinterpret_cast<uint8_t*>(v.data()), k.size(), v.size(),
                  NGHTTP2_NV_FLAG_NONE});
  nghttp2_data_provider dp;
  dp.source.ptr = &streams[id];
  dp.read_callback = readBody;
  // Without a data provider the header block itself ends the stream, as an answer to HEAD must.
  nghttp2_submit_response(session, id, nv.data(), nv.size(), withBody ? &dp : nullptr);
}

void H2Conn::respond(int32_t id) {
  // Refused by the GOAWAY sent: the client must send it again elsewhere.
  if (goingAway && id > lastStream) return;
  RecordedRequest& r = takeRequest(id);
  // A scripted handler runs here on the I/O thread, so a slow one holds up the connection's other
  // streams.
  Reply rep = srv->pick(r);
  if (rep.hangUp) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    return;
  }
  auto& st = streams[id];
  if (rep.chunked)
    for (const auto& c : rep.chunks) st.out += c;
  else
    st.out = rep.body;
  submitReply(id, rep.status, rep.headers, r.method != "HEAD");
  if (!goingAway && (srv->opts.goAwayAfterAnswer || srv->opts.closeAfterAnswer)) {
    goingAway = true;
    cut = srv->opts.closeAfterAnswer;
    // Say streams 1 and 3 have arrived and 1 is answered first. With cut the GOAWAY names 1 and
    // stream 3 goes unanswered; otherwise it names 3 and both are served.
    lastStream = cut ? id : nghttp2_session_get_last_proc_stream_id(session);
    nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, lastStream, NGHTTP2_NO_ERROR, nullptr, 0);
  }
}

void H2Conn::startWebSocket(int32_t id) {
  auto& st = streams[id];
  RecordedRequest& r = takeRequest(id);
  WsReply rep = srv->wsScripts.pick(r.path);
  WsRequest w;
  w.method = r.method;
  w.target = r.target;
  w.path = r.path;
  w.query = r.query;
  w.headers = r.headers;
  w.sni = r.sni;
  w.connection = r.connection;
  std::string offered = r.header("sec-websocket-protocol");
  for (size_t i = 0; i < offered.size();) {
    // The last name has no comma after it, so the end of the string stands in. "a, b" gives "a"
    // and "b", and empty items are skipped.
    size_t j = std::min(offered.find(',', i), offered.size());
    std::string p = offered.substr(i, j - i);
    while (!p.empty() && p.front() == ' ') p.erase(0, 1);
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (!p.empty()) w.protocols.push_back(p);
    i = j + 1;
  }
  // A refusal is an ordinary reply with a body. 101 marks acceptance in the scripts, but it goes
  // out as 200, since HTTP/2 has no 101.
  if (rep.status != 101) {
    st.out = rep.body;
    submitReply(id, rep.status, rep.headers, true);
    return;
  }
  // Accepted: the stream stays open, and its bytes go to the session.
  Headers headers = rep.headers;
  if (rep.subprotocol && !rep.subprotocol->empty()) headers.emplace_back("sec-websocket-protocol", *rep.subprotocol);
  // Must be set before submitReply: without a pipe readBody would take the empty out for a
  // finished body and end the stream at once.
  st.pipe = std::make_shared<H2Pipe>();
  st.pipe->io = io;
  st.pipe->conn = this;
  st.pipe->id = id;
  pipes.push_back(st.pipe);
  submitReply(id, 200, headers, true);

  // The thread gets copies of the request and reply, because the stream's state belongs to the I/O
  // thread and may be erased while the session runs.
  sessions.emplace_back([pipe = st.pipe, w = std::move(w), rep = std::move(rep), ex = io->get_executor()] {
    H2PipeStream s{pipe, ex};
    websocket::stream<H2PipeStream&> ws(s);
    // The stream is the WebSocket already; Beast starts one from an upgrade
    // request, so it is given one, and its answer is dropped.
    http::request<http::string_body> up{http::verb::get, w.target, 11};
    up.set(http::field::host, "locald");
    up.set(http::field::upgrade, "websocket");
    up.set(http::field::connection, "upgrade");
    // Beast accepts only a request with a key. The answer computed from it is discarded, so a
    // fixed value will do.
    up.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    up.set(http::field::sec_websocket_version, "13");
    beast::error_code ec;
    s.discard = true;
    ws.accept(up, ec);
    s.discard = false;
    if (!ec) detail::runSession(ws, w, rep);
    // Also reached when the accept failed, so the client's stream doesn't stay open with nobody
    // behind it.
    pipe->finish();
  });
}

FakeServer::FakeServer(ServerOptions opts) : i_(std::make_unique<Impl>()) {
  i_->opts = std::move(opts);
  // Set up before the accept thread starts, so that no connection finds ssl still empty and is
  // served in the clear.
  if (i_->opts.tls) i_->setupTLS(*i_->opts.tls);
  i_->scheme = i_->opts.tls ? "https" : "http";
  if (!i_->opts.unixSocket.empty()) {
    ::unlink(i_->opts.unixSocket.c_str());
    i_->unixAcc.emplace(i_->ioc, local::endpoint(i_->opts.unixSocket));
    i_->acceptor = std::thread([this] { i_->acceptLoop<local::acceptor, local::socket>(*i_->unixAcc); });
  } else {
    auto addr = asio::ip::make_address(i_->opts.ipv6 ? "::1" : "127.0.0.1");
    // Port 0 lets the system choose a free one, read back below. The socket listens once this
    // returns, so clients can connect as soon as the constructor is done.
    i_->tcpAcc.emplace(i_->ioc, tcp::endpoint(addr, 0));
    i_->port = i_->tcpAcc->local_endpoint().port();
    i_->acceptor = std::thread([this] { i_->acceptLoop<tcp::acceptor, tcp::socket>(*i_->tcpAcc); });
  }
}

FakeServer::~FakeServer() {
  i_->stop();
}

void FakeServer::useTLS(const TLSChain& chain) {
  if (!i_->opts.tls) throw std::logic_error("fake server: useTLS on a plain HTTP server");
  i_->setupTLS(chain);
}

void FakeServer::stop() {
  i_->stop();
}

std::string FakeServer::url() const {
  // The host is only nominal here; the client has to dial socketPath().
  if (!i_->opts.unixSocket.empty()) return i_->scheme + "://localhost";
  return i_->scheme + "://" + hostPort();
}

std::string FakeServer::hostPort() const {
  return (i_->opts.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(i_->port);
}

int FakeServer::port() const {
  return i_->port;
}

const std::string& FakeServer::socketPath() const {
  return i_->opts.unixSocket;
}

// Makes the script on first use. Later calls with the same method and path return the same one, so
// replies add up. path must not include a query.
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

WsScript& FakeServer::ws(const std::string& path) {
  return i_->wsScripts.on(path);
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

// n counts from the server's start, not from this call, so it returns at once when enough have
// come. False means that the limit ran out first.
bool FakeServer::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(i_->m);
  return i_->cv.wait_for(l, limit, [&] { return i_->reqs.size() >= n; });
}

void FakeServer::release() {
  {
    std::lock_guard<std::mutex> l(i_->m);
    // Set under the lock, so a held reply can't miss the wakeup between its check and its wait.
    i_->released = true;
  }
  i_->cv.notify_all();
}

// Binds a port the system picks, then closes it, so a connection there should be refused. The
// number isn't reserved afterwards.
int closedPort() {
  asio::io_context ioc;
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acc.local_endpoint().port();
  acc.close();
  return port;
}

std::string closedURL(const std::string& scheme) {
  return scheme + "://127.0.0.1:" + std::to_string(closedPort());
}

}  // namespace vost::testing
