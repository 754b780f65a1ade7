/*
 * Checks the validation rules for quotas, quota requests, invites and service identities by
 * comparing complete error messages. Spec tables go through run, which decodes JSON text for a
 * named kind and expects either a given message or an empty string. Limits are also tested without
 * JSON, through limitsError, so those messages carry no kind prefix. The remaining assertions call
 * small helpers on records built in place, or decode and re-encode a usage record. Because the
 * texts are matched exactly, rewording an error or changing the order of checks breaks rows here.
 */
#include "api/v1/quota.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/v1/identity.h"
#include "api/v1/testspec.h"

namespace vost::api {
namespace {

struct Case {
  std::string spec;
  std::string err;  // "" when the spec passes
};

using testspec::decodeError;

// EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed kind and JSON tell
// which row failed, since rows have no names.
void run(std::string_view kind, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decodeError(kind, c.spec), c.err) << kind << " " << c.spec;
}

// Validate reports a bad limit by throwing, so the message is caught and returned. An empty result
// means nothing was thrown, which lets passing and failing rows share one comparison.
std::string limitsError(const Limits& l) {
  try {
    Validate(l);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Limits, Matrix) {
  const double inf = std::numeric_limits<double>::infinity();
  // The rows fix three properties of a dimension: whether it is known, whether it takes a
  // bracketed part, and whether fractions are allowed. For example, gpus needs the brackets,
  // vm.memoryGiB refuses them, and vm.vcpus works both ways. 1.5 passes for vm.memoryGiB but not
  // for vm.vcpus. In the last row both limits are bad, and network.nics is reported although it is
  // written second, because entries are checked in key order.
  const std::pair<Limits, std::string> cases[] = {
      {{{"gpus[a100]", 2}}, ""},
      {{{"gpus", 2}}, "unknown quota dimension \"gpus\""},
      {{{"vm.vcpus", 8}, {"vm.vcpus[fast]", 4}}, ""},
      {{{"gpus[]", 1}}, "unknown quota dimension \"gpus[]\""},
      {{{"[a100]", 1}}, "unknown quota dimension \"[a100]\""},
      {{{"gpus[A100]", 1}}, "unknown quota dimension \"gpus[A100]\""},
      {{{"vm.memoryGiB[x]", 1}}, "unknown quota dimension \"vm.memoryGiB[x]\""},
      {{{"network.addresses[ext-1]", 16}, {"instances.baremetal[big]", 2}}, ""},
      {{{"vm.memoryGiB", 1.5}, {"storage.volumeGiB[ssd]", 0.5}}, ""},
      {{{"vm.vcpus", 1.5}}, "vm.vcpus: limit must be a whole number"},
      {{{"gpus[a100]", 0.5}}, "gpus[a100]: limit must be a whole number"},
      {{{"secrets", -1}}, "secrets: limit must be a non-negative number"},
      {{{"storage.localGiB", inf}}, "storage.localGiB: limit must be a non-negative number"},
      {{{"storage.localGiB", std::nan("")}}, "storage.localGiB: limit must be a non-negative number"},
      {{{"sandboxes", 0}}, ""},
      // Byte order: "Zeta" sorts before "secrets".
      {{{"secrets", -1}, {"Zeta", 1}}, "unknown quota dimension \"Zeta\""},
      {{{"vm.vcpus", 1.5}, {"network.nics", -2}}, "network.nics: limit must be a non-negative number"},
  };
  // The label is the row's first key, so each row needs at least one limit: begin() of an empty
  // map must not be dereferenced.
  for (const auto& [limits, want] : cases) EXPECT_EQ(limitsError(limits), want) << limits.begin()->first;

  EXPECT_EQ(SplitDimension("gpus[a100]"), std::make_pair(std::string_view("gpus"), std::string_view("a100")));
  // With nothing before the bracket there is no name to split off, so the whole text comes back as
  // the name and the second part is empty.
  EXPECT_EQ(SplitDimension("[a]"), std::make_pair(std::string_view("[a]"), std::string_view()));
  // The split is at the first bracket and only the closing one is dropped, so a later opening
  // bracket stays in the second part.
  EXPECT_EQ(SplitDimension("a[b[c]"), std::make_pair(std::string_view("a"), std::string_view("b[c")));
}

TEST(Quota, Specs) {
  run("Quota", {
                   {R"({"account":"acme","limits":{"vm.vcpus":64,"storage.volumeGiB[ssd]":100.5}})", ""},
                   {R"({"limits":{"vm.vcpus":64}})", "Quota spec: account is required and must be a valid name"},
                   {R"({"account":"acme","limits":{"vm.vcpus":-1}})",
                    "Quota spec: vm.vcpus: limit must be a non-negative number"},
               });
  // Empty text passes, so both groups are optional. An error names the group it came from before
  // the dimension.
  run("QuotaDefaults",
      {
          {"", ""},
          {R"({"invited":{"gpus":1}})", "QuotaDefaults spec: invited: unknown quota dimension \"gpus\""},
          {R"({"invited":{"sandboxes":1},"public":{"sandboxes":0.5}})",
           "QuotaDefaults spec: public: sandboxes: limit must be a whole number"},
      });
  // One character over the limit of 2000. It is used twice: together with empty changes the error
  // is about changes, which shows that check comes first, and with a valid change the length
  // itself is reported.
  const std::string long2001(2001, 'x');
  // The dates test the calendar as well as the format. 2028-02-29 passes because 2028 is a leap
  // year, 2027-02-30 does not exist, 2027-2-03 lacks a leading zero, and a full timestamp is
  // refused even though it starts with a valid date.
  run("QuotaRequest",
      {
          {R"({"changes":{"vm.vcpus":8},"neededBy":"2028-02-29","temporary":{"until":"2028-06-01T00:00:00Z"}})", ""},
          {R"({"changes":{},"justification":")" + long2001 + R"("})",
           "QuotaRequest spec: changes must request at least one limit"},
          {"", "QuotaRequest spec: changes must request at least one limit"},
          {R"({"changes":{"vm.vcpus":0.5}})", "QuotaRequest spec: changes: vm.vcpus: limit must be a whole number"},
          {R"({"changes":{"vm.vcpus":1},"justification":")" + long2001 + R"("})",
           "QuotaRequest spec: justification must be at most 2000 characters"},
          {R"({"changes":{"vm.vcpus":1},"neededBy":"2027-02-30"})",
           "QuotaRequest spec: neededBy must be a date (YYYY-MM-DD)"},
          {R"({"changes":{"vm.vcpus":1},"neededBy":"2027-2-03"})",
           "QuotaRequest spec: neededBy must be a date (YYYY-MM-DD)"},
          {R"({"changes":{"vm.vcpus":1},"neededBy":"2027-02-03T00:00:00Z"})",
           "QuotaRequest spec: neededBy must be a date (YYYY-MM-DD)"},
          {R"({"changes":{"vm.vcpus":1},"temporary":{}})", "QuotaRequest spec: temporary.until is required"},
      });
}

TEST(Invite, Matrix) {
  // An invite needs an account, an email or delivery by link. That check comes before the one on
  // the delivery value, so an empty invitee with "fax" is reported as a missing invitee, and "fax"
  // is named only once an email is present. An account excludes delivery altogether, whichever
  // valid value is given.
  run("Invite",
      {
          {R"({"invitee":{"account":"acme"}})", ""},
          {R"({"invitee":{"email":"ana@example.com"}})", ""},
          {R"({"invitee":{"email":"ana@example.com"},"delivery":"email"})", ""},
          {R"({"invitee":{"email":"ana@example.com"},"delivery":"link"})", ""},
          {R"({"invitee":{},"delivery":"link"})", ""},
          {R"({"invitee":{}})", "Invite spec: invitee.account or invitee.email is required (or delivery: link)"},
          {"", "Invite spec: invitee.account or invitee.email is required (or delivery: link)"},
          {R"({"invitee":{},"delivery":"email"})",
           "Invite spec: invitee.account or invitee.email is required (or delivery: link)"},
          {R"({"invitee":{},"delivery":"fax"})",
           "Invite spec: invitee.account or invitee.email is required (or delivery: link)"},
          {R"({"invitee":{"account":"Acme"}})", "Invite spec: invitee.account must be a valid name"},
          {R"({"invitee":{"email":"a@@example.com"}})", "Invite spec: invitee.email must be one email address"},
          {R"({"invitee":{"email":"ana@example.com"},"delivery":"fax"})",
           "Invite spec: delivery must be email or link"},
          {R"({"invitee":{"account":"acme"},"delivery":"email"})",
           "Invite spec: delivery is for invites through the platform: leave it out with invitee.account"},
          {R"({"invitee":{"account":"acme"},"delivery":"link"})",
           "Invite spec: delivery is for invites through the platform: leave it out with invitee.account"},
          {R"({"invitee":{"account":"acme"},"quota":{"gpus":1}})", "Invite spec: unknown quota dimension \"gpus\""},
      });
  // A default record has neither account nor delivery: delivery then falls back to email, and the
  // invite counts as going through the platform until an account is set.
  InviteSpec s;
  EXPECT_EQ(s.EffectiveDelivery(), "email");
  EXPECT_TRUE(s.ThroughPlatform());
  s.invitee.account = "acme";
  EXPECT_FALSE(s.ThroughPlatform());
  // The table above refuses an account together with a delivery, but EffectiveDelivery does not
  // validate: it returns the value that was set.
  s.delivery = "link";
  EXPECT_EQ(s.EffectiveDelivery(), "link");
  EXPECT_TRUE(InviteStateFinal("revoked"));
  EXPECT_FALSE(InviteStateFinal("expired"));
}

TEST(Invite, Email) {
  // The rules pinned here are a single @, something before it, no spaces or display name, and a
  // domain with a dot and no empty label. The length limit is 254 bytes in total: "@example.com"
  // has 12, so 242 letters in front just fit and 243 do not.
  const std::pair<std::string, bool> cases[] = {
      {"ana@example.com", true},
      {".ana@example.com", true},  // only the domain's dots are checked
      {"a@b.c", true},
      {"a@b@example.com", false},
      {"ana@localhost", false},
      {"ana@example.com.", false},
      {"ana@.example.com", false},
      {"ana@example..com", false},
      {"ana lima@example.com", false},
      {"@example.com", false},
      {"ana", false},
      {"Ana <ana@example.com>", false},
      {"ana@example.com,bo@example.com", false},
      {std::string(242, 'a') + "@example.com", true},  // 254 bytes
      {std::string(243, 'a') + "@example.com", false},
  };
  for (const auto& [email, ok] : cases) EXPECT_EQ(ValidInviteEmail(email), ok) << email;
}

TEST(ServiceIdentity, Validate) {
  const std::string long1025(1025, 'x');
  // Roles are unique per project, and a role without a project takes the slot of the whole
  // account. So admin without a project and viewer on web can stand together, while two roles
  // without a project collide, and the error points at the second, roles[1]. An entry in users
  // holds either a role or a user: giving both or neither yields the same message.
  run("ServiceIdentity",
      {
          {"", ""},
          {R"({"roles":[{"role":"admin"},{"role":"viewer","project":"web"}],"users":[{"role":"owner"},{"user":"ana"}]})",
           ""},
          {R"({"description":")" + long1025 + R"("})", "ServiceIdentity spec: description is at most 1024 characters"},
          {R"({"roles":[{"role":"owner"}]})", "ServiceIdentity spec: roles[0]: a service identity can't be an owner"},
          {R"({"roles":[{"role":"admin"},{"role":"root"}]})",
           "ServiceIdentity spec: roles[1]: role must be admin, member or viewer"},
          {R"({"roles":[{"role":"admin","project":"Web"}]})",
           "ServiceIdentity spec: roles[0]: \"Web\" is not a valid project name"},
          {R"({"roles":[{"role":"admin"},{"role":"viewer"}]})",
           "ServiceIdentity spec: roles[1]: one role per project (and one for the whole account)"},
          {R"({"roles":[{"role":"admin","project":"web"},{"role":"viewer","project":"web"}]})",
           "ServiceIdentity spec: roles[1]: one role per project (and one for the whole account)"},
          {R"({"users":[{"role":"admin","user":"ana"}]})", "ServiceIdentity spec: users[0]: give a role or a user"},
          {R"({"users":[{}]})", "ServiceIdentity spec: users[0]: give a role or a user"},
          {R"({"users":[{"role":"guest"}]})",
           "ServiceIdentity spec: users[0]: role must be owner, admin, member or viewer"},
          {R"({"users":[{"user":"ana lima"}]})", "ServiceIdentity spec: users[0]: \"ana lima\" is not a user"},
          {R"({"users":[{"user":")" + std::string(257, 'a') + R"("}]})",
           "ServiceIdentity spec: users[0]: \"" + std::string(257, 'a') + "\" is not a user"},
      });
  // Each of the 33 entries would fail by itself, since an identity can't be an owner. Getting the
  // error about the count shows that the size of the list is checked before its entries.
  std::string roles33 = R"({"roles":[)";
  for (int i = 0; i < 33; i++) roles33 += std::string(i ? "," : "") + R"({"role":"owner"})";
  run("ServiceIdentity", {{roles33 + "]}", "ServiceIdentity spec: at most 32 roles"}});

  ServiceIdentitySpec s;
  // Without users, the admin role is what may use the identity. As soon as users is set it
  // replaces that default instead of adding to it.
  EXPECT_EQ(s.MayUse(), (std::vector<IdentityUser>{{"admin", ""}}));
  s.users = {{"", "ana"}};
  EXPECT_EQ(s.MayUse(), s.users);
  EXPECT_EQ(Rank("owner"), 4);
  EXPECT_EQ(Rank("viewer"), 1);
  // Role names are matched with their case, and a name that isn't recognized ranks 0, below
  // viewer.
  EXPECT_EQ(Rank("Owner"), 0);
}

TEST(QuotaUsage, UnlimitedIsAbsent) {
  // The first item gives a limit of 0 and the second gives none. The two must stay apart: 0 is a
  // real limit, absence means unlimited.
  auto u = rec::decodeLenient<QuotaUsage>(
      R"({"account":"acme","location":"par1","class":"invited",
          "items":[{"dimension":"vm.vcpus","used":4,"limit":0},{"dimension":"gpus[a100]","used":1}]})");
  EXPECT_EQ(u.class_, "invited");
  ASSERT_EQ(u.items.size(), 2u);
  EXPECT_EQ(u.items[0].limit, 0.0);
  EXPECT_FALSE(u.items[1].limit.has_value());
  // Encoding leaves the absent limit out instead of writing 0, whereas enforced is written as
  // false although the input never had it.
  EXPECT_EQ(rec::encodeCompact(u.items[1]), R"({"dimension":"gpus[a100]","used":1,"enforced":false})");
}

}  // namespace
}  // namespace vost::api
