// Flags as pflag has them: typed values with pflag's type names and text forms,
// shorthands, defaults as text, hidden and deprecated flags, Changed, and the
// parser with pflag's rules and messages. A FlagSet either owns its flags or
// is a view over flags owned elsewhere (a command's merged set shares the
// persistent flags of its ancestors, so Changed is seen everywhere).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"

namespace vost::command {

class Command;

// A flag's value: set from text (throws go::Error with the value's own
// message), printed as text, and named by type as pflag names it.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string string() const = 0;
  virtual void set(std::string_view text) = 0;
  virtual std::string_view type() const = 0;
};

// Shell completion results: entries ("name" or "name\tdescription") and the
// directive bits the completion scripts read.
enum Directive : int {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
  kDirectiveFilterFileExt = 8,
  kDirectiveFilterDirs = 16,
  kDirectiveKeepOrder = 32,
};
struct Completions {
  std::vector<std::string> entries;
  int directive = kDirectiveDefault;
};
using CompletionFn =
    std::function<Completions(Command& cmd, const std::vector<std::string>& args, const std::string& toComplete)>;

// The annotation that marks a required flag (cobra's key, so that tools
// reading annotations see the same name).
inline constexpr std::string_view kRequiredAnnotation = "cobra_annotation_bash_completion_one_required_flag";

struct Flag {
  std::string name;
  std::string shorthand;
  std::string usage;
  std::string defValue;     // the default as text (value.string() when defined)
  std::string noOptDefVal;  // the value given by "--name" alone ("true" for bools)
  std::string deprecated;   // non-empty: hidden, and a notice when used
  std::string shorthandDeprecated;
  bool hidden = false;
  bool changed = false;  // given on the command line, even at its default value
  std::map<std::string, std::vector<std::string>> annotations;
  std::unique_ptr<Value> value;
  CompletionFn completion;  // completion of the flag's value, if any

  bool required() const;
  // pflag's rule for leaving " (default ...)" out.
  bool defaultIsZeroValue() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Definitions. Each binds the flag to *p (set to the default now); a flag
  // with that name already defined is a programming error (throws).
  Flag& boolVar(bool* p, std::string_view name, std::string_view shorthand, bool def, std::string_view usage);
  Flag& stringVar(std::string* p, std::string_view name, std::string_view shorthand, std::string_view def,
                  std::string_view usage);
  Flag& intVar(int64_t* p, std::string_view name, std::string_view shorthand, int64_t def, std::string_view usage);
  Flag& int64Var(int64_t* p, std::string_view name, std::string_view shorthand, int64_t def, std::string_view usage);
  Flag& uintVar(uint64_t* p, std::string_view name, std::string_view shorthand, uint64_t def, std::string_view usage);
  Flag& float64Var(double* p, std::string_view name, std::string_view shorthand, double def, std::string_view usage);
  Flag& durationVar(go::Duration* p, std::string_view name, std::string_view shorthand, go::Duration def,
                    std::string_view usage);
  // Comma-separated (CSV) values; every use adds to the list.
  Flag& stringSliceVar(std::vector<std::string>* p, std::string_view name, std::string_view shorthand,
                       std::vector<std::string> def, std::string_view usage);
  // Every use adds one value, taken whole.
  Flag& stringArrayVar(std::vector<std::string>* p, std::string_view name, std::string_view shorthand,
                       std::vector<std::string> def, std::string_view usage);
  Flag& intSliceVar(std::vector<int64_t>* p, std::string_view name, std::string_view shorthand,
                    std::vector<int64_t> def, std::string_view usage);
  Flag& stringToStringVar(std::map<std::string, std::string>* p, std::string_view name, std::string_view shorthand,
                          std::map<std::string, std::string> def, std::string_view usage);
  // Any value type; defValue is taken from its text now.
  Flag& var(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand, std::string_view usage);

  // Adds a flag owned elsewhere, unless one of that name is there already.
  void addFlag(Flag* f);
  void addFlagSet(const FlagSet& other);

  Flag* lookup(std::string_view name) const;
  Flag* shorthandLookup(std::string_view shorthand) const;
  bool changed(std::string_view name) const;  // false for an unknown name
  bool hasFlags() const { return !formal_.empty(); }
  bool hasAvailableFlags() const;  // any flag not hidden
  // Every flag in name order.
  void visitAll(const std::function<void(Flag&)>& fn) const;
  std::vector<Flag*> sorted() const;
  const std::vector<Flag*>& inOrder() const { return formal_; }

  // Marks: throw go::Error "no such flag -%v" for an unknown name.
  void markHidden(std::string_view name);
  void markDeprecated(std::string_view name, std::string_view notice);
  void markShorthandDeprecated(std::string_view name, std::string_view notice);
  void setAnnotation(std::string_view name, std::string_view key, std::vector<std::string> values);

  // pflag's Set: the value's error becomes `invalid argument "v" for "-n, --name" flag: ...`.
  // Notices of deprecated flags go to notices.
  void set(std::string_view name, std::string_view value, std::ostream* notices = nullptr);
  // Parses args (flags interspersed with arguments, "--" ends flags).
  // Throws go::Error with pflag's messages; a "--help"/"-h" that no flag
  // takes throws HelpRequested.
  void parse(const std::vector<std::string>& args, std::ostream* notices = nullptr);
  const std::vector<std::string>& args() const { return args_; }
  size_t nArg() const { return args_.size(); }
  int argsLenAtDash() const { return argsLenAtDash_; }
  void setInterspersed(bool on) { interspersed_ = on; }

  // The usage lines of the visible flags, aligned as pflag aligns them.
  std::string flagUsages() const;

  // Values by name, for run functions that don't bind variables. Throw when
  // the flag is missing or of another type.
  bool getBool(std::string_view name) const;
  std::string getString(std::string_view name) const;

 private:
  Flag& define(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand, std::string_view usage);
  std::vector<std::string> parseLong(const std::string& s, std::vector<std::string> rest, std::ostream* notices);
  std::vector<std::string> parseShort(const std::string& s, std::vector<std::string> rest, std::ostream* notices);

  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> formal_;
  std::vector<std::string> args_;
  int argsLenAtDash_ = -1;
  bool interspersed_ = true;
};

// Thrown by parse for "--help" / "-h" when no flag of that name exists.
class HelpRequested : public go::ErrorBase<HelpRequested> {
 public:
  HelpRequested() : go::ErrorBase<HelpRequested>("pflag: help requested") {}
};

// pflag's value name for usage lines: the first `backquoted` word of the
// usage (removed of its quotes), else a name from the type.
std::pair<std::string, std::string> unquoteUsage(const Flag& f);

// Go's encoding/csv of one record (as pflag prints slice defaults).
std::string csvLine(const std::vector<std::string>& fields);

}  // namespace vost::command
