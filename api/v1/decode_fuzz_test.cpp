// Specs arrive from files and servers: whatever their shape, DecodeSpec either
// returns a record or throws one error, for every kind. The specs here are
// made from each record's own field list (so that decoding reaches the
// validation of nested records), with values drawn from texts that the checks
// parse (addresses, durations, schedules, references, sizes) and from values
// of the wrong type, then some of them are damaged byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "api/v1/acme.h"
#include "api/v1/alert.h"
#include "api/v1/app.h"
#include "api/v1/backuprepo.h"
#include "api/v1/baremetal.h"
#include "api/v1/compute.h"
#include "api/v1/fabric.h"
#include "api/v1/identity.h"
#include "api/v1/image.h"
#include "api/v1/loadbalancer.h"
#include "api/v1/machine.h"
#include "api/v1/maintenance.h"
#include "api/v1/network.h"
#include "api/v1/nodenetwork.h"
#include "api/v1/object.h"
#include "api/v1/objectstorage.h"
#include "api/v1/observability.h"
#include "api/v1/project.h"
#include "api/v1/quota.h"
#include "api/v1/registry.h"
#include "api/v1/secret.h"
#include "api/v1/securitygroup.h"
#include "api/v1/storagecluster.h"
#include "api/v1/volume.h"
#include "api/v1/waitingmachine.h"
#include "internal/record/record.h"

namespace vost::api {
namespace {

// Entries sit on both sides of the limits a check may draw, such as 65535 and 65536, or /32 and
// /33 on an IPv4 address. Some aren't valid UTF-8: \xc3 opens a two-byte sequence that \x28
// doesn't continue. The single zero byte is built with a count because the literal "\0" would
// convert to an empty string.
const std::vector<std::string> kTexts = {"",
                                         "a",
                                         "web-1",
                                         "Web_1",
                                         "-a",
                                         "a-",
                                         ".",
                                         "..",
                                         "a.b",
                                         "default",
                                         "none",
                                         "all",
                                         "any",
                                         "*",
                                         "location",
                                         "10.0.0.0/8",
                                         "10.0.0.1",
                                         "10.0.0.1/32",
                                         "10.0.0.300",
                                         "0.0.0.0/0",
                                         "192.168.1.0/33",
                                         "fd00::/64",
                                         "::1",
                                         "::/0",
                                         "fe80::1%eth0",
                                         "1.2.3.4:80",
                                         "[::1]:443",
                                         "host:99999",
                                         "aa:bb:cc:dd:ee:ff",
                                         "aa:bb",
                                         "1h",
                                         "30s",
                                         "-5m",
                                         "0",
                                         "1h30m",
                                         "9999999999h",
                                         "1.5s",
                                         "ms",
                                         "1d",
                                         "P1D",
                                         "*/5 * * * *",
                                         "0 0 * * *",
                                         "@daily",
                                         "@every 1h",
                                         "60 24 * * *",
                                         "* * * *",
                                         "1-70/0 * * * *",
                                         "TZ=Europe/Paris 0 0 * * *",
                                         "CRON_TZ=Nope/Zone 0 0 * * *",
                                         "80",
                                         "80-90",
                                         "90-80",
                                         "0-65536",
                                         "-1",
                                         "65535",
                                         "65536",
                                         "tcp",
                                         "udp",
                                         "icmp",
                                         "http",
                                         "https",
                                         "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                         "sha256:",
                                         "sha512:zz",
                                         "registry.example.com/team/app:1.0",
                                         "app@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                         "localhost:5000/a",
                                         "A/B",
                                         "a//b",
                                         ":tag",
                                         "@",
                                         "a:b:c",
                                         "https://hooks.example.com/x?y=1",
                                         "http://[::1]:8080/",
                                         "https://",
                                         "ftp://x",
                                         "mailto:a@example.com",
                                         "a@example.com",
                                         "@example.com",
                                         "a@",
                                         "%zz",
                                         "http://%41:80/",
                                         "1Gi",
                                         "512Mi",
                                         "10G",
                                         "1.5Ti",
                                         "0Gi",
                                         "-1Gi",
                                         "1e3",
                                         "99999999999999999999Gi",
                                         "Gi",
                                         "2026-01-01T00:00:00Z",
                                         "0001-01-01T00:00:00Z",
                                         "2026-13-40T25:61:61+99:99",
                                         "Mon",
                                         "monday",
                                         "24:00",
                                         "23:59",
                                         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                                         "-----BEGIN",
                                         "true",
                                         "null",
                                         "[",
                                         "{",
                                         "a,b",
                                         "a=b",
                                         "key=value:NoSchedule",
                                         "${X}",
                                         "\xff\xfe",
                                         "\xc3\x28",
                                         "\xe2\x80\xa8",
                                         "é",
                                         "\t",
                                         " a ",
                                         "\n",
                                         std::string(1, '\0'),
                                         std::string(70, 'a'),
                                         std::string(300, 'b'),
                                         std::string(5000, 'c')};

// Kept as text, not as numbers, so that each spelling reaches the reader unchanged. No int64_t
// could hold 9223372036854775808, one above its maximum, and 1e400 is beyond the range of a
// double.
const std::vector<std::string> kNumbers = {"0",
                                           "1",
                                           "-1",
                                           "2",
                                           "7",
                                           "65535",
                                           "65536",
                                           "4095",
                                           "24",
                                           "128",
                                           "1e3",
                                           "1.5",
                                           "-0",
                                           "1e400",
                                           "4294967296",
                                           "9223372036854775807",
                                           "-9223372036854775808",
                                           "9223372036854775808",
                                           "1e-7"};

// The short literals of the object model's sources: enumeration values,
// keywords and examples, so that made-up specs get past the checks of one field
// and reach the next.
const std::vector<std::string>& sourceWords() {
  // Built on the first call and kept, so the directory is read once per run.
  static const std::vector<std::string> words = [] {
    // The set drops duplicates and sorts the words. A directory is listed in no fixed order, so
    // without the sorting the same seed could pick other words on another machine.
    std::set<std::string> found;
    // Matches a quoted text of 1 to 41 characters; the group leaves out the quotes. The first
    // character must be a letter or digit, so the closing quote of one literal, followed by a
    // comma or a parenthesis, can't start a match. A message with a % or a parenthesis in it
    // doesn't match either.
    std::regex literal(R"re("([A-Za-z0-9][A-Za-z0-9._/:@ -]{0,40})")re");
    for (const auto& entry : std::filesystem::directory_iterator(VOST_SOURCE_DIR)) {
      // Tests are left out, which keeps the deliberately broken texts of this file's own tables
      // out of the words.
      if (entry.path().filename().string().ends_with("_test.cpp")) continue;
      std::ifstream in(entry.path());
      // The extra parentheses around the first iterator make this a variable; without them the
      // line would declare a function.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The iterator points into text, so text has to outlive the loop. The default-constructed
      // iterator marks the end.
      for (std::sregex_iterator i(text.begin(), text.end(), literal), end; i != end; ++i) found.insert((*i)[1]);
    }
    return std::vector<std::string>(found.begin(), found.end());
  }();
  // Can be empty if no literal matched, which is why text() checks before it picks one.
  return words;
}

// Writes random JSON straight into a string. record() walks a type's field list and calls value()
// for each field it keeps; value() picks the JSON form by the C++ type and calls itself or
// record() for nested types. Both append to the caller's string and leave valid punctuation
// behind, so broken syntax comes from damage(), which runs afterwards on the finished text. Every
// choice draws from the one rng_, so an added or removed draw changes all the specs that follow
// it.
class Gen {
 public:
  // The engine's sequence for a seed is fixed by the C++ standard, but the distribution in pick()
  // is not, so a failing spec is sure to come back only with the same standard library.
  explicit Gen(uint64_t seed) : rng_(seed) {}

  // Returns 0 to n - 1. n must be at least 1: for 0, n - 1 wraps around to the largest size_t and
  // the result would index far outside any table.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // pick(100) gives 0 to 99, so chance(4) holds for 0, 1, 2 and 3: four cases in a hundred.
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

  void text(std::string& out) {
    std::string s;
    // With source words at hand, about half of the texts come from them, 40% (80% of the other
    // half) from kTexts and 10% are random bytes.
    if (chance(50) && !sourceWords().empty()) {
      s = sourceWords()[pick(sourceWords().size())];
    } else if (chance(80)) {
      s = kTexts[pick(kTexts.size())];
    } else {
      // The initializer draws the length once, 0 to 11 bytes. Any byte value can come up, control
      // characters and invalid UTF-8 included.
      for (size_t n = pick(12); n > 0; n--) s += static_cast<char>(pick(256));
    }
    // Quoting keeps a text with quotes or backslashes in it a single JSON string, so the checks of
    // the field get to see it.
    out += quoteJSON(s);
  }

  // A value of any JSON type, shallow: what a field of another type receives.
  void anyValue(std::string& out) {
    // pick(7) gives 0 to 6; 6 has no case of its own and lands in default, a text.
    switch (pick(7)) {
      case 0:
        out += "null";
        break;
      case 1:
        out += chance(50) ? "true" : "false";
        break;
      case 2:
        out += kNumbers[pick(kNumbers.size())];
        break;
      case 3:
        out += "[]";
        break;
      case 4:
        out += "{}";
        break;
      case 5:
        // Mixes an object, a string and a number, so whatever element type a list field has, some
        // elements don't fit it.
        out += R"([{"name":"x"},"a",1])";
        break;
      default:
        text(out);
    }
  }

  // The branch is chosen at compile time from T, and the order of the tests matters: the first one
  // that fits wins.
  template <class T>
  void value(std::string& out, int depth) {
    using namespace rec::detail;
    // The depth limit ends the recursion for types that contain themselves. The 4% chance applies
    // at each level, so a value of the wrong type can turn up deep inside an otherwise fitting
    // spec.
    if (depth > 8 || chance(4)) return anyValue(out);
    // Tested first, so a type with its own codec is never filled by the generic branches below,
    // even if it would fit one of them.
    if constexpr (HasCodec<T>) {
      // Types with their own JSON form take a text, a number or an object.
      if (chance(30)) {
        out += '{';
        const char* keys[] = {"name", "egress", "kind", "secret", "store", "key", "from", "to"};
        // Writes 0 to 2 members. The keys are drawn independently, so the same key can appear
        // twice in one object.
        for (size_t n = pick(3), i = 0; i < n; i++) {
          if (i) out += ',';
          out += quoteJSON(keys[pick(std::size(keys))]) + ":";
          chance(70) ? text(out) : anyValue(out);
        }
        out += '}';
      } else {
        anyValue(out);
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      text(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      // bool has to be tested before is_arithmetic_v, which is true for bool as well and would
      // write numbers here.
      out += chance(50) ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      // Integer fields draw from the same table, so they also get fractions such as 1.5 and values
      // out of their range.
      out += kNumbers[pick(kNumbers.size())];
    } else if constexpr (IsOptional<T>::value) {
      // An optional is written as the value it wraps, at the same depth. Its absence comes from
      // record() leaving the field out, or from a null out of anyValue().
      value<typename T::value_type>(out, depth);
    } else if constexpr (IsVector<T>::value) {
      out += '[';
      // Writes 0 to 3 elements, so empty lists occur too.
      for (size_t n = pick(4), i = 0; i < n; i++) {
        if (i) out += ',';
        // Nesting counts for lists, maps and records. A list of records in a top-level record has
        // its elements at depth 1 and their fields at depth 2.
        value<typename T::value_type>(out, depth + 1);
      }
      out += ']';
    } else if constexpr (IsMap<T>::value) {
      out += '{';
      for (size_t n = pick(4), i = 0; i < n; i++) {
        if (i) out += ',';
        // Map keys come from the same texts as values, so they can be empty, malformed or
        // repeated.
        text(out);
        out += ':';
        value<typename T::mapped_type>(out, depth + 1);
      }
      out += '}';
    } else if constexpr (std::is_same_v<T, rec::RawJSON>) {
      anyValue(out);
    } else if constexpr (IsRecord<T>) {
      record<T>(out, depth + 1);
    } else {
      // A type that none of the tests knows still gets a value; writing nothing would leave a key
      // without one and break the JSON around it.
      anyValue(out);
    }
  }

  template <class T>
  void record(std::string& out, int depth) {
    out += '{';
    bool first = true;
    // fields() needs an object to hand its members to the visitor. The sample's values are never
    // read; only the members' types matter.
    T sample{};
    // fields() calls this once per member, with or without an Omit argument, hence the default. F
    // is deduced from the member and selects the form in value(). The Omit is ignored, so a field
    // that is left out when empty can still be written with an empty value.
    auto field = [&]<class F>(std::string_view name, F&, rec::Omit = rec::Omit::Never) {
      // A quarter of the fields are left out, so that checks also meet missing ones.
      if (!chance(75)) return;
      if (!first) out += ',';
      first = false;
      std::string key(name);
      // Now and then a key differs from the field's name only in its first letter, as "Name" for
      // "name". The cast to unsigned char is needed because toupper is undefined for negative
      // values.
      if (chance(3)) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
      out += quoteJSON(key) + ":";
      value<F>(out, depth);
    };
    T::fields(sample, field);
    out += '}';
  }

  // Damages a text the way truncated, edited or mis-encoded files are damaged.
  void damage(std::string& s) {
    // One to three changes, each made on the result of the one before.
    for (size_t n = 1 + pick(3); n > 0; n--) {
      // An earlier round can have emptied the text, and pick(0) is not allowed; position 0 is
      // still valid for resize and insert.
      size_t at = s.empty() ? 0 : pick(s.size());
      switch (pick(5)) {
        case 0:
          s.resize(at);
          break;
        case 1:
          // Removes 1 to 8 bytes; erase stops at the end of the text if fewer are left.
          if (!s.empty()) s.erase(at, 1 + pick(8));
          break;
        case 2:
          // The literal holds 17 characters (\\0 is a backslash and a zero digit), and its
          // terminating NUL is the 18th choice, so a zero byte can be inserted too. The count in
          // pick() must follow any change to the literal.
          s.insert(at, 1, "{}[]\":,\\0-e.tfn \x80"[pick(18)]);
          break;
        case 3:
          if (!s.empty()) s[at] = static_cast<char>(pick(256));
          break;
        default:
          // Repeats a run of up to 19 bytes from the first half of the text at another place,
          // which can double keys or brackets. For 10 bytes, pick(11) / 2 gives a start of 0 to 5;
          // an empty text gives 0, so substr never starts past the end.
          s.insert(at, s.substr(pick(s.size() + 1) / 2, pick(20)));
          break;
      }
    }
  }

 private:
  // Escapes only what JSON requires: quotes, backslashes and control characters. Bytes from 0x80
  // up pass unchanged, so invalid UTF-8 reaches the reader. They are read as unsigned char because
  // a negative char would count as less than 0x20.
  static std::string quoteJSON(std::string_view s) {
    std::string q = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\')
        q += '\\', q += static_cast<char>(c);
      else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        q += buf;
      } else
        q += static_cast<char>(c);
    }
    return q + "\"";
  }

  std::mt19937_64 rng_;
};

using Maker = void (*)(Gen&, std::string&);
// Wraps the member template in a plain function, so that makers for different record types share
// one pointer type and fit in one table.
template <class T>
void make(Gen& g, std::string& out) {
  g.record<T>(out, 0);
}

// Every kind of the registry, with the record its specs are made from.
const std::vector<std::pair<std::string_view, Maker>> kKinds = {
    {"Container", make<ContainerSpec>},
    {"VirtualMachine", make<VirtualMachineSpec>},
    {"BareMetal", make<BareMetalSpec>},
    {"Profile", make<ProfileSpec>},
    {"Node", make<NodeSpec>},
    {"Project", make<ProjectSpec>},
    {"Quota", make<QuotaSpec>},
    {"QuotaDefaults", make<QuotaDefaultsSpec>},
    {"QuotaRequest", make<QuotaRequestSpec>},
    {"Invite", make<InviteSpec>},
    {"ProvisioningNetwork", make<ProvisioningNetworkSpec>},
    {"Machine", make<MachineSpec>},
    {"BackupRepository", make<BackupRepositorySpec>},
    {"NodeNetworkConfig", make<NodeNetworkConfigSpec>},
    {"MaintenancePolicy", make<MaintenancePolicySpec>},
    {"NodeIntegrityPolicy", make<NodeIntegrityPolicySpec>},
    {"ObservabilitySettings", make<ObservabilitySettingsSpec>},
    {"Fabric", make<FabricSpec>},
    {"ServingCertificate", make<ServingCertificateSpec>},
    {"Network", make<NetworkSpec>},
    {"Subnet", make<SubnetSpec>},
    {"ReservedIP", make<ReservedIPSpec>},
    {"NetworkInterface", make<NetworkInterfaceSpec>},
    {"SecurityGroup", make<SecurityGroupSpec>},
    {"Router", make<RouterSpec>},
    {"LoadBalancer", make<LoadBalancerSpec>},
    {"ACMEAccount", make<ACMEAccountSpec>},
    {"PrivateEndpoint", make<PrivateEndpointSpec>},
    {"Operation", make<OperationSpec>},
    {"ServiceIdentity", make<ServiceIdentitySpec>},
    {"SecretStore", make<SecretStoreSpec>},
    {"Image", make<ImageSpec>},
    {"Volume", make<VolumeSpec>},
    {"BackupPolicy", make<BackupPolicySpec>},
    {"Backup", make<BackupSpec>},
    {"Snapshot", make<SnapshotSpec>},
    {"AlertRule", make<AlertRuleSpec>},
    {"NotificationChannel", make<NotificationChannelSpec>},
    {"WaitingMachine", make<WaitingMachineSpec>},
    {"CephCluster", make<CephClusterSpec>},
    {"StorageDevice", make<StorageDeviceSpec>},
    {"ObjectStore", make<ObjectStoreSpec>},
    {"Bucket", make<BucketSpec>},
    {"ObjectCredential", make<ObjectCredentialSpec>},
    {"App", make<AppSpec>},
};

TEST(DecodeSpecFuzzTest, EveryKindAnswersAnySpecWithARecordOrOneError) {
  // A kind added to the registry without a row in kKinds stops the test here. Only the counts are
  // compared.
  ASSERT_EQ(kKinds.size(), KindRegistry().size());
  // The fixed seed gives each run the same specs. All kinds share this generator, so a new row in
  // the table changes the specs of the kinds after it.
  Gen g(20261217);
  // The name make stands for the row's function pointer here and hides the template above.
  for (const auto& [kind, make] : kKinds) {
    for (int i = 0; i < 300; i++) {
      std::string spec;
      make(g, spec);
      // Damages 100 of the 300 specs of each kind; the other 200 stay well-formed, so that they
      // get past the parser to the checks.
      if (i % 3 == 2) g.damage(spec);
      try {
        (void)DecodeSpec(kind, spec);
      } catch (const go::Error& e) {
        // The kind's name, then the reader's or the check's own words.
        ASSERT_TRUE(e.message().starts_with(std::string(kind) + " spec: ")) << e.message() << "\n" << spec;
        // " spec: " has 7 characters, so the message must go on after the prefix: for Node the
        // prefix takes 11 and the message needs at least 12.
        ASSERT_GT(e.message().size(), kind.size() + 7) << spec;
      }
    }
  }
}

// The same for whole objects read from files, whatever their envelope holds.
TEST(DecodeSpecFuzzTest, ObjectsAndListsDecodeOrFailWithOneError) {
  Gen g(7);
  // Odd rounds make and decode a List, even ones an Object; the two tests of i % 2 must agree.
  for (int i = 0; i < 1500; i++) {
    std::string text;
    if (i % 2)
      g.value<List>(text, 0);
    else
      g.value<Object>(text, 0);
    // Every third text is damaged. As 2 and 3 share no factor, the 500 damaged texts split evenly,
    // 250 lists and 250 objects.
    if (i % 3 == 0) g.damage(text);
    try {
      if (i % 2) {
        // Encoding the result again checks that whatever was decoded can also be written, or fails
        // with the same error type.
        auto l = rec::decodeLenient<List>(text);
        (void)rec::encodeJSON(l);
      } else {
        auto o = rec::decodeStrict<Object>(text);
        (void)rec::encodeJSON(o);
        // Without a kind there is no spec type to choose, so such an object ends here.
        if (!o.kind.empty()) (void)DecodeSpec(o);
      }
    } catch (const go::Error& e) {
      // The message is only checked for being there: it can come from reading the envelope, before
      // any kind is known to prefix it.
      ASSERT_FALSE(e.message().empty()) << text;
    }
  }
}

}  // namespace
}  // namespace vost::api
