/*
 * Tests the checks, defaults and JSON form of the ACME and serving certificate types, mostly with
 * tables of an input and the exact message expected, where an empty message means the input is
 * accepted. Specs are written as JSON and go through decodeError, so unknown fields are covered
 * along with the checks; limits, addresses and names are passed to their functions directly
 * through errorOf. Several rows hold two faults on purpose, to fix which check comes first.
 * Changing a message or the order of checks in acme.cpp therefore means changing rows here.
 */
#include "api/v1/acme.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"
#include "testing/certs.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

using nlohmann::json;

using testspec::decodeError;
using testspec::errorOf;

// CA certificates as a directory's server would present them, made for the test.
const std::string& caPEM() {
  // Built by the lambda on the first call and kept for later ones, so the tests share one chain.
  // Two certificates are joined, which makes directoryCA a bundle.
  static const std::string pem = [] {
    auto root = testing::Cert::authority("ACME Test Root");
    auto intermediate = root.issue({.commonName = "ACME Test Intermediate", .isCA = true});
    return root.pem() + intermediate.pem();
  }();
  return pem;
}

TEST(ACMEAccountSpec, Validate) {
  // Starts from the smallest valid spec and merges the edit into it, so a row shows just what
  // differs.
  auto account = [](json edit) {
    json s = {{"termsOfServiceAgreed", true}};
    // An argument of {} arrives as JSON null, and merging null would replace the whole object by
    // null. The guard leaves the base spec as it is.
    if (!edit.is_null()) s.merge_patch(edit);
    return s.dump();
  };
  // 243 letters and the 12 characters of "@example.com" make 255, one over the limit. Dropping the
  // first letter below gives 254, which must pass.
  const std::string email255 = std::string(243, 'a') + "@example.com";
  ASSERT_EQ(email255.size(), 255u);
  struct Case {
    std::string spec, want;
  };
  // The limits are tested on both sides: 65536 and 65537 bytes of CA, 254 and 255 of email. The
  // accepted CA of plain "x" shows that an account's directoryCA is checked for size here, not for
  // PEM. The empty text counts as a spec with nothing set, so it gets as far as the check of the
  // terms.
  const Case cases[] = {
      {account({}), ""},
      {account({{"directoryURL", "https://acme.example.net/directory"},
                {"directoryCA", caPEM()},
                {"email", "ops@example.com"}}),
       ""},
      {account({{"directoryURL", "http://acme.example.net/directory"}}),
       "directoryURL \"http://acme.example.net/directory\": want an https URL"},
      {account({{"directoryURL", "https://user:pw@acme.example.net/directory"}}),
       "directoryURL \"https://user:pw@acme.example.net/directory\": want an https URL"},
      {account({{"directoryURL", "https:///directory"}}), "directoryURL \"https:///directory\": want an https URL"},
      {account({{"directoryURL", "https://acme example/"}}),
       "directoryURL \"https://acme example/\": want an https URL"},
      {account({{"directoryCA", std::string(65536, 'x')}}), ""},
      {account({{"directoryCA", std::string(65537, 'x')}}), "directoryCA is at most 64 KiB"},
      {account({{"email", email255.substr(1)}}), ""},
      {account({{"email", email255}}), "email \"" + email255 + "\" is not an email address"},
      {account({{"email", "ops@example.com,dev@example.com"}}),
       "email \"ops@example.com,dev@example.com\" is not an email address"},
      {account({{"email", "ops"}}), "email \"ops\" is not an email address"},
      {account({{"email", "Ops <ops@example.com>"}}), "email \"Ops <ops@example.com>\" is not an email address"},
      // Agreeing to the terms is checked last.
      {R"({"email":"ops@example.com"})",
       "termsOfServiceAgreed: the CA requires agreeing to its terms of service to create the account (vost "
       "acme-account create --agree-tos)"},
      {"",
       "termsOfServiceAgreed: the CA requires agreeing to its terms of service to create the account (vost "
       "acme-account create --agree-tos)"},
      {account({{"contact", "x"}}), "json: unknown field \"contact\""},
  };
  // A refusal carries the kind in front of the message. The spec is cut to 200 characters in the
  // failure output, because some rows hold 64 KiB.
  for (const auto& c : cases)
    EXPECT_EQ(decodeError("ACMEAccount", c.spec), c.want.empty() ? "" : "ACMEAccount spec: " + c.want)
        << c.spec.substr(0, 200);

  // Directory is called without Validate: it just chooses between the field and the default, which
  // is compared with the build constant.
  EXPECT_EQ(ACMEAccountSpec{}.Directory(), build::kDefaultACMEDirectory);
  EXPECT_EQ(ACMEAccountSpec{.directoryURL = "https://acme.example.net/d"}.Directory(), "https://acme.example.net/d");
}

TEST(LoadBalancerACMELimits, EffectiveAndValidate) {
  // Unset limits must give all four defaults through the free function.
  auto e = Effective(std::nullopt);
  // Putting the four fields into vectors compares them in one step and prints all of them on a
  // failure.
  EXPECT_EQ(std::vector<int64_t>({e.ordersPerHour, e.ordersPerDay, e.names, e.pauseAfterFailures}),
            std::vector<int64_t>({20, 100, 25, 5}));
  // Mixes the cases: -3 is replaced by 20, 7 is kept, and the two fields left at 0 become 25 and
  // 5.
  e = LoadBalancerACMELimits{.ordersPerHour = -3, .ordersPerDay = 7}.Effective();
  EXPECT_EQ(std::vector<int64_t>({e.ordersPerHour, e.ordersPerDay, e.names, e.pauseAfterFailures}),
            std::vector<int64_t>({20, 7, 25, 5}));

  struct Case {
    LoadBalancerACMELimits limits;
    std::string want;
  };
  // All zeros are valid, and so are the upper bounds themselves. The last row breaks two limits
  // and expects the message of ordersPerHour, which is checked first.
  const Case cases[] = {
      {{}, ""},
      {{.ordersPerHour = 300, .ordersPerDay = 2400, .names = 100, .pauseAfterFailures = 100}, ""},
      {{.ordersPerHour = 301}, "loadBalancerACME.ordersPerHour must be between 1 and 300"},
      {{.ordersPerHour = -1}, "loadBalancerACME.ordersPerHour must be between 1 and 300"},
      {{.ordersPerDay = 2401}, "loadBalancerACME.ordersPerDay must be between 1 and 2400"},
      {{.names = 101}, "loadBalancerACME.names must be between 1 and 100"},
      {{.pauseAfterFailures = -5}, "loadBalancerACME.pauseAfterFailures must be between 1 and 100"},
      {{.ordersPerHour = 301, .names = 101}, "loadBalancerACME.ordersPerHour must be between 1 and 300"},
  };
  // Limits have no name in the table, so their JSON form tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { validate(c.limits); }), c.want) << rec::encodeCompact(c.limits);
  EXPECT_EQ(errorOf([] { validate(std::nullopt); }), "");
}

TEST(PublicAddresses, Validate) {
  struct Case {
    std::vector<std::string> addresses;
    std::string precheck, want;
  };
  // The common end of five messages. The address stands unquoted before it, unlike in the message
  // for text that is not an address.
  const std::string notUnicast =
      " is not a unicast address (the router's WAN address the internet reaches the location at)";
  // The 17 bad entries expect the message about the count, so counting comes before parsing. The
  // next rows hold addresses in a form that is not canonical: upper case, a leading zero, zeros
  // written out and a zone. The repeated address is reported at index 2, its second place, counted
  // from 0. The precheck is looked at even when there are no addresses.
  const Case cases[] = {
      {{}, "", ""},
      {{"10.1.2.3", "203.0.113.7", "2001:db8::1", "fd00::1"}, "dns", ""},
      {std::vector<std::string>(17, "not an address"), "", "publicAddresses: at most 16"},
      {{"2001:DB8::1"}, "", "publicAddresses[0]: \"2001:DB8::1\" is not an IP address"},
      {{"10.1.2.3", "010.1.2.3"}, "", "publicAddresses[1]: \"010.1.2.3\" is not an IP address"},
      {{"2001:db8:0:0::1"}, "", "publicAddresses[0]: \"2001:db8:0:0::1\" is not an IP address"},
      {{"fe80::1%eth0"}, "", "publicAddresses[0]: \"fe80::1%eth0\" is not an IP address"},
      {{"127.0.0.1"}, "", "publicAddresses[0]: 127.0.0.1" + notUnicast},
      {{"169.254.1.1"}, "", "publicAddresses[0]: 169.254.1.1" + notUnicast},
      {{"255.255.255.255"}, "", "publicAddresses[0]: 255.255.255.255" + notUnicast},
      {{"0.0.0.0"}, "", "publicAddresses[0]: 0.0.0.0" + notUnicast},
      {{"ff02::1"}, "", "publicAddresses[0]: ff02::1" + notUnicast},
      {{"10.1.2.3", "10.1.2.4", "10.1.2.3"}, "", "publicAddresses[2]: 10.1.2.3 is listed twice"},
      {{"10.1.2.3"}, "http", "acmePrecheck must be auto or dns, not \"http\""},
      {{}, "auto", ""},
  };
  // The first address labels a failure; the test for an empty list is needed because some rows
  // have none.
  for (const auto& c : cases)
    EXPECT_EQ(errorOf([&] { validatePublicAddresses(c.addresses, c.precheck); }), c.want)
        << (c.addresses.empty() ? "" : c.addresses[0]);
}

TEST(ValidServingName, Reasons) {
  // Taken from the build constant, so the rows below hold for whatever domain is built in.
  const std::string internal = build::kLocationInternalDomain;
  // Labels of 63, 63, 63 and 61 characters and three dots make 253, the longest name accepted.
  const std::string long253 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  struct Case {
    std::string name, reason;
  };
  // Some rows depend on the order of checks. The name of 250 letters and ".com" also has too long
  // a label, but its 254 characters are noticed first. "*." before the 253 characters passes,
  // because the wildcard isn't counted. One more "d" keeps the last label valid at 62, so just the
  // total is wrong. In "a_b.-x.com" the first label decides the reason. "localhost" fails for
  // having one label, while "api.localhost" gets as far as the check of the location's own names.
  const Case cases[] = {
      {"files.example.com", ""},
      {"*.example.com", ""},
      {"xn--bcher-kva.example", ""},
      {"10.0.0.1", "is an address: serving certificates are for names (addresses get the location CA's)"},
      {"2001:db8::1", "is an address: serving certificates are for names (addresses get the location CA's)"},
      {"Files.example.com", "must be lower case"},
      {std::string(250, 'a') + ".com", "is too long"},
      {"*." + long253, ""},
      {long253 + "d", "is too long"},
      {"example", "needs at least two labels (a name in a domain of yours)"},
      {"*.com", "needs at least two labels (a name in a domain of yours)"},
      {"localhost", "needs at least two labels (a name in a domain of yours)"},
      {"a..example.com", "is not a DNS name"},
      {"-a.example.com", "is not a DNS name"},
      {std::string(64, 'a') + ".example.com", "is not a DNS name"},
      {"a.*.example.com", "is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)"},
      {"*.*.example.com", "is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)"},
      {"a_b.example.com", "is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)"},
      {"a_b.-x.com", "is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)"},
      {"api.localhost", "is the location's own (the location CA's certificate serves it)"},
      {internal, "is the location's own (the location CA's certificate serves it)"},
      {"*.files." + internal, "is the location's own (the location CA's certificate serves it)"},
      {"x" + internal, ""},
  };
  for (const auto& c : cases) {
    // The name is quoted by the same %q as in the function, so a row needs to give only the
    // reason.
    std::string want = c.reason.empty() ? "" : go::sprintf("names: %q %s", c.name, c.reason);
    EXPECT_EQ(errorOf([&] { ValidServingName(c.name); }), want) << c.name;
  }
}

TEST(ServingCertificateSpec, Validate) {
  // A valid dns01 part, merged into by the rows that edit it and put whole into an acme-http01
  // spec, where it must be refused.
  const json dns01 = {{"provider", "cloudflare"}, {"credentialsSecret", "cf-token"}};
  // Builds a valid ACME spec, adding dns01 just for the source that needs it. The edit applies to
  // the acme part, not to the whole spec. It is a merge patch: null removes a key, so {"dns01",
  // nullptr} takes the part out, and a nested object changes the named keys while the provider and
  // the secret stay.
  auto acme = [&](const std::string& source, json edit = json::object(),
                  std::vector<std::string> names = {"www.example.com"}) {
    json a = {{"termsOfServiceAgreed", true}};
    if (source == "acme-dns01") a["dns01"] = dns01;
    if (!edit.is_null()) a.merge_patch(edit);
    return json{{"names", names}, {"source", source}, {"acme", a}}.dump();
  };
  // The same for an upload, but here the edit applies to the whole spec, so a row can replace
  // names, source or certificateSecret, or remove the secret with null.
  auto upload = [](json edit) {
    json s = {{"names", {"www.example.com"}}, {"source", "upload"}, {"certificateSecret", "www-tls"}};
    if (!edit.is_null()) s.merge_patch(edit);
    return s.dump();
  };
  // n0 to n100 are valid and distinct, so nothing but their number, one over the limit, can be
  // refused.
  std::vector<std::string> names101;
  for (int i = 0; i < 101; i++) names101.push_back("n" + std::to_string(i) + ".example.com");
  struct Case {
    std::string spec, want;
  };
  // The rows follow the order of the checks: names, source, the secret, then the acme part from
  // its directory down to dns01. A spec with source acme-dns01, a certificateSecret and no acme
  // part expects the message about the secret, which is checked before the missing part. The
  // private key as directoryCA is PEM too, but lacks the header of a certificate. The resolver row
  // that passes covers a bare IPv4 address, host:port, and IPv6 with and without brackets. The
  // wait is tested at 3600, 3601 and -1.
  const Case cases[] = {
      {"", "names: at least one name is required"},
      {upload({}), ""},
      {upload({{"names", names101}}), "names: at most 100"},
      {upload({{"names", {"www.example.com", "WWW.example.com"}}}), "names: \"WWW.example.com\" must be lower case"},
      {upload({{"names", {"a.example.com", "b.example.com", "a.example.com"}}}),
       "names: a.example.com is listed twice"},
      {upload({{"names", {"*.example.com"}}}), ""},
      {acme("acme-http01", {}, {"*.example.com"}),
       "names: *.example.com: a wildcard needs acme-dns01 or upload (HTTP-01 can't prove one)"},
      {acme("acme-dns01", {}, {"*.example.com", "example.com"}), ""},
      {upload({{"source", ""}}), "source: required (upload, acme-dns01 or acme-http01)"},
      {upload({{"source", "manual"}}), "source \"manual\": want upload, acme-dns01 or acme-http01"},
      {upload({{"certificateSecret", nullptr}}),
       "certificateSecret: required for upload (a location secret with tls.crt and tls.key)"},
      {upload({{"certificateSecret", "WWW"}}), "certificateSecret: \"WWW\" is not a valid name"},
      {upload({{"acme", {{"termsOfServiceAgreed", true}}}}), "acme: only for acme-dns01 and acme-http01"},
      {json{{"names", {"a.example.com"}}, {"source", "acme-http01"}}.dump(), "acme: required for acme-http01"},
      {json{{"names", {"a.example.com"}}, {"source", "acme-dns01"}, {"certificateSecret", "x"}}.dump(),
       "certificateSecret: only for upload"},
      {acme("acme-http01"), ""},
      {acme("acme-http01", {{"directoryURL", "http://acme.example.net/"}}),
       "acme.directoryURL \"http://acme.example.net/\": want an https URL"},
      {acme("acme-http01", {{"directoryURL", "https://acme.example.net/dir"}, {"directoryCA", caPEM()}}), ""},
      {acme("acme-http01", {{"directoryCA", testing::Cert::authority().keyPem()}}),
       "acme.directoryCA: want PEM certificates"},
      {acme("acme-http01", {{"email", "ops example.com"}}), "acme.email \"ops example.com\" is not an email address"},
      {acme("acme-http01", {{"email", std::string(300, 'a') + "@example.com"}}), ""},
      {acme("acme-http01", {{"termsOfServiceAgreed", false}}),
       "acme.termsOfServiceAgreed: the ACME CA's terms of service must be agreed to (true)"},
      {acme("acme-http01", {{"dns01", dns01}}), "acme.dns01: only for acme-dns01"},
      {acme("acme-dns01", {{"dns01", nullptr}}),
       "acme.dns01: required for acme-dns01 (provider and credentialsSecret)"},
      {acme("acme-dns01", {{"dns01", {{"provider", "gandi"}}}}),
       "acme.dns01.provider \"gandi\": want one of cloudflare, route53, digitalocean, hetzner, rfc2136, httpreq"},
      {acme("acme-dns01", {{"dns01", {{"provider", "httpreq"}, {"credentialsSecret", ""}}}}),
       "acme.dns01.credentialsSecret \"\": want a location secret's name"},
      {acme("acme-dns01",
            {{"dns01", {{"resolvers", {"1.1.1.1", "ns1.example.com:53", "[2606:4700::1111]:53", "2606:4700::1111"}}}}}),
       ""},
      {acme("acme-dns01", {{"dns01", {{"resolvers", {"1.1.1.1", "8.8.8.8:"}}}}}),
       "acme.dns01.resolvers: \"8.8.8.8:\" has no port"},
      {acme("acme-dns01", {{"dns01", {{"resolvers", {"dns server"}}}}}),
       "acme.dns01.resolvers: \"dns server\": want host or host:port"},
      {acme("acme-dns01", {{"dns01", {{"resolvers", {"10.0.0.0/8"}}}}}),
       "acme.dns01.resolvers: \"10.0.0.0/8\": want host or host:port"},
      {acme("acme-dns01", {{"dns01", {{"resolvers", {":53"}}}}}),
       "acme.dns01.resolvers: \":53\": want host or host:port"},
      {acme("acme-dns01", {{"dns01", {{"propagationWaitSeconds", 3600}}}}), ""},
      {acme("acme-dns01", {{"dns01", {{"propagationWaitSeconds", 3601}}}}),
       "acme.dns01.propagationWaitSeconds: 0 to 3600"},
      {acme("acme-dns01", {{"dns01", {{"propagationWaitSeconds", -1}}}}),
       "acme.dns01.propagationWaitSeconds: 0 to 3600"},
      {acme("acme-dns01", {{"dns01", {{"zone", "example.com"}}}}), "json: unknown field \"zone\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeError("ServingCertificate", c.spec), c.want.empty() ? "" : "ServingCertificate spec: " + c.want)
        << c.spec.substr(0, 300);
}

TEST(ServingCertificateStatus, RoundTrip) {
  // Equal text after decoding and encoding needs the keys in the order of fields(), without
  // blanks, and no key whose value is empty, since those are left out. The fields not given here
  // must therefore stay empty through decoding.
  const std::string in =
      R"({"phase":"Ready","names":["www.example.com"],"notAfter":"2027-03-01T00:00:00Z","failures":2,)"
      R"("observedGeneration":4,"chain":[{"subject":"CN=R3","keyAlgorithm":"RSA"}]})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<ServingCertificateStatus>(in)), in);
  // The same for the account's status, with nextAttempt and the conditions left out.
  const std::string account = R"({"registration":"https://acme.example.net/acct/1","failures":1})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<ACMEAccountStatus>(account)), account);
}

}  // namespace
}  // namespace vost::api
