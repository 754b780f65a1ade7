// The workload socket: how a container or VM reaches its location's API as
// itself. The location puts a Unix socket into the workload; a VM without it
// reaches the host over vsock.
#pragma once

#include <memory>
#include <string>

#include "internal/gocompat/duration.h"
#include "internal/httpx/http.h"

namespace vost::workloadapi {

inline constexpr const char* kSocketPath = "/run/vostrel/workload.sock";
// vsock address of the host and the port the location serves workloads on.
inline constexpr unsigned kHostCID = 2;
inline constexpr unsigned kVsockPort = 1025;
// The host of the base URL is never resolved: every connection goes to the socket.
inline constexpr const char* kBaseURL = "http://workload.vostrel";
// Longest time one request (body included) may take.
inline constexpr go::Duration kRequestTimeout = 120 * go::kSecond;

struct Client {
  std::shared_ptr<httpx::Transport> HTTP;
  std::string Base;
  httpx::Header Header;
};

// Over socketPath when it exists and is a socket, else over vsock to the host.
Client NewClient(const std::string& socketPath = kSocketPath);

}  // namespace vost::workloadapi
