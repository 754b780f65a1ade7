// The console command run as the built binary against a WebSocket location,
// a location without WebSocket consoles, and a location reached through the
// platform (a WebSocket inside the relayed HTTP/2 connection).
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include "cli/internal/core/config.h"
#include "cli/internal/core/context_testing.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/pty.h"
#include "testing/relay.h"
#include "testing/runner.h"
#include "testing/tempdir.h"
#include "testing/ws_server.h"

namespace vost::cli {
namespace {

using namespace std::chrono_literals;

// Scripts a location's side of a console session, runs the command as a process of its own, and
// compares its exit code, its two outputs and what the location saw. One fixture's configuration
// leads straight to a WebSocket server, the other's to a platform that relays to the location. A
// test registers its script and writes its configuration before it starts the command. Where the
// client's messages matter, a Seen shared with the session collects them, and the test waits for
// the session's end before it reads them.
const std::string kPath = "/v1/projects/acme/default/virtualmachines/vm1/console";
// A script's replies queue up per path: each case talks to a VM of its own.
std::string consolePath(const std::string& vm) {
  return "/v1/projects/acme/default/virtualmachines/" + vm + "/console";
}
// The command ends the hint with a bare newline; on a terminal that arrives as "\r\n", which the
// terminal tests allow for.
const std::string kHint = "To type into the console, attach to it: vost console vm1 -i (Ctrl-] detaches)\n";
// Carries its own carriage return, because raw mode turns off the terminal's translation of line
// ends.
const std::string kAttached = "Attached to the serial console; Ctrl-] detaches.\r\n";

// What a scripted console session saw of the client.
struct Seen {
  // Guards the messages and the close code and reason, which the session writes and the test
  // reads.
  std::mutex m;
  std::vector<std::string> messages;
  uint16_t code = 0;
  std::string reason;
  // A promise can be fulfilled once and its future taken once, so a Seen serves a single session
  // and a single waitEnded.
  std::promise<void> gotFirst, ended;
  bool first = false;

  // Records every message until the client closes.
  void readAll(testing::WsSession& s) {
    std::string msg;
    while (s.read(msg)) {
      std::lock_guard<std::mutex> l(m);
      messages.push_back(msg);
      // Without this flag the second message would set gotFirst again, which throws.
      if (!first) {
        first = true;
        gotFirst.set_value();
      }
    }
    {
      std::lock_guard<std::mutex> l(m);
      code = s.closeCode();
      reason = s.closeReason();
    }
    // Set last, and outside the lock: whoever has waited for it finds the code and reason stored.
    ended.set_value();
  }

  // Waits (within a bound) until the session has seen the client go.
  void waitEnded() { ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready); }
};

class ConsoleE2E : public ::testing::Test {
 protected:
  testing::WebSocketServer ws;
  testing::TempDir dir;
  // Built from dir, which therefore has to be declared before it.
  testing::VostRunner vost{dir};

  void SetUp() override {
    // The current context leads straight to ws; its token is what the Queries test expects in the
    // Authorization header.
    dir.write("config.yaml",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + ws.httpURL() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
  }

  // A console that sends these messages (binary unless they start with '{'
  // or '!', which is dropped) and then closes with the code and reason.
  void script(std::vector<std::string> msgs, uint16_t code = 1000, std::string reason = "",
              const std::string& vm = "vm1") {
    // The session runs after script has returned, so it holds copies of the messages, code and
    // reason.
    ws.on(consolePath(vm)).accept({.session = [msgs, code, reason](testing::WsSession& s) {
      for (const auto& m : msgs) {
        // A text message is a notice to the client, a binary one is output. "!not json" goes out
        // as the text "not json", which tests a text that is no notice; an empty message goes out
        // as binary.
        bool text = !m.empty() && (m[0] == '{' || m[0] == '!');
        s.write(m[0] == '!' ? m.substr(1) : m, !text);
      }
      s.close(code, reason);
    }});
  }

  testing::RunSpec spec(std::vector<std::string> args) {
    return {.program = testing::vostBinary(), .args = std::move(args), .env = vost.environment()};
  }
};

// Runs the command; with -i on a terminal (input that stays open, so that the
// command ends by the location's close, not by the end of its input).
testing::RunResult runConsoleCmd(const testing::VostRunner& vost, const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "-i") == args.end()) return vost.run(args);
  // Standard input is a terminal here, but standard output isn't unless PtyOutput::terminal is
  // given.
  testing::PtyProcess p({.program = testing::vostBinary(), .args = args, .env = vost.environment()});
  auto r = p.wait();
  // Attaching turns echo off, so echo after the exit shows that the terminal's mode was restored.
  EXPECT_TRUE(p.echoOn());
  // What the terminal showed besides the command's own line.
  if (r.err.starts_with(kAttached)) r.err.erase(0, kAttached.size());
  return r;
}

TEST_F(ConsoleE2E, Queries) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{"console", "vm1"}, "follow=false&tail=200"},
      {{"console", "vm1", "-f"}, "tail=200"},
      {{"console", "vm1", "--tail", "0"}, "follow=false&tail=0"},
      {{"console", "vm1", "-i"}, "tail=200"},
  };
  // Registered once for all four runs below, each of which gets the same session.
  script({"hello\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The server keeps its requests over all cases, so each case counts from here; exactly one
    // more means one connection and no second try.
    size_t before = ws.requests().size();
    auto r = runConsoleCmd(vost, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(r.err, "");  // no hint: standard output is no terminal
    auto reqs = ws.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    // follow=false is sent only when neither -f nor -i is given. The parameters come in the order
    // of their names, as the query is a sorted map.
    EXPECT_EQ(reqs.back().target, kPath + "?" + c.query);
    EXPECT_EQ(reqs.back().header("Authorization"), "Bearer t");
  }
  auto r = vost.run({"console"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: vost console needs NAME\nUsage: vost console NAME [flags]\n")) << r.err;
}

TEST_F(ConsoleE2E, Outcomes) {
  struct Case {
    std::string name;
    std::vector<std::string> msgs;
    uint16_t code;
    std::string reason;
    int exit;
    std::string out, err;
  } cases[] = {
      {"1000", {"up\n"}, 1000, "", 0, "up\n", ""},
      {"1001 is reported, no failure", {"up\n"}, 1001, "VM stopped", 0, "up\n", "\nconsole closed: VM stopped\n"},
      {"1011 fails", {"up\n"}, 1011, "console broke", 1, "up\n", "error: console closed: console broke (1011)\n"},
      {"another code fails", {}, 4003, "no", 1, "", "error: console closed: no (4003)\n"},
      {"a close reason's controls are dropped",
       {},
       1001,
       "gone\x1b[2J\x07 away",
       0,
       "",
       "\nconsole closed: gone[2J away\n"},
      {"notices",
       {R"({"message":"read-only: you can't type here"})", R"({"message":""})", "!not json", R"({"readOnly":true})",
        R"({"message":"a \u001b[31mred\u001b[0m notice\u0085"})", "boot\n"},
       1000,
       "",
       0,
       "boot\n",
       "[read-only: you can't type here]\n[a [31mred[0m notice]\n"},
      {"a message above 1 MiB fails",
       {std::string(2 << 20, 'x')},
       1000,
       "",
       1,
       "",
       "error: reading from the console: a message is larger than 1048576 bytes\n"},
  };
  int n = 0;
  // In the notices case five text messages give two lines: the empty message, the text that isn't
  // JSON and the notice with only readOnly show nothing. In the last one the escape characters and
  // U+0085 are dropped, while the printable "[31m" stays. The oversized message has 2097152 bytes
  // against a limit of 1048576, and none of it is written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string vm = "vm" + std::to_string(++n);
    script(c.msgs, c.code, c.reason, vm);
    // With --raw the output is exactly the bytes sent, so the expectations don't depend on the
    // filter.
    auto r = vost.run({"console", vm, "--raw"});
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ConsoleE2E, FilterUnlessRawOrInteractive) {
  // The first 17 bytes end with the escape, "[" and "2" of the second cursor move, and ";1H" comes
  // with the next message, so the filter has to carry a half-read sequence over. Filtered, the
  // blanks after "item" go, and the carriage return between 10% and 20% becomes a line end.
  const std::string guest = "\x1b[2J\x1b[1;1Hmenu\x1b[2;1H\x1b[31mitem\x1b[0m   \r\n10%\r20%\r\n";
  // Split inside a control sequence.
  script({guest.substr(0, 17), guest.substr(17)});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"console", "vm1"}, "menu\nitem\n10%\n20%\n"},  // no colour: standard output is no terminal
      {{"console", "vm1", "--raw"}, guest},
      {{"console", "vm1", "-i"}, guest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = runConsoleCmd(vost, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ConsoleE2E, DroppedConnectionFails) {
  // The session returns without a close, so the client's read fails instead of seeing a close
  // code.
  ws.on(kPath).accept({.session = [](testing::WsSession& s) { s.write("partial"); }});
  auto r = vost.run({"console", "vm1", "-f"});
  EXPECT_EQ(r.exitCode, 1);
  // The error skips the filter's normal Close, and the destructor of Output does it on the way
  // out.
  EXPECT_EQ(r.out, "partial\n");  // the filter ends the line it started
  EXPECT_NE(r.err.find("error: reading from the console: "), std::string::npos) << r.err;
}

TEST_F(ConsoleE2E, PipedInputEndsTheSession) {
  auto seen = std::make_shared<Seen>();
  ws.on(kPath).accept({.session = [seen](testing::WsSession& s) { seen->readAll(s); }});
  // The input is five bytes and then its end: the bytes go out as a message, and the end closes
  // the session with code 1000 and no reason.
  auto r = vost.run({"console", "vm1", "-i"}, "typed");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no terminal: no raw mode, no "Attached" line
  // Has to come before the lock is taken: readAll needs the same mutex to record the close, so
  // waiting with it held would run into the time limit.
  seen->waitEnded();
  std::lock_guard<std::mutex> l(seen->m);
  EXPECT_EQ(seen->messages, std::vector<std::string>{"typed"});
  EXPECT_EQ(seen->code, 1000);
  EXPECT_EQ(seen->reason, "");
}

TEST_F(ConsoleE2E, AttachedOnATerminal) {
  auto seen = std::make_shared<Seen>();
  ws.on(kPath).accept({.session = [seen](testing::WsSession& s) {
    s.write("login: ");
    seen->readAll(s);
  }});
  testing::PtyProcess p(spec({"console", "vm1", "-i"}));
  ASSERT_TRUE(p.expect(kAttached)) << p.screen();
  // Raw mode is set before the "Attached" line is written, so once that line has been seen echo
  // must be off.
  EXPECT_FALSE(p.echoOn());
  // Ctrl-C is a byte for the VM while attached.
  p.write("abc\x03");
  // Waits until the location has the first message. Typed without a pause, Ctrl-] could land in
  // the same read as "abc", and the empty message expected below would not be sent.
  auto first = seen->gotFirst.get_future();
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  // Ctrl-] as the first byte of a read: an empty message, then the close.
  p.write("\x1d");
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "login: ");
  EXPECT_TRUE(p.echoOn());
  seen->waitEnded();
  std::lock_guard<std::mutex> l(seen->m);
  EXPECT_EQ(seen->messages, (std::vector<std::string>{"abc\x03", ""}));
  EXPECT_EQ(seen->code, 1000);
  EXPECT_EQ(seen->reason, "detached");
}

TEST_F(ConsoleE2E, TerminalRestoredOnEveryWayOut) {
  struct Case {
    std::string name;
    // The location's side of the case; what it leaves undone, such as a close, is part of the
    // case.
    std::function<void(testing::WsSession&)> session;
    int sig;  // sent once attached (0: none)
    // A process ended by a signal has exit code -1 and the signal's number; otherwise the signal
    // is 0.
    int exit, endSignal;
    std::string err;
  } cases[] = {
      {"1011", [](testing::WsSession& s) { s.close(1011, "internal"); }, 0, 1, 0, "console closed: internal (1011)"},
      {"dropped", [](testing::WsSession& s) { s.write("bye"); }, 0, 1, 0, "reading from the console"},
      {"SIGTERM",
       [](testing::WsSession& s) {
         // Blocks until the client is gone, so that the signal and not the location ends the
         // command.
         std::string m;
         s.read(m);
       },
       SIGTERM, -1, SIGTERM, ""},
      {"SIGHUP",
       [](testing::WsSession& s) {
         std::string m;
         s.read(m);
       },
       SIGHUP, -1, SIGHUP, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string vm = "vm" + std::to_string(++n);
    ws.on(consolePath(vm)).accept({.session = c.session});
    testing::PtyProcess p(spec({"console", vm, "-i"}));
    ASSERT_TRUE(p.expect(kAttached)) << p.screen();
    // Sent only after the "Attached" line, when raw mode is on and there is something to restore.
    if (c.sig) p.signal(c.sig);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    // The command must still die of the signal, not turn it into an ordinary exit, although the
    // terminal is put right first.
    EXPECT_EQ(r.signal, c.endSignal);
    // An empty expectation is found in any text, so the signal cases check nothing here.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(p.echoOn());
  }
}

TEST_F(ConsoleE2E, HintAndColourOnATerminal) {
  // The location closes after the output: the hint follows on a terminal,
  // and the colours the filter passed on reach it.
  script({"\x1b[32mok\x1b[0m\r\n"});
  {
    // Standard output is a terminal too, which is what turns on the colours and the hint.
    testing::PtyProcess p(spec({"console", "vm1"}), testing::PtyOutput::terminal);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\x1b[32mok\x1b[0m\n");
    EXPECT_EQ(r.err, "To type into the console, attach to it: vost console vm1 -i (Ctrl-] detaches)\r\n");
  }
  // NO_COLOR drops them; a redraw is still rewritten in place.
  script({"10%\r20%\r\x1b[31mdone\x1b[0m\n"}, 1000, "", "vm2");
  {
    // A copy of the environment, so the variable holds for this run alone. It has to be non-empty,
    // as an empty NO_COLOR doesn't count.
    auto s = spec({"console", "vm2"});
    s.env["NO_COLOR"] = "1";
    testing::PtyProcess p(s, testing::PtyOutput::terminal);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Colour and cursor control are decided apart: the red is gone, but each carriage return stays
    // and is followed by an erase to the end of the line, so that a shorter text leaves nothing of
    // a longer one.
    EXPECT_EQ(r.out, "10%\r\x1b[K20%\r\x1b[Kdone\n");
  }
}

TEST_F(ConsoleE2E, CtrlCWhileFollowing) {
  ws.on(kPath).accept({.session = [](testing::WsSession& s) {
    // Ends in the middle of a line with red still on, so that the filter has both to finish when
    // the command stops.
    s.write("booting \x1b[31mred");
    std::string m;
    s.read(m);  // until the client goes
  }});
  testing::PtyProcess p(spec({"console", "vm1", "-f"}), testing::PtyOutput::terminal);
  // Interrupting before any output has come could hit the command while it is still connecting.
  ASSERT_TRUE(p.expectOut("booting")) << p.screen();
  p.interrupt();
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The filter's last words: the colour reset and the line end.
  EXPECT_EQ(r.out, "booting \x1b[31mred\x1b[0m\n");
  EXPECT_NE(r.err.find(kHint.substr(0, kHint.size() - 1) + "\r\n"), std::string::npos) << r.err;
}

TEST_F(ConsoleE2E, LocationWithoutWebSocketConsoles) {
  // Answers the WebSocket request with an ordinary 200 and a text body, as a location does that
  // knows only the streamed output.
  ws.on(kPath).refuse(200, "a\x1b[2Jb   \r\nc\n", {{"Content-Type", "text/plain"}});
  auto r = vost.run({"console", "vm1", "-i"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the location's release predates interactive consoles: use -f to follow the output\n");

  r = vost.run({"console", "vm1", "-f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\nc\n");
  EXPECT_EQ(r.err, "");
  auto reqs = ws.requests();
  // The -i run made one request, the refused WebSocket. The -f run made two, the same attempt and
  // then the plain request for the stream, which is the last of the three.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].target, kPath + "?follow=true&tail=200");
  EXPECT_FALSE(reqs[2].has("Upgrade"));
}

TEST_F(ConsoleE2E, RefusalIsAnAPIError) {
  // A refusal with an API error is not taken for a location without WebSocket consoles: it is
  // reported, and no streamed output is asked for.
  ws.on(kPath).refuse(404, R"({"code":"not_found","message":"virtualmachine \"vm1\" not found"})",
                      {{"Content-Type", "application/json"}});
  auto r = vost.run({"console", "vm1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("vm1"), std::string::npos) << r.err;
}

// Through the platform: the location is reached over a relay carrying TLS
// and HTTP/2, and the console is a stream of that connection.
class RelayedConsoleE2E : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  // Save runs in the test's own process, so the variable has to lead it to the file in dir too.
  testsupport::ScopedEnv env{"VOST_CONFIG", dir.file("config.yaml")};
  testing::Cert ca = testing::Cert::authority("Location CA");

  std::unique_ptr<testing::FakeServer> location(bool extendedConnect) {
    // The certificate comes from ca, whose fingerprint the configuration pins. HTTP/2 is the only
    // protocol offered, so a console can be a WebSocket only if the server announces extended
    // CONNECT.
    return std::make_unique<testing::FakeServer>(testing::ServerOptions{.tls = testing::TLSChain{ca.serving(), {ca}},
                                                                        .minTLS = TLS1_3_VERSION,
                                                                        .alpn = {"h2"},
                                                                        .extendedConnect = extendedConnect});
  }

  void writeConfig(const std::string& platformURL) {
    Config cfg;
    cfg.Current = "home";
    // The login at the platform that the location's context goes through. Its token is good for
    // another hour, so it doesn't expire during the test.
    cfg.Contexts["acme"] = Context{.Kind = "platform",
                                   .Server = platformURL,
                                   .Token = testsupport::jwt(std::time(nullptr) + 3600),
                                   .RefreshToken = "refresh-1"};
    // Nothing listens at the location's direct address, so the command can succeed only through
    // the platform context named in Via.
    cfg.Contexts["home"] = Context{.Kind = "location",
                                   .Server = testing::closedURL("https"),
                                   .CAFingerprint = ca.fingerprint(),
                                   .Account = "acme",
                                   .LocationID = "loc-1",
                                   .CAPinSource = "direct",
                                   .Via = "acme"};
    Save(cfg);
  }
};

const std::string kViaNotice = "via the platform, end-to-end to home\n";

TEST_F(RelayedConsoleE2E, AttachesOverExtendedConnect) {
  auto loc = location(true);
  auto seen = std::make_shared<Seen>();
  loc->ws(kPath).accept({.session = [seen](testing::WsSession& s) {
    s.write("guest ready\r\n");
    seen->readAll(s);
  }});
  // The relay needs the location's port and the configuration needs the relay's URL, which fixes
  // the order of these steps.
  testing::RelayPlatform platform(loc->port());
  writeConfig(platform.url());
  // The literal is in two parts because a "d" right after \x1d would be read as another digit of
  // the escape. "ls" is sent, Ctrl-] detaches, and "dropped" must not reach the VM.
  auto r = vost.run({"console", "vm1", "-i"},
                    "ls\x1d"
                    "dropped");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "guest ready\r\n");
  EXPECT_EQ(r.err, kViaNotice);
  seen->waitEnded();
  {
    std::lock_guard<std::mutex> l(seen->m);
    EXPECT_EQ(seen->messages, std::vector<std::string>{"ls"});
    EXPECT_EQ(seen->code, 1000);
    EXPECT_EQ(seen->reason, "detached");
  }
  auto reqs = loc->requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Over HTTP/2 a WebSocket opens as a CONNECT stream that names its protocol, in place of a GET
  // with an Upgrade header.
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].header(":protocol"), "websocket");
  EXPECT_EQ(reqs[0].target, kPath + "?tail=200");
  EXPECT_EQ(reqs[0].version, 20);

  // Output goes through the filter there too, and closes are told apart.
  loc->ws(consolePath("vm2")).accept({.session = [](testing::WsSession& s) {
    // The erase sequence is left out and its neighbours join up as "ab"; the notice and the
    // failing close go to standard error.
    s.write("a\x1b[Kb\r\n");
    s.write(R"({"message":"read-only"})", false);
    s.close(1011, "gone");
  }});
  r = vost.run({"console", "vm2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "ab\n");
  EXPECT_EQ(r.err, kViaNotice + "[read-only]\nerror: console closed: gone (1011)\n");
  EXPECT_EQ(loc->requests().back().target, consolePath("vm2") + "?follow=false&tail=200");
}

TEST_F(RelayedConsoleE2E, WithoutExtendedConnect) {
  auto loc = location(false);
  // Only the plain request has an answer here.
  loc->on("GET", kPath).reply(200, "old\x1b[2J console\n");
  testing::RelayPlatform platform(loc->port());
  writeConfig(platform.url());
  auto r = vost.run({"console", "vm1", "-i"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kViaNotice + "error: the location's release predates interactive consoles: use -f to follow the output\n");

  r = vost.run({"console", "vm1", "-f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The screen clear becomes a line end, and the blank that followed it stays at the start of the
  // new line.
  EXPECT_EQ(r.out, "old\n console\n");
  auto reqs = loc->requests();
  // Neither run sent a console request that could be refused: the server's HTTP/2 settings already
  // rule out a WebSocket. The one request is the plain stream of the -f run.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kPath + "?follow=true&tail=200");
}

}  // namespace
}  // namespace vost::cli
