// Errors of requests the server refused, and the notices a reply carries in
// its Warning headers (warnings, account renames).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/http.h"
#include "internal/record/record.h"

namespace vost::sdk {

// A request the server answered with a status of 300 or more. Its text is the
// server's message, else "HTTP <status>".
class APIError : public go::ErrorBase<APIError> {
 public:
  APIError() { refresh(); }
  APIError(int status, std::string code, std::string message, rec::RawJSON details = {}, std::string method = "",
           std::string path = "");

  int Status = 0;        // not written as JSON
  std::string Code;      // "code", one of httpx/codes.h
  std::string Message;   // "message"
  rec::RawJSON Details;  // "details", left out when empty
  std::string Method;    // not written as JSON
  std::string Path;      // as given to the client, without the root

  // Go's Error(): Message, or "HTTP %d".
  std::string Error() const;
  // details.reason, or "" when details is empty, not an object or has no reason.
  std::string Reason() const;
  // Sets what() after the fields were changed.
  void refresh();

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.Code);
    v("message", s.Message);
    v("details", s.Details, rec::Omit::Empty);
  }
};

// An error reply is read up to this size: it is a sentence for the user.
inline constexpr size_t kMaxErrorReply = 1 << 20;

// Reads the error reply (read failures ignored) into an APIError. A reply of
// more than kMaxErrorReply bytes is not read further: its error has no code
// and the message "the error reply is more than 1 MiB".
APIError NewAPIError(httpx::Response& resp, std::string_view method, std::string_view path);
// The same from a reply already read.
APIError NewAPIError(int status, std::string_view body, std::string_view method, std::string_view path);

// An account rename notice: Old still works until Until (the zero time when
// the notice's time does not parse).
struct AccountRenamed {
  std::string Old;
  std::string Current;
  go::Time Until;
};

// The warning texts of the reply's Warning headers, in order (rename notices
// and values of other forms left out), with their escapes removed.
std::vector<std::string> Warnings(const httpx::Header& h);
// The rename notices of the reply's Warning headers, in order.
std::vector<AccountRenamed> AccountsRenamed(const httpx::Header& h);

}  // namespace vost::sdk
