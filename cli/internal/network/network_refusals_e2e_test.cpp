// What the networking commands refuse before they send anything, run as the
// built binary: the misuses that print the command's usage after the error
// line, and the plain errors that print the line alone.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kUsage;

class NetworkRefusals : public testing::FakeLocationTest {};

// No reply is registered on the fake location, because these commands should stop before they
// reach it.
TEST_F(NetworkRefusals, UsageErrorsAndPlainOnes) {
  // The file exists and can be read, so the upload row fails on what the file holds and not on
  // opening it. A missing file would test a different error.
  dir.write("empty.pem", "", 0600);
  // The same path serves as --cert and --key; the expected error names --cert, so the certificate
  // is looked at first.
  const std::string empty = dir.file("empty.pem");
  // A row ending in kUsage expects the usage text as well; a row without it expects the error line
  // alone. The split follows where the check sits: "nic move n" lacks a required flag, which is a
  // usage error, while "nic move n --to web" passes the parser and fails in the command's own
  // check for a slash, which is a plain one. The row with UNSET_IN_THE_TEST holds only while the
  // environment has no variable of that name. The account rows show that a spec refused by the
  // object model counts as misuse too.
  testing::expectRefusals(
      vost, {&server},
      {
          // The parser's checks, and an ACME account spec the object model refuses.
          {{"nic", "move", "n"}, "required flag(s) \"to\" not set", kUsage},
          {{"lb", "renew"}, "vost lb renew needs NAME", kUsage},
          {{"location", "address-ranges", "set", "a"}, "vost location address-ranges set needs RANGE...", kUsage},
          {{"location", "certificate", "upload", "c"}, "required flag(s) \"cert\", \"key\" not set", kUsage},
          {{"acme-account", "create", "a"},
           "ACMEAccount spec: termsOfServiceAgreed: the CA requires agreeing to its terms of service to create the "
           "account (vost acme-account create --agree-tos)",
           kUsage},
          {{"acme-account", "create", "a", "--agree-tos", "--email", "bad"},
           "ACMEAccount spec: email \"bad\" is not an email address",
           kUsage},

          // Plain errors.
          {{"nic", "bogus"}, "unknown command \"bogus\" for \"vost nic\". Commands: vost nic --help"},
          {{"nic", "move", "n", "--to", "web"}, "--to is KIND/NAME, e.g. vm/web-2 or ct/api"},
          {{"nic", "address", "add", "n", "bad"}, "\"bad\" is not an address"},
          {{"nic", "address", "add", "n"}, "give an address or --subnet"},
          {{"fabric", "port", "set", "lab", "m1", "aa", "--tagged", "x"}, "--tagged: \"x\" is not a VLAN"},
          {{"location", "network", "--acme-precheck", "x"}, "--acme-precheck is auto or dns"},
          {{"location", "network", "--default-routers", "x"}, "--default-routers is hold, auto or retry"},
          {{"location", "certificate", "upload", "c", "--cert", empty, "--key", empty},
           "--cert holds no PEM certificate"},
          {{"location", "certificate", "acme", "c", "--name", "a.example"}, "give one of --dns01 PROVIDER or --http01"},
          {{"location", "certificate", "acme", "c", "--name", "a.example", "--dns01", "x", "--credentials-from-env",
            "bad"},
           "--credentials-from-env \"bad\": want KEY=ENV_VAR"},
          {{"location", "certificate", "acme", "c", "--name", "a.example", "--dns01", "x", "--credentials-from-env",
            "K=UNSET_IN_THE_TEST"},
           "--credentials-from-env: environment variable UNSET_IN_THE_TEST is not set"},
          {{"node", "address", "--release", "net"},
           "--release needs the node: vost node address NODE --release NETWORK"},
          {{"node", "address", "n1", "net"}, "give the address too: vost node address NODE NETWORK ADDRESS"},
          {{"node", "network", "static", "n2", "--address", "10.0.0.5/24", "--keep"},
           "give --address or --keep, not both"},
      });
}

}  // namespace
}  // namespace vost::cli
