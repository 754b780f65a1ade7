// `vost user` as the built binary runs it against a recording fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

class UserE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // An empty object will do, as the command doesn't read the reply to a create.
    server.on("POST", "/v1/users").json(201, "{}");
  }
};

// The first case gives no flags and still expects all five keys, with their defaults. The second
// changes the account through the general -a flag, the third through --user-account.
TEST_F(UserE2E, CreateSendsEveryKey) {
  // The quotes in the password check the JSON escaping. With the variable set nothing is asked
  // for, which is why stderr has to be empty below.
  vost.env["VOST_PASSWORD"] = "s3cret \"pw\"";
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, R"({"username":"bob","password":"s3cret \"pw\"","account":"acme","role":"member","admin":false})"},
      {{"-a", "team-b"},
       R"({"username":"bob","password":"s3cret \"pw\"","account":"team-b","role":"member","admin":false})"},
      {{"--user-account", "ops", "--role", "owner", "--location-admin"},
       R"({"username":"bob","password":"s3cret \"pw\"","account":"ops","role":"owner","admin":true})"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"user", "create", "bob"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "user bob created\n");
    EXPECT_EQ(r.err, "");  // no prompt
    EXPECT_EQ(last().body, c.body);
    EXPECT_FALSE(last().has("Idempotency-Key"));
  }
}

// VOST_PASSWORD isn't set in this test, so the password has to come from stdin: first a pipe, then
// a terminal, then an empty input.
TEST_F(UserE2E, ThePasswordFromAPipeOrTheConsole) {
  // Only the first line is the password, without its line break; the second must not end up in the
  // body.
  auto r = vost.run({"user", "create", "bob"}, "piped pw\nnext line\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(last().body, R"({"username":"bob","password":"piped pw","account":"acme","role":"member","admin":false})");

  testing::PtyProcess p(
      {.program = testing::vostBinary(), .args = {"user", "create", "bob"}, .env = vost.environment()});
  // Waiting for the prompt makes the next check meaningful: before it, the program may not have
  // reached the terminal yet.
  ASSERT_TRUE(p.expect("Password for bob: ")) << p.screen();
  // Echo has to be off by the time the prompt shows, or the first letters typed could appear on
  // the screen.
  EXPECT_FALSE(p.echoOn());
  p.write("typed\n");
  auto t = p.wait();
  EXPECT_EQ(t.exitCode, 0) << t.err;
  EXPECT_EQ(t.err.find("typed"), std::string::npos) << t.err;
  EXPECT_EQ(last().body, R"({"username":"bob","password":"typed","account":"acme","role":"member","admin":false})");

  // No password, no request.
  size_t before = server.requestCount();
  // Input ends before any line is read, so the command fails ahead of its request.
  r = vost.run({"user", "create", "bob"}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(UserE2E, List) {
  // The accounts are out of order here and expected sorted in the table. The second user has none
  // and gets "-".
  const std::string reply = R"({"items":[
      {"id":"u1","username":"ana","admin":true,"createdAt":"2020-01-01T00:00:00Z",
       "accounts":{"team-b":"admin","ops":"viewer"}},
      {"id":"u2","username":"bob","admin":false,"createdAt":"2020-01-01T00:00:00Z"}]})";
  server.on("GET", "/v1/users").json(200, reply);
  // Both the default and yaml give the table.
  for (std::string output : {"", "yaml"}) {
    std::vector<std::string> args = {"user", "list"};
    if (!output.empty()) args.insert(args.end(), {"-o", output});
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("USERNAME  ADMIN  ACCOUNTS                 CREATED\n"
                          "ana       true   ops=viewer,team-b=admin  "))
        << r.out;
    EXPECT_NE(r.out.find("\nbob       false  -                        "), std::string::npos) << r.out;
    // The creation date is years back, so the age is counted in days whenever the test runs.
    EXPECT_TRUE(r.out.ends_with("d ago\n")) << r.out;
  }
  // clear drops the earlier reply, so that the JSON run gets this one.
  server.on("GET", "/v1/users").clear().json(200, R"({"items":[{"id":"u1","username":"ana"}]})");
  auto r = vost.run({"user", "list", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"items\": [\n    {\n      \"id\": \"u1\",\n      \"username\": \"ana\",\n"))
      << r.out;
}

TEST_F(UserE2E, DeleteEscapesTheName) {
  server.on("DELETE", "/v1/users/a%2Fb").json(200, "{}");
  auto r = vost.run({"user", "delete", "a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "user a/b deleted\n");
  EXPECT_EQ(last().method + " " + last().target, "DELETE /v1/users/a%2Fb");
  // No name reaches another endpoint.
  size_t before = server.requestCount();
  // Escaping would leave these two names as they are, and as path segments they mean the current
  // and the parent level, so the command has to refuse them itself.
  for (const char* name : {".", ".."}) {
    r = vost.run({"user", "delete", name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: invalid name \"" + std::string(name) + "\"\n");
  }
  EXPECT_EQ(server.requestCount(), before);
}

}  // namespace
}  // namespace vost::cli
