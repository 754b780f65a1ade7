/*
 * Sets up a transport for the workload API that bypasses proxies and connects through either a
 * Unix socket or vsock. The choice is made once, when NewClient is called, so a socket that
 * appears later needs a new client.
 */
#include "internal/workloadapi/workloadapi.h"

#include <linux/vm_sockets.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/gocompat/format.h"

namespace vost::workloadapi {

namespace {

// stat follows symbolic links, so a link to a socket counts; any failure of stat means false.
bool isSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int dialVsock() {
  int fd = ::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw go::errorf("dial vsock: socket: %s", std::string(std::strerror(errno)));
  sockaddr_vm addr{};
  addr.svm_family = AF_VSOCK;
  addr.svm_cid = kHostCID;
  addr.svm_port = kVsockPort;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    throw go::errorf("dial vsock vm(%d):%d: connect: %s", kHostCID, kVsockPort, std::string(std::strerror(err)));
  }
  return fd;
}

}  // namespace

Client NewClient(const std::string& socketPath) {
  httpx::TransportOptions o;
  o.noProxy = true;
  o.maxIdle = 2;
  if (isSocket(socketPath))
    o.unixSocket = socketPath;
  else
    o.dial = dialVsock;
  return Client{.HTTP = std::make_shared<httpx::Transport>(std::move(o)), .Base = kBaseURL, .Header = {}};
}

}  // namespace vost::workloadapi
