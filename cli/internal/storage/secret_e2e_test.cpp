// The secret commands run as the built binary against a recording fake
// location: the exact requests it receives, what the user reads, the files
// left behind, and the console's prompt on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/gocompat/time.h"
#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

// The paths spell out account acme and project default, which the commands below never name
// themselves. A store's value is written and revealed under secretvalues, while its versions are
// read and deleted under secretstores, so a handler set on one path does not answer the other.
constexpr const char* kValue = "/v1/secretvalues/acme/default/app/db";
constexpr const char* kSecrets = "/v1/projects/acme/default/secretstores/app/secrets";
constexpr const char* kLocationSecrets = "/v1/location/secrets";
// Every accepted write of a store secret gets this answer, whatever was sent. The printed "version
// 3 (4 bytes)" therefore comes from the location's status and not from counting the input: a
// 20-byte value still prints 4 bytes.
constexpr const char* kWritten = R"({"metadata":{"name":"db"},"status":{"version":3,"size":4}})";

// Both set and reveal must fail with exactly this text. The pieces join into a single line with
// one line end, which matters because refused() compares only the first line of standard error.
constexpr const char* kThroughPlatform =
    "error: secret values are set and revealed with the location itself, never through the platform's proxy: use a "
    "context for the location (vost login --server https://<location>, or vost location offline-access enable), which "
    "goes "
    "through the platform end to end with --via-platform when the location can't be reached\n";

// RFC 3339 of a time this long ago.
std::string ago(go::Duration d) {
  // This format has no fractions of a second, so they are cut off and the time is never later than
  // asked. The age the command computes is then at least d, and an expected "2h" can't slip to one
  // hour while the binary starts.
  return go::now().Add(-d).UTC().Format(go::kRFC3339);
}

// Each test scripts the fake location's answers, runs the binary through ok() or refused(), then
// looks at what was recorded. Answers queued on one route are given in turn and the last one
// repeats, so a single answer can serve several runs.
class SecretTest : public testing::FakeLocationTest {
 protected:
  // Returns copies in the order of arrival, so puts[0] is the first run's request. The path is
  // compared without the query; a test that cares about the query reads target instead.
  std::vector<testing::RecordedRequest> requests(const std::string& method, const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  // Runs a command that must succeed and returns its standard output.
  std::string ok(const std::vector<std::string>& args, std::optional<std::string> in = std::nullopt) {
    // Without an input the command sees an empty standard input, not a terminal, so it doesn't
    // prompt. A failed exit code is reported with the standard error but doesn't stop the test,
    // and the output is still returned for comparison.
    auto r = vost.run(args, std::move(in));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // Runs a command that must fail with this message and send nothing.
  void refused(const std::vector<std::string>& args, const std::string& message,
               std::optional<std::string> in = std::nullopt) {
    // The count is taken before the run, so a test may call this after commands that did send
    // requests. The failure texts use args[1] and args[2], so a caller must pass at least three
    // arguments.
    size_t before = server.requestCount();
    auto r = vost.run(args, std::move(in));
    EXPECT_EQ(r.exitCode, 1) << args[1] << " " << args[2];
    // The line end is part of the comparison. If standard error has none, find gives npos, npos +
    // 1 wraps to 0 and the text compared is empty, so an unfinished message fails too.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), message) << args[1] << " " << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.requestCount(), before) << args[1] << " " << args[2];
  }

  // The one PUT of a store secret's value: its JSON body.
  std::string sentValue() {
    auto puts = requests("PUT", kValue);
    EXPECT_EQ(puts.size(), 1u);
    // The size check above doesn't end the function when it fails, so this guard keeps puts[0]
    // from reading an empty vector.
    if (puts.empty()) return "";
    EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(puts[0].has("Idempotency-Key"));
    return puts[0].body;
  }

  // Replaces the configuration with one whose current context is of kind platform. Its server is
  // still the fake location, so a request sent by mistake would be recorded and would fail the
  // count in refused().
  void platformContext() {
    dir.write("config.yaml",
              R"({"current":"hub","contexts":{"hub":{"kind":"platform","server":")" + server.url() +
                  R"(","token":"t","account":"acme","location":"acme/lab"}}})",
              0600);
  }
};

// ---------------------------------------------------------------- store secrets: set

TEST_F(SecretTest, SetsAStoreSecretFromStandardInputAsItIs) {
  server.on("PUT", kValue).json(200, kWritten);
  EXPECT_EQ(ok({"secret", "set", "app/db"}, "abc\n"), "secret app/db: version 3 (4 bytes)\n");
  // The value travels as base64 inside JSON. The four bytes "abc\n" become YWJjCg==, so the line
  // end given on standard input is kept; only a value typed at the prompt loses it.
  EXPECT_EQ(sentValue(), R"({"value":"YWJjCg=="})");
}

TEST_F(SecretTest, SetsAnEmptyValueFromAnEmptyInput) {
  server.on("PUT", kValue).json(200, kWritten);
  ok({"secret", "set", "app/db"});
  // An empty input is a value of zero bytes, not a missing one: the request is still sent and its
  // value field is present.
  EXPECT_EQ(sentValue(), R"({"value":""})");
}

TEST_F(SecretTest, ValuesUpTo64KiBFromEverySource) {
  server.on("PUT", kValue).json(200, kWritten);
  std::string most(65536, 'x');
  std::string file = dir.write("most", most);
  std::string over = dir.write("over", most + "x");
  // 65,536 bytes are sent, from standard input and from a file.
  ok({"secret", "set", "app/db"}, most);
  ok({"secret", "set", "app/db", "--from-file", file});
  auto puts = requests("PUT", kValue);
  ASSERT_EQ(puts.size(), 2u);
  // Base64 writes 4 characters for each 3 bytes begun: 65,536 bytes are 21,845 full groups and one
  // byte over, so 21,846 * 4 = 87,384. The other 12 are the characters of {"value":""} around
  // them.
  EXPECT_EQ(puts[0].body.size(), 87384u + 12u);
  EXPECT_EQ(puts[1].body, puts[0].body);
  // One byte more is refused before anything is sent, and an endless file is not read to its end.
  const std::string tooLong = "error: a secret's value is at most 64 KiB\n";
  refused({"secret", "set", "app/db"}, tooLong, most + "x");
  refused({"secret", "set", "app/db", "--from-file", over}, tooLong);
  refused({"secret", "set", "app/db", "--from-file", "/dev/zero"}, tooLong);
}

TEST_F(SecretTest, AStoreSecretHasOneValueSource) {
  server.on("PUT", kValue).json(200, kWritten);
  std::string file = dir.write("v", "from a file\n");
  // EMPTY is set to nothing while UNSET is never set. The command must tell the two apart: the
  // first sends an empty value, the second is an error.
  vost.env["EMPTY"] = "";
  // A file is sent unchanged, its line end included; a variable set but empty is a value.
  ok({"secret", "set", "app/db", "--from-file", file});
  ok({"secret", "set", "app/db", "--from-env", "EMPTY"});
  auto puts = requests("PUT", kValue);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, R"({"value":"ZnJvbSBhIGZpbGUK"})");
  EXPECT_EQ(puts[1].body, R"({"value":""})");

  const std::string oneValue =
      "error: a store's secret has one value: from stdin, --from-file PATH or --from-env VAR (never an argument)\n";
  // For a store secret, key=value literals have no meaning and a repeated option would name a
  // second value, so both get the same message. Mixing a file with a variable has a message of its
  // own.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"secret", "set", "app/db", "--from-literal", "v=x"}, oneValue},
      {{"secret", "set", "app/db", "--from-file", file, "--from-file", file}, oneValue},
      {{"secret", "set", "app/db", "--from-env", "EMPTY", "--from-env", "EMPTY"}, oneValue},
      {{"secret", "set", "app/db", "--from-file", file, "--from-env", "EMPTY"},
       "error: give --from-file or --from-env, not both\n"},
      {{"secret", "set", "app/db", "--from-env", "UNSET"},
       "error: --from-env: environment variable UNSET is not set\n"},
      {{"secret", "set", "app/db", "--from-file", dir.file("missing")},
       "error: open " + dir.file("missing") + ": no such file or directory\n"},
      {{"secret", "set", "App/db"}, "error: \"App/db\": a secret is STORE/NAME, both lowercase names\n"},
      {{"secret", "set", "app/"}, "error: \"app/\": a secret is STORE/NAME, both lowercase names\n"},
  };
  // Each case also has text waiting on standard input. A wrong option must therefore end the
  // command and not fall back to that input as the value.
  for (const auto& c : cases) refused(c.args, c.err, "stdin");
}

TEST_F(SecretTest, APlatformContextNeitherSetsNorReveals) {
  platformContext();
  // The value is ready on standard input, yet nothing may be sent: the kind of the context
  // decides, before any request.
  refused({"secret", "set", "app/db"}, kThroughPlatform, "abc");
  refused({"secret", "reveal", "app/db"}, kThroughPlatform);
  // The two ways to a location context that the message names run as written.
  struct Hint {
    // These arguments copy the commands quoted in the message, placeholder included. With --help
    // they only print their usage, so the test proves that the command and its options exist
    // without logging in anywhere.
    std::vector<std::string> args;
    std::string usage;
  } hints[] = {
      {{"login", "--server", "https://<location>", "--help"}, "\nUsage:\n  vost login [flags]\n"},
      {{"location", "offline-access", "enable", "--help"}, "\nUsage:\n  vost location offline-access enable "},
  };
  for (const Hint& h : hints) {
    auto r = vost.run(h.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The usage text starts with a line end, so it matches only where "Usage:" begins a line.
    EXPECT_NE(r.out.find(h.usage), std::string::npos) << r.out;
  }
}

// ---------------------------------------------------------------- store secrets: typed at the console

TEST_F(SecretTest, ATypedValueIsNotEchoedNorTakenFromTheEnvironment) {
  server.on("PUT", kValue).json(200, kWritten);
  // A password variable in the environment must not answer this prompt. If it did, the prompt
  // would never appear or the body sent would differ from the typed text.
  vost.env["VOST_PASSWORD"] = "not-this";
  testing::PtyProcess p(
      {.program = testing::vostBinary(), .args = {"secret", "set", "app/db"}, .env = vost.environment()});
  ASSERT_TRUE(p.expect("Value (not echoed): ")) << p.screen();
  // Checked once the prompt is on the screen and before anything is typed. Echo has to be off by
  // then, or the first keys of a fast typist would show.
  EXPECT_FALSE(p.echoOn());
  // The line end finishes the input and is dropped, while the comma and the space before the line
  // end belong to the value.
  p.write("typed, with a comma \n");
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(p.echoOn());
  EXPECT_EQ(r.err.find("typed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "secret app/db: version 3 (4 bytes)\n");
  // "typed, with a comma " without its line end.
  EXPECT_EQ(sentValue(), R"({"value":"dHlwZWQsIHdpdGggYSBjb21tYSA="})");
}

TEST_F(SecretTest, CtrlCAtTheValuePromptRestoresTheTerminal) {
  testing::PtyProcess p(
      {.program = testing::vostBinary(), .args = {"secret", "set", "app/db"}, .env = vost.environment()});
  ASSERT_TRUE(p.expect("Value (not echoed): ")) << p.screen();
  EXPECT_FALSE(p.echoOn());
  p.write("half");
  p.interrupt();
  auto r = p.wait();
  // The process must end by the signal itself and not with an ordinary exit code, so that a
  // calling shell sees the interrupt. Echo must be on again by then, although "half" was never
  // finished with a line end.
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_TRUE(p.echoOn());
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- location secrets: set

TEST_F(SecretTest, SetsALocationSecretFromEveryKindOfSource) {
  const std::string path = std::string(kLocationSecrets) + "/registry:reg.example.com";
  // The three answers cover the check that may come with a write: passed, failed, and absent. They
  // print a "Checked:" line, a "Warning:" line and nothing more; a failed check still exits with
  // 0, since ok() requires it.
  server.on("PUT", path)
      .json(200, R"({"name":"registry:reg.example.com","keys":["user","token"],)"
                 R"("check":{"ref":"reg.example.com/app:1","host":"reg.example.com","credential":true,"ok":true,)"
                 R"("message":"pulled reg.example.com/app:1 with it"}})")
      .json(200, R"({"name":"registry:reg.example.com","keys":["token"],)"
                 R"("check":{"ok":false,"reason":"unauthorized","message":"the registry refused it"}})")
      .json(200, R"({"name":"registry:reg.example.com","keys":["token"]})");
  vost.env["T"] = "from-env";
  vost.env["U"] = "env-user";
  // The file ends in "\r\n\n", and all of it is cut for a location secret. A store secret keeps
  // its file byte for byte.
  std::string file = dir.write("token", "from-file\r\n\n");
  auto out = ok({"secret", "set", "registry:reg.example.com", "--from-env", "token=T", "--from-env", "user=U",
                 "--from-file", "token=" + file, "--from-literal", "user=a,b=c"});
  // The keys are printed as token, user although the answer lists user first, so the output
  // doesn't follow the order of the answer.
  EXPECT_EQ(out, "secret/registry:reg.example.com set (token, user)\nChecked: pulled reg.example.com/app:1 with it\n");
  EXPECT_EQ(ok({"secret", "set", "registry:reg.example.com", "--from-literal", "token="}),
            "secret/registry:reg.example.com set (token)\nWarning: the registry refused it\n");
  EXPECT_EQ(ok({"secret", "set", "registry:reg.example.com", "--from-literal", "token=<&>\"\n"}),
            "secret/registry:reg.example.com set (token)\n");
  auto puts = requests("PUT", path);
  ASSERT_EQ(puts.size(), 3u);
  // The file beats the environment, the literal beats both; the file's line ends are cut.
  EXPECT_EQ(puts[0].body, R"({"data":{"token":"from-file","user":"a,b=c"}})");
  EXPECT_EQ(puts[1].body, R"({"data":{"token":""}})");
  EXPECT_EQ(puts[2].body, R"({"data":{"token":"\u003c\u0026\u003e\"\n"}})");
  for (const auto& p : puts) {
    EXPECT_FALSE(p.has("Idempotency-Key"));
    EXPECT_EQ(p.header("Content-Type"), "application/json");
  }
}

TEST_F(SecretTest, ALocationSecretRefusesBadEntriesAndNames) {
  vost.env["EMPTY"] = "";
  // The refusals of --from-env and --from-file quote the argument, but the one of --from-literal
  // doesn't, as that argument may hold the secret itself. The names "." and ".." are refused
  // because they would act as path steps in the request's address.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"secret", "set", "bmc", "--from-env", "EMPTY"}, "error: --from-env \"EMPTY\": want key=ENV_VAR\n"},
      {{"secret", "set", "bmc", "--from-env", "=EMPTY"}, "error: --from-env \"=EMPTY\": want key=ENV_VAR\n"},
      {{"secret", "set", "bmc", "--from-env", "password=EMPTY"},
       "error: --from-env: environment variable EMPTY is not set\n"},
      {{"secret", "set", "bmc", "--from-file", "path"}, "error: --from-file \"path\": want key=PATH\n"},
      {{"secret", "set", "bmc", "--from-literal", "value"}, "error: --from-literal: want key=value\n"},
      {{"secret", "set", "bmc"}, "error: give at least one value with --from-env, --from-file or --from-literal\n"},
      {{"secret", "set", "", "--from-literal", "a=b"}, "error: invalid name \"\"\n"},
      {{"secret", "set", "..", "--from-literal", "a=b"}, "error: invalid name \"..\"\n"},
      {{"secret", "delete", "."}, "error: invalid name \".\"\n"},
      {{"secret", "delete", ""}, "error: invalid name \"\"\n"},
      {{"secret", "delete", "bmc", "--version", "3"}, "error: --version is for a store's secrets (STORE/NAME)\n"},
      {{"secret", "delete", "app/db", "--version", "-1"},
       "error: --version -1: give a version above 0, or none to delete the whole secret\n"},
      {{"secret", "get", "bmc"}, "error: give STORE/NAME (location secrets: vost secret list)\n"},
      {{"secret", "reveal", "bmc"}, "error: give STORE/NAME: location secrets are never shown again\n"},
      {{"secret", "list", "App"}, "error: \"App\" is not a store's name\n"},
  };
  for (const auto& c : cases) refused(c.args, c.err);
}

// ---------------------------------------------------------------- reveal

TEST_F(SecretTest, RevealPrintsTheValueAsItIs) {
  // The second answer spells its key "Value" and escapes characters inside the text, so the reader
  // must match the key without regard to case and undo the JSON escapes before it decodes the
  // base64.
  server.on("POST", std::string(kValue) + ":reveal")
      .json(200, R"({"store":"app","name":"db","version":3,"value":"c2VjcmV0"})")
      .json(200, R"({"store":"app","name":"db","version":2,"Value":"\/\/\u0034K"})")
      .json(200, R"({"store":"app","name":"db","version":2,"value":null})");
  // Standard output is not a terminal here, so no line end is added and the output can be piped on
  // as the exact value.
  EXPECT_EQ(ok({"secret", "reveal", "app/db"}), "secret");
  EXPECT_EQ(ok({"secret", "reveal", "app/db", "--version", "2"}), "\xff\xfe\n");
  // A null value counts as an empty one and is not an error.
  EXPECT_EQ(ok({"secret", "reveal", "app/db"}), "");
  auto posts = requests("POST", std::string(kValue) + ":reveal");
  ASSERT_EQ(posts.size(), 3u);
  // Without --version the body has no version field at all, which leaves the choice of version to
  // the location.
  EXPECT_EQ(posts[0].body, "{}");
  EXPECT_EQ(posts[1].body, R"({"version":2})");
  EXPECT_FALSE(posts[0].has("Idempotency-Key"));
}

TEST_F(SecretTest, RevealRefusesAnAnswerWithoutQuotingIt) {
  // The answers fail at three stages: the JSON breaks off inside a string, the text is not base64,
  // the value is a number. In "c2Vjc!V0" the "!" is at index 5, counted from 0, hence "input byte
  // 5".
  server.on("POST", std::string(kValue) + ":reveal")
      .json(200, R"({"value":"c2VjcmV0)")
      .json(200, R"({"value":"c2Vjc!V0"})")
      .json(200, R"({"value":42})");
  struct Case {
    std::string err;
  } cases[] = {
      {"error: reveal: the location's answer is not valid JSON\n"},
      {"error: reveal: the location's answer: illegal base64 data at input byte 5\n"},
      {"error: reveal: the location's answer: its value is not a string\n"},
  };
  for (const auto& c : cases) {
    auto r = vost.run({"secret", "reveal", "app/db"});
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared, so a message that also quoted part of the answer,
    // and with it part of a secret, would fail.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SecretTest, RevealWritesAFileOnlyItsOwnerReads) {
  server.on("POST", std::string(kValue) + ":reveal").json(200, R"({"value":"c2VjcmV0"})");
  // A new file, and the user's own file that others could read: tightened before it is written.
  dir.write("existing", "an older and longer value", 0644);
  for (const std::string& name : {"existing", "new"}) {
    EXPECT_EQ(ok({"secret", "reveal", "app/db", "--out", dir.file(name)}), "");
    // The old content is longer than the six bytes of "secret", so an overwrite that didn't cut
    // the file first would leave the old tail behind.
    EXPECT_EQ(dir.read(name), "secret") << name;
    EXPECT_EQ(dir.mode(name), 0600u) << name;
  }
}

TEST_F(SecretTest, RevealRefusesAnOutThatIsNoFileOfTheUsersBeforeTheReveal) {
  // The route would answer, so only the check of the path can stop the command. It has to come
  // first: otherwise the value would be revealed with nowhere to put it.
  server.on("POST", std::string(kValue) + ":reveal").json(200, R"({"value":"c2VjcmV0"})");
  std::string target = dir.write("target", "kept", 0644);
  std::filesystem::create_symlink(target, dir.file("link"));
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  // A plain open of a named pipe for writing waits until somebody reads, so the command must
  // recognise the pipe and not hang on it.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::string folder = dir.mkdir("folder");
  const std::string nothing = ": give a new file, or a regular file of yours\n";
  struct Case {
    std::string path, err;
  } cases[] = {
      {dir.file("link"), "error: " + dir.file("link") + " is a symbolic link" + nothing},
      {dir.file("dangling"), "error: " + dir.file("dangling") + " is a symbolic link" + nothing},
      {dir.file("fifo"), "error: " + dir.file("fifo") + " is a named pipe" + nothing},
      {folder, "error: " + folder + " is a directory" + nothing},
      {"/dev/null", "error: /dev/null is a device" + nothing},
      {dir.file("no/such/folder"), "error: open " + dir.file("no/such/folder") + ": no such file or directory\n"},
  };
  for (const Case& c : cases) refused({"secret", "reveal", "app/db", "--out", c.path}, c.err);
  // Another user's file (only root can make one here).
  if (::geteuid() == 0) {
    // Mode 0666 lets anyone write here, so permissions alone wouldn't stop the command; the owner
    // is what it must compare.
    std::string theirs = dir.write("theirs", "theirs", 0666);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    refused({"secret", "reveal", "app/db", "--out", theirs}, "error: " + theirs + " is another user's file" + nothing);
    EXPECT_EQ(dir.read("theirs"), "theirs");
  }
  // Following the link would have changed the target's content or tightened its mode, and
  // following the dangling one would have created "nowhere".
  EXPECT_EQ(dir.read("target"), "kept");
  EXPECT_EQ(dir.mode("target"), 0644u);
  EXPECT_FALSE(dir.exists("nowhere"));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // Run as root, tightening the output to 0600 would change /dev/null for the whole machine, so
  // its mode is checked as well.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(SecretTest, RevealOnAConsoleEndsTheLine) {
  server.on("POST", std::string(kValue) + ":reveal")
      .json(200, R"({"value":"c2VjcmV0"})")
      .json(200, R"({"value":"bGluZQo="})");
  // A line end is added only when the value lacks one: "secret" gains it, while "line\n" is not
  // given a second.
  for (const std::string& want : {"secret\n", "line\n"}) {
    testing::PtyProcess p(
        {.program = testing::vostBinary(), .args = {"secret", "reveal", "app/db"}, .env = vost.environment()},
        testing::PtyOutput::terminal);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
}

// ---------------------------------------------------------------- delete, get, list

TEST_F(SecretTest, Deletes) {
  struct Case {
    // With --version the path ends in /versions/3, without it the whole secret goes, and a name
    // without "/" goes to the location's secrets. Routes match exactly, so each case finds just
    // its own request.
    std::vector<std::string> args;
    std::string path, out;
  } cases[] = {
      {{"secret", "delete", "app/db", "--version", "3"},
       std::string(kSecrets) + "/db/versions/3",
       "secret app/db version 3 deleted\n"},
      {{"secret", "delete", "app/db"}, std::string(kSecrets) + "/db", "secret app/db deleted\n"},
      {{"secret", "delete", "bmc-1"}, std::string(kLocationSecrets) + "/bmc-1", "secret/bmc-1 deleted\n"},
  };
  for (const auto& c : cases) {
    server.on("DELETE", c.path).reply(204);
    EXPECT_EQ(ok(c.args), c.out);
    EXPECT_EQ(requests("DELETE", c.path).size(), 1u) << c.path;
  }
}

TEST_F(SecretTest, GetShowsVersionsNeverTheValue) {
  // Version 2 has no "by". The table shows "-" for it, and the JSON output leaves the field out
  // instead of writing an empty string.
  std::string secret =
      R"({"apiVersion":"secrets.x/v1","kind":"Secret","metadata":{"name":"db","account":"acme",)"
      R"("project":"default","store":"app","uid":"u1","createdAt":")" +
      ago(50 * go::kHour) + R"("},"status":{"version":3,"size":4,"versions":[{"version":3,"size":4,"created":")" +
      ago(2 * go::kHour) + R"(","by":"ann"},{"version":2,"size":12,"created":")" + ago(50 * go::kHour) + R"("}]}})";
  server.on("GET", std::string(kSecrets) + "/db").json(200, secret);
  EXPECT_EQ(ok({"secret", "get", "app/db"}),
            "Secret app/db in acme/default: version 3, 4 bytes\n"
            "VERSION  SIZE  CREATED  BY\n"
            "3        4     2h       ann\n"
            "2        12    2d       -\n");
  auto json = ok({"secret", "get", "app/db", "-o", "json"});
  // Searching backwards from position 0 can match only at the start, so this tests a prefix:
  // two-space indent, with apiVersion, kind and metadata in that order.
  EXPECT_EQ(json.rfind("{\n  \"apiVersion\": \"secrets.x/v1\",\n  \"kind\": \"Secret\",\n  \"metadata\": {\n", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"by\": \"ann\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"by\": \"\""), std::string::npos) << json;
}

TEST_F(SecretTest, ListsAStoresSecretsAndTheLocationSecrets) {
  // The store's VERSIONS column counts the entries of the list, here 2, and is not the version
  // number 3. The 5m comes from the creation time of version 3, the only time given; an empty
  // status prints zeros and "-".
  server.on("GET", kSecrets)
      .json(200, R"({"items":[{"metadata":{"name":"db"},"status":{"version":3,"size":4,"versions":[{"version":3,)"
                 R"("size":4,"created":")" +
                     ago(5 * go::kMinute) + R"("},{"version":2}]}},{"metadata":{"name":"api-key"},"status":{}}]})");
  server.on("GET", kLocationSecrets)
      .json(200, R"({"items":[{"name":"bmc-rack1","keys":["password","username"],"updatedAt":")" + ago(3 * go::kHour) +
                     R"("},{"name":"registry:reg.example.com","keys":["token"]}]})");
  EXPECT_EQ(ok({"secret", "list", "app"}),
            "NAME         VERSION  SIZE  VERSIONS  UPDATED\n"
            "app/db       3        4     2         5m\n"
            "app/api-key  0        0     0         -\n");
  EXPECT_EQ(ok({"secret", "list"}),
            "NAME                      KEYS               UPDATED\n"
            "bmc-rack1                 password,username  3h\n"
            "registry:reg.example.com  token              -\n");
}

// ---------------------------------------------------------------- reads

TEST_F(SecretTest, ReadsOfAWorkloadAndOfAStore) {
  // Reads are filtered by uid, not by name, so the command first fetches the machine to turn
  // vm/db1 into its uid.
  server.on("GET", "/v1/projects/acme/default/virtualmachines/db1")
      .json(200, R"({"kind":"VirtualMachine","metadata":{"name":"db1","uid":"vm-uid 1"}})");
  server.on("GET", "/v1/projects/acme/default/secretreads")
      .json(200, R"({"items":[{"store":"app","secret":"db","version":3,"workload":{"kind":"VirtualMachine",)"
                 R"("uid":"vm-uid 1"},"name":"db1","identity":"db","node":"n1","firstRead":")" +
                     ago(26 * go::kHour) + R"(","lastRead":")" + ago(30 * go::kMinute) +
                     R"("},{"store":"app","secret":"db","version":2,"workload":{"kind":"Container","uid":"c-9"},)"
                     R"("identity":"web","firstRead":")" +
                     ago(72 * go::kHour) + R"(","lastRead":")" + ago(72 * go::kHour) + R"("}]})");
  auto out = ok({"secret", "reads", "app", "--workload", "vm/db1"});
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "SECRET  VERSION  WORKLOAD            IDENTITY  NODE  FIRST READ  LAST READ\n");
  // A read that carries a name shows kind/name, and one without shows kind/uid. Ages change from
  // hours to days somewhere between 26h and 50h, as 26h prints in hours here and 50h prints as 2d
  // elsewhere.
  EXPECT_NE(out.find("app/db  3        virtualmachine/db1  db        n1    26h         30m\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("app/db  2        container/c-9       web       -     3d          3d\n"), std::string::npos)
      << out;
  ok({"secret", "reads"});
  auto reads = requests("GET", "/v1/projects/acme/default/secretreads");
  ASSERT_EQ(reads.size(), 2u);
  // The uid holds a space on purpose: it must be escaped in the query, where it becomes "+".
  EXPECT_EQ(reads[0].target, "/v1/projects/acme/default/secretreads?store=app&workload=vm-uid+1");
  EXPECT_EQ(reads[1].target, "/v1/projects/acme/default/secretreads?");

  // The four are a name without a kind, a kind that is not accepted, an empty name and an empty
  // kind. They are refused before any uid is looked up.
  for (const std::string& w : {"lan", "network/lan", "vm/", "/db1"})
    refused({"secret", "reads", "--workload", w}, "error: --workload is container/NAME or vm/NAME\n");
}

// ---------------------------------------------------------------- the secret store table

TEST_F(SecretTest, SecretStoresTable) {
  // The first store is filled in and the second nearly empty, to show the defaults: sealing is
  // "location" when not given, missing lists and times print "-", and a secrets count that is not
  // a number prints 0.
  server.on("GET", "/v1/projects/acme/default/secretstores")
      .json(200, R"({"items":[{"kind":"SecretStore","metadata":{"name":"app","createdAt":")" + ago(4 * go::kHour) +
                     R"("},"spec":{"readers":[{"identity":"web","secrets":["a","b"]},{"identity":"db"}],)"
                     R"("revealers":[{"role":"owner"},{"user":"ann"}]},"status":{"secrets":2}},)"
                     R"({"kind":"SecretStore","metadata":{"name":"keys"},"spec":{"sealing":"customer"},)"
                     R"("status":{"secrets":"many"}}]})");
  // A reader limited to some secrets has them in parentheses, an unlimited one stands alone. Roles
  // get the word "role" in front, so they can't be mistaken for users.
  EXPECT_EQ(ok({"get", "secretstores"}),
            "NAME  SEALING   READERS        REVEALERS        SECRETS  AGE\n"
            "app   location  web (a,b), db  role owner, ann  2        4h\n"
            "keys  customer  -              -                0        -\n");
}

}  // namespace
}  // namespace vost::cli
