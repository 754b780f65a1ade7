// Machines as a fake location sends them, for the tests of the machine
// commands (header only, tests only).
#pragma once

#include <string>

namespace vost::cli::testsupport {

// When the operations of these tests ended.
inline constexpr const char* kOperationEnded = R"("finishedAt":"2026-11-09T01:00:00Z")";

// Machine m1 in state, with the operation (the JSON members of its
// lastOperation; none when empty) and further members of its status.
inline std::string machineJSON(const std::string& state, const std::string& op, const std::string& more = "") {
  std::string status = R"({"state":")" + state + "\"";
  if (!op.empty()) status += R"(,"lastOperation":{)" + op + "}";
  if (!more.empty()) status += "," + more;
  return R"({"apiVersion":"infra.example/v1","kind":"Machine","metadata":{"name":"m1"},"spec":{"role":"none"},)"
         R"("status":)" +
         status + "}}";
}

}  // namespace vost::cli::testsupport
