/*
 * Sends HTTP requests through libcurl and returns replies whose bodies are read on demand.
 * roundTrip lends a pooled multi/easy pair to a Transfer, sets its options and drives it until the
 * headers are in; the Response then owns the Transfer, and reading the body drives it further. The
 * libcurl callbacks run inside that drive and leave data, or exceptions they caught, in the
 * Transfer, where fail() turns them into errors. finish() ends a Transfer: it unhooks it from the
 * context and gives the pair back. With a dial function in the options, a Bridge relays between
 * libcurl and the connections that function makes.
 */
#include "internal/httpx/http.h"

#include <arpa/inet.h>
#include <linux/vm_sockets.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "internal/gocompat/format.h"
#include "internal/httpx/curl_api.h"

namespace vost::httpx {

using detail::curl;
using detail::CurlApi;

namespace {

// A body that announces its length gets room for all of it at once, up to
// this much (a larger one grows as it arrives).
constexpr uint64_t kBodyRoom = 64 << 20;

// Compares without regard to case. The casts are needed because tolower is undefined for negative
// char values, which bytes above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Strips blanks and line ends from both ends: " text/html\r\n" gives "text/html". For a text of
// blanks alone b reaches e, the second loop stops at once and the result is empty.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) e--;
  return std::string(s.substr(b, e - b));
}

// "Connection refused" -> "connection refused", as Go words system errors; "SSL ..." stays.
std::string lowerFirst(std::string s) {
  if (!s.empty() && (s.size() == 1 || !std::isupper(static_cast<unsigned char>(s[1]))))
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Encodes in two passes: the first call, with no output, gives the length, the second writes.
// i2d_X509 moves the pointer it is given, hence the separate p. A certificate that can't be
// encoded gives an empty string.
std::string der(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

bool isIPLiteral(std::string host) {
  // inet_pton takes IPv6 addresses without the brackets a URL puts around them.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The parts as libcurl's URL parser gives them: an IPv6 host keeps its brackets, and the port is
// filled in even when the URL names none.
struct UrlParts {
  std::string scheme, host, port;
};

UrlParts splitUrl(const std::string& url) {
  const auto& c = curl();
  CURLU* u = c.url();
  UrlParts p;
  if (c.url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    c.url_cleanup(u);
    throw go::errorf("parse %q: invalid URL", url);
  }
  // libcurl allocates the text, so it is copied and given back with libcurl's own free. A part the
  // URL lacks becomes an empty string.
  auto get = [&](CURLUPart part, unsigned flags) {
    char* s = nullptr;
    std::string out;
    if (c.url_get(u, part, &s, flags) == CURLUE_OK && s) out = s;
    if (s) c.free(s);
    return out;
  };
  p.scheme = get(CURLUPART_SCHEME, 0);
  p.host = get(CURLUPART_HOST, 0);
  p.port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  c.url_cleanup(u);
  if (p.scheme != "http" && p.scheme != "https") throw go::errorf("unsupported protocol scheme %q", p.scheme);
  return p;
}

}  // namespace

// Decides from the text alone, without a name lookup: a name other than localhost gives false even
// if it resolves to this machine. setup() uses the answer to bypass proxies.
bool isLoopbackHost(std::string host) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (iequals(host, "localhost")) return true;
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    // A mapped address carries the IPv4 address in its last four bytes, so byte 12 is the first
    // IPv4 number.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

// ---- Header ----

std::string Header::get(std::string_view name) const {
  // The first match wins. A missing field and a field with an empty value both give an empty
  // string; has() tells them apart.
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) return v;
  return {};
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

bool Header::has(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) return true;
  return false;
}

// Replaces every field of that name, whatever its case, with a single one, which moves to the end
// of the order.
void Header::set(std::string_view name, std::string value) {
  del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Header::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
}

size_t ViewReader::read(char* buf, size_t n) {
  // pos_ grows by no more than what is left, so the subtraction can't wrap; at the end of the view
  // k is 0, which readers take as the end of the body.
  size_t k = std::min(n, s_.size() - pos_);
  std::memcpy(buf, s_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Both the reader and the factory hold keep, so the bytes live as long as either does. Each
// getBody call starts a new reader at the first byte, which is what onSeek needs to send the body
// again.
void Request::setBorrowedBody(std::string_view bytes, std::shared_ptr<const void> keep) {
  contentLength = static_cast<int64_t>(bytes.size());
  getBody = [bytes, keep = std::move(keep)] { return std::make_shared<ViewReader>(bytes, keep); };
  body = getBody();
}

void Request::setBody(std::string bytes) {
  // The string moves into shared storage before the view is taken, so the view stays valid for as
  // long as a reader or the factory holds the pointer.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  setBorrowedBody(*shared, shared);
}

// Builds Go's wording: "dial tcp host:443: connect: connection refused", or "dial tcp: ..." when
// addr is empty. The cause travels along as a clone, so it can still be found behind the message.
DialError DialError::make(const std::string& net, const std::string& addr, const go::Error& cause) {
  std::string msg = "dial " + net + (addr.empty() ? "" : " " + addr) + ": " + cause.message();
  return DialError(std::move(msg), {cause.clone()});
}

go::URLError urlError(std::string_view method, std::string_view url, const std::exception& cause) {
  std::string op(method);
  // Starts at 1 to keep the first letter: "GET" becomes "Get", the way Go names the operation.
  for (size_t i = 1; i < op.size(); i++) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return go::URLError(op, std::string(url), *go::toError(cause));
}

bool engineLoaded() {
  return detail::curlLoaded();
}

// Returns a connected blocking socket that the caller must close; each failure is thrown as a
// DialError.
int dialVsock(unsigned cid, unsigned port) {
  std::string addr = go::sprintf("vsock://%d:%d", cid, port);
  int fd = ::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw DialError::make("vsock", addr, go::Error("socket: " + lowerFirst(std::strerror(errno))));
  sockaddr_vm sa{};
  sa.svm_family = AF_VSOCK;
  sa.svm_cid = cid;
  sa.svm_port = port;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int e = errno;
    ::close(fd);
    throw DialError::make("vsock", addr, go::Error("connect: " + lowerFirst(std::strerror(e))));
  }
  return fd;
}

// ---- Pool of (multi, easy) pairs: each multi keeps the connections of its
// past transfers, so a pair taken again reuses them. ----

struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Owns the idle pairs; a pair taken out belongs to its Transfer until release(). The mutex guards
// the list, since transfers on several threads may share one pool.
struct Pool {
  std::mutex m;
  std::vector<Handle> idle;
  size_t maxIdle = 4;

  Handle acquire() {
    {
      std::lock_guard<std::mutex> l(m);
      if (!idle.empty()) {
        // The pair released last is taken first.
        Handle h = idle.back();
        idle.pop_back();
        // Clears the options of the previous transfer, among them callback pointers to a Transfer
        // that may be gone. The connections live in the multi and survive the reset.
        curl().easy_reset(h.easy);
        return h;
      }
    }
    const auto& c = curl();
    Handle h{c.multi_init(), c.easy_init()};
    // Either handle may be the one that failed; destroy() skips the null one.
    if (!h.multi || !h.easy) {
      destroy(h);
      throw go::Error("cannot start an HTTP transfer");
    }
    return h;
  }
  // The pair must already be detached, easy from multi. Beyond maxIdle it is destroyed after the
  // lock is dropped, so closing its connections doesn't hold up other threads.
  void release(Handle h) {
    {
      std::lock_guard<std::mutex> l(m);
      if (idle.size() < maxIdle) {
        idle.push_back(h);
        return;
      }
    }
    destroy(h);
  }
  static void destroy(Handle h) {
    const auto& c = curl();
    if (h.easy) c.easy_cleanup(h.easy);
    // Goes after the easy handle, the order libcurl asks for, and closes the connections kept in
    // the multi.
    if (h.multi) c.multi_cleanup(h.multi);
  }
  ~Pool() {
    for (auto& h : idle) destroy(h);
  }
};

// ---- Bridge: connections made by our own dial function, reached by libcurl
// through an abstract Unix socket (libcurl 7.88 can't take over a connected
// socket). ----

struct Bridge {
  // Both stay empty until the folder exists, so the destructor of a half-built bridge removes just
  // what was made.
  std::string dir, path;
  int listenFd = -1;
  std::thread acceptor;
  std::function<int()> dial;
  // Connections dialled for libcurl before it connects to the bridge (so a
  // failed dial is a dial error); any of them serves any bridged connection.
  std::mutex m;
  std::deque<int> pending;

  void push(int fd) {
    std::lock_guard<std::mutex> l(m);
    pending.push_back(fd);
  }
  // Hands out the oldest waiting connection, or -1 when there is none, which tells run() to dial
  // for itself.
  int pop() {
    std::lock_guard<std::mutex> l(m);
    if (pending.empty()) return -1;
    int fd = pending.front();
    pending.pop_front();
    return fd;
  }

  // Copies bytes both ways between two connected sockets until both directions have ended or one
  // fails. It owns both descriptors and closes them on the way out.
  static void pump(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
      fds[0].events = open[0] ? POLLIN : 0;
      fds[1].events = open[1] ? POLLIN : 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool stop = false;
      for (int i = 0; i < 2 && !stop; i++) {
        // Hang-ups and errors are read as well: the read then returns the remaining bytes, the end
        // or the error.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        int to = fds[1 - i].fd;
        if (n <= 0) {
          // An end on one side is passed on as a half-close: when a has finished sending, b sees
          // the end of its input, while b's answer can still flow back to a.
          open[i] = false;
          ::shutdown(to, SHUT_WR);
          if (n < 0) stop = true;
          continue;
        }
        for (ssize_t off = 0; off < n;) {
          // send may take fewer bytes than offered, so the loop goes on from off. MSG_NOSIGNAL
          // turns a vanished peer into an error return; without it SIGPIPE could end the process.
          ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) {
            stop = true;
            break;
          }
          off += w;
        }
      }
      if (stop) break;
    }
    ::close(a);
    ::close(b);
  }

  // The acceptor thread's loop. Each accepted connection is paired with a dialled one and gets its
  // own detached relay thread, which uses nothing but the two descriptors and so may outlive the
  // bridge.
  void run() {
    for (;;) {
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;  // closed
      }
      // The connection that onOpenSocket dialled is normally waiting here; a fresh dial is made
      // when none is.
      int up = pop();
      if (up < 0) {
        try {
          up = dial();
        } catch (const std::exception&) {
          up = -1;  // the client sees the connection end
        }
      }
      if (up < 0) {
        ::close(c);
        continue;
      }
      std::thread(pump, c, up).detach();
    }
  }

  ~Bridge() {
    // Wakes the acceptor out of accept4, which then fails and ends run(). The descriptor is closed
    // after the join, so its number can't be reused while the thread still holds it, and pending
    // needs no lock by then.
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    if (listenFd >= 0) ::close(listenFd);
    for (int fd : pending) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

// ---- One transfer ----

class Transfer {
 public:
  // opts_ refers into the object keepOpts_ owns, so the options outlive the Transport if a reply
  // does; keepOpts_ must stay declared before opts_.
  Transfer(std::shared_ptr<Pool> pool, std::shared_ptr<const TransportOptions> opts, const Context& ctx)
      : c_(curl()), pool_(std::move(pool)), keepOpts_(std::move(opts)), opts_(*keepOpts_), ctx_(ctx) {
    h_ = pool_->acquire();
    errbuf_[0] = 0;
    CURLM* multi = h_.multi;
    auto keep = pool_;
    // A cancel may come from another thread while drive() sleeps in multi_poll. multi_wakeup is
    // the multi call libcurl allows from other threads, and it makes drive() look at the context
    // at once.
    hook_ = ctx_.onDone([multi, keep] { curl().multi_wakeup(multi); });
  }
  ~Transfer() { finish(); }

  const CurlApi& c_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<const TransportOptions> keepOpts_;
  const TransportOptions& opts_;
  Context ctx_;
  Handle h_;
  uint64_t hook_ = 0;
  // added_ is true while the easy handle is attached to the multi; finished_ makes finish() take
  // effect once.
  bool added_ = false, finished_ = false;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];

  std::shared_ptr<BodyReader> reqBody_;
  std::function<std::shared_ptr<BodyReader>()> getBody_;
  std::shared_ptr<Bridge> bridge_;
  // Exceptions must not unwind through libcurl's C code. The callbacks store them here and report
  // failure, and fail() brings them out again.
  std::exception_ptr dialError_;
  std::exception_ptr reqBodyError_;
  std::exception_ptr verifyError_;
  std::function<void(SSL*)> onTLS_;
  std::string serverName_;
  std::string addr_;  // host:port for messages

  // sent_ is set when the connection is ready and the request is about to go out; fail() uses it
  // to tell connect and handshake failures from later ones.
  bool sent_ = false, headersDone_ = false, done_ = false;
  // Nothing moved for the stall time: the transfer was ended.
  bool stalled_ = false;
  // When a header, a body chunk or a piece of the request last passed through a callback; drive()
  // measures the stall from here.
  std::chrono::steady_clock::time_point lastMoved_;
  void moved() { lastMoved_ = std::chrono::steady_clock::now(); }
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string proto_;
  Header header_;
  TLSState tls_;
  // Bytes from bufPos_ to the end are still unread; when bufPos_ equals the size, nothing is
  // waiting.
  std::string buf_;
  size_t bufPos_ = 0;
  // While readAll runs: where the body goes straight to, up to sinkLimit_
  // bytes (the rest waits in buf_).
  std::string* sink_ = nullptr;
  size_t sinkLimit_ = 0;
  bool sized_ = false;  // buf_ has room for the announced body

  // The body's length as the reply announced it, 0 when it did not.
  uint64_t announced() const {
    uint64_t n = 0;
    std::string cl = header_.get("Content-Length");
    // The whole value must be a number that fits: "12" gives 12, while "12x" stops early and gives
    // 0, as does an overflow. The result serves as a hint for reserving room, not as the end of
    // the body.
    auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    return ec == std::errc() && end == cl.data() + cl.size() ? n : 0;
  }

  // easy_setopt is variadic and reads exactly the type the option expects, so an int in place of a
  // long would be undefined. These overloads fix the type. libcurl copies the strings, so
  // temporaries will do.
  void set(CURLoption o, long v) { c_.easy_setopt(h_.easy, o, v); }
  void set(CURLoption o, const char* v) { c_.easy_setopt(h_.easy, o, v); }
  void set(CURLoption o, const std::string& v) { c_.easy_setopt(h_.easy, o, v.c_str()); }
  void setPtr(CURLoption o, void* v) { c_.easy_setopt(h_.easy, o, v); }
  template <class F>
  void setFn(CURLoption o, F* f) {
    c_.easy_setopt(h_.easy, o, f);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // The hook goes first, before the multi it refers to is destroyed or lent to another transfer.
    // The easy handle is detached next, and the lists are freed after that because libcurl uses
    // them without copying.
    ctx_.removeOnDone(hook_);
    if (added_) c_.multi_remove_handle(h_.multi, h_.easy);
    if (headers_) c_.slist_free_all(headers_);
    headers_ = nullptr;
    if (connectTo_) c_.slist_free_all(connectTo_);
    connectTo_ = nullptr;
    if (connectOnly_)
      Pool::destroy(h_);  // its connection is not for requests
    else
      pool_->release(h_);
  }
  // Set by handshake(): the pair is then destroyed instead of going back to the pool.
  bool connectOnly_ = false;
  curl_slist* connectTo_ = nullptr;
  // The Host field to send when setup() has put the server name into the URL in place of the host.
  std::string hostHeader_;

  // ---- callbacks ----
  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->moved();
    std::string_view line(p, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line starts the header afresh, so fields of an interim 1xx reply don't mix
      // with those of the final one.
      t->header_ = Header();
      auto sp = line.find(' ');
      std::string ver(line.substr(5, sp == std::string_view::npos ? std::string_view::npos : sp - 5));
      // "HTTP/1.1 404 Not Found" gives version "1.1" and status 404. libcurl writes "HTTP/2 200",
      // which becomes "HTTP/2.0" here, as Go spells it.
      t->proto_ = ver == "2" ? "HTTP/2.0" : ver == "3" ? "HTTP/3.0" : "HTTP/" + ver;
      t->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
      // The blank line after an interim reply such as 103 doesn't count, so drive() goes on
      // waiting for the final one. 101 is final in itself.
      if (t->status_ >= 200 || t->status_ == 101) t->headersDone_ = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon, so a value such as a URL keeps its own colons.
      t->header_.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * n;
  }
  // Takes a chunk of the body: as much as fits goes to sink_, the rest to buf_. Accepting fewer
  // bytes than offered would make libcurl abort the transfer, so the full count is returned.
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->moved();
    if (t->bufPos_ == t->buf_.size()) {
      t->buf_.clear();
      t->bufPos_ = 0;
    }
    t->headersDone_ = true;
    size_t k = 0;
    // With older bytes still waiting in buf_, writing to the sink would put the new ones ahead of
    // them.
    if (t->sink_ && t->bufPos_ == t->buf_.size()) {
      // With a limit of 100, 90 bytes in the sink and a chunk of 30, k is 10 and 20 bytes go to
      // buf_. The inner min keeps the subtraction from wrapping.
      k = std::min(size * n, t->sinkLimit_ - std::min(t->sinkLimit_, t->sink_->size()));
      t->sink_->append(p, k);
    }
    if (!t->sized_ && k < size * n) {
      // Room for the whole body at once, so that a body that arrives
      // before anyone reads it is not grown by doubling.
      t->sized_ = true;
      uint64_t want = t->announced();
      if (want <= kBodyRoom && t->buf_.capacity() < want) t->buf_.reserve(want);
    }
    t->buf_.append(p + k, size * n - k);
    return size * n;
  }
  static size_t onRead(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // A POST without a body gets here too; returning 0 ends it as an empty body.
    if (!t->reqBody_) return 0;
    try {
      size_t k = t->reqBody_->read(p, size * n);
      t->moved();
      return k;
    } catch (...) {
      t->reqBodyError_ = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }
  // libcurl rewinds the body when it resends on a fresh connection (a reused
  // one died before the reply): the body is made again from its factory.
  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    // The factory can start the body again but not enter it in the middle, so a rewind to the
    // start is the one move supported.
    if (offset != 0 || origin != SEEK_SET || !t->getBody_) return CURL_SEEKFUNC_CANTSEEK;
    try {
      t->reqBody_ = t->getBody_();
      return CURL_SEEKFUNC_OK;
    } catch (...) {
      t->reqBodyError_ = std::current_exception();
      return CURL_SEEKFUNC_FAIL;
    }
  }
  // A new bridged connection: our dial runs first, so its failure is a dial
  // error with its own message; libcurl then connects to the bridge.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, struct curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(self);
    try {
      int up = t->bridge_->dial();
      if (up < 0) throw go::Error("dial: no connection");
      // Queued before libcurl gets its socket, so the acceptor finds it waiting when libcurl
      // connects to the bridge.
      t->bridge_->push(up);
    } catch (...) {
      t->dialError_ = std::current_exception();
      return CURL_SOCKET_BAD;
    }
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  }
  // Runs when the connection is ready, reused or new, just before the request goes out. So TLS
  // details are captured even when no handshake took place for this request.
  static int onPrereq(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->sent_ = true;
    curl_tlssessioninfo* info = nullptr;
    // A plain HTTP connection has no SSL object, and the cast below holds for the OpenSSL backend
    // alone.
    if (t->c_.easy_getinfo(t->h_.easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
        info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
      SSL* ssl = static_cast<SSL*>(info->internals);
      t->captureTLS(ssl);
      if (t->onTLS_) t->onTLS_(ssl);
    }
    return CURL_PREREQFUNC_OK;
  }
  void captureTLS(SSL* ssl) {
    tls_.present = true;
    tls_.version = SSL_get_version(ssl);
    const unsigned char* alpn = nullptr;
    unsigned alen = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alen);
    // With no protocol agreed, alpn is null and its length 0; the empty literal keeps a null
    // pointer out of assign.
    tls_.alpn.assign(reinterpret_cast<const char*>(alpn ? alpn : reinterpret_cast<const unsigned char*>("")), alen);
    // Without a chain here, the certificates that onVerify may have stored stay in place.
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
      tls_.peerCertificates.clear();
      for (int i = 0; i < sk_X509_num(chain); i++) tls_.peerCertificates.push_back(der(sk_X509_value(chain, i)));
    }
  }
  // Takes the place of OpenSSL's chain check in the handshake. The list has the server's own
  // certificate first, then the others it sent. They are copied as DER because the X509 objects
  // belong to the connection.
  static int onVerify(X509_STORE_CTX* sctx, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::vector<X509*> chain;
    if (X509* leaf = X509_STORE_CTX_get0_cert(sctx)) chain.push_back(leaf);
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(sctx))
      for (int i = 0; i < sk_X509_num(rest); i++) {
        X509* x = sk_X509_value(rest, i);
        // The list of sent certificates can hold the leaf as well; comparing pointers keeps it
        // from appearing twice.
        if (chain.empty() || x != chain[0]) chain.push_back(x);
      }
    t->tls_.present = true;
    t->tls_.peerCertificates.clear();
    for (X509* x : chain) t->tls_.peerCertificates.push_back(der(x));
    // The caller's check comes before the insecure setting: with both given, verify still decides.
    // With neither, OpenSSL's normal check runs.
    if (t->opts_.tls.verify) {
      try {
        t->opts_.tls.verify(chain, t->serverName_);
        return 1;
      } catch (...) {
        t->verifyError_ = std::current_exception();
        // Records a reason for the refusal; returning 0 then fails the handshake, and fail()
        // reports the stored exception in place of libcurl's text.
        X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
      }
    }
    if (t->opts_.tls.insecure) return 1;
    return X509_verify_cert(sctx);
  }
  static CURLcode onSslCtx(CURL*, void* sslctx, void* self) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    auto* t = static_cast<Transfer*>(self);
    // setup() switches peer verification off in libcurl when verify is given, and in that mode
    // OpenSSL would carry on after a refusal. Turning it on again makes a 0 from onVerify end the
    // handshake.
    if (t->opts_.tls.verify) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, onVerify, self);
    return CURLE_OK;
  }

  // ---- setup ----
  void setup(const std::string& url, const Request* req, std::shared_ptr<Bridge> bridge) {
    bridge_ = std::move(bridge);
    UrlParts u = splitUrl(url);
    addr_ = u.host + ":" + u.port;
    std::string sendUrl = url;
    std::string host = u.host;
    if (u.scheme == "https") {
      // The name the certificate is checked against, which the options may derive from the host.
      // Brackets are dropped: "[::1]" becomes "::1".
      serverName_ = opts_.tls.serverName ? opts_.tls.serverName(host) : host;
      if (serverName_.size() > 1 && serverName_.front() == '[')
        serverName_ = serverName_.substr(1, serverName_.size() - 2);
    }
    set(CURLOPT_NOSIGNAL, 1L);
    // libcurl writes its message here during the transfer. A first byte of 0 means it left none,
    // and fail() then uses the text for the result code.
    c_.easy_setopt(h_.easy, CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 30L);
    set(CURLOPT_TCP_KEEPINTVL, 30L);
    // A positive time under a second still gives 1, as the option counts in whole seconds.
    if (opts_.idleTimeout.Nanoseconds() > 0)
      set(CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<int64_t>(1, opts_.idleTimeout / go::kSecond)));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, opts_.connectTimeout.Milliseconds())));
    // A socket path in the options wins over the bridge; the dial callback is installed for the
    // bridge alone.
    if (!opts_.unixSocket.empty()) {
      set(CURLOPT_UNIX_SOCKET_PATH, opts_.unixSocket);
    } else if (bridge_) {
      set(CURLOPT_UNIX_SOCKET_PATH, bridge_->path);
      setFn(CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
      setPtr(CURLOPT_OPENSOCKETDATA, this);
    }
    // An empty proxy also switches off the proxy environment variables, which libcurl would
    // otherwise follow.
    if (opts_.noProxy || isLoopbackHost(host) || !opts_.unixSocket.empty() || bridge_) set(CURLOPT_PROXY, "");

    // TLS
    set(CURLOPT_HTTP_VERSION, opts_.tls.http1Only ? long(CURL_HTTP_VERSION_1_1) : long(CURL_HTTP_VERSION_2TLS));
    if (opts_.tls.http1Only) set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    if (opts_.tls.minVersion >= TLS1_3_VERSION)
      set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
    else if (opts_.tls.minVersion >= TLS1_2_VERSION)
      set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (opts_.tls.verify || opts_.tls.insecure) {
      // Our check replaces the library's, the name check included.
      set(CURLOPT_SSL_VERIFYPEER, 0L);
      set(CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
      // An empty variable counts as unset and leaves libcurl's built-in certificate paths in
      // place.
      if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) set(CURLOPT_CAINFO, f);
      if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) set(CURLOPT_CAPATH, d);
    }
    if (opts_.tls.verify) {
      // A resumed session or a reused connection would skip the check.
      set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
      // For host "node", server name "api" and port 8443 the entry is "api:8443:node:8443". The
      // URL then names api, the connection goes to node, and the Host field stays "node:8443". An
      // IP host keeps its URL, while verify still gets serverName_.
      if (u.scheme == "https" && !serverName_.empty() && !isIPLiteral(host) && serverName_ != host) {
        // Send (and check) the server name while connecting to the host given:
        // the URL names the server, CONNECT_TO sends the connection to the host.
        connectTo_ = c_.slist_append(nullptr, (serverName_ + ":" + u.port + ":" + host + ":" + u.port).c_str());
        c_.easy_setopt(h_.easy, CURLOPT_CONNECT_TO, connectTo_);
        sendUrl = replaceHost(url, host, serverName_);
        if (req && req->host.empty()) hostHeader_ = u.port == "443" ? host : host + ":" + u.port;
      }
    }
    setFn(CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslCtx);
    setPtr(CURLOPT_SSL_CTX_DATA, this);
    set(CURLOPT_URL, sendUrl);
  }

  static std::string replaceHost(const std::string& url, const std::string& host, const std::string& name) {
    // Replaces the first match after the scheme, so the same text later in the path stays. If the
    // host isn't found as written, the URL comes back unchanged.
    auto p = url.find("://");
    if (p == std::string::npos) return url;
    auto at = url.find(host, p + 3);
    if (at == std::string::npos) return url;
    return url.substr(0, at) + name + url.substr(at + host.size());
  }

  void prepare(Request& req, std::shared_ptr<Bridge> bridge) {
    // Must come first: it decides hostHeader_, which the header list below needs.
    setup(req.url, &req, std::move(bridge));
    onTLS_ = req.onTLS;
    setFn(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    setPtr(CURLOPT_HEADERDATA, this);
    setFn(CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    setPtr(CURLOPT_WRITEDATA, this);
    setFn(CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    setPtr(CURLOPT_PREREQDATA, this);

    reqBody_ = req.body;
    // These methods go out as an upload even without a body, with length 0. An upload would be
    // named PUT, so CUSTOMREQUEST puts the real method back.
    bool writes = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (req.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (reqBody_ || writes) {
      set(CURLOPT_UPLOAD, 1L);
      setFn(CURLOPT_READFUNCTION, &Transfer::onRead);
      setPtr(CURLOPT_READDATA, this);
      getBody_ = req.getBody;
      setFn(CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
      setPtr(CURLOPT_SEEKDATA, this);
      int64_t len = reqBody_ ? req.contentLength : 0;
      // A negative length means unknown: no size is set, and HTTP/1.1 then sends the body in
      // chunks.
      if (len >= 0) c_.easy_setopt(h_.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(len));
      set(CURLOPT_CUSTOMREQUEST, req.method);
    } else if (req.method != "GET") {
      set(CURLOPT_CUSTOMREQUEST, req.method);
    }

    bool hasAccept = false;
    for (const auto& [k, v] : req.header.fields()) {
      // The lengths come from the upload options and Host from the code below; passing these on as
      // well could send them twice or contradict the body.
      if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding") || iequals(k, "Host")) continue;
      if (iequals(k, "Accept")) hasAccept = true;
      // libcurl reads "Name:" with nothing after it as a request to drop the field; "Name;" sends
      // it with an empty value.
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      headers_ = c_.slist_append(headers_, line.c_str());
    }
    if (!req.host.empty())
      headers_ = c_.slist_append(headers_, ("Host: " + req.host).c_str());
    else if (!hostHeader_.empty())
      headers_ = c_.slist_append(headers_, ("Host: " + hostHeader_).c_str());
    // No "Expect: 100-continue" wait before a body, no default Accept.
    headers_ = c_.slist_append(headers_, "Expect:");
    if (!hasAccept) headers_ = c_.slist_append(headers_, "Accept:");
    // libcurl keeps the pointer without copying the list, so it must live until finish() has
    // detached the handle.
    c_.easy_setopt(h_.easy, CURLOPT_HTTPHEADER, headers_);
  }

  void start() {
    c_.multi_add_handle(h_.multi, h_.easy);
    added_ = true;
  }

  // Runs the transfer until pred() holds or it ends.
  template <class P>
  void drive(P pred) {
    // The time the caller took since its last read is not the server's.
    moved();
    const auto stall = std::chrono::nanoseconds(opts_.stallTime.Nanoseconds());
    // A stall time of zero or less turns the watch off.
    const bool watch = stall.count() > 0;
    while (!pred() && !done_) {
      int running = 0;
      c_.multi_perform(h_.multi, &running);
      int left = 0;
      // The multi holds just this one easy handle, so a finished message is about this transfer.
      while (CURLMsg* m = c_.multi_info_read(h_.multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = m->data.result;
        }
      }
      // Tested before the context, so bytes that have already arrived are delivered even if a
      // cancel came in the meantime.
      if (pred() || done_) break;
      if (ctx_.done()) {
        // Detached before check() throws, and done_ makes a later drive() return at once instead
        // of running a dead transfer.
        c_.multi_remove_handle(h_.multi, h_.easy);
        added_ = false;
        done_ = true;
        ctx_.check();
      }
      auto now = std::chrono::steady_clock::now();
      // A stall doesn't throw here: it sets a failed result, and the caller goes to fail(), which
      // looks at stalled_.
      if (watch && now - lastMoved_ >= stall) {
        c_.multi_remove_handle(h_.multi, h_.easy);
        added_ = false;
        done_ = true;
        stalled_ = true;
        result_ = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      int timeout = 1000;
      if (auto d = ctx_.deadline()) {
        // The cast cuts off fractions, so 0.4 ms left would poll for 0 ms and spin; adding 1 makes
        // it wait past the deadline. A time already gone is clamped to 0, and one second is the
        // longest wait.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Context::Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
      }
      if (watch) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastMoved_ + stall - now).count() + 1;
        // The earlier of the two limits wins.
        timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, timeout));
      }
      c_.multi_poll(h_.multi, nullptr, 0, timeout, nullptr);
    }
  }

  long info(CURLINFO i) {
    long v = 0;
    c_.easy_getinfo(h_.easy, i, &v);
    return v;
  }

  // The error of a failed transfer.
  [[noreturn]] void fail() {
    // Causes are tried in order, the most telling first: an ended context, an exception from the
    // request body, a stall, a failed dial, and then libcurl's own result, which for the earlier
    // ones is a mere consequence.
    if (auto e = ctx_.err()) throw *e;
    if (reqBodyError_) std::rethrow_exception(reqBodyError_);
    if (stalled_) throw TransportError("the server sent nothing for " + opts_.stallTime.String());
    if (dialError_) {
      try {
        // A DialError passes as it is; other errors are wrapped in one, so that callers can
        // recognise a failed dial by its type.
        std::rethrow_exception(dialError_);
      } catch (const DialError&) {
        throw;
      } catch (const go::Error& e) {
        throw DialError(e.message(), {e.clone()});
      } catch (const std::exception& e) {
        throw DialError(e.what());
      }
    }
    std::string detail = errbuf_[0] ? errbuf_ : c_.easy_strerror(result_);
    bool connected = false;
    {
      curl_off_t t = 0;
      c_.easy_getinfo(h_.easy, CURLINFO_CONNECT_TIME_T, &t);
      // libcurl 7.88 records the connect time only once TLS is up too.
      connected = t > 0 || detail.rfind("SSL connection timeout", 0) == 0;
    }
    std::string addr = addr_;
    if (char* ip = nullptr; c_.easy_getinfo(h_.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
      // The last colon separates the port, since an IPv6 host has colons of its own. The address
      // libcurl tried replaces the name: "::1" with port 443 gives "[::1]:443".
      std::string port = addr_.substr(addr_.rfind(':') + 1);
      addr = std::strchr(ip, ':') ? "[" + std::string(ip) + "]:" + port : std::string(ip) + ":" + port;
    }
    if (!sent_) {
      switch (result_) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: {
          std::string host = addr_.substr(0, addr_.rfind(':'));
          throw DialError::make("tcp", "", go::Error("lookup " + host + ": no such host"));
        }
        case CURLE_COULDNT_CONNECT: {
          long err = info(CURLINFO_OS_ERRNO);
          // The system's own wording is used when libcurl kept the errno of the failed connect,
          // otherwise libcurl's text.
          std::string why = err ? lowerFirst(std::strerror(static_cast<int>(err))) : lowerFirst(detail);
          throw DialError::make(network(), dialAddr(addr), go::Error("connect: " + why));
        }
        case CURLE_OPERATION_TIMEDOUT: {
          // The same result code covers both phases: without a connection the dial timed out, with
          // one it was the handshake.
          if (!connected) throw DialError::make(network(), dialAddr(addr), go::Error("i/o timeout"));
          go::Error cause("tls: handshake timed out");
          if (opts_.handshakeFailuresAreDialErrors) throw DialError::make(network(), "", cause);
          throw TransportError(cause.message(), {cause.clone()});
        }
        default:
          break;
      }
      // Send and receive errors and an empty reply belong here because the request has not gone
      // out yet: a peer that drops the connection during the handshake shows up as one of these.
      bool tlsFailure = result_ == CURLE_SSL_CONNECT_ERROR || result_ == CURLE_PEER_FAILED_VERIFICATION ||
                        result_ == CURLE_SSL_CERTPROBLEM || result_ == CURLE_SSL_CIPHER ||
                        result_ == CURLE_SSL_CACERT_BADFILE || result_ == CURLE_SSL_ISSUER_ERROR ||
                        result_ == CURLE_SSL_PINNEDPUBKEYNOTMATCH || result_ == CURLE_RECV_ERROR ||
                        result_ == CURLE_SEND_ERROR || result_ == CURLE_GOT_NOTHING;
      if (tlsFailure || verifyError_) {
        auto cause = verifyError_ ? errorOf(verifyError_).clone()
                                  : std::make_shared<const go::Error>("tls: " + lowerFirst(detail));
        // A refused certificate gets its own type, with the original error kept as its cause.
        if (verifyError_ || result_ == CURLE_PEER_FAILED_VERIFICATION)
          cause = std::make_shared<const CertificateError>(cause->message(),
                                                           std::vector<std::shared_ptr<const go::Error>>{cause});
        if (opts_.handshakeFailuresAreDialErrors && !sent_) throw DialError::make(network(), "", *cause);
        throw TransportError(cause->message(), {cause});
      }
    }
    throw TransportError(lowerFirst(detail));
  }
  std::string network() const { return opts_.unixSocket.empty() ? "tcp" : "unix"; }
  std::string dialAddr(const std::string& addr) const { return opts_.unixSocket.empty() ? addr : opts_.unixSocket; }
  static go::Error errorOf(std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const go::Error& e) {
      return e;
    } catch (const std::exception& e) {
      return go::Error(e.what());
    }
  }
};

// ---- Response ----

Response::Response(std::unique_ptr<Transfer> t) : transfer_(std::move(t)), body_(transfer_.get()) {}
Response::Response(std::unique_ptr<ResponseSource> src) : source_(std::move(src)), body_(source_.get()) {}
// body_ just points to what transfer_ or source_ owns, so it is closed here, while both still
// exist.
Response::~Response() {
  body_.close();
}

// Serves waiting bytes first and drives the transfer when there are none, so it may return fewer
// than n. 0 means the end of the body, or that it was closed.
size_t ResponseBody::read(char* buf, size_t n) {
  if (src_) return src_->read(buf, n);
  if (!t_ || t_->finished_) return 0;
  if (t_->bufPos_ == t_->buf_.size()) {
    t_->drive([&] { return t_->bufPos_ < t_->buf_.size(); });
    if (t_->bufPos_ == t_->buf_.size()) {
      // Reached once the waiting bytes are used up, so a body that breaks off yields what arrived
      // first and then throws.
      if (t_->result_ != CURLE_OK || t_->ctx_.done()) t_->fail();
      t_->finish();  // the connection goes back to the pool at the end of the body
      return 0;
    }
  }
  size_t k = std::min(n, t_->buf_.size() - t_->bufPos_);
  std::memcpy(buf, t_->buf_.data() + t_->bufPos_, k);
  t_->bufPos_ += k;
  return k;
}

// Stops at limit without an error and without ending the transfer; the caller can't tell a cut
// body from one of exactly that length.
std::string ResponseBody::readAll(size_t limit) {
  std::string out;
  if (!src_ && t_) {
    // Straight from the transfer's buffer, with room for the whole body when
    // its length is announced: a long body is neither copied twice nor grown
    // by doubling. What arrived before the first read is taken as it stands.
    if (t_->bufPos_ == 0 && t_->buf_.size() <= limit) {
      // Takes the bytes together with their storage, which may be what the request passed in as
      // replyStorage. This works while nothing has been read from the buffer and its content fits
      // the limit.
      out.swap(t_->buf_);
      t_->buf_.clear();
    }
    uint64_t announced = t_->announced();
    // At 1 GiB or more nothing is reserved, so a large number in a header doesn't claim that
    // memory before the bytes arrive.
    if (announced < (uint64_t{1} << 30)) out.reserve(std::min<uint64_t>(announced, limit));
    while (out.size() < limit && !t_->finished_) {
      if (t_->bufPos_ == t_->buf_.size()) {
        // What arrives goes straight into out, not through the buffer.
        t_->sink_ = &out;
        t_->sinkLimit_ = limit;
        // out is a local and drive() may throw, so the pointer to it is cleared however this pass
        // ends.
        struct Unsink {
          Transfer* t;
          ~Unsink() { t->sink_ = nullptr; }
        } unsink{t_};
        t_->drive([&] { return out.size() >= limit || t_->bufPos_ < t_->buf_.size(); });
        if (out.size() >= limit) break;
        if (t_->bufPos_ == t_->buf_.size()) {
          if (t_->result_ != CURLE_OK || t_->ctx_.done()) t_->fail();
          t_->finish();
          break;
        }
      }
      // Bytes beyond the limit stay in the buffer for a later read.
      size_t k = std::min(limit - out.size(), t_->buf_.size() - t_->bufPos_);
      out.append(t_->buf_.data() + t_->bufPos_, k);
      t_->bufPos_ += k;
    }
    return out;
  }
  char buf[16384];
  while (out.size() < limit) {
    size_t k = read(buf, std::min(sizeof buf, limit - out.size()));
    if (k == 0) break;
    out.append(buf, k);
  }
  return out;
}

// Reading to the end lets the connection be used again. If the body is longer than limit, close()
// ends the transfer in the middle.
void ResponseBody::drain(size_t limit) {
  try {
    readAll(limit);
  } catch (const std::exception&) {
    // A failed drain only costs the connection.
  }
  close();
}

void ResponseBody::close() {
  if (src_) {
    src_->close();
    return;
  }
  if (!t_) return;
  // Closing again does no harm, since finish() takes effect once.
  t_->finish();
}

// Made on first use and then shared by the transfers; null without a dial function. bridge_ is set
// last, so a failed attempt is cleaned up by the Bridge destructor and tried again on the next
// call.
std::shared_ptr<Bridge> Transport::bridge() {
  if (!opts_->dial) return nullptr;
  std::lock_guard<std::mutex> l(bridgeMu_);
  if (bridge_) return bridge_;
  auto b = std::make_shared<Bridge>();
  // A socket in a fresh owner-only folder: only this user can reach the
  // bridge (an abstract socket would be open to every local process, and
  // libcurl 7.88 does not reuse connections to one).
  char dir[] = "/tmp/vost-bridge-XXXXXX";
  if (!::mkdtemp(dir)) throw go::errorf("cannot make a local bridge socket: %s", std::strerror(errno));
  b->dir = dir;
  b->path = b->dir + "/s";
  b->dial = opts_->dial;
  b->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path is 25 characters, well within sun_path, and the zeroed struct supplies the end mark.
  std::memcpy(sa.sun_path, b->path.data(), b->path.size());
  if (b->listenFd < 0 || ::bind(b->listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(b->listenFd, 16) != 0)
    throw go::errorf("cannot open a local bridge socket: %s", std::strerror(errno));
  // The thread gets a plain pointer: a shared one would keep the bridge alive, and its destructor,
  // which stops the thread, would not run.
  Bridge* raw = b.get();
  b->acceptor = std::thread([raw] { raw->run(); });
  bridge_ = std::move(b);
  return bridge_;
}

// ---- Transport ----

go::Duration& stallLimit() {
  static go::Duration limit = 5 * go::kMinute;
  return limit;
}

Transport::Transport() : Transport(TransportOptions{}) {}

Transport::Transport(TransportOptions opts)
    : opts_(std::make_shared<const TransportOptions>(std::move(opts))), pool_(std::make_shared<Pool>()) {
  // Set before a transfer can use the pool, so it needs no lock.
  pool_->maxIdle = opts_->maxIdle;
}

Transport::~Transport() = default;

// Returns once the headers are in, with the body still to be read. A status such as 404 is a
// normal reply, not an error.
ResponsePtr Transport::roundTrip(Request& req) {
  req.ctx.check();
  auto t = std::make_unique<Transfer>(pool_, opts_, req.ctx);
  t->prepare(req, bridge());
  // Reuses the capacity of the caller's old buffer for this body; its former content is dropped.
  t->buf_ = std::move(req.replyStorage);
  t->buf_.clear();
  t->start();
  t->drive([&] { return t->headersDone_; });
  if (!t->headersDone_ || t->result_ != CURLE_OK) {
    // A failure that arrives together with the headers fails the request as well. A transfer that
    // ended well but brought no final header is reported as malformed.
    if (t->result_ != CURLE_OK || t->ctx_.done()) t->fail();
    if (!t->headersDone_) throw TransportError("malformed HTTP response: no status line");
  }
  ResponsePtr r(new Response(std::move(t)));
  // t is empty after the move, so the fields are read through the Response. They are copies:
  // trailers that arrive with the body later don't appear in r->header.
  Transfer* tr = r->transfer_.get();
  r->status = tr->status_;
  r->proto = tr->proto_;
  r->header = tr->header_;
  r->tls = tr->tls_;
  r->url = req.url;
  return r;
}

TLSState Transport::handshake(const std::string& url, const Context& ctx) {
  ctx.check();
  Transfer t(pool_, opts_, ctx);
  // Set before setup(), which may throw, so that the pair is destroyed in that case too.
  t.connectOnly_ = true;
  t.setup(url, nullptr, bridge());
  t.set(CURLOPT_CONNECT_ONLY, 1L);
  t.start();
  // The predicate stays false, so this runs until libcurl reports the connection made or failed.
  // No request callbacks are set here, so tls_ holds what onVerify stored: the certificates, not
  // the version or protocol.
  t.drive([] { return false; });
  if (t.result_ != CURLE_OK) t.fail();
  return t.tls_;
}

}  // namespace vost::httpx
