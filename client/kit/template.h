// The kit template language: "{{ NAME }}" placeholders resolved against a
// scope, substitution over a whole JSON document, and the `when` conditions
// that switch roles and resources on and off.
//
// Errors are go::Error with plain messages; callers put the document path of
// the failing item in front. A scope's values never change here; only
// `pending` grows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/kit/value.h"

namespace vost::kit {

struct Scope {
  // Every name the template may use (an object); a dotted name walks into it.
  Value values = Fields{};
  // The names whose lookup met the pending marker, in the order met.
  std::vector<std::string> pending;
  // True only while a role's outputs are rendered: only they name loadBalancer.
  bool outputs = false;
  // True in Check, whose inputs are samples: a field asked of an input is the
  // text "sample", as the input itself is, so that a kit reading fields of an
  // object another role outputs is refused only for its own mistakes.
  bool sampleInputs = false;

  // One placeholder name: a quoted JSON string literal, or a dotted path into
  // values. A pending value gives null and records the name.
  Value lookup(std::string_view name);
  // A copy of the document with every text substituted; keys never are.
  Value subst(const Value& v);
  // One text: a text that is exactly one placeholder gives the named value
  // with its type; otherwise placeholders are written into the text.
  Value substString(const std::string& s);
  // A condition: terms joined by "&&", each NAME, !NAME, NAME == "v" or
  // NAME != "v", NAME under params., inputs. or roles.
  bool when(std::string_view condition);
};

}  // namespace vost::kit
