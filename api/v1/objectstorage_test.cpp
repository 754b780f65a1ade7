/*
 * Runs specs written as JSON through decodeError and compares the whole error text, where an empty
 * string stands for a spec that is accepted. There is one table for each of the three spec types,
 * and its rows sit on either side of a limit or break a rule. Since Validate stops at the first
 * broken rule, rewording a message or reordering the checks can change what a row yields. The last
 * test instead encodes a record to see which keys are written.
 */
#include "api/v1/objectstorage.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

using testspec::decodeError;

// Builds an ObjectStore spec with n distinct names, from h0.example.com upwards. servedBy
// loadBalancer spares each name a certificate, so the count alone decides whether the spec is
// accepted.
std::string hostnames(int n) {
  std::string s = R"({"hostnames":[)";
  for (int i = 0; i < n; i++) {
    if (i) s += ",";
    s += R"({"name":"h)" + std::to_string(i) + R"(.example.com","servedBy":"loadBalancer"})";
  }
  return s + "]}";
}

TEST(ObjectStoreSpec, Validate) {
  // Taken from the build constant, so that the expected texts follow the domain the build sets.
  const std::string internal = build::kLocationInternalDomain;
  // The error expected for a refused name at index 0. Plain quotes around the name match %q only
  // while the name holds nothing that needs escaping.
  auto dns = [&](const std::string& n) {
    return "ObjectStore spec: hostnames[0]: \"" + n +
           "\" is not a lower-case DNS name of yours (two labels or more, not under " + internal + ")";
  };
  // A spec with a single hostname. It needs no certificate, so the name is the only thing that can
  // be refused.
  auto one = [](const std::string& host) {
    return R"({"hostnames":[{"name":")" + host + R"(","servedBy":"loadBalancer"}]})";
  };
  struct Case {
    std::string spec, want;
  };
  // The quotas 1073741824 and 1073741825 lie on either side of the limit of 2^30. 250 letters plus
  // ".com" make 254 characters, one over the 253 allowed, and the first label is over 63 as well.
  // The 14 given to replace() is the length of "h0.example.com". An empty certificate and one with
  // both sources expect the same message, because a single check refuses both.
  const Case cases[] = {
      {"", ""},
      {R"({"quotaGiB":1073741824,"defaultStorageClass":"capacity"})", ""},
      {R"({"quotaGiB":1073741825})", "ObjectStore spec: quotaGiB must be 0 (none) or more"},
      {R"({"quotaGiB":-1})", "ObjectStore spec: quotaGiB must be 0 (none) or more"},
      {R"({"defaultStorageClass":"STANDARD"})",
       "ObjectStore spec: defaultStorageClass must be standard or capacity, not \"STANDARD\""},
      // Nine names fail before any name is looked at.
      {hostnames(9).replace(hostnames(9).find("h0.example.com"), 14, "BAD"), "ObjectStore spec: at most 8 hostnames"},
      {hostnames(8), ""},
      {one("localhost"), dns("localhost")},
      {one("Files.example.com"), dns("Files.example.com")},
      {one("files.example.1com"), dns("files.example.1com")},
      {one(std::string(250, 'a') + ".com"), dns(std::string(250, 'a') + ".com")},
      {one(internal), dns(internal)},
      {one("s3." + internal), dns("s3." + internal)},
      {R"({"hostnames":[{"name":"a.example.com","servedBy":"loadBalancer"},{"name":"a.example.com","servedBy":"loadBalancer"}]})",
       "ObjectStore spec: hostnames[1]: a.example.com is listed twice"},
      {R"({"hostnames":[{"name":"a.example.com","servedBy":"loadBalancer","certificate":{"servingCertificate":"c"}}]})",
       "ObjectStore spec: hostnames[0]: servedBy loadBalancer: the load balancer ends TLS with its own certificate; "
       "give the name none here"},
      {R"({"hostnames":[{"name":"a.example.com","servedBy":"gateway"}]})",
       "ObjectStore spec: hostnames[0]: servedBy must be loadBalancer, not \"gateway\""},
      {R"({"hostnames":[{"name":"a.example.com","certificate":{}}]})",
       "ObjectStore spec: hostnames[0]: certificate needs a secret or a servingCertificate"},
      {R"({"hostnames":[{"name":"a.example.com","certificate":{"servingCertificate":"c","secret":{"secretStore":"s","secret":"x"}}}]})",
       "ObjectStore spec: hostnames[0]: certificate needs a secret or a servingCertificate"},
      {R"({"hostnames":[{"name":"a.example.com","certificate":{"secret":{"secretStore":"s","secret":""}}}]})",
       "ObjectStore spec: hostnames[0]: certificate.secret needs secretStore and secret"},
      {R"({"hostnames":[{"name":"a.example.com","certificate":{"servingCertificate":"Web"}}]})",
       "ObjectStore spec: hostnames[0]: certificate.servingCertificate \"Web\" is not a valid name"},
      {R"({"hostnames":[{"name":"a.example.com","certificate":{"secret":{"secretStore":"s","secret":"tls"}}}]})", ""},
  };
  // Streaming the spec shows which row failed, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(decodeError("ObjectStore", c.spec), c.want) << c.spec;
}

TEST(BucketSpec, Validate) {
  struct Case {
    std::string spec, want;
  };
  // Wraps one lifecycle rule in a spec with a valid store, so that an error can come only from the
  // rule, at lifecycle[0].
  auto rule = [](const std::string& r) { return R"({"store":"s1","lifecycle":[)" + r + "]}"; };
  // A missing store and one of 43 letters give the same message, while 42 letters pass. "ab" is
  // one character short of the minimum of 3, and "a--b" has a valid length but a double hyphen.
  // The days -1 and 36501 miss the range at either end. The rule with just a prefix gets through
  // the range check, since its three counts are 0, and fails at the check after it.
  const Case cases[] = {
      {R"({"store":"s1","name":"abc"})", ""},
      {"", "Bucket spec: store is required: the project's object store"},
      {R"({"store":")" + std::string(43, 'a') + R"("})", "Bucket spec: store is required: the project's object store"},
      {R"({"store":")" + std::string(42, 'a') + R"("})", ""},
      {R"({"store":"s1","name":"ab"})",
       "Bucket spec: name \"ab\": a bucket's name is 3 to 63 lower-case letters, digits and single hyphens"},
      {R"({"store":"s1","name":"a--b"})",
       "Bucket spec: name \"a--b\": a bucket's name is 3 to 63 lower-case letters, digits and single hyphens"},
      {R"({"store":"s1","name":"-abc"})",
       "Bucket spec: name \"-abc\": a bucket's name is 3 to 63 lower-case letters, digits and single hyphens"},
      {R"({"store":"s1","name":"abc-"})",
       "Bucket spec: name \"abc-\": a bucket's name is 3 to 63 lower-case letters, digits and single hyphens"},
      {R"({"store":"s1","storageClass":"cold"})",
       "Bucket spec: storageClass must be standard or capacity, not \"cold\""},
      {rule(R"({"prefix":"logs/","expireAfterDays":7})"), ""},
      {rule(R"({"prefix":"logs/*","expireAfterDays":7})"),
       "Bucket spec: lifecycle[0]: prefix \"logs/*\" has characters a key prefix can't have"},
      {rule(R"({"abortIncompleteUploadsAfterDays":1})"), ""},
      {rule(R"({"transitionAfterDays":30,"expireAfterDays":30})"),
       "Bucket spec: lifecycle[0]: expireAfterDays must come after transitionAfterDays"},
      {rule(R"({"transitionAfterDays":30,"expireAfterDays":31})"), ""},
      {rule(R"({"transitionAfterDays":30})"), ""},
      {rule(R"({"expireAfterDays":36501})"), "Bucket spec: lifecycle[0]: days are 1 to 36500"},
      {rule(R"({"expireAfterDays":-1})"), "Bucket spec: lifecycle[0]: days are 1 to 36500"},
      {rule(R"({"prefix":"x"})"),
       "Bucket spec: lifecycle[0]: give transitionAfterDays, expireAfterDays or abortIncompleteUploadsAfterDays"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("Bucket", c.spec), c.want) << c.spec;
}

TEST(ObjectCredentialSpec, Validate) {
  // Repeats the same grant n times. Repeated buckets are accepted, so only the count matters, and
  // n = 0 gives an empty list.
  auto grants = [](int n) {
    std::string s = R"({"store":"s1","access":[)";
    // The std::string around the conditional is needed because two character pointers can't be
    // joined with +.
    for (int i = 0; i < n; i++) s += std::string(i ? "," : "") + R"({"bucket":"abc","permission":"read"})";
    return s + "]}";
  };
  struct Case {
    std::string spec, want;
  };
  // 32 grants pass and 33 fail, as do none. The row with an empty access and no store breaks two
  // rules and expects the store's message, because store is checked first. An empty secret shows
  // that a writeSecretTo that is present must be complete. For rotation.generation the edge lies
  // between -1, refused, and 0, accepted.
  const Case cases[] = {
      {grants(1), ""},
      {grants(32), ""},
      {grants(0), "ObjectCredential spec: access lists 1 to 32 buckets"},
      {grants(33), "ObjectCredential spec: access lists 1 to 32 buckets"},
      {R"({"access":[]})", "ObjectCredential spec: store is required: the project's object store"},
      {R"({"store":"s1","access":[{"bucket":"ab","permission":"read"}]})",
       "ObjectCredential spec: access[0]: \"ab\" is not a bucket name"},
      {R"({"store":"s1","access":[{"bucket":"abc","permission":"Read"}]})",
       "ObjectCredential spec: access[0]: permission must be read, write or readwrite"},
      {R"({"store":"s1","access":[{"bucket":"abc","permission":"write","prefix":"a b"}]})",
       "ObjectCredential spec: access[0]: prefix \"a b\" has characters a key prefix can't have"},
      {R"({"store":"s1","access":[{"bucket":"abc","permission":"readwrite"}],"writeSecretTo":{"secretStore":"s","secret":""}})",
       "ObjectCredential spec: writeSecretTo needs secretStore and secret"},
      {R"({"store":"s1","access":[{"bucket":"abc","permission":"read"}],"rotation":{"generation":-1}})",
       "ObjectCredential spec: rotation.generation is 0 or more"},
      {R"({"store":"s1","access":[{"bucket":"abc","permission":"read"}],"rotation":{"generation":0}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("ObjectCredential", c.spec), c.want) << c.spec;
}

TEST(ObjectCredentialSpec, KeysAlwaysWritten) {
  ObjectCredentialSpec s;
  s.store = "s1";
  // Sets the optional to a default record, so rotation is written: generation appears at 0, and
  // now, being false, does not. access is a plain vector and so encodes as [], not as null. The
  // record is only encoded here; validation would refuse its empty access.
  s.rotation = CredentialRotation{};
  EXPECT_EQ(rec::encodeCompact(s), R"({"store":"s1","access":[],"rotation":{"generation":0}})");
}

}  // namespace
}  // namespace vost::api
