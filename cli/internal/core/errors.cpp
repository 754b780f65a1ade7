/*
 * Turns a failure into what the user reads. printError is the way in: an API error under -o json
 * or yaml is written as a raw record, and other failures become an "error:" line, with a usage
 * block after usage errors. errorText chooses the wording: apiErrorLine reads the request path
 * back into a scope and picks sentence and hint by error code, while friendlyParserError handles
 * errors that didn't come from the API. Many choices rest on reason strings or message text, so
 * new wording elsewhere can change the output here without breaking the build. notOnOlder stands
 * apart: it replaces an error by throwing another.
 */
#include "cli/internal/core/errors.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/kindnames.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"
#include "internal/record/record.h"
#include "internal/yamlx/yamlx.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
// The size check must come first: the unsigned subtraction would wrap for a short s, and substr
// would throw.
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result has at least one element.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t end = s.find(sep, at);
    out.emplace_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) out += (i ? std::string(sep) : "") + words[i];
  return out;
}

// The first value of each key, when the whole query parses (Go's url.ParseQuery
// without an error: no ";" separators, no bad escapes).
std::optional<std::map<std::string, std::string>> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  for (const std::string& part : split(query, '&')) {
    if (part.empty()) continue;
    if (contains(part, ";")) return std::nullopt;
    size_t eq = part.find('=');
    std::string key, value;
    try {
      // Without "=", eq is npos and the whole part is the key with an empty value.
      key = go::queryUnescape(std::string_view(part).substr(0, eq));
      if (eq != std::string::npos) value = go::queryUnescape(std::string_view(part).substr(eq + 1));
    } catch (const go::Error&) {
      return std::nullopt;
    }
    out.emplace(key, value);  // the first value wins
  }
  return out;
}

// The "where" text of the context used.
std::string where(const usedContext& used) {
  if (!used.ctx) return "this workload's location";
  if (used.ctx->isPlatform()) {
    // A location of "-" counts as none, so the text then names the platform and the context.
    if (!used.location.empty() && used.location != "-") return "location " + used.location;
    return "the platform, context " + used.name;
  }
  return "context " + used.name;
}

// The verb of a forbidden line about a known kind.
std::string verb(const requestScope& s, std::string_view method) {
  // An action in the path says more than the method, so a POST to web:restart reads "restart". A
  // GET below an object, with sub "console", reads "read the console of".
  if (!s.action.empty()) return s.action;
  if (method == "GET") {
    if (!s.sub.empty()) return "read the " + s.sub + " of";
    return s.name.empty() ? "list" : "read";
  }
  if (method == "DELETE") return "delete";
  if (method == "PUT" || method == "PATCH") return "change";
  if (method == "POST" && s.name.empty()) return "create";
  return "change";
}

struct FieldError {
  std::string path;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("path", s.path);
    v("message", s.message);
  }
};
struct FieldErrors {
  // The underscore keeps the member apart from the static function fields, since a class can't
  // have both under one name.
  std::vector<FieldError> fields_;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("fields", s.fields_);
  }
};

// The raw error record of -o json|yaml.
struct RawError {
  int64_t status = 0;
  std::string code;
  std::string message;
  rec::RawJSON details;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("status", s.status);
    v("code", s.code);
    v("message", s.message);
    v("details", s.details, rec::Omit::Empty);
  }
};

// An unformatted write, so a width or fill set on the stream has no effect.
void put(std::ostream& w, std::string_view s) {
  w.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace

// Compares the number of arguments with the words of the command's use line. If that line requires
// TYPE and NAME and one argument came, the text ends in "needs NAME". When neither too few nor too
// many explains the error, the original message stands.
std::string argsError::text() const {
  std::string path = cmd ? cmd->commandPath() : "vost";
  UseArgs u = useArgs(cmd ? std::string_view(cmd->use) : std::string_view());
  size_t n = args.size();
  if (n < u.required.size()) {
    std::vector<std::string> missing(u.required.begin() + static_cast<long>(n), u.required.end());
    return go::sprintf("%s needs %s", path, joinWords(missing, " "));
  }
  size_t takes = u.required.size() + u.optional.size();
  // A use line with a repeating word has no upper limit. Otherwise only the arguments beyond the
  // limit are quoted as extra, or all of them when the command takes none.
  if (!u.repeats && n > takes) {
    if (takes > 0) {
      std::vector<std::string> extra(args.begin() + static_cast<long>(takes), args.end());
      std::vector<std::string> words = u.required;
      for (const std::string& o : u.optional) words.push_back("[" + o + "]");
      return go::sprintf("too many arguments: %s (%s takes %s)", quoteAll(extra), path, joinWords(words, " "));
    }
    return go::sprintf("%s takes no arguments (got %s)", path, quoteAll(args));
  }
  return message();
}

// Quoting each text by itself keeps the borders visible: a and "b c" stay two arguments in the
// message.
std::string quoteAll(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& t : texts) quoted.push_back(go::quote(t));
  return joinWords(quoted, " ");
}

// An empty result stands for both no command and no output flag; printError then writes plain
// text.
std::string outputFormat(const command::Command* cmd) {
  if (!cmd) return "";
  const command::Flag* f = cmd->flags().lookup("output");
  return f && f->value ? f->value->string() : "";
}

// The YAML is made from the JSON form, so both formats share the field names and omissions of
// RawError. The conversion ends before anything is written, so a failed one leaves no partial
// output ahead of the JSON.
void printRawError(std::ostream& w, const sdk::APIError& e, std::string_view format) {
  RawError r{e.Status, e.Code, e.Message, e.Details};
  if (format == "yaml") {
    try {
      put(w, yamlx::fromJSON(rec::encodeCompact(r)));
      return;
    } catch (const go::Error&) {
      // Falls through to JSON, which needs no conversion.
    }
  }
  put(w, rec::encodeJSON(r) + "\n");
}

void printError(std::ostream& w, const command::Command* cmd, const go::Error& err, const usedContext* used) {
  if (const auto* api = go::as<sdk::APIError>(err)) {
    std::string format = outputFormat(cmd);
    // Only API errors have a raw form. A usage error under -o json still comes out as text.
    if (format == "json" || format == "yaml") {
      printRawError(w, *api, format);
      return;
    }
  }
  // Server text in the message (an API error's, a name) can't drive the terminal.
  put(w, "error: " + escapeText(trimTrailingNewlines(errorText(err, used))) + "\n");
  // Without a command there is no use line to show, so the error line stands alone.
  if (cmd && isUsageError(err)) put(w, usageText(*cmd, err));
  w.flush();
}

std::string errorText(const go::Error& err, const usedContext* used) {
  const auto* api = go::as<sdk::APIError>(err);
  if (!api) return friendlyParserError(err);
  std::string line = apiErrorLine(*api, used);
  const std::string& full = err.message();
  // The last occurrence is the one replaced. The check for an empty text matters because rfind
  // finds "" at the end of every string, which would append the line to the message instead of
  // replacing part of it. If the API text isn't found, the line is returned without the wrapping.
  std::string own = api->Error();
  // Text that other layers wrapped around the API error stays around it
  // ("invite x made, but no link yet: ... (try ...)").
  if (size_t at = full.rfind(own); !own.empty() && at != std::string::npos)
    return full.substr(0, at) + line + full.substr(at + own.size());
  return line;
}

// The branches below only set sentence, hint and fields; the end of the function joins them in a
// fixed order. A code without a branch keeps the server's sentence and gets no hint.
std::string apiErrorLine(const sdk::APIError& e, const usedContext* used) {
  requestScope scope = parseRequestPath(e.Path);
  std::string sentence(go::trimSpace(e.Message));
  // The error should stay on one line, so only the first line of the server's text is kept, with "
  // ..." to show the cut.
  if (size_t nl = sentence.find('\n'); nl != std::string::npos) sentence = sentence.substr(0, nl) + " ...";
  std::string object =
      scope.name.empty() ? std::string(scope.kind.Plural) : scope.kindName + " " + quoteAll({scope.name});
  // Taken from the server's own words before any branch rewrites the sentence. Branches that test
  // it replace only messages that add nothing to the code.
  bool isGeneric = generic(sentence);
  // Keeps the object from being named twice: for a vm web, "is running" gets the prefix, while
  // "web is running" stays as it is.
  bool namedObject = scope.known() && !scope.name.empty() && !contains(sentence, scope.name);
  std::string reason = e.Reason();
  std::string hint, fields;
  const std::string& code = e.Code;

  // Without an error code there is nothing to choose a wording by, so status, method and path are
  // shown as they are.
  if (code.empty()) {
    sentence = go::sprintf("HTTP %d from %s %s: %s", e.Status, e.Method, stripQuery(e.Path), sentence);
  } else if (code == "expired") {
    hint = "Run the command again.";
  } else if (code == "invalid") {
    // With a named object this gives: invalid vm "web": too many cpus. Otherwise "invalid: " is
    // added unless the text already starts with that word in upper or lower case.
    if (namedObject)
      sentence = go::sprintf("invalid %s: %s", object, sentence);
    else if (!startsWith(lower(sentence), "invalid"))
      sentence = "invalid: " + sentence;
    // Must follow the prefixing above, as it replaces the whole sentence.
    if (reason == "location_name_required" || contains(sentence, "locationName is required")) {
      sentence = "invalid: a location name is required";
      hint = "Run vost setup again with --location-name NAME.";
    }
    if (reason == "sign_in_name_required")
      hint = "Choose what you'll type on its sign-in page with --sign-in-name NAME.";
    fields = fieldErrors(e.Details);
  } else if (code == "conflict") {
    if (namedObject) sentence = go::sprintf("%s: %s", object, sentence);
    if (reason == "busy" || reason == "not_ready" || reason == "upgrade_running" || reason == "restore_in_flight")
      hint = "Try again when it's done.";
    else if (reason == "clock_differs")
      hint =
          "Run vost setup again with --set-clock to set the machine's clock from this computer's, or --keep-clock "
          "to keep the machine's.";
    else if (reason == "resource_version")
      hint = startsWith(e.Path, sdk::paths::kApply)
                 ? "It changed since the file was read (its metadata.resourceVersion): get it again, or remove "
                   "metadata.resourceVersion from the file to overwrite it."
                 : "It changed since you read it: get it again and retry.";
  } else if (code == "internal") {
    sentence = "the server failed: " + sentence;
  } else if (code == "forbidden") {
    // A specific refusal from the server is kept; a generic one is rebuilt from the request, as
    // in: not allowed to delete vm "web" in project "dev".
    if (isGeneric) {
      sentence = scope.known() ? go::sprintf("not allowed to %s %s%s", verb(scope, e.Method), object, scope.in())
                               : go::sprintf("not allowed: %s %s", e.Method, stripQuery(e.Path));
    }
    // The order matters: the two exact reasons win over the guesses from the path, and the project
    // hint comes before the location one.
    if (reason == "not_operator")
      hint = "Platform operators only: they are set where the platform runs, never through the API.";
    else if (reason == "local_credentials_required")
      hint = "Sign in at the location directly: vost login --server https://LOCATION:8443 --username USER.";
    else if (!scope.project.empty())
      hint = go::sprintf(
          "Your access in account %q may not cover project %q, or it doesn't exist. Projects: vost get projects; use "
          "-p PROJECT.",
          scope.account, scope.project);
    else if ((scope.known() && scope.kind.Scope == api::ScopeLocation) || startsWith(e.Path, "/v1/location/"))
      hint = "Location admins only.";
  } else if (code == "not_found") {
    // The hint goes only with a generic message. A specific one may be about something other than
    // the object in the path, so it stands alone.
    if (scope.known() && !scope.name.empty() && isGeneric) {
      sentence = go::sprintf("%s not found%s", object, scope.in());
      hint = notFoundHint(scope);
    } else if (isGeneric) {
      sentence = go::sprintf("not found: %s %s", e.Method, stripQuery(e.Path));
      hint = notFoundHint(scope);
    }
  } else if (code == "too_large") {
    if (isGeneric) sentence = "the request or the answer is too large";
  } else if (code == "unavailable" || code == "location_offline" || code == "location_timeout") {
    hint = "Try again shortly.";
  } else if (code == "rate_limited") {
    if (isGeneric) sentence = "too many requests";
    hint = "Wait a little and try again.";
  } else if (code == "unauthorized") {
    if (isGeneric) sentence = "not signed in, or the session has ended";
    hint = signInHint(used);
  } else if (code == "location_error") {
    if (isGeneric) sentence = "the location answered something the platform doesn't pass on";
  } else if (code == "quota_exceeded") {
    if (!startsWith(sentence, "quota exceeded")) sentence = "quota exceeded: " + sentence;
    hint = "Quotas: vost quota.";
  } else if (code == "method_not_allowed") {
    // Replaces the server's sentence whatever it says, since method and path tell the user more
    // here.
    sentence = go::sprintf("%s %s isn't served by the location", e.Method, stripQuery(e.Path));
    hint = "Its release may be older than this vost: vost location version.";
  } else if (code == "idempotency_mismatch") {
    hint = "VOST_IDEMPOTENCY_KEY was used before for a different request: unset it or pick another key.";
  } else if (code == "insufficient_capacity") {
    // One code covers two shortages, and only the message text tells them apart: no free address,
    // or no room for the object.
    hint = contains(sentence, "no address available on network") || contains(sentence, "no free address in subnet")
               ? "Every address the network hands out is held (not your quota): release one, or ask its admins."
               : "The location has no room for it now (not your quota): ask its admins, or try a smaller profile.";
  }

  // The full stop moves behind the parenthesis: "disk is full." becomes "disk is full (context
  // lab)." The dots of a shortened message are left in place.
  if (!endsWith(sentence, "...") && endsWith(sentence, ".")) sentence.pop_back();
  std::string line = sentence + paren(used, scope) + ".";
  if (!hint.empty()) line += " " + hint;
  // Field errors come last because each starts with its own line break; a hint after them would
  // end up on the last field's line.
  return line + fields;
}

// Handles three shapes: argument errors, a "Did you mean this?" block and an unknown top-level
// command. Other texts pass unchanged. A block listing get and set becomes "; did you mean get or
// set? Commands: vost --help" on the same line.
std::string friendlyParserError(const go::Error& err) {
  if (const auto* a = go::as<argsError>(err)) return a->text();
  const std::string& text = err.message();
  constexpr std::string_view block = "\n\nDid you mean this?\n";
  if (size_t at = text.find(block); at != std::string::npos) {
    std::vector<std::string> names;
    std::string_view rest = std::string_view(text).substr(at + block.size());
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) i++;
      // The word is rest[i..j). At trailing blanks j equals i, so no empty name is added, and i
      // still reaches the end.
      size_t j = i;
      while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) j++;
      if (j > i) names.emplace_back(rest.substr(i, j - i));
      i = j;
    }
    return text.substr(0, at) + "; did you mean " + joinWords(names, " or ") + "? Commands: vost --help";
  }
  std::string trimmed = trimTrailingNewlines(text);
  // Only the top level is matched here, because the hint points to vost --help; an unknown word
  // below a group has a different ending.
  if (startsWith(text, "unknown command ") && endsWith(trimmed, "for \"vost\""))
    return trimmed + ". Commands: vost --help";
  return text;
}

// Errors of the usage type count, and so do flag errors known only by their text. The phrases are
// looked for anywhere in the message, so a wrapped one counts too; they must stay in step with the
// parser's wording.
bool isUsageError(const go::Error& err) {
  if (go::as<usageError>(err)) return true;
  const std::string& t = err.message();
  return contains(t, "required flag(s) ") || contains(t, "if any flags in the group ") ||
         contains(t, "at least one of the flags in the group ") || contains(t, "none of the others can be");
}

std::string usageText(const command::Command& cmd, const go::Error& err) {
  std::string out = "Usage: " + cmd.useLine() + "\n";
  auto hint = cmd.annotations.find(std::string(kArgsHintAnnotation));
  if (hint != cmd.annotations.end() && !hint->second.empty()) {
    const auto* a = go::as<argsError>(err);
    // The hint is for someone who typed the bare command. Once an argument is given, or the error
    // is about something else, it is left out.
    if (a && a->args.empty()) out += trimTrailingNewlines(hint->second) + "\n";
  }
  if (!cmd.example.empty()) {
    std::vector<std::string> lines = split(trimTrailingNewlines(cmd.example), '\n');
    // At most the first four lines of the examples are printed, so the error line isn't pushed out
    // of sight; --help has the rest.
    if (lines.size() > 4) lines.resize(4);
    out += "Examples:\n" + joinWords(lines, "\n") + "\n";
  }
  out += "More: " + cmd.commandPath() + " --help\n";
  return out;
}

// Names the narrowest scope known. The text starts with a blank so that callers can append it
// directly, and is empty when neither project nor account is set.
std::string requestScope::in() const {
  if (!project.empty()) return go::sprintf(" in project %q", project);
  if (!account.empty()) return go::sprintf(" in account %q", account);
  return "";
}

// Works on paths under v1 for projects, accounts and location.
// /v1/projects/acme/dev/vms/web:restart gives account acme, project dev, name web and action
// restart, provided vms is a known plural. On an unexpected shape it returns what it has so far,
// with no kind set.
requestScope parseRequestPath(std::string_view full) {
  requestScope s;
  std::string_view path = full;
  if (size_t q = full.find('?'); q != std::string_view::npos) {
    path = full.substr(0, q);
    // A query that doesn't parse is ignored as a whole, while the path is still read. Account or
    // project found in the path later overwrite these values.
    if (auto query = parseQuery(full.substr(q + 1))) {
      if (auto a = query->find("account"); a != query->end()) s.account = a->second;
      if (auto p = query->find("project"); p != query->end()) s.project = p->second;
    }
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> seg = split(path, '/');
  if (seg.size() < 2 || seg[0] != "v1") return s;
  size_t rest;
  if (seg[1] == "projects" && seg.size() >= 4) {
    s.account = seg[2];
    s.project = seg[3];
    // Four segments mean the project itself is the object. Its name moves from project to name, so
    // messages say: project "dev" not found in account "acme", and not that it is missing in
    // itself.
    if (seg.size() == 4) {
      s.kind = api::LookupKind("Project").info;
      s.kindName = "project";
      s.name = seg[3];
      s.project.clear();
      return s;
    }
    rest = 4;
  } else if (seg[1] == "accounts" && seg.size() >= 3) {
    s.account = seg[2];
    // rest is the index of the kind segment: 4 below a project, 3 below an account, 2 below
    // location. /v1/accounts/acme has three segments, so it ends at the check below with only the
    // account set.
    rest = 3;
  } else if (seg[1] == "location" && seg.size() >= 3) {
    rest = 2;
  } else {
    return s;
  }
  if (rest >= seg.size()) return s;
  api::KindLookup k = api::LookupKind(seg[rest]);
  // The lookup's result counts only when the segment is exactly the plural, so another spelling it
  // may accept isn't taken for a kind in a path.
  if (!k.found || k.info.Plural != seg[rest]) return s;
  s.kind = k.info;
  s.kindName = kindName(k.info.Kind);
  if (rest + 1 < seg.size()) {
    const std::string& object = seg[rest + 1];
    // Without a colon, substr up to npos yields the whole segment as the name, and the action
    // stays empty.
    size_t colon = object.find(':');
    s.name = object.substr(0, colon);
    if (colon != std::string::npos) s.action = object.substr(colon + 1);
  }
  if (rest + 2 < seg.size())
    s.sub = joinWords(std::vector<std::string>(seg.begin() + static_cast<long>(rest + 2), seg.end()), "/");
  return s;
}

// The account is added only beside a project, because in() then names the project alone. A full
// result is " (account acme, context lab)"; with nothing to say it is empty, leaving no bare
// brackets.
std::string paren(const usedContext* used, const requestScope& scope) {
  std::vector<std::string> parts;
  if (!scope.project.empty() && !scope.account.empty()) parts.push_back("account " + scope.account);
  if (used) parts.push_back(where(*used));
  return parts.empty() ? "" : " (" + joinWords(parts, ", ") + ")";
}

// True for messages that say no more than the status does. Blanks at the ends and letter case
// don't matter, and a text starting with "HTTP " counts as well.
bool generic(std::string_view message) {
  std::string m = lower(go::trimSpace(message));
  return m.empty() || m == "forbidden" || m == "not found" || m == "not allowed" || m == "unauthorized" ||
         m == "authentication required" || startsWith(m, "http ");
}

// Goes from the most specific case to the least. Project comes first because its scope holds an
// account too and would otherwise get the account hint.
std::string notFoundHint(const requestScope& s) {
  if (!s.known()) return "";
  if (s.kind.Kind == "Project") return "Projects: vost get projects.";
  if (!s.project.empty()) {
    if (!s.name.empty())
      return go::sprintf("List them: vost get %s. Other projects: vost get projects; use -p PROJECT.", s.kind.Plural);
    // No name means a list was asked for, so the hint is about choosing another project and not
    // another object.
    return "Projects: vost get projects; use -p PROJECT.";
  }
  if (!s.account.empty() && !s.name.empty())
    return go::sprintf("List them: vost get %s; another account: -a ACCOUNT.", s.kind.Plural);
  if (!s.name.empty()) return go::sprintf("List them: vost get %s.", s.kind.Plural);
  return "";
}

// Needs a context to build the login command from; without one there is no hint. Passing the same
// --context-name makes the command refer to the context that was used.
std::string signInHint(const usedContext* used) {
  if (!used || !used->ctx) return "";
  const Context& c = *used->ctx;
  if (c.isPlatform()) return go::sprintf("Sign in again: %s --context-name %s.", platformLogin(c.Server), used->name);
  return go::sprintf("Sign in again: vost login --server %s --username USER --context-name %s.", c.Server, used->name);
}

// Without "?" find returns npos, and substr then gives the whole path.
std::string stripQuery(std::string_view path) {
  return std::string(path.substr(0, path.find('?')));
}

std::string fieldErrors(const rec::RawJSON& details) {
  if (details.empty()) return "";
  FieldErrors fe;
  try {
    // A reported decode problem and a thrown syntax error end the same way: the error line is
    // printed without field errors, so odd details can't hide the main message.
    if (rec::decodePartial(details.bytes(), fe)) return "";
  } catch (const rec::SyntaxError&) {
    return "";  // details that don't decode carry no field errors
  }
  std::string out;
  // Each field gets an indented line of its own; an empty path is shown as "(request)".
  for (const FieldError& f : fe.fields_)
    out += go::sprintf("\n  %s: %s", f.path.empty() ? std::string("(request)") : f.path, f.message);
  return out;
}

// Throws only for a 405, or for a 404 without a reason; otherwise it returns, and the caller still
// has to deal with err. The cast looks at err itself, not at an error wrapped inside it.
void notOnOlder(const go::Error& err, std::string_view phrase) {
  const auto* api = dynamic_cast<const sdk::APIError*>(&err);
  if (!api) return;
  if (api->Status == 405 || (api->Status == 404 && api->Reason().empty()))
    throw go::errorf("this location %s (it runs an earlier release)", phrase);
}

}  // namespace vost::cli
