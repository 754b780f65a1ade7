// Sign-in at a location or the platform: the body of POST /v1/login and the
// tokens it answers with.
#pragma once

#include <optional>
#include <string>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

struct SignInRequest {
  std::string username;
  std::string password;
  std::string signInName;
  std::string email;
  std::string assertion;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("username", s.username, rec::Omit::Empty);
    v("password", s.password, rec::Omit::Empty);
    v("signInName", s.signInName, rec::Omit::Empty);
    v("email", s.email, rec::Omit::Empty);
    v("assertion", s.assertion, rec::Omit::Empty);
  }
};

struct LoginResponse {
  std::string token;
  std::optional<go::Time> expiresAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("token", s.token);
    v("expiresAt", s.expiresAt, rec::Omit::Empty);
  }
};

// The platform's reply to sign-in and sign-up: the account's tokens.
struct PlatformLoginReply {
  std::string token;
  std::string refreshToken;
  std::string account;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("token", s.token);
    v("refreshToken", s.refreshToken);
    v("account", s.account);
  }
};

}  // namespace vost::api
