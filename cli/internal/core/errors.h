// What the user reads when a run fails: one "error: ..." line that says what
// went wrong, where the request went and what to do next; the usage block for
// misuse of a command; the raw error record under -o json|yaml.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/kinds.h"
#include "internal/command/command.h"
#include "internal/gocompat/errors.h"
#include "sdk/apierror.h"

namespace vost::cli {

struct usedContext;

// Writes the failure of a run to w. cmd and used may be null.
void printError(std::ostream& w, const command::Command* cmd, const go::Error& err, const usedContext* used);

// The text after "error: ".
std::string errorText(const go::Error& err, const usedContext* used);
// An API error as one line: sentence, where, hint, field errors.
std::string apiErrorLine(const sdk::APIError& e, const usedContext* used);
// The text of an error without an API error, argument and unknown-command errors rephrased.
std::string friendlyParserError(const go::Error& err);
// Whether the error is the caller's misuse of the command.
bool isUsageError(const go::Error& err);
// "Usage: ...", the type list (for a type command given no arguments), up to
// four examples and the pointer to help.
std::string usageText(const command::Command& cmd, const go::Error& err);
// Each text in double quotes with Go's escapes, joined by one blank.
std::string quoteAll(const std::vector<std::string>& texts);
// The command's --output value, "" without one.
std::string outputFormat(const command::Command* cmd);
// The API error's status, code, message and details as JSON or YAML.
void printRawError(std::ostream& w, const sdk::APIError& e, std::string_view format);

// What a request path tells about the request.
struct requestScope {
  api::KindInfo kind;  // Kind empty when the path names no known kind
  std::string kindName;
  std::string name;    // empty for a collection
  std::string action;  // after ":" in the object segment
  std::string sub;     // segments after the object
  std::string account;
  std::string project;

  bool known() const { return !kind.Kind.empty(); }
  // " in project %q", else " in account %q", else "".
  std::string in() const;
};
requestScope parseRequestPath(std::string_view path);

// The "where" of an API error line: " (account acme, context lab)" or "".
std::string paren(const usedContext* used, const requestScope& scope);
// Whether a server message says nothing specific.
bool generic(std::string_view message);
std::string notFoundHint(const requestScope& scope);
std::string signInHint(const usedContext* used);
std::string stripQuery(std::string_view path);
// "\n  path: message" per field error of an "invalid" answer.
std::string fieldErrors(const rec::RawJSON& details);

// A location's 405, or 404 without a reason, read as a release that predates
// the request: throws "this location %s (it runs an earlier release)" for
// those; returns for any other error, which the caller rethrows as it is:
//   catch (const go::Error& e) { notOnOlder(e, "has no time settings"); throw; }
void notOnOlder(const go::Error& err, std::string_view phrase);

}  // namespace vost::cli
