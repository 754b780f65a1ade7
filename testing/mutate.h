// Random edits of well-formed input, for the fuzz loops of the readers of
// outside text (files, replies, the command line): each call makes one to
// three edits, inserting one of the pieces that matter to the reader or any
// byte, erasing a few bytes, or replacing one.
#pragma once

#include <random>
#include <span>
#include <string>

namespace vost::testing {

inline std::string mutate(std::mt19937& rng, std::string s, std::span<const std::string> pieces) {
  for (int k = 1 + rng() % 3; k > 0; k--) {
    size_t at = rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        s.insert(at, pieces[rng() % pieces.size()]);
        break;
      case 1:
        s.insert(at, 1, char(rng()));
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % 4);
        break;
      default:
        if (at < s.size()) s[at] = char(rng());
    }
  }
  return s;
}

// Edits of single characters: minEdits to minEdits + 2 times, insert, erase or
// replace one character, three times in four taken from alphabet, else any byte.
inline std::string mutateChars(std::mt19937& rng, std::string s, const std::string& alphabet, int minEdits = 1) {
  for (int k = minEdits + static_cast<int>(rng() % 3); k > 0; k--) {
    size_t at = rng() % (s.size() + 1);
    char c = rng() % 4 ? alphabet[rng() % alphabet.size()] : char(rng());
    switch (rng() % 3) {
      case 0:
        s.insert(at, 1, c);
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      default:
        if (at < s.size()) s[at] = c;
    }
  }
  return s;
}

}  // namespace vost::testing
