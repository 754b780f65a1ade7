// The platform operators' commands: the platform's users and its probe sites.
// They need a platform context but no account. A probe site's token is a
// credential: it is read from a file, sent once and never shown, not even in
// an error the platform sends back.
#include "cli/internal/platform/platform.h"

#include <cctype>
#include <memory>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the platform command with its users and probe-sites parts. A run asks operatorsPlatform
// for a client, makes its request and prints a table or one confirming line. In add the order
// counts: the token is read into a body that a guard wipes, then it is posted, and an error is
// stripped of the token before it goes on. This constant is the command's name for
// operatorsPlatform, not the path of the same name in sdk::paths.
constexpr const char* kProbeSites = "vost platform probe-sites";

// The caller picks the text for a time that isn't there: "-" for a last report, "never" for a last
// poll.
std::string ago(const std::optional<go::Time>& t, const char* none) {
  return t ? since(t) + " ago" : none;
}

// Every user the flags ask for: one page, or with all every page. Gives the
// token of the next page ("" when none is left).
std::string readUsers(sdk::Client& platform, int64_t limit, bool all, std::vector<operatorUser>& users) {
  // Without all the loop ends after one page and hands its token back, so the caller can tell that
  // more users are left. With all it goes on for as long as tokens.next() accepts the token.
  sdk::PageTokens tokens;
  std::string token;
  for (;;) {
    // The first request has no continue. Each later one sends the token of the page before it,
    // with the same limit.
    go::Values q;
    q.Set("limit", go::itoa(limit));
    if (!token.empty()) q.Set("continue", token);
    // Declared inside the loop, so a page that lacks items or metadata can't inherit those of the
    // page before.
    operatorUsersPage page;
    platform.DoContext(bg(), "GET", "/v1/operator/users?" + q.Encode(), {}, &page);
    // Both parts of a page are optional: without items it adds no users, and without metadata its
    // token is empty.
    if (page.items) users.insert(users.end(), page.items->begin(), page.items->end());
    token = page.metadata ? page.metadata->continueToken : "";
    if (!all || !tokens.next(token)) return token;
  }
}

CommandPtr usersCmd(globals& g) {
  struct Flags {
    int64_t limit = 50;
    bool all = false;
    OutputFlag output;
  };
  // The flag parser keeps pointers into these values and the run reads them later, so they need
  // one address that outlives this function.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "users", "List the platform's users, newest first: email, accounts, locations, sign-up and last sign-in");
  cmd->example =
      "  vost platform users\n"
      "  vost platform users --all -o json";
  cmd->args = command::noArgs();
  cmd->flags().intVar(&f->limit, "limit", "", 50, "users per page (at most 200)");
  cmd->flags().boolVar(&f->all, "all", "", false, "every user, page after page");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // The upper bound is the platform's.
    if (f->limit <= 0) throw usageError(go::Error("--limit must be a positive number"));
    auto platform = operatorsPlatform(g, "vost platform users");
    std::vector<operatorUser> users;
    std::string token = readUsers(*platform, f->limit, f->all, users);
    if (f->output.json()) {
      // The JSON output has the type of one platform page, whatever number of pages was read.
      // items stays unset without users, and metadata without a next page, so a script can see
      // from the token whether the list is complete.
      operatorUsersPage out;
      if (!users.empty()) out.items = std::move(users);
      if (!token.empty()) out.metadata = operatorUsersMeta{token};
      writeJSON(c.outOrStdout(), out);
      // users has been moved from by now and must not reach the table below.
      return;
    }
    printOperatorUsers(c.outOrStdout(), users);
    // The hint goes to stderr, so a pipe gets the table's rows alone.
    if (!token.empty()) c.errOrStderr() << "more users: vost platform users --all (or --limit)\n";
  };
  return cmd;
}

// The body of the registering request. It holds the site's token in plain text, so whoever fills
// it also has to wipe it.
struct newProbeSite {
  std::string name;
  std::string token;
  bool fetchesOnly = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("token", s.token);
    // No Omit is given, so false is sent too and isn't left to the platform's default.
    v("fetchesOnly", s.fetchesOnly);
  }
};

// The text with every occurrence of the secret that stands on its own (not
// inside a longer word) replaced.
std::string redact(std::string text, const std::string& secret) {
  // With the secret abc, the text 'bad token "abc"' becomes 'bad token "[redacted]"', while abcd
  // stays. The secret must not be empty: an empty one is found at every position and the loop
  // wouldn't end. The caller checks for that.
  constexpr std::string_view kHidden = "[redacted]";
  auto wordByte = [](char ch) {
    // isalnum is undefined for negative values, and a byte of a UTF-8 character may be one as a
    // plain char, hence the cast.
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
  };
  for (size_t at = text.find(secret); at != std::string::npos;) {
    size_t end = at + secret.size();
    if ((at > 0 && wordByte(text[at - 1])) || (end < text.size() && wordByte(text[end]))) {
      // This occurrence is part of a longer word. The search moves on by one byte and not by the
      // secret's length, so one that overlaps it is still found.
      at = text.find(secret, at + 1);
      continue;
    }
    text.replace(at, secret.size(), kHidden);
    // Goes on behind the inserted mark, so the mark itself isn't searched, whatever the secret is.
    at = text.find(secret, at + kHidden.size());
  }
  return text;
}

void registerProbeSite(sdk::Client& platform, newProbeSite& body) {
  try {
    platform.DoContext(bg(), "POST", sdk::paths::kProbeSites, body);
  } catch (sdk::APIError& e) {
    // A platform that quotes the request back must not put the token on the screen.
    if (!body.token.empty()) {
      // The message and the details can each quote the request, so both are cleaned, and refresh()
      // comes after them to work on the new texts.
      e.Message = redact(e.Message, body.token);
      // The mark holds no quote or backslash, so replacing a token inside a JSON string leaves
      // valid JSON.
      if (!e.Details.empty()) e.Details = rec::RawJSON(redact(e.Details.bytes(), body.token));
      e.refresh();
    }
    // Passes on the very object that was caught by reference, with its changed texts.
    throw;
  }
}

CommandPtr addCmd(globals& g) {
  struct Flags {
    std::string tokenFile;
    bool fetchesOnly = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("add NAME --token-file FILE",
                                       "Register a probe site by the token it has (platformd --new-probe-token)");
  cmd->longHelp =
      "Register a probe site by the token it has.\n"
      "\n"
      "A probe site runs outside the platform and holds a token made by platformd --new-probe-token. With it, it\n"
      "pulls the accounts' endpoint checks and runs them, and it fetches joined locations' names from the\n"
      "internet before their certificates are ordered. A site registered with --fetches-only never runs endpoint\n"
      "checks: that is for a site inside the platform's own location, whose checks of the platform would go\n"
      "through that location's router instead of the internet.";
  cmd->example =
      "  vost platform probe-sites add eu-west --token-file ~/.config/vost/probes/eu-west.token\n"
      "  vost platform probe-sites add home --token-file ~/.config/vost/probes/home.token --fetches-only";
  // The run reads args[0] without a test and relies on this.
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->tokenFile, "token-file", "", "", "the file with the site's token");
  cmd->flags().boolVar(&f->fetchesOnly, "fetches-only", "", false,
                       "only fetch locations' names from the internet, never run endpoint checks (a site inside "
                       "the platform's own location)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    if (f->tokenFile.empty())
      throw usageError(go::Error("--token-file: the site's token (platformd --new-probe-token)"));
    newProbeSite body{args[0], "", f->fetchesOnly};
    // Set up before the token is read, so each way out of the run wipes it, a failed request
    // included. It is declared after body and therefore goes first, while the string still exists.
    WipeOnExit wipeToken{body.token};
    {
      // The block ends the life of the file's raw text, and wipes it, before the platform is
      // contacted.
      std::string text = readText(f->tokenFile, {64 << 10, "a token file"});
      WipeOnExit wipeText{text};
      // Drops the newline that usually ends a text file, which would otherwise count as part of
      // the token. body needs a string of its own because text is gone after the block.
      body.token = std::string(go::trimSpace(text));
    }
    // Comes after the file has been read, so a missing or unreadable file ends the command before
    // anything is sent.
    auto platform = operatorsPlatform(g, kProbeSites);
    registerProbeSite(*platform, body);
    if (f->fetchesOnly)
      c.outOrStdout() << linef(
          "Probe site %s registered for fetches only: it fetches locations' names from the internet with its token, "
          "and runs no endpoint checks.\n",
          args[0]);
    else
      c.outOrStdout() << linef("Probe site %s registered: it pulls the endpoint checks with its token.\n", args[0]);
  };
  return cmd;
}

}  // namespace

CommandPtr probeSitesCmd(globals& g) {
  auto cmd = std::make_unique<Command>("probe-sites",
                                       "The platform's probe sites, which run the endpoint checks and watch the "
                                       "platform from outside (platform operators)");

  auto list = std::make_unique<Command>("list", "List the probe sites and when each last reported");
  list->args = command::noArgs();
  list->run = [&g](Command& c, const std::vector<std::string>&) {
    auto platform = operatorsPlatform(g, kProbeSites);
    auto sites = platform->ListItems<probeSiteItem>(bg(), sdk::paths::kProbeSites);
    // A reply without a list counts as no sites, and the table is then its header alone.
    printProbeSites(c.outOrStdout(), sites.value_or(std::vector<probeSiteItem>{}));
  };
  cmd->addCommand(std::move(list));

  cmd->addCommand(addCmd(g));

  auto remove = std::make_unique<Command>("remove NAME", "Remove a probe site; its token stops working");
  remove->args = command::exactArgs(1);
  remove->run = [&g](Command& c, const std::vector<std::string>& args) {
    auto platform = operatorsPlatform(g, kProbeSites);
    // Throws when the platform refuses, so the line below appears only for a removal that went
    // through.
    platform->DoContext(bg(), "DELETE", sdk::paths::probeSite(args[0]));
    c.outOrStdout() << linef("Probe site %s removed.\n", args[0]);
  };
  cmd->addCommand(std::move(remove));
  return cmd;
}

CommandPtr platformCmd(globals& g) {
  auto cmd = std::make_unique<Command>("platform", "Run the platform (platform operators)");
  cmd->addCommand(usersCmd(g));
  cmd->addCommand(probeSitesCmd(g));
  return cmd;
}

void printOperatorUsers(std::ostream& out, const std::vector<operatorUser>& users) {
  Table table(out);
  table.text("EMAIL\tACCOUNTS\tLOCATIONS\tSIGNED UP\tVIA\tLAST SIGN-IN\n");
  for (const operatorUser& u : users) {
    // A user without an email is still told apart by id and home region, as in "u1 (region eu)".
    std::string email = u.email.empty() ? u.id + " (region " + u.homeRegion + ")" : u.email;
    std::vector<std::string> accounts;
    int64_t locations = 0;
    // All accounts of a user share one row: "acme (owner), lab (viewer)" with 2 and 1 locations
    // shows 3 under LOCATIONS.
    for (const operatorUserAccount& a : u.accounts) {
      accounts.push_back(a.name + " (" + a.role + ")");
      locations += a.locations;
    }
    table.rowf("%s\t%s\t%d\t%s ago\t%s\t%s\n", email, accounts.empty() ? "-" : join(accounts, ", "), locations,
               since(u.createdAt), u.signupSource.empty() ? "-" : u.signupSource, ago(u.lastSignInAt, "-"));
  }
  table.flush();
}

void printProbeSites(std::ostream& out, const std::vector<probeSiteItem>& sites) {
  Table table(out);
  table.text("NAME\tRUNS\tLAST REPORT\tLAST POLL FOR FETCHES\tSTATE\n");
  for (const probeSiteItem& s : sites) {
    // silent is tested first, because a site that reported once and then stopped has a lastSeenAt
    // as well and would otherwise show as reporting.
    std::string state = s.silent ? "SILENT" : s.lastSeenAt ? "reporting" : "not seen yet";
    table.rowf("%s\t%s\t%s\t%s\t%s\n", s.name, s.fetchesOnly ? "fetches" : "checks, fetches", ago(s.lastSeenAt, "-"),
               ago(s.fetchesPolledAt, "never"), state);
  }
  table.flush();
}

}  // namespace vost::cli
