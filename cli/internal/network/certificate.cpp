// location certificate: the location's serving certificates. An uploaded
// chain and key become a location secret first, then the certificate object
// names it; an ACME certificate may write its DNS provider's credentials the
// same way. The two writes are not one transaction: a certificate that fails
// after its secret leaves the secret written, and the secret's line says so.
#include "cli/internal/network/certificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/sensitive/object.h"
#include "sdk/client.h"
#include "sdk/paths.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr const char* kCertHelp =
    "Certificates for your own hostnames: uploaded or ordered through ACME (location admins).\n"
    "\n"
    "The location serves its API and console with a certificate of its own CA, which vost pins. Hostnames of\n"
    "your own get the certificate added for them on the same port, picked by the name the browser asks for\n"
    "(SNI); every other connection (an address, vost, the node agents) still gets the location CA's.\n"
    "\n"
    "An uploaded chain and key become a location secret, sealed and never shown again. An ACME certificate is\n"
    "ordered by the location (Let's Encrypt by default) with DNS-01 through your DNS provider (which works for\n"
    "names that resolve only on the LAN, and for wildcards) or HTTP-01 when the names reach the location's\n"
    "port 80 from the CA. ACME certificates are renewed at 30 days left; one that expires within 14 days, or a\n"
    "failed renewal, is a location condition shown by vost location status.\n"
    "\n"
    "DNS for the names is yours: point them at the location's control-plane nodes.";

constexpr const char* kUploadHelp =
    "Upload a certificate and its key for your hostnames.\n"
    "\n"
    "The chain is PEM, the server's certificate first. Chain and key become the location secret NAME-tls\n"
    "(keys tls.crt and tls.key), sealed with the location key; the key is never shown again. The certificate\n"
    "is served for --name (by default every DNS name it carries). Upload a renewed certificate the same way\n"
    "before this one expires.";

constexpr const char* kACMEHelp =
    "Have the location order (and renew) a certificate for your hostnames through ACME.\n"
    "\n"
    "The location orders the certificate from an ACME CA (Let's Encrypt by default; any ACME CA with\n"
    "--directory) and renews it at 30 days left.\n"
    "\n"
    "DNS-01 writes the challenge's TXT record through the DNS provider: one of cloudflare, route53,\n"
    "digitalocean, hetzner, rfc2136 (your DNS server's dynamic updates with a TSIG key) or httpreq (a webhook\n"
    "of yours). The provider's credentials are a location secret under the variable names of the ACME client\n"
    "lego (listed in the location's documentation): an existing one named with --credentials-secret, or\n"
    "NAME-dns written by this command from your environment with --credentials-from-env.\n"
    "\n"
    "HTTP-01 needs the names to resolve to the location and its port 80 to be reachable from the CA; every\n"
    "control-plane node answers the challenge while an order runs.";

constexpr const char* kACMEExample =
    "  CF_DNS_API_TOKEN=... vost location certificate acme web --name vost.example.com \\\n"
    "      --dns01 cloudflare --credentials-from-env CF_DNS_API_TOKEN=CF_DNS_API_TOKEN --agree-tos\n"
    "  vost location certificate acme web --name vost.example.com --http01 --agree-tos";

// Prints a moment in the local zone of the machine running vost, to the second:
// 2026-07-01T00:00:00Z under Europe/Paris becomes 2026-07-01 02:00:00. The layout is Go's
// reference time, so its digits name fields and can't be changed freely.
std::string localSecond(const go::Time& t) {
  return t.Local().Format("2006-01-02 15:04:05");
}

// The size passed to the constructor is only room for the text. The content comes from the append,
// and the result holds the text with nothing in front of it.
sensitive::Bytes copyOf(std::string_view text) {
  sensitive::Bytes b(text.size());
  b.append(text);
  return b;
}

CommandPtr listCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List serving certificates");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // An empty name gives the path of the whole collection, not of one certificate.
    auto [items, rv] = r.client->ListContext(bg(), sdk::paths::servingCertificates(""));
    Table table(c.outOrStdout());
    table.header("NAME\tSOURCE\tNAMES\tPHASE\tEXPIRES\tISSUER");
    for (const api::Object& o : items) {
      // Spec and status are decoded apart. An object the location has not worked on yet may have
      // no status; it then decodes to an empty one, and the row falls back to Pending and dashes.
      auto spec = decodeLoose<api::ServingCertificateSpec>(o.spec);
      auto status = decodeLoose<api::ServingCertificateStatus>(o.status);
      table.rowf("%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, spec.source, join(spec.names, ","),
                 status.phase.empty() ? "Pending" : status.phase,
                 status.notAfter ? status.notAfter->Local().Format("2006-01-02 15:04") : "-",
                 status.issuer.empty() ? "-" : status.issuer);
    }
    table.flush();
  };
  return cmd;
}

// The output flag lives in a shared_ptr that the run closure also holds, because the command runs
// after this function has returned and its locals are gone.
CommandPtr servingCertShowCmd(globals& g) {
  auto f = std::make_shared<OutputFlag>();
  auto cmd =
      std::make_unique<Command>("show NAME", "Show a serving certificate: what is served, its renewal and conditions");
  cmd->args = command::exactArgs(1);
  f->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    // The path is built before the client is resolved, so a name such as ".." is refused before
    // any request.
    std::string path = sdk::paths::servingCertificates(args[0]);
    Resolved r = g.resolve();
    api::Object o;
    r.client->DoContext(bg(), "GET", path, {}, &o);
    // JSON prints the object whole, without decoding spec or status. Every other accepted format
    // gets the text report; the end-to-end test asks for yaml and receives text.
    if (f->json()) {
      printJSON(c, o);
      return;
    }
    printServingCert(c.outOrStdout(), args[0], decodeLoose<api::ServingCertificateSpec>(o.spec),
                     decodeLoose<api::ServingCertificateStatus>(o.status));
  };
  return cmd;
}

// The flag parser writes into these fields through their addresses and the run closure reads them
// later, so one shared object has to outlive the function that registers the flags.
struct UploadFlags {
  std::string cert, key, secret;
  std::vector<std::string> names;
};

// All local work comes first: both files are read, the names settled and the certificate's name
// checked. Then the secret is written, and last the certificate that refers to it. A mistake found
// locally therefore leaves nothing behind in the location.
CommandPtr servingCertUploadCmd(globals& g) {
  auto f = std::make_shared<UploadFlags>();
  auto cmd = std::make_unique<Command>("upload NAME --cert CHAIN.pem --key KEY.pem",
                                       "Upload a certificate and its key for your hostnames");
  cmd->longHelp = kUploadHelp;
  cmd->args = command::exactArgs(1);
  auto& fl = cmd->flags();
  fl.stringVar(&f->cert, "cert", "", "", "the certificate chain, PEM (required)");
  fl.stringVar(&f->key, "key", "", "", "the private key, PEM (required)");
  // Each --name is one whole value and commas do not split it: --name a,b sends the single name
  // "a,b".
  fl.stringArrayVar(&f->names, "name", "", {},
                    "a hostname to serve it for (repeatable; default: the certificate's DNS names)");
  fl.stringVar(&f->secret, "secret", "", "", "the location secret to keep it in (default NAME-tls)");
  cmd->markFlagRequired("cert");
  cmd->markFlagRequired("key");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::string chain = readFile(f->cert, kPEMFile);
    // The key is read into a sensitive buffer, the public chain into a plain string. The read
    // limit is one byte above the allowed size, so a file of exactly kPEMFile.bytes passes while a
    // longer one gives itself away by its size.
    sensitive::Bytes key = sensitive::readFile(f->key, kPEMFile.bytes + 1);
    if (key.size() > kPEMFile.bytes) throw FileTooLarge(f->key, kPEMFile);
    // Names given by flag replace those of the certificate, they do not add to them. The chain is
    // then not parsed here at all, so a certificate without DNS names can be uploaded with --name.
    std::vector<std::string> names = !f->names.empty() ? f->names : pemDNSNames(chain);
    // For the certificate web the default is web-tls. Only the certificate's name needs an
    // explicit check below, since putSecret builds the secret's path before it sends anything.
    std::string secret = !f->secret.empty() ? f->secret : name + "-tls";
    // Both names go into paths: refused here rather than after the secret is written.
    sdk::paths::servingCertificates(name);
    std::map<std::string, sensitive::Bytes> data;
    data.emplace("tls.crt", copyOf(chain));
    // Moving hands the key's buffer to the map instead of making a second copy; key must not be
    // read after this.
    data.emplace("tls.key", std::move(key));
    putSecret(g, secret, data);
    std::ostream& out = c.outOrStdout();
    // Reached only if putSecret did not throw, and printed before the second write, so the line
    // stands even when the certificate is then refused.
    out << go::sprintf("secret/%s set (%s, %s)\n", secret, "tls.crt", "tls.key");
    // The certificate object carries only the secret's name. Neither the chain nor the key is sent
    // a second time.
    putServingCert(g, name,
                   api::ServingCertificateSpec{.names = names, .source = "upload", .certificateSecret = secret}, out);
  };
  return cmd;
}

// An empty dns01 means the flag was not given, and this is how the run closure tells the two
// challenge types apart.
struct ACMEFlags {
  std::vector<std::string> names, credentialsFromEnv, resolvers;
  std::string dns01, credentialsSecret, email, directory, directoryCA;
  bool http01 = false, agreeTOS = false;
  go::Duration propagationWait;
};

CommandPtr servingCertACMECmd(globals& g) {
  auto f = std::make_shared<ACMEFlags>();
  auto cmd =
      std::make_unique<Command>("acme NAME --name HOST (--dns01 PROVIDER | --http01) --agree-tos",
                                "Have the location order (and renew) a certificate for your hostnames through ACME");
  cmd->longHelp = kACMEHelp;
  cmd->example = kACMEExample;
  cmd->args = command::exactArgs(1);
  auto& fl = cmd->flags();
  fl.stringArrayVar(&f->names, "name", "", {}, "a hostname (repeatable; a wildcard name with --dns01)");
  fl.stringVar(&f->dns01, "dns01", "", "", "answer DNS-01 through this DNS provider");
  fl.boolVar(&f->http01, "http01", "", false, "answer HTTP-01 on the location's port 80");
  fl.stringVar(&f->credentialsSecret, "credentials-secret", "", "",
               "the location secret with the DNS provider's credentials (default NAME-dns)");
  fl.stringArrayVar(&f->credentialsFromEnv, "credentials-from-env", "", {},
                    "KEY=ENV_VAR: write the credentials secret from your environment first (repeatable)");
  fl.stringArrayVar(&f->resolvers, "resolver", "", {},
                    "a DNS server (host or host:port) to check the record on before the CA does (repeatable; "
                    "default the node's)");
  fl.durationVar(&f->propagationWait, "propagation-wait", "", go::Duration(0),
                 "wait this long after writing the record instead of checking it");
  fl.stringVar(&f->email, "email", "", "", "the ACME account's contact, for the CA's expiry notices");
  fl.stringVar(&f->directory, "directory", "", "", "the ACME CA's directory URL (default Let's Encrypt's)");
  fl.stringVar(&f->directoryCA, "directory-ca", "", "", "PEM CA certificates for a private ACME CA's HTTPS");
  fl.boolVar(&f->agreeTOS, "agree-tos", "", false, "agree to the ACME CA's terms of service (required)");
  // Unlike an upload, there is no certificate yet from which names could be taken.
  cmd->markFlagRequired("name");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    // True in both bad cases. With both flags it compares false with false, with neither it
    // compares true with true. Exactly one flag makes the sides differ and passes.
    if (f->dns01.empty() == !f->http01) throw go::Error("give one of --dns01 PROVIDER or --http01");
    api::ServingCertificateACME acme{
        .directoryURL = f->directory, .email = f->email, .termsOfServiceAgreed = f->agreeTOS};
    if (!f->directoryCA.empty()) acme.directoryCA = readFile(f->directoryCA, kPEMFile);
    // HTTP-01 is the starting value; the DNS branch below overwrites it.
    api::ServingCertificateSpec spec{.names = f->names, .source = "acme-http01"};
    std::map<std::string, sensitive::Bytes> credentials;
    std::string secret;
    // The DNS flags are read only in this branch. With --http01 the resolvers, the wait and the
    // credentials are ignored, and an environment variable named there is not even looked up.
    if (!f->dns01.empty()) {
      spec.source = "acme-dns01";
      // The spec names this secret whether or not this run writes it. Without
      // --credentials-from-env the certificate web refers to web-dns as it already stands in the
      // location.
      secret = !f->credentialsSecret.empty() ? f->credentialsSecret : name + "-dns";
      // The wait is divided down to whole seconds and the rest is dropped: 90s becomes 90, 1.5s
      // becomes 1, and anything under a second becomes 0.
      acme.dns01 = api::ServingCertificateDNS01{.provider = f->dns01,
                                                .credentialsSecret = secret,
                                                .resolvers = f->resolvers,
                                                .propagationWaitSeconds = f->propagationWait / go::kSecond};
      // Every entry is checked before the first request, so a bad second entry also keeps a good
      // first one from being written.
      for (const std::string& entry : f->credentialsFromEnv) {
        // Only the first equals sign separates, so a later one belongs to the variable's name. An
        // entry without one, or with nothing before it, is refused.
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) throw go::errorf("--credentials-from-env %q: want KEY=ENV_VAR", entry);
        std::string var = entry.substr(eq + 1);
        const char* value = std::getenv(var.c_str());
        // A variable that is set but empty counts as not set. The message gives the variable's
        // name, not a value.
        if (!value || !*value) throw go::errorf("--credentials-from-env: environment variable %s is not set", var);
        // The last entry for a key wins: K=OTHER followed by K=CF_TOKEN stores CF_TOKEN's value.
        // emplace would keep the first one.
        credentials.insert_or_assign(entry.substr(0, eq), copyOf(value));
      }
    }
    // Moved only once the DNS part is filled in; later changes to acme would not reach the spec.
    spec.acme = std::move(acme);
    // Called for its throw, the path itself is dropped. A bad certificate name has to fail before
    // the credentials are written.
    sdk::paths::servingCertificates(name);
    std::ostream& out = c.outOrStdout();
    // Without entries no secret is written, which leaves an existing one of that name untouched.
    if (!credentials.empty()) {
      putSecret(g, secret, credentials);
      out << go::sprintf("secret/%s set\n", secret);
    }
    putServingCert(g, name, spec, out);
  };
  return cmd;
}

// The action is a suffix on the certificate's own path, as in servingcertificates/web:renew, and
// is added after the name has been checked.
CommandPtr renewCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("renew NAME", "Order a certificate now (ACME) or read its secret again (upload)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::servingCertificates(args[0]) + ":renew";
    Resolved r = g.resolve();
    ServingCertificateRenewal reply;
    // The request carries an empty JSON object as its body. Keyed() makes it go out with an
    // Idempotency-Key header.
    r.client->Keyed().DoContext(bg(), "POST", path, nlohmann::ordered_json::object(), &reply);
    // The message is the location's text, so it is escaped before it reaches the terminal.
    c.outOrStdout() << escapeLine(reply.message) << "\n";
  };
  return cmd;
}

// Sends one request for the certificate object alone. The chain, key or DNS credentials it
// referred to remain as location secrets.
CommandPtr deleteCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("delete NAME", "Stop serving a certificate (its secrets stay: vost secret delete)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::servingCertificates(args[0]);
    Resolved r = g.resolve();
    r.client->Keyed().DoContext(bg(), "DELETE", path);
    c.outOrStdout() << go::sprintf("servingcertificate/%s deleted: its names get the location CA's certificate\n",
                                   args[0]);
  };
  return cmd;
}

}  // namespace

// Reads only the first block, which in a chain is the server's own certificate; the CA
// certificates after it contribute no names.
std::vector<std::string> pemDNSNames(std::string_view pem) {
  // The BIO reads pem in place, so pem has to outlive it. The length is passed explicitly and no
  // terminating NUL is needed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char* type = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  // The first block whatever its type: a key in front of the certificate is
  // a mistake to report, not a block to pass over.
  bool read = bio && PEM_read_bio(bio.get(), &type, &header, &der, &length) == 1;
  // The three buffers get owners before the first throw below. OPENSSL_free is a macro and can't
  // be passed as a deleter, hence the lambdas.
  std::unique_ptr<char, void (*)(char*)> typeHold(type, [](char* p) { OPENSSL_free(p); });
  std::unique_ptr<char, void (*)(char*)> headerHold(header, [](char* p) { OPENSSL_free(p); });
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derHold(der, [](unsigned char* p) { OPENSSL_free(p); });
  // read is tested first because type is still null after a failed read, and a string_view can't
  // be made from null.
  if (!read || std::string_view(type) != "CERTIFICATE") throw go::Error("--cert holds no PEM certificate");
  // d2i_X509 moves the pointer it is given past what it parsed. A separate one keeps der usable
  // for the length check.
  const unsigned char* at = der;
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &at, length), X509_free);
  // Parsing must end exactly at the end of the block; extra bytes behind the certificate make it
  // malformed.
  if (!cert || at != der + length) throw go::Error("x509: malformed certificate");
  std::vector<std::string> names;
  int critical = 0;
  // A null result has several meanings, told apart by critical: -1 says the extension is absent,
  // -2 that it occurs more than once, and other values that it could not be decoded. Only absence
  // passes the next check.
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr));
  if (!sans && critical != -1) throw go::Error("x509: malformed subject alternative names");
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans); i++) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
      if (n->type != GEN_DNS) continue;
      const ASN1_IA5STRING* s = n->d.dNSName;
      // The length comes from the ASN.1 string, as its bytes need not end in a NUL. The name is
      // copied, since the list is freed below.
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    }
    GENERAL_NAMES_free(sans);
  }
  // Catches both a missing extension and one without DNS entries. The subject's common name is not
  // used as a substitute.
  if (names.empty()) throw go::Error("the certificate carries no DNS names: give --name");
  return names;
}

// The body is put together by hand in a sensitive buffer, because an ordinary JSON value would
// hold the secrets in plain strings. With K and Z it reads {"data":{"K":"...","Z":"..."}}, keys in
// the map's order.
void putSecret(globals& g, const std::string& name, const std::map<std::string, sensitive::Bytes>& data) {
  std::string path = sdk::paths::locationSecret(name);
  Resolved r = g.resolve();
  sensitive::Bytes body;
  body.append(R"({"data":)");
  sensitive::appendJSONObject(body, data);
  body.push_back('}');
  // Moved, so the request takes over the only assembled copy of the body.
  r.client->DoContext(bg(), "PUT", path, sdk::Body::sensitiveJSON(std::move(body)));
}

void putServingCert(globals& g, const std::string& name, const api::ServingCertificateSpec& spec, std::ostream& out) {
  std::string path = sdk::paths::servingCertificates(name);
  Resolved r = g.resolve();
  // Looked up on the first call and then kept for the life of the process.
  static const api::KindInfo kind = api::LookupKind("ServingCertificate").info;
  api::Object o;
  o.apiVersion = kind.APIVersion;
  o.kind = kind.Kind;
  o.metadata.name = name;
  o.spec = rec::RawJSON(rec::encodeCompact(spec));
  api::Object reply;
  r.client->Keyed().DoContext(bg(), "PUT", path, o, &reply);
  // Says written, not served: a successful PUT only stores the object, and the location checks the
  // chain or orders the certificate afterwards.
  out << go::sprintf(
      "servingcertificate/%s written: the location serves it for %s once it checks out (vost location certificate "
      "show %s)\n",
      name, join(spec.names, ", "), name);
}

// The spec's part, what was asked for, is printed unconditionally; the status parts appear only
// when their fields are filled. A new certificate thus shows Pending, its names and its source,
// and nothing more.
void printServingCert(std::ostream& out, std::string_view name, const api::ServingCertificateSpec& spec,
                      const api::ServingCertificateStatus& status) {
  out << textf("Serving certificate %s: %s\n", name, status.phase.empty() ? "Pending" : status.phase);
  out << textf("  Names:   %s\n", join(spec.names, ", "));
  // A spec that is neither an upload nor has an ACME part gets no Source line.
  if (spec.source == "upload") {
    out << textf("  Source:  upload (secret %s)\n", spec.certificateSecret);
  } else if (spec.acme) {
    std::string source = spec.source;
    if (spec.acme->dns01)
      source += go::sprintf(" via %s (secret %s)", spec.acme->dns01->provider, spec.acme->dns01->credentialsSecret);
    // An empty directory in the spec stands for the default one, which is printed in full so that
    // the reader sees which CA is meant.
    out << textf("  Source:  %s, %s\n", source,
                 spec.acme->directoryURL.empty() ? std::string(build::kDefaultACMEDirectory) : spec.acme->directoryURL);
  }
  // The fingerprint decides whether anything is served. The names here are the status's and can
  // differ from those asked for above.
  if (!status.fingerprint.empty()) {
    out << textf("Served:    %s\n", join(status.names, ", "));
    out << textf("  Issuer:  %s\n", status.issuer);
    // Both ends are needed for the line. The time left is rounded to the nearest hour, so 49h20m
    // prints as 49h0m0s, and it turns negative after expiry.
    if (status.notBefore && status.notAfter)
      out << textf("  Valid:   %s to %s (%s left)\n", localSecond(*status.notBefore), localSecond(*status.notAfter),
                   go::until(*status.notAfter).Round(go::kHour).String());
    out << textf("  SHA-256: %s\n", status.fingerprint);
    for (const api::CertificateChainEntry& e : status.chain)
      out << textf("  CA:      %s (%s)\n", e.subject, e.keyAlgorithm);
  }
  if (status.lastRenewal) out << textf("Last renewal: %s\n", since(status.lastRenewal));
  // The next attempt is printed only together with an error, so a planned one without a failure
  // does not show up here.
  if (!status.lastError.empty()) {
    // An error can be present with a count of zero; the count is then left out rather than printed
    // as "0 in a row".
    if (status.failures < 1)
      out << textf("Last error: %s\n", status.lastError);
    else
      out << textf("Last error (%d in a row): %s\n", status.failures, status.lastError);
    if (status.nextAttempt)
      out << textf("  Next attempt: %s (vost location certificate renew %s: now)\n", localSecond(*status.nextAttempt),
                   name);
  }
  if (!status.conditions.empty()) {
    out << "Conditions:\n";
    // Type and status are padded to 8 and 6 characters. A longer type is not cut, it pushes the
    // rest of its line to the right.
    for (const api::Condition& c : status.conditions)
      out << textf("  %-8s %-6s %s %s\n", c.type, c.status, c.reason, c.message);
  }
}

// The subcommands keep a reference to g and use it when they run, so g has to outlive the command
// tree returned here.
CommandPtr servingCertCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "certificate", "Certificates for your own hostnames: uploaded or ordered through ACME (location admins)");
  cmd->aliases = {"certificates", "cert"};
  cmd->longHelp = kCertHelp;
  cmd->addCommand(listCmd(g));
  cmd->addCommand(servingCertShowCmd(g));
  cmd->addCommand(servingCertUploadCmd(g));
  cmd->addCommand(servingCertACMECmd(g));
  cmd->addCommand(renewCmd(g));
  cmd->addCommand(deleteCmd(g));
  return cmd;
}

}  // namespace vost::cli
