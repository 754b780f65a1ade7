// The secret command group. Every request goes once through the plain client
// (nothing here is keyed), and nothing waits.
//
// A value (typed, read from standard input, a file or the environment, or
// revealed) and every text that carries it (its base64 form, the request's
// JSON, the reveal's answer) live in sensitive::Bytes, which is wiped when it
// goes: no copy of a value is left behind in freed memory, and no error
// message quotes one.
#include "cli/internal/storage/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "api/v1/kinds.h"
#include "api/v1/secret.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/storage/registrycheck.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"
#include "internal/record/json.h"
#include "internal/sensitive/bytes.h"
#include "internal/sensitive/object.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;
using sensitive::Bytes;

// The largest value of a store's secret; sources are read through one byte
// more, so that an overlong (or endless) one is seen without being read whole.
constexpr size_t kMaxValue = 64 * 1024;
// The reveal's answer: a value's base64 text and a few short fields.
constexpr size_t kMaxRevealAnswer = 1024 * 1024;

constexpr const char* kThroughPlatform =
    "secret values are set and revealed with the location itself, never through the platform's proxy: use a "
    "context for the location (vost login --server https://<location>, or vost location offline-access enable), which "
    "goes "
    "through the platform end to end with --via-platform when the location can't be reached";

constexpr const char* kSecretHelp =
    "Two kinds of secrets:\n"
    "\n"
    "A project's secrets live in its secret stores (objects of kind SecretStore, made with vost apply) and are\n"
    "named STORE/NAME. Their values are write-only and versioned: workloads whose service identity a store\n"
    "names as a reader get them as files, environment variables or through vost-identity, and only the people\n"
    "a store names as revealers read a value back, each reveal being audited. Values are set and revealed\n"
    "with the location directly, never through the platform's proxy.\n"
    "\n"
    "A NAME without a store is a location secret (location admins): a map of keys to values such as BMC and\n"
    "PDU credentials, the registry credentials the location pulls images with (named registry:<host>), or\n"
    "DNS providers' keys. Their values are never shown again.";

constexpr const char* kSetExample =
    "  # A store's secret from standard input, or from a file\n"
    "  vost secret set app/db-password < ./db-password\n"
    "  vost secret set app/tls-key --from-file ./tls.key\n"
    "\n"
    "  # BMC credentials as a location secret, from two environment variables\n"
    "  vost secret set bmc-rack1 --from-env username=BMC_USER --from-env password=BMC_PASSWORD\n"
    "\n"
    "  # The credential the location pulls images from reg.example.com with (a read-only token)\n"
    "  vost secret set registry:reg.example.com --from-literal username=puller --from-env token=REG_TOKEN";

constexpr const char* kRevealHelp =
    "Print a secret's value. Only the people a store's revealers name may reveal its values (a role alone\n"
    "doesn't), and every reveal is in the audit log. Workloads read their secrets as their service identity\n"
    "instead (files, environment variables, vost-identity secret get).";

// ---------------------------------------------------------------- values

// Refuses a platform context before anything is read or sent: a value never
// goes through the platform's proxy. A workload caller has no context.
void refuseThroughPlatform(globals& g) {
  // Returns before the configuration is loaded, so a workload needs no configuration for this
  // check.
  if (g.asWorkload) return;
  // Callers run this before they ask for a value, so nobody types one that is then refused.
  if (LoadConfig().Get(g.context).first.isPlatform()) throw go::Error(kThroughPlatform);
}

// The constructor's argument is room, not length: the buffer starts empty and append fills it
// without having to grow.
Bytes copyOf(std::string_view text) {
  Bytes b(text.size());
  b.append(text);
  return b;
}

// The value of a store's secret from one source: a file, an environment
// variable, the console (typed without echo) or standard input.
Bytes readSecretValue(const std::string& file, const std::string& env) {
  // Two sources are refused rather than ranked. With neither, the value comes from the console or
  // standard input.
  if (!file.empty() && !env.empty()) throw go::Error("give --from-file or --from-env, not both");
  // The limit is 65537 bytes: a result of 65536 is a value of full size, and one of 65537 tells
  // setStoreSecret that the source is too long. The bytes are kept as they are, a final line end
  // included, unlike the files of a location secret.
  if (!file.empty()) return sensitive::readFile(file, kMaxValue + 1);
  if (!env.empty()) {
    const char* v = std::getenv(env.c_str());
    // Only an unset variable is an error here. One that is set but empty gives a value of zero
    // bytes, which locationSecretData would refuse.
    if (!v) throw go::errorf("--from-env: environment variable %s is not set", env);
    return copyOf(v);
  }
  Bytes value(kMaxValue + 1);
  // The readers below fill raw memory, so the buffer needs its full length first; it is cut back
  // to what was read afterwards.
  value.resize(kMaxValue + 1);
  size_t n = stdinIsTerminal() ? readHiddenLine("Value (not echoed): ", {value.data(), value.size()})
                               : readStdin({value.data(), value.size()});
  // The min keeps the length inside the buffer even if n is larger than it. A buffer left full,
  // 65537 bytes, is then refused by the caller's size check.
  value.resize(std::min(n, value.size()));
  return value;
}

void setStoreSecret(Command& c, globals& g, const std::string& store, const std::string& name, const std::string& file,
                    const std::string& env) {
  // The order matters to the user: a platform context or a configuration that doesn't resolve
  // fails before the value is asked for or standard input is consumed.
  refuseThroughPlatform(g);
  Resolved r = g.resolve();
  Bytes value = readSecretValue(file, env);
  if (value.size() > kMaxValue) throw go::errorf("a secret's value is at most %d KiB", kMaxValue / 1024);
  // Room for the whole body, so that it needn't grow while the value is written. Base64 turns each
  // started group of 3 bytes into 4 characters, and the fixed JSON around it takes 12. For 5 bytes
  // this gives 4 * 7 / 3 + 16 = 25, and 8 + 12 = 20 are used.
  Bytes body(4 * (value.size() + 2) / 3 + 16);
  body.append(R"({"value":")");
  // Base64 text has no character that JSON must escape, so it can go straight between the quotes.
  sensitive::appendBase64(body, value.view());
  body.append(R"("})");
  api::Secret written;
  // The body is moved into the request, so the value's JSON has one owner. The line printed below
  // reports the version and size from the location's answer, not the local length.
  r.client->DoContext(bg(), "PUT", sdk::paths::secretValue(r.account, r.project, store, name),
                      sdk::Body::sensitiveJSON(std::move(body)), &written);
  c.outOrStdout() << go::sprintf("secret %s/%s: version %d (%d bytes)\n", store, name, written.status.version,
                                 written.status.size);
}

// A location secret's name is the location's to judge, but it must name one
// secret: "", "." and ".." would reach the collection or another path.
void checkLocationSecretName(std::string_view name) {
  // The empty name is refused here; pathSegment is called only for what it refuses, its result
  // being dropped.
  if (name.empty()) throw go::errorf("invalid name %q", name);
  pathSegment(name);
}

// KEY=REST cut at the first "="; false without "=" or with an empty KEY.
bool cutKey(std::string_view entry, std::string_view& key, std::string_view& rest) {
  // "username=BMC_USER" gives "username" and "BMC_USER"; "a=b=c" gives "a" and "b=c", so a value
  // may itself hold "=". "a=" succeeds with an empty rest. Both results are views into entry and
  // last only as long as its text; on false they are left untouched.
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  key = entry.substr(0, eq);
  rest = entry.substr(eq + 1);
  return true;
}

// The same flags serve both kinds of secret, and the command's argument decides how an entry is
// read: a bare variable name or path for a store's secret, key=... for a location secret. They are
// therefore kept as typed and taken apart later.
struct SetFlags {
  std::vector<std::string> fromEnv, fromFile, fromLiteral;
};

// The values of a location secret, a later entry replacing an earlier one of
// the same key: the environment first, then files, then literals.
std::map<std::string, Bytes> locationSecretData(const SetFlags& f) {
  std::map<std::string, Bytes> data;
  // Views into the flags' strings, reused by the three loops; the key is copied into a string of
  // its own when it is stored.
  std::string_view key, rest;
  for (const auto& e : f.fromEnv) {
    // The entry may be quoted in the message, as it holds a variable's name and not a value.
    if (!cutKey(e, key, rest)) throw go::errorf("--from-env %q: want key=ENV_VAR", e);
    std::string var(rest);
    const char* v = std::getenv(var.c_str());
    // An empty variable counts as unset here, while readSecretValue takes it as an empty value.
    if (!v || !*v) throw go::errorf("--from-env: environment variable %s is not set", var);
    // insert_or_assign, not insert, is what lets a later entry win: insert would keep the first
    // value of a repeated key.
    data.insert_or_assign(std::string(key), copyOf(v));
  }
  for (const auto& e : f.fromFile) {
    if (!cutKey(e, key, rest)) throw go::errorf("--from-file %q: want key=PATH", e);
    // A value as long as a store's may have its line end (CR LF) after it;
    // a file that fills what is read is longer still.
    std::string path(rest);
    // 65536 + 3 = 65539. A value of full size followed by CR LF is 65538 bytes, so it stays below
    // the limit and is known to have been read to its end.
    const size_t limit = kMaxValue + 3;
    Bytes v = sensitive::readFile(path, limit);
    // Every CR and LF at the end goes, however many there are, so "abc\r\n\n" becomes the 3 bytes
    // "abc". Line ends inside the text, as in a PEM key, stay.
    size_t n = v.size();
    while (n > 0 && (v.data()[n - 1] == '\n' || v.data()[n - 1] == '\r')) n--;
    // Two cases: a file that reached the limit may have more behind it that was not read, so it is
    // refused even when its tail is all line ends; a file read whole is refused when more than
    // 65536 bytes remain after the trim.
    if (v.size() == limit || n > kMaxValue) throw FileTooLarge(path, {kMaxValue, "a secret's value"});
    v.resize(n);
    data.insert_or_assign(std::string(key), std::move(v));
  }
  for (const auto& e : f.fromLiteral) {
    // Unlike the two messages above, this one doesn't quote the entry: a literal without "=" may
    // be the value itself.
    if (!cutKey(e, key, rest)) throw go::Error("--from-literal: want key=value");
    // An empty value is accepted here: "key=" stores zero bytes.
    data.insert_or_assign(std::string(key), copyOf(rest));
  }
  // A location secret has no prompt and isn't read from standard input, so at least one flag must
  // have given an entry.
  if (data.empty()) throw go::Error("give at least one value with --from-env, --from-file or --from-literal");
  return data;
}

void setLocationSecret(Command& c, globals& g, const std::string& name, const SetFlags& f) {
  // The name is checked before anything else, since it becomes part of the request's path.
  checkLocationSecretName(name);
  Resolved r = g.resolve();
  std::map<std::string, Bytes> data = locationSecretData(f);
  Bytes body;
  body.append(R"({"data":)");
  sensitive::appendJSONObject(body, data);
  body.push_back('}');
  // The values are now in the body, so their separate copies are wiped before the request is sent
  // rather than after the answer comes.
  data.clear();
  api::SecretWritten written;
  r.client->DoContext(bg(), "PUT", sdk::paths::locationSecret(name), sdk::Body::sensitiveJSON(std::move(body)),
                      &written);
  // Sorted here so that the line doesn't depend on the order of the answer, for example
  // "secret/registry:reg.example.com set (token, username)".
  std::sort(written.keys.begin(), written.keys.end());
  std::ostream& out = c.outOrStdout();
  out << linef("secret/%s set (%s)\n", name, join(written.keys, ", "));
  // By now the secret is stored. A check that failed is a warning beneath the success line and
  // doesn't make the command fail.
  showRegistryCheck(out, written.check);
}

// ---------------------------------------------------------------- reveal

// The reveal's answer, read whole (up to a bound) into a wiped buffer.
Bytes readRevealAnswer(sdk::Client& client, const std::string& path, const api::RevealSecretRequest& req) {
  return readSecretReply(client, "POST", path, req, kMaxRevealAnswer, "reveal: the location's answer is over 1 MiB");
}

// A JSON string's text (quotes included) as bytes, its escapes undone. Only
// the escapes of ASCII characters can belong to base64 text; any other
// escape is kept as written, for the base64 reading to refuse.
Bytes unescapeJSONString(std::string_view quoted) {
  // Drops the two quotes, so quoted must be at least two characters long, as the token of a JSON
  // string is.
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  // No escape is longer undone than written, so the input's length is room enough and the buffer
  // needn't grow.
  Bytes out(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // A backslash that is the last character has nothing to escape and is copied like any other.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    // Steps onto the character after the backslash; the loop's own increment then moves past it.
    char e = s[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        // \u00XX of an ASCII character.
        auto hex = [](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        // i stands on the "u", so the four digits are at i + 1 to i + 4 and the last of them must
        // lie inside the text.
        if (i + 4 < s.size() && s[i + 1] == '0' && s[i + 2] == '0') {
          int hi = hex(s[i + 3]), lo = hex(s[i + 4]);
          if (hi >= 0 && hi < 8 && lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 4;
            // Leaves the switch, not just the if, and so passes over the fallback below.
            break;
          }
        }
        // Only the backslash and the "u" are written here; the digits follow as ordinary
        // characters in the next rounds. The backslash is no base64 character, which is what makes
        // the decoding refuse the text.
        out.append("\\u");
        break;
      }
      default:
        out.push_back(e);  // \" \\ \/
    }
  }
  return out;
}

// The value of a reveal's answer, {"store", "name", "version", "value": BASE64}.
// The messages name no part of the answer, which holds the value.
Bytes revealedValue(std::string_view answer) {
  Bytes value;
  try {
    rec::Reader reader(answer);
    // Checked first so that an array or a bare string gets a message of its own.
    if (reader.peek() != rec::Kind::Object) throw go::Error("not an object");
    reader.beginObject();
    std::string_view key;
    while (reader.nextKey(key)) {
      // Names match whatever their case, as in Go's JSON decoding. Other members are skipped
      // without being decoded.
      if (!go::equalFold(key, "value")) {
        reader.skipValue();
        continue;
      }
      // If the key comes more than once, the last one counts: without this, its bytes would be
      // appended to those of the earlier one. A null leaves the value empty.
      value.clear();
      if (reader.peek() == rec::Kind::Null) {
        reader.readNull();
        continue;
      }
      if (reader.peek() != rec::Kind::String) throw go::Error("its value is not a string");
      // skipValue hands back the string's raw text, quotes included, as a view. Decoding from it
      // avoids an ordinary string with the value's base64 text, which would not be wiped.
      std::string_view raw = reader.skipValue();
      if (raw.find('\\') == std::string_view::npos) {
        // The usual case, with no escapes: decoded straight from the answer, between the quotes.
        sensitive::appendBase64Decoded(value, raw.substr(1, raw.size() - 2));
      } else {
        Bytes text = unescapeJSONString(raw);
        sensitive::appendBase64Decoded(value, text.view());
      }
    }
    reader.finish();
  } catch (const rec::SyntaxError&) {
    // The reader's own message is replaced and not wrapped, which keeps the rule above whatever
    // that message says.
    throw go::Error("reveal: the location's answer is not valid JSON");
  } catch (const go::Error& e) {
    // Adds the context to the messages thrown above, as in "reveal: the location's answer: not an
    // object".
    throw go::errorf("reveal: the location's answer: %w", e);
  }
  return value;
}

// The value on the command's output; on a console a line end follows a value
// that lacks one. The process's standard output is written without a buffer
// of its own, which would keep a copy of the value.
void printValue(Command& c, std::string_view value) {
  // An empty value counts as lacking a line end. Output that isn't a console gets the value's
  // exact bytes, so a redirected file can be compared with the original.
  bool lineEnd = stdoutIsTerminal(c) && (value.empty() || value.back() != '\n');
  std::ostream& out = c.outOrStdout();
  if (&out == &std::cout) {
    // What std::cout still holds must go out first, since the write below goes around it and would
    // otherwise overtake earlier text.
    out.flush();
    writeAll(STDOUT_FILENO, value, "/dev/stdout");
    if (lineEnd) writeAll(STDOUT_FILENO, "\n", "/dev/stdout");
    return;
  }
  // Written by length, so a zero byte inside the value doesn't end it.
  out.write(value.data(), static_cast<std::streamsize>(value.size()));
  if (lineEnd) out << '\n';
  out.flush();
  // Comes after the flush, so that a write which fails only when the stream is flushed is seen as
  // well.
  checkWritten(out);
}

// ---------------------------------------------------------------- tables

std::string versionSince(const std::vector<api::SecretVersion>& versions) {
  // Uses the first version in the list, so the UPDATED column is right as long as the location
  // lists the newest version first.
  return versions.empty() ? "-" : since(versions.front().created);
}

void printStoreSecrets(std::ostream& out, const std::string& store, const api::SecretList& list) {
  Table table(out);
  // VERSION is a version's number and VERSIONS counts those listed: a secret at version 3 whose
  // version 2 was deleted shows 3 and 2.
  table.header("NAME\tVERSION\tSIZE\tVERSIONS\tUPDATED");
  for (const auto& s : list.items)
    table.rowf("%s/%s\t%d\t%d\t%d\t%s\n", store, s.metadata.name, s.status.version, s.status.size,
               static_cast<int64_t>(s.status.versions.size()), versionSince(s.status.versions));
  // Column widths depend on all rows, so the table must be flushed once the last row is in.
  table.flush();
}

void printLocationSecrets(std::ostream& out, const api::LocationSecretList& list) {
  Table table(out);
  table.header("NAME\tKEYS\tUPDATED");
  for (const auto& s : list.items) table.rowf("%s\t%s\t%s\n", s.name, join(s.keys, ","), since(s.updatedAt));
  table.flush();
}

void printSecret(std::ostream& out, const SecretRef& ref, const api::Secret& s) {
  // Written straight to the stream before the table has any text, so it stands above the table and
  // takes no part in its columns.
  out << linef("Secret %s/%s in %s/%s: version %d, %d bytes\n", ref.store, ref.name, s.metadata.account,
               s.metadata.project, s.status.version, s.status.size);
  Table table(out);
  table.header("VERSION\tSIZE\tCREATED\tBY");
  for (const auto& v : s.status.versions)
    table.rowf("%d\t%d\t%s\t%s\n", v.version, v.size, since(v.created), orDash(v.by));
  table.flush();
}

void printReads(std::ostream& out, const api::SecretReadList& reads) {
  Table table(out);
  table.header("SECRET\tVERSION\tWORKLOAD\tIDENTITY\tNODE\tFIRST READ\tLAST READ");
  // A workload is shown as its kind in lower case and its name, such as container/web-1, which is
  // also what --workload takes. One without a recorded name is shown by its uid instead.
  for (const auto& r : reads.items)
    table.rowf("%s/%s\t%d\t%s/%s\t%s\t%s\t%s\t%s\n", r.store, r.secret, r.version, go::toLower(r.workload.kind),
               r.name.empty() ? r.workload.uid : r.name, r.identity, orDash(r.node), since(r.firstRead),
               since(r.lastRead));
  table.flush();
}

// ---------------------------------------------------------------- commands

CommandPtr setCmd(globals& g) {
  auto f = std::make_shared<SetFlags>();
  auto cmd = std::make_unique<Command>(
      "set STORE/NAME | NAME",
      "Set a secret: a new version of a store's secret, or a location secret (values are never shown again)");
  cmd->example = kSetExample;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringArrayVar(&f->fromEnv, "from-env", "", {},
                    "a store's secret: ENV_VAR; a location secret: key=ENV_VAR (repeatable): take the value from an "
                    "environment variable");
  fl.stringArrayVar(&f->fromFile, "from-file", "", {},
                    "a store's secret: PATH; a location secret: key=PATH (repeatable): take the value from a file");
  fl.stringArrayVar(&f->fromLiteral, "from-literal", "", {},
                    "a location secret's key=value (visible in shell history; prefer --from-env)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // The slash alone decides the kind: app/tls-key is a store's secret, while
    // registry:reg.example.com has none and is a location secret.
    SecretRef ref = storeSecretRef(args[0]);
    if (!ref.inStore) return setLocationSecret(c, g, args[0], *f);
    // Checks each flag by itself. One --from-file together with one --from-env gets past this and
    // is refused by readSecretValue.
    if (!f->fromLiteral.empty() || f->fromFile.size() > 1 || f->fromEnv.size() > 1)
      throw go::Error(
          "a store's secret has one value: from stdin, --from-file PATH or --from-env VAR (never an argument)");
    setStoreSecret(c, g, ref.store, ref.name, f->fromFile.empty() ? "" : f->fromFile[0],
                   f->fromEnv.empty() ? "" : f->fromEnv[0]);
  };
  return cmd;
}

CommandPtr listCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "list [STORE]", "List a store's secrets (their versions), or the location secrets (names and keys only)");
  cmd->args = command::maximumNArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    if (args.empty()) {
      Resolved r = g.resolve();
      api::LocationSecretList list;
      // When nothing comes back the list stays empty, and only the table's header is printed.
      if (auto items = r.client->ListItems<api::LocationSecret>(bg(), sdk::paths::kLocationSecrets))
        list.items = std::move(*items);
      printLocationSecrets(c.outOrStdout(), list);
      return;
    }
    const std::string& store = args[0];
    // Checked before the store becomes part of the request's path.
    if (!api::ValidName(store)) throw go::errorf("%q is not a store's name", store);
    Resolved r = g.resolve();
    api::SecretList list;
    // The empty last argument asks for the store's whole collection; get and delete pass a
    // secret's name there.
    if (auto items = r.client->ListItems<api::Secret>(bg(), sdk::paths::storeSecrets(r.account, r.project, store, "")))
      list.items = std::move(*items);
    printStoreSecrets(c.outOrStdout(), store, list);
  };
  return cmd;
}

CommandPtr deleteCmd(globals& g) {
  // 0 stands for no --version, so typing --version 0 is the same as leaving it out.
  auto version = std::make_shared<int64_t>(0);
  auto cmd = std::make_unique<Command>("delete STORE/NAME | NAME",
                                       "Delete a store's secret (or one of its versions), or a location secret");
  cmd->args = command::exactArgs(1);
  cmd->flags().int64Var(version.get(), "version", "", 0,
                        "delete only this version of a store's secret (not the current one)");
  cmd->run = [version, &g](Command& c, const std::vector<std::string>& args) {
    SecretRef ref = storeSecretRef(args[0]);
    if (!ref.inStore) {
      // Refused rather than ignored: dropping the flag would delete the whole location secret when
      // only a version was meant.
      if (*version != 0) throw go::Error("--version is for a store's secrets (STORE/NAME)");
      // An empty name must not get through here, as the DELETE would then be aimed at the
      // collection.
      checkLocationSecretName(args[0]);
      Resolved r = g.resolve();
      r.client->DoContext(bg(), "DELETE", sdk::paths::locationSecret(args[0]));
      c.outOrStdout() << go::sprintf("secret/%s deleted\n", args[0]);
      return;
    }
    // 0 deletes the whole secret; a version is a number above 0.
    if (*version < 0)
      throw go::errorf("--version %d: give a version above 0, or none to delete the whole secret", *version);
    Resolved r = g.resolve();
    std::string path = sdk::paths::storeSecrets(r.account, r.project, ref.store, ref.name);
    std::string label = "secret " + ref.store + "/" + ref.name;
    // Path and label grow together, so the message names exactly what was deleted: version 3 of
    // app/db-password adds "/versions/3" to the path and prints "secret app/db-password version 3
    // deleted".
    if (*version > 0) {
      path += "/versions/" + std::to_string(*version);
      label += go::sprintf(" version %d", *version);
    }
    r.client->DoContext(bg(), "DELETE", path);
    // Reached only when the request didn't throw.
    c.outOrStdout() << label << " deleted\n";
  };
  return cmd;
}

CommandPtr getCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("get STORE/NAME", "Show a secret's versions (never its value)");
  cmd->args = command::exactArgs(1);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>& args) {
    SecretRef ref = storeSecretRef(args[0]);
    if (!ref.inStore) throw go::Error("give STORE/NAME (location secrets: vost secret list)");
    Resolved r = g.resolve();
    api::Secret secret;
    r.client->DoContext(bg(), "GET", sdk::paths::storeSecrets(r.account, r.project, ref.store, ref.name), {}, &secret);
    // JSON output is the decoded record itself; the summary line and the table are for the text
    // form.
    if (output->json()) return writeJSON(c.outOrStdout(), secret);
    printSecret(c.outOrStdout(), ref, secret);
  };
  return cmd;
}

CommandPtr revealCmd(globals& g) {
  struct Flags {
    int64_t version = 0;
    std::string out;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("reveal STORE/NAME", "Print a secret's value (the store's revealers; audited)");
  cmd->longHelp = kRevealHelp;
  cmd->example = "  vost secret reveal app/db-password --out ./db-password";
  cmd->args = command::exactArgs(1);
  cmd->flags().int64Var(&f->version, "version", "", 0, "the version to reveal (default: the current one)");
  cmd->flags().stringVar(&f->out, "out", "", "", "write the value to this file (mode 0600) instead of printing it");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    SecretRef ref = storeSecretRef(args[0]);
    if (!ref.inStore) throw go::Error("give STORE/NAME: location secrets are never shown again");
    // Comes before the request, as a reveal that was asked for is audited even if its answer can't
    // be used.
    refuseThroughPlatform(g);
    Resolved r = g.resolve();
    // The file is looked at before the reveal is asked for (and audited): a
    // path that can't take it fails first.
    if (!f->out.empty()) checkOutputFile(f->out);
    // The path that setStoreSecret writes to, with ":reveal" added. Version 0, the flag's default,
    // asks for the current one.
    Bytes answer =
        readRevealAnswer(*r.client, sdk::paths::secretValue(r.account, r.project, ref.store, ref.name) + ":reveal",
                         api::RevealSecretRequest{f->version});
    Bytes value = revealedValue(answer.view());
    // The value has its own buffer by now, so the answer, which still holds its base64 text, is
    // wiped before the output starts.
    answer.clear();
    if (!f->out.empty()) return writeOutputFile(f->out, {value.view()}, false);
    printValue(c, value.view());
  };
  return cmd;
}

CommandPtr readsCmd(globals& g) {
  auto workload = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>("reads [STORE]", "Show which workloads read the project's secrets, and when");
  cmd->example = "  vost secret reads app\n  vost secret reads --workload container/web-1";
  cmd->args = command::maximumNArgs(1);
  cmd->flags().stringVar(workload.get(), "workload", "", "",
                         "one container's or VM's reads: container/NAME or vm/NAME");
  cmd->run = [workload, &g](Command& c, const std::vector<std::string>& args) {
    // The workload's kind, by any of its names; its name must not be empty.
    std::optional<api::KindInfo> kind;
    std::string name;
    // One message covers each bad form: no slash, as in "web-1"; a kind other than the two; and
    // nothing after the slash.
    if (!workload->empty()) {
      size_t slash = workload->find('/');
      if (slash != std::string::npos) {
        // Only the part before the first slash is looked up, and a kind that is known but can't be
        // a reader, such as a store, leaves kind unset.
        api::KindLookup k = api::LookupKind(std::string_view(*workload).substr(0, slash));
        if (k.found && (k.info.Kind == "Container" || k.info.Kind == "VirtualMachine")) kind = k.info;
        name = workload->substr(slash + 1);
      }
      if (!kind || name.empty()) throw go::Error("--workload is container/NAME or vm/NAME");
    }
    Resolved r = g.resolve();
    go::Values query;
    // Goes into the query, where Encode escapes it, and not into the path as in list.
    if (!args.empty()) query.Set("store", args[0]);
    // Reads are filtered by uid, so the name given is first turned into one with a request for the
    // object itself.
    if (kind) {
      api::Object object;
      r.client->DoContext(bg(), "GET", resourcePath(*kind, r.account, r.project, name), {}, &object);
      query.Set("workload", object.metadata.uid);
    }
    api::SecretReadList reads;
    if (auto items = r.client->ListItems<api::SecretRead>(
            bg(), sdk::paths::project(r.account, r.project, "/secretreads?" + query.Encode())))
      reads.items = std::move(*items);
    printReads(c.outOrStdout(), reads);
  };
  return cmd;
}

}  // namespace

// Cuts at the first slash: "app/db-password" gives "app", "db-password" and inStore true. Text
// without a slash is no error but an empty reference whose inStore the callers find false; they
// then treat the argument as a location secret or refuse it. Once there is a slash, both parts
// must be valid names, so callers can put them into paths as they are.
SecretRef storeSecretRef(std::string_view arg) {
  size_t slash = arg.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view store = arg.substr(0, slash), name = arg.substr(slash + 1);
  if (!api::ValidName(store) || !api::ValidName(name))
    throw go::errorf("%q: a secret is STORE/NAME, both lowercase names", arg);
  return {std::string(store), std::string(name), true};
}

// The subcommands keep a reference to g in their run closures, so g must outlive the returned
// command.
CommandPtr secretCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "secret",
      "Manage secrets: a project's secret stores' (STORE/NAME), and location secrets such as BMC and registry "
      "credentials (NAME; location admins)");
  cmd->longHelp = kSecretHelp;
  cmd->addCommand(setCmd(g));
  cmd->addCommand(listCmd(g));
  cmd->addCommand(deleteCmd(g));
  cmd->addCommand(getCmd(g));
  cmd->addCommand(revealCmd(g));
  cmd->addCommand(readsCmd(g));
  return cmd;
}

bool printSecretStores(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  // Another kind is answered with false before anything is written, so the table is untouched and
  // the caller can print the items in another way.
  if (kind != "SecretStore") return false;
  table.header("NAME\tSEALING\tREADERS\tREVEALERS\tSECRETS\tAGE");
  for (const auto& o : items) {
    auto spec = decodeLoose<api::SecretStoreSpec>(o.spec);
    auto status = decodeLoose<api::SecretStoreStatus>(o.status);
    std::vector<std::string> readers, revealers;
    // A reader limited to certain secrets shows them after its identity, as in "web
    // (db-password,tls-key)"; one without a list shows the identity alone.
    for (const auto& r : spec.readers)
      readers.push_back(r.secrets.empty() ? r.identity : r.identity + " (" + join(r.secrets, ",") + ")");
    // An entry with a role is shown as "role NAME", even if it also has a user; otherwise the user
    // is shown.
    for (const auto& u : spec.revealers) revealers.push_back(u.role.empty() ? u.user : "role " + u.role);
    table.rowf("%s\t%s\t%s\t%s\t%d\t%s\n", o.metadata.name, firstNonEmptyStr({spec.sealing, "location"}),
               orDash(join(readers, ", ")), orDash(join(revealers, ", ")), status.secrets, since(o.metadata.createdAt));
  }
  // The table belongs to the caller, who flushes it, unlike the tables that the functions above
  // make for themselves.
  return true;
}

}  // namespace vost::cli
