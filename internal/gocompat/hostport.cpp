/*
 * Splits "host:port" at its last colon and joins the two parts again, with brackets around a host
 * that has colons of its own. Splitting throws AddrError at the first rule broken, so the order of
 * the checks decides which message a text with several faults gets.
 */
#include "internal/gocompat/hostport.h"

#include "internal/gocompat/format.h"

namespace vost::go {

namespace {

bool hasControl(std::string_view s) {
  // Reading as unsigned char keeps bytes from 0x80 up, such as UTF-8 text, from turning negative
  // and passing for controls.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string addrErrorText(const std::string& err, const std::string& addr) {
  if (addr.empty()) return err;
  return "address " + (hasControl(addr) ? quote(addr) : addr) + ": " + err;
}

}  // namespace

AddrError::AddrError(std::string err, std::string addr) : err_(std::move(err)), addr_(std::move(addr)) {
  // Uses the members because the parameters have already been moved from.
  message_ = addrErrorText(err_, addr_);
}

HostPort splitHostPort(std::string_view hostport) {
  static const char kMissingPort[] = "missing port in address";
  static const char kTooManyColons[] = "too many colons in address";
  auto fail = [&](const char* why) { return AddrError(why, std::string(hostport)); };

  auto i = hostport.rfind(':');
  // This also refuses empty input, which makes reading hostport[0] below valid.
  if (i == std::string_view::npos) throw fail(kMissingPort);

  HostPort out;
  size_t j = 0, k = 0;  // no '[' before j and no ']' before k may follow
  if (hostport[0] == '[') {
    // The first ']' must come just before the last ':'.
    auto end = hostport.find(']');
    if (end == std::string_view::npos) throw fail("missing ']' in address");
    // Must come before the next check, which reads the character after the bracket.
    if (end + 1 == hostport.size()) throw fail(kMissingPort);
    if (end + 1 != i) throw fail(hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    out.host = std::string(hostport.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    out.host = std::string(hostport.substr(0, i));
    // A colon left in the host means an unbracketed IPv6 address: "::1:443" splits into "::1" and
    // "443" and is refused here.
    if (out.host.find(':') != std::string::npos) throw fail(kTooManyColons);
  }
  if (hostport.find('[', j) != std::string_view::npos) throw fail("unexpected '[' in address");
  if (hostport.find(']', k) != std::string_view::npos) throw fail("unexpected ']' in address");
  out.port = std::string(hostport.substr(i + 1));
  return out;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

}  // namespace vost::go
