// The `contacts` command: the account's contacts at the platform (mail
// addresses verified by a code), its contact groups, the locations allowed to
// relay mail to those groups, and the log of mail sent.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/contact.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

struct groupItem {
  std::string name;
  std::string description;
  rec::List<std::string> contacts;  // contact IDs
  bool builtIn = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("description", s.description, rec::Omit::Empty);
    v("contacts", s.contacts);
    v("builtIn", s.builtIn, rec::Omit::Empty);
  }
};

struct relayLocationItem {
  std::string location;  // as the platform names it
  std::string locationId;
  bool own = false;    // the account's own location
  std::string access;  // how the location shares with the account; "" when it no longer does
  std::string addedBy;
  std::optional<go::Time> createdAt;  // when it was allowed

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("location", s.location);
    v("locationId", s.locationId);
    v("own", s.own, Omit::Empty);
    v("access", s.access);
    v("addedBy", s.addedBy, Omit::Empty);
    v("createdAt", s.createdAt, Omit::Empty);
  }
};

struct sentEmailItem {
  std::string address;
  std::string kind;
  std::string subject;
  std::string state;
  std::string error;
  bool free = false;   // not metered
  go::Time createdAt;  // queued
  std::optional<go::Time> sentAt;
  std::string feedback;  // what the receiving side reported afterwards

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("kind", s.kind);
    v("subject", s.subject);
    v("state", s.state);
    v("error", s.error);
    v("free", s.free);
    v("createdAt", s.createdAt);
    v("sentAt", s.sentAt);
    v("feedback", s.feedback);
  }
};

// The `contacts` group: list, add, verify, resend, resume, remove, groups,
// locations and sent.
CommandPtr contactsCmd(globals& g);
CommandPtr contactGroupsCmd(globals& g);
CommandPtr relayLocationsCmd(globals& g);
CommandPtr sentEmailCmd(globals& g);

// "suspended: REASON (DETAIL)", "verified" or "not verified".
std::string contactState(const api::Contact& c);
// The state of a sent message with its error and the recipient side's feedback.
std::string sentState(const sentEmailItem& m);

// The tables of the four list commands. Throw the write error.
void printContacts(std::ostream& out, const std::vector<api::Contact>& items);
void printGroups(std::ostream& out, const std::vector<groupItem>& items);
void printRelayLocations(std::ostream& out, const std::vector<relayLocationItem>& items);
void printSentEmail(std::ostream& out, const std::vector<sentEmailItem>& items);

}  // namespace vost::cli
