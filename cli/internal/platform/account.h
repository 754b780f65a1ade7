// The `account` command: show an account (its permanent ID, issuer, age and
// former names) and rename a local one, bringing the user's contexts along.
#pragma once

#include <optional>
#include <ostream>

#include "api/v1/account.h"
#include "cli/internal/core/services.h"
#include "internal/pseudonym/pseudonym.h"

namespace vost::cli {

// The `account` group: show and rename.
CommandPtr accountCmd(globals& g);

// The text form of `account show`: one "Label:  value" line each, the
// platform's name for a pseudonym when names holds one. Throws the write error.
void printAccount(std::ostream& out, const api::AccountInfo& info, const std::optional<pseudonym::NameMap>& names);

}  // namespace vost::cli
