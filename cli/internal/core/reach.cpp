// Whether a location answers at its own addresses: one probe task per
// address, all under one limit, the first TCP connection wins. Every wait of
// a probe (name lookup, connect) also wakes on a shared cancel signal, so when
// the answer is known the probes still running end at once and are joined:
// no task outlives the question.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/internal/core/viaplatform.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/url.h"

namespace vost::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The answers of this process, by the text of a context's addresses.
struct ReachCache {
  std::mutex mu;
  std::map<std::string, bool> answers;
};

ReachCache& reachCache() {
  static ReachCache c;
  return c;
}

// What the probes share with the caller. The reports go into counters under
// the mutex, which never block a probe, whatever the caller is doing.
struct ProbeState {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  bool reached = false;
  int cancelFd = -1;  // readable once the answer is known

  bool cancelled() const {
    pollfd p{cancelFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

int msLeft(Clock::time_point deadline) {
  // Rounded up, so that a wait never ends before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// A name lookup that gives up at the deadline or on cancellation. glibc runs
// it on a worker of its own; a lookup it can't cancel keeps its request
// record until it finishes (the record is then dropped unread).
struct Lookup {
  std::string host, port;
  addrinfo hints{};
  gaicb req{};
};

addrinfo* lookUp(const std::string& host, const std::string& port, Clock::time_point deadline, ProbeState& st) {
  auto* l = new Lookup{host, port};
  l->hints.ai_family = AF_UNSPEC;
  l->hints.ai_socktype = SOCK_STREAM;
  l->req.ar_name = l->host.c_str();
  l->req.ar_service = l->port.c_str();
  l->req.ar_request = &l->hints;
  gaicb* list[] = {&l->req};
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, &none) != 0) {
    delete l;
    return nullptr;
  }
  // Wait in short slices so that a cancellation is noticed promptly.
  while (::gai_error(&l->req) == EAI_INPROGRESS) {
    int left = msLeft(deadline);
    if (left == 0 || st.cancelled()) break;
    int slice = std::min(left, 20);
    timespec ts{slice / 1000, (slice % 1000) * 1000000L};
    const gaicb* wait[] = {&l->req};
    ::gai_suspend(wait, 1, &ts);
  }
  int rc = ::gai_error(&l->req);
  if (rc == EAI_INPROGRESS && ::gai_cancel(&l->req) == EAI_NOTCANCELED) {
    // Still running inside glibc: its record must stay valid until it ends.
    return nullptr;
  }
  addrinfo* res = ::gai_error(&l->req) == 0 ? l->req.ar_result : nullptr;
  if (!res && l->req.ar_result) ::freeaddrinfo(l->req.ar_result);
  delete l;
  return res;
}

// A TCP connection to one socket address before the deadline; closed at once.
bool connectOnce(const sockaddr* sa, socklen_t len, Clock::time_point deadline, ProbeState& st) {
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, sa, len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {st.cancelFd, POLLIN, 0}};
    for (;;) {
      int n = ::poll(p, 2, msLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
        int err = 0;
        socklen_t el = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

// One address's probe: literal IPs go straight to connect, names are looked
// up first; each address of a name is tried in turn until one answers.
bool probe(const std::string& host, const std::string& port, Clock::time_point deadline, ProbeState& st) {
  sockaddr_storage ss{};
  int portNum = 0;
  try {
    portNum = std::stoi(port);
  } catch (const std::exception&) {
    return false;
  }
  if (portNum < 0 || portNum > 65535) return false;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(portNum));
    return connectOnce(reinterpret_cast<sockaddr*>(v4), sizeof *v4, deadline, st);
  }
  if (host.find('%') == std::string::npos && ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(portNum));
    return connectOnce(reinterpret_cast<sockaddr*>(v6), sizeof *v6, deadline, st);
  }
  addrinfo* res = lookUp(host, port, deadline, st);
  bool ok = false;
  for (addrinfo* a = res; a && !ok && msLeft(deadline) > 0 && !st.cancelled(); a = a->ai_next)
    ok = connectOnce(a->ai_addr, a->ai_addrlen, deadline, st);
  if (res) ::freeaddrinfo(res);
  return ok;
}

std::string addressKey(const Context& ctx) {
  std::string key = ctx.Server;
  for (const auto& e : ctx.Endpoints) key += " " + e;
  return key;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> probeTarget(std::string_view address) {
  auto u = go::tryParseURL(address);
  if (!u || u->host.empty()) return std::nullopt;
  std::string port = u->Port();
  return std::make_pair(u->Hostname(), port.empty() ? std::string("443") : port);
}

bool probeAddresses(const std::vector<std::string>& addresses, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  struct Target {
    std::string host, port;
  };
  std::vector<Target> targets;
  for (const auto& a : addresses)
    if (auto t = probeTarget(a)) targets.push_back({t->first, t->second});
  if (targets.empty()) return false;

  auto st = std::make_shared<ProbeState>();
  st->cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->cancelFd < 0) throw go::errorf("probing the location's addresses: %s", std::strerror(errno));
  std::vector<std::thread> tasks;
  tasks.reserve(targets.size());
  // Whatever happens here, the probes started are woken and joined.
  struct Ender {
    ProbeState& st;
    std::vector<std::thread>& tasks;
    ~Ender() {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(st.cancelFd, &one, sizeof one);
      for (auto& t : tasks) t.join();
      ::close(st.cancelFd);
    }
  } ender{*st, tasks};
  for (const auto& t : targets) {
    tasks.emplace_back([st, t, deadline] {
      bool ok = probe(t.host, t.port, deadline, *st);
      std::lock_guard l(st->mu);
      st->finished++;
      if (ok) st->reached = true;
      st->cv.notify_all();
    });
  }
  std::unique_lock l(st->mu);
  st->cv.wait_until(l, deadline, [&] { return st->reached || st->finished == static_cast<int>(tasks.size()); });
  return st->reached;
}

bool directReachable(const Context& ctx) {
  std::string key = addressKey(ctx);
  ReachCache& c = reachCache();
  {
    std::lock_guard l(c.mu);
    if (auto it = c.answers.find(key); it != c.answers.end()) return it->second;
  }
  std::vector<std::string> addresses{ctx.Server};
  addresses.insert(addresses.end(), ctx.Endpoints.begin(), ctx.Endpoints.end());
  bool ok = probeAddresses(addresses, kReachLimit);
  std::lock_guard l(c.mu);
  c.answers[key] = ok;
  return ok;
}

void resetReachability() {
  ReachCache& c = reachCache();
  std::lock_guard l(c.mu);
  c.answers.clear();
}

}  // namespace vost::cli
