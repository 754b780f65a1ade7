// The serving certificate report under a fixed clock: the time left, the
// served block only with a fingerprint, both forms of the last error.
#include "cli/internal/network/certificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "internal/gocompat/time.h"

namespace vost::cli {
namespace {

// Prints serving certificate reports into a string stream and compares the whole text, so wording,
// order and spacing are all pinned. The fixture fixes the time zone before each test, and a
// ScopedClock sets the present, which makes ages and the time left exact. Both tests fill spec and
// status by hand, with this helper for the times, and call printServingCert directly, with no
// command or location in between.
go::Time at(const char* text) {
  return go::parse(go::kRFC3339, text);
}

class ServingCertReport : public ::testing::Test {
 protected:
  // The variable is set before resetLocal runs, so that the local zone is worked out from UTC and
  // not from the machine's own zone. The last argument of setenv overwrites a TZ that is already
  // there.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    go::resetLocal();
  }
};

TEST_F(ServingCertReport, TimeLeftRoundsToTheHour) {
  struct Row {
    const char* now;
    std::string left;
  };
  // From 2026-08-30 to 2026-09-29 is 30 days, so 720h. At 00:29:59 there are 719h30m1s left, which
  // rounds up to 720h. A quarter of an hour before the end and 29 minutes after it both give 0s,
  // without a sign. At 05:30 the certificate is 5h30m past its end, and the half hour rounds away
  // from zero to -6h.
  for (const Row& row : std::vector<Row>{
           {"2026-08-30T00:00:00Z", "720h0m0s"},
           {"2026-08-30T00:29:59Z", "720h0m0s"},
           {"2026-08-29T23:30:00Z", "721h0m0s"},  // half an hour rounds away from zero
           {"2026-09-28T23:45:00Z", "0s"},
           {"2026-09-29T00:29:00Z", "0s"},
           {"2026-09-29T05:00:00Z", "-5h0m0s"},
           {"2026-09-29T05:30:00Z", "-6h0m0s"},
       }) {
    // Declared inside the loop, so each row's clock ends before the next row sets its own.
    go::ScopedClock clock(at(row.now));
    api::ServingCertificateStatus status{.phase = "Ready",
                                         .names = {"a.example.com"},
                                         .issuer = "R11",
                                         .notBefore = at("2026-07-01T00:00:00Z"),
                                         .notAfter = at("2026-09-29T00:00:00Z"),
                                         .fingerprint = "ab"};
    std::ostringstream out;
    printServingCert(out, "web", {.names = {"a.example.com"}, .source = "upload", .certificateSecret = "web-tls"},
                     status);
    EXPECT_EQ(out.str(),
              "Serving certificate web: Ready\n"
              "  Names:   a.example.com\n"
              "  Source:  upload (secret web-tls)\n"
              "Served:    a.example.com\n"
              "  Issuer:  R11\n"
              "  Valid:   2026-07-01 00:00:00 to 2026-09-29 00:00:00 (" +
                  row.left +
                  " left)\n"
                  "  SHA-256: ab\n")
        << row.now;
  }
}

TEST_F(ServingCertReport, RenewalAndErrors) {
  go::ScopedClock clock(at("2026-08-01T12:00:00Z"));
  // Phase and fingerprint stay empty. The report then says Pending and leaves out the issuer and
  // the end date, although both are set here.
  api::ServingCertificateStatus status{.issuer = "R11",
                                       .notAfter = at("2026-09-29T00:00:00Z"),
                                       .lastRenewal = at("2026-08-01T11:00:00Z"),
                                       .lastError = "dns: no such zone",
                                       .failures = 3,
                                       .nextAttempt = at("2026-08-01T13:00:00Z"),
                                       .conditions = {{.type = "Ready", .status = "False", .reason = "Failed"}}};
  api::ServingCertificateSpec spec{.names = {"a", "b"},
                                   .source = "acme-http01",
                                   .acme = api::ServingCertificateACME{.directoryURL = "https://ca.lan/d"}};
  std::ostringstream out;
  printServingCert(out, "web", spec, status);
  // No fingerprint: nothing served yet, whatever else the status holds.
  EXPECT_EQ(out.str(),
            "Serving certificate web: Pending\n"
            "  Names:   a, b\n"
            "  Source:  acme-http01, https://ca.lan/d\n"
            "Last renewal: 1h\n"
            "Last error (3 in a row): dns: no such zone\n"
            "  Next attempt: 2026-08-01 13:00:00 (vost location certificate renew web: now)\n"
            "Conditions:\n"
            "  Ready    False  Failed \n");

  // Assigning a new status clears the fields of the first one. With no failure count and no next
  // attempt, the error loses its "in a row" part and the line below it.
  status = {.lastError = "x", .failures = 0};
  // Without this the second comparison would still see the first report in the stream.
  out.str("");
  // The spec has no ACME settings, and the expected text has no Source line.
  printServingCert(out, "web", {.names = {"a"}, .source = "acme-dns01"}, status);
  EXPECT_EQ(out.str(),
            "Serving certificate web: Pending\n"
            "  Names:   a\n"
            "Last error: x\n");
}

}  // namespace
}  // namespace vost::cli
