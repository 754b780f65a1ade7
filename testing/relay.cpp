/*
 * Accepts TCP connections on a loopback port and turns each WebSocket upgrade into a byte relay to
 * a second TCP connection, or answers with a prepared plain reply. acceptLoop runs on its own
 * thread and gives each connection a thread that runs serve. The mutex m guards what those threads
 * share with callers, such as the recorded requests, the close codes and the set of open
 * descriptors. breakAll and stop reach blocked threads through that set, by shutting the sockets
 * down. stop joins the acceptor before the connection threads, because the acceptor is what adds
 * them.
 */
#include "testing/relay.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vost::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct RelayPlatform::Impl {
  RelayOptions opts;
  int locationPort = 0;
  asio::io_context ioc;
  std::optional<tcp::acceptor> acc;
  int port = 0;
  mutable std::mutex m;
  std::vector<WsRequest> reqs;
  std::set<int> fds;  // sockets of open relays, both sides
  std::vector<std::thread> threads;
  std::thread acceptor;
  bool stopping = false;
  int opened = 0;
  std::vector<int> codes;

  // Removal has to come while the socket still owns fd: after a close the system may give the
  // number to another socket, and breakAll would cut that one.
  void track(int fd, bool add) {
    std::lock_guard<std::mutex> l(m);
    if (add)
      fds.insert(fd);
    else
      fds.erase(fd);
  }

  // One relay: the upgrade, blocking, then both directions on this thread's
  // own I/O loop, so the WebSocket has one reader and one writer at a time.
  void serve(asio::io_context& io, tcp::socket& sock, int number) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(sock, buf, req, ec);
    if (ec) return;
    WsRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    // "/a?x=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
    r.path = r.target.substr(0, r.target.find('?'));
    r.connection = number;
    for (const auto& f : req) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (f.name() == http::field::sec_websocket_protocol) r.protocols.emplace_back(f.value());
    }
    std::optional<WsReply> plain;
    {
      std::lock_guard<std::mutex> l(m);
      reqs.push_back(r);
      // The reply leaves the list under the lock, so two connections at once cannot get the same
      // one. With two replies listed for a path, its third upgrade is relayed.
      if (auto it = opts.replies.find(r.path); it != opts.replies.end() && !it->second.empty()) {
        plain = std::move(it->second.front());
        it->second.erase(it->second.begin());
      }
    }
    if (!plain && !websocket::is_upgrade(req)) plain = WsReply{.status = 404, .body = "not found"};
    if (plain) {
      http::response<http::string_body> res{static_cast<http::status>(plain->status), req.version()};
      for (const auto& [k, v] : plain->headers) res.insert(k, v);
      res.body() = plain->body;
      res.keep_alive(false);
      res.prepare_payload();
      http::write(sock, res, ec);
      return;
    }
    websocket::stream<tcp::socket&> ws(sock);
    ws.set_option(websocket::stream_base::decorator([this](websocket::response_type& res) {
      if (!opts.subprotocol.empty()) res.set(http::field::sec_websocket_protocol, opts.subprotocol);
    }));
    ws.accept(req, ec);
    if (ec) return;
    tcp::socket loc(io);
    loc.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(locationPort)), ec);
    if (ec) {
      // The upgrade is already answered, so the failure can only be told with a close frame (code
      // 1013). Such a connection is not counted in opened.
      ws.close(websocket::close_code::try_again_later, ec);
      return;
    }
    {
      // Counted and registered in one step: a test that sees relays() rise can call breakAll() at
      // once and have the location's side cut too.
      std::lock_guard<std::mutex> l(m);
      opened++;
      fds.insert(loc.native_handle());
    }
    ws.binary(true);
    sock.set_option(tcp::no_delay(true), ec);
    loc.set_option(tcp::no_delay(true), ec);

    // Shuts down without closing: pending operations on both sockets end with an error, their
    // handlers start nothing new, and io.run() can return.
    auto stop = [&] {
      beast::error_code e;
      sock.shutdown(tcp::socket::shutdown_both, e);
      loc.shutdown(tcp::socket::shutdown_both, e);
    };
    beast::flat_buffer up;
    std::array<char, 16384> down;
    std::function<void()> readClient, readLocation;
    // The location ended its connection: what it sent has gone on, and the
    // client is told with a close frame; the relay ends when the client
    // answers it. (Cutting the sockets instead could reset the last bytes
    // away before the client read them.)
    bool closing = false;
    readClient = [&] {
      ws.async_read(up, [&](const beast::error_code& e, size_t) {
        if (e == websocket::error::closed && !closing) {
          std::lock_guard<std::mutex> l(m);
          codes.push_back(ws.reason().code);
        }
        if (e) return stop();
        // With the location gone, client data is dropped, but reading goes on until the close
        // handshake ends it with an error.
        if (closing) {
          up.consume(up.size());
          return readClient();
        }
        // The next read waits for this write, so up holds one message at a time. Message bounds
        // are lost: two messages of 10 bytes reach the location as 20 bytes of stream.
        asio::async_write(loc, up.data(), [&](const beast::error_code&, size_t) {
          // A location that is gone shows in readLocation.
          up.consume(up.size());
          readClient();
        });
      });
    };
    readLocation = [&] {
      loc.async_read_some(asio::buffer(down), [&](const beast::error_code& e, size_t n) {
        if (e) {
          closing = true;
          return ws.async_close(websocket::close_code::normal, [&](const beast::error_code& e2) {
            if (e2) stop();
          });
        }
        ws.async_write(asio::buffer(down.data(), n), [&](const beast::error_code& e2, size_t) {
          if (e2) return stop();
          readLocation();
        });
      });
    };
    readClient();
    readLocation();
    io.run();
    track(loc.native_handle(), false);
  }

  void acceptLoop() {
    for (;;) {
      // Each connection has its own context, shared with its thread because the socket must not
      // outlive it.
      auto io = std::make_shared<asio::io_context>();
      tcp::socket sock(*io);
      beast::error_code ec;
      acc->accept(sock, ec);
      // Locked only after accept returns, so stop can take the mutex while this thread waits. A
      // connection accepted just as stop begins is closed by sock's destructor.
      std::lock_guard<std::mutex> l(m);
      if (stopping) return;
      if (ec) {
        if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
        return;
      }
      int fd = sock.native_handle();
      fds.insert(fd);
      int number = static_cast<int>(threads.size()) + 1;
      threads.emplace_back([this, io, s = std::move(sock), number, fd]() mutable {
        serve(*io, s, number);
        track(fd, false);
        beast::error_code e;
        s.shutdown(tcp::socket::shutdown_both, e);
      });
    }
  }
};

RelayPlatform::RelayPlatform(int locationPort, RelayOptions opts) : i_(std::make_unique<Impl>()) {
  i_->opts = std::move(opts);
  i_->locationPort = locationPort;
  // Port 0 lets the system choose a free port, read back below. The socket listens before the
  // constructor returns, so clients can connect at once.
  i_->acc.emplace(i_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  i_->port = i_->acc->local_endpoint().port();
  i_->acceptor = std::thread([this] { i_->acceptLoop(); });
}

RelayPlatform::~RelayPlatform() {
  stop();
}

std::string RelayPlatform::url() const {
  return "http://127.0.0.1:" + std::to_string(i_->port);
}

std::vector<WsRequest> RelayPlatform::requests() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->reqs;
}

int RelayPlatform::relays() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->opened;
}

std::vector<int> RelayPlatform::closeCodes() const {
  std::lock_guard<std::mutex> l(i_->m);
  return i_->codes;
}

void RelayPlatform::breakAll() {
  std::lock_guard<std::mutex> l(i_->m);
  for (int fd : i_->fds) ::shutdown(fd, SHUT_RDWR);
}

void RelayPlatform::stop() {
  {
    std::lock_guard<std::mutex> l(i_->m);
    if (i_->stopping) return;
    i_->stopping = true;
    ::shutdown(i_->acc->native_handle(), SHUT_RDWR);
    for (int fd : i_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, which acceptLoop needs in order to see stopping. After this no thread
  // is added, so the swap below takes them all.
  if (i_->acceptor.joinable()) i_->acceptor.join();
  std::vector<std::thread> ts;
  {
    std::lock_guard<std::mutex> l(i_->m);
    ts.swap(i_->threads);
  }
  // These threads take m in track, so joining them with the lock held would hang.
  for (auto& t : ts) t.join();
  beast::error_code ec;
  i_->acc->close(ec);
}

}  // namespace vost::testing
