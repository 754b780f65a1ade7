// "host:port" texts as Go's net package splits and joins them, with its
// error wording ("address x: missing port in address").
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/gocompat/errors.h"

namespace vost::go {

// net.AddrError: "address <addr>: <err>", or just <err> without an address.
// An address holding control characters is printed quoted, so the message
// stays on one line (Go prints it as it is).
class AddrError : public ErrorBase<AddrError> {
 public:
  AddrError(std::string err, std::string addr);
  const std::string& err() const { return err_; }
  const std::string& addr() const { return addr_; }

 private:
  std::string err_, addr_;
};

struct HostPort {
  std::string host, port;
};

// net.SplitHostPort: the port after the last ":", an IPv6 host in brackets
// (the brackets removed). The port is not checked. Throws AddrError.
HostPort splitHostPort(std::string_view hostport);

// net.JoinHostPort: a host holding ":" is put in brackets.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace vost::go
