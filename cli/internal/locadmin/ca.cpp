/*
 * Fetches the certificate of the location's CA, checks it and hands it over as PEM, on standard
 * output or in a file. The command first turns away workload sign-ins and contexts that aren't a
 * location's, then resolves a client. fetchLocationCA sends the GET and gives the answer to
 * parseLocationCA, which accepts a single CA certificate and returns it re-encoded with its
 * fingerprint. Where the context pins a fingerprint, the two are compared before any output, so a
 * mismatch leaves the target file as it was. Messages go to standard error, which keeps standard
 * output to the PEM.
 */
#include "cli/internal/locadmin/ca.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "cli/internal/core/config.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/pem.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// A location context comes from signing in at the location's own address.
constexpr const char* kOwnAddress =
    "the location CA is served only at the location's own address: use a location context (vost login --server "
    "https://LOCATION:8443)";

constexpr const char* kCAHelp =
    "Print the certificate of the location's CA, to install in a browser or an operating system so that they\n"
    "trust the location's own addresses.\n"
    "\n"
    "The certificate (PEM) goes to standard output, or to the file given with --out; its SHA-256 fingerprint goes\n"
    "to standard error. The certificate must match the CA fingerprint that the context pins, or nothing is printed\n"
    "or saved. The location serves it only at its own address, never through the platform, so this needs a\n"
    "location context.";

// A certificate is a CA when its basic constraints say so. (X509_check_ca
// would also pass a version 1 self-signed certificate, which has none.)
bool isCA(X509* cert) {
  return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0;
}

// The certificate written whole or not at all: a new file beside the target,
// renamed over it. A certificate is public, so the file is readable by all
// (0644, less the umask), and an existing one is replaced.
void writeCertificate(const std::string& path, std::string_view pem) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) throw go::pathError("open", path, errno);
    // Dropping one bit keeps the number within int64_t, so the name never gets a minus sign.
    tmp = go::sprintf("%s.%d.tmp", path, static_cast<int64_t>(r >> 1));
    // O_EXCL makes a name that is already taken fail with EEXIST instead of opening someone else's
    // file; the loop then draws another number, and gives up at the 102nd failure.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) throw go::pathError("open", path, errno);
  }
  int err = 0;
  for (size_t off = 0; off < pem.size() && !err;) {
    ssize_t n = ::write(fd, pem.data() + off, pem.size() - off);
    // An interrupted write sets no error and moves nothing forward, so the loop tries the same
    // bytes again.
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) off += static_cast<size_t>(n);
  }
  // The contents must be on disk before the rename. Otherwise a crash could leave the target's
  // name on an incomplete file.
  if (!err && ::fsync(fd) != 0) err = errno;
  // close can report a write error of its own. It runs whatever happened before, and the first
  // error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    throw go::pathError("write", path, err);
  }
}

void runCA(Command& c, globals& g, const std::string& outFile) {
  if (g.asWorkload) throw go::Error(kOwnAddress);
  // A configuration that doesn't load, or a context that isn't there, is
  // resolve's to report.
  std::optional<Context> named;
  try {
    named = LoadConfig().Get(g.context).first;
  } catch (const std::exception&) {
  }
  if (named && !named->isLocation()) throw go::Error(kOwnAddress);

  Resolved r = g.resolve();
  LocationCA ca = fetchLocationCA(*r.client);
  std::ostream& err = c.errOrStderr();
  const std::string& pin = r.ctx->CAFingerprint;
  // Without a pin there is nothing to compare with, so the command warns and goes on; a pin that
  // doesn't match ends it here.
  if (pin.empty()) {
    err << "warning: this context doesn't pin the location CA, so nothing checked this certificate.\n"
           "         Compare its fingerprint with the one on a node's console before you install it.\n";
  } else if (!tlsx::PinMatches(pin, ca.fingerprint)) {
    throw go::errorf(
        "the location served a CA certificate with fingerprint %s, not the %s this context pins: not saved",
        ca.fingerprint, pin);
  }
  if (!outFile.empty()) {
    writeCertificate(outFile, ca.pem);
    err << go::sprintf("Saved the location CA to %s\n", outFile);
  } else {
    std::ostream& out = c.outOrStdout();
    out << ca.pem;
    // Flushed first, so that the check below covers the whole certificate and not just what had
    // left the buffer.
    out.flush();
    checkWritten(out);
  }
  err << linef("Fingerprint: %s\n", ca.fingerprint);
}

}  // namespace

LocationCA parseLocationCA(std::string_view answer) {
  std::string_view rest;
  std::optional<go::PemBlock> block = go::pemDecode(answer, &rest);
  if (!block || block->type != "CERTIFICATE") throw go::Error("the location's answer isn't a PEM certificate");
  // A second block of any type is refused, so a chain isn't cut down to its first certificate
  // unnoticed.
  if (go::pemDecode(rest)) throw go::Error("the location's answer holds more than one PEM block");

  const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
  const auto* end = p + block->bytes.size();
  // Clears errors left by earlier OpenSSL calls, so that the reason read below belongs to this
  // parse.
  ERR_clear_error();
  // d2i_X509 moves `p` past what it has parsed. The comparison with `end` further down uses that
  // to find bytes after the certificate.
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())),
                                                   X509_free);
  if (!cert) {
    unsigned long e = ERR_get_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    throw go::errorf("the location's CA certificate: %w",
                     go::Error("x509: malformed certificate" + (reason ? std::string(": ") + reason : std::string())));
  }
  if (p != end) throw go::errorf("the location's CA certificate: %w", go::Error("x509: trailing data"));
  if (!isCA(cert.get())) throw go::Error("the location's certificate isn't a CA certificate");
  // Encoding the block anew drops any headers and any text around it. The fingerprint is taken
  // over the same DER bytes that the PEM carries.
  return {go::pemEncode({.type = "CERTIFICATE", .headers = {}, .bytes = block->bytes}),
          tlsx::Fingerprint(block->bytes)};
}

LocationCA fetchLocationCA(sdk::Client& client) {
  const std::string path = "/v1/location/ca";
  httpx::ResponsePtr resp = client.RawContext(bg(), "GET", path);
  // Closes the body on every way out, including the throws for an error status or an answer that
  // doesn't parse.
  struct Closer {
    httpx::Response& r;
    ~Closer() { r.body().close(); }
  } closer{*resp};
  if (resp->status >= 300) throw sdk::NewAPIError(*resp, "GET", path);
  // The read is given a limit, so the length of the answer isn't left to the server.
  std::string answer = resp->body().readAll(kMaxCAAnswer);
  return parseLocationCA(answer);
}

CommandPtr locationCACmd(globals& g) {
  // Filled when the flags are parsed, after this function has returned, so `run` shares it. Empty
  // means standard output.
  auto out = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>(
      "ca",
      "Print the location CA's certificate (PEM) to install in a browser or an operating system, with its "
      "fingerprint (location contexts)");
  cmd->longHelp = kCAHelp;
  cmd->args = command::noArgs();
  cmd->flags().stringVar(out.get(), "out", "", "", "save the certificate to this file instead of printing it");
  cmd->run = [out, &g](Command& c, const std::vector<std::string>&) { runCA(c, g, *out); };
  return cmd;
}


}  // namespace vost::cli
