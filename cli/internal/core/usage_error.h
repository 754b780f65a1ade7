// The two wrappers that mark an error as the caller's misuse of a command,
// and the reading of a usage line's argument words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"

namespace vost::command {
class Command;
}

namespace vost::cli {

// Wraps an error that is the caller's misuse of a command: its text is the
// wrapped error's, and the error printer adds the command's usage.
class usageError : public go::ErrorBase<usageError> {
 public:
  explicit usageError(const go::Error& err) : ErrorBase(err.message(), {err.clone()}) {}
  const go::Error& err() const { return *causes_.front(); }
};

// A failed argument-count check: the command, the arguments given and the
// check's error (whose text it carries).
class argsError : public go::ErrorBase<argsError> {
 public:
  argsError(const command::Command* cmd, std::vector<std::string> args, const go::Error& err)
      : ErrorBase(err.message(), {err.clone()}), cmd(cmd), args(std::move(args)) {}
  const go::Error& err() const { return *causes_.front(); }
  // The failure in the command's own words ("vost get needs TYPE"); errors.cpp.
  std::string text() const;

  const command::Command* cmd;
  std::vector<std::string> args;
};

// The argument words of a usage line ("get TYPE [NAME] [flags]").
struct UseArgs {
  std::vector<std::string> required;
  std::vector<std::string> optional;
  bool repeats = false;  // the last argument repeats ("NAME...")
};
UseArgs useArgs(std::string_view useLine);

}  // namespace vost::cli
