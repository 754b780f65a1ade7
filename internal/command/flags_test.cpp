/*
 * Checks FlagSet, its value types and csvLine against exact texts: values are set and read back,
 * usage is printed, and refused input is compared by its full message. Most tests hand a lambda to
 * errorOf, which turns a thrown go::Error into a string that can be compared. The last test drops
 * exact results and feeds seeded random command lines to parse, asking only that each one ends in
 * a result, a help request or an error with a message.
 */
#include "internal/command/flags.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace vost::command {
namespace {

// Returns "" when fn doesn't throw, so an expected text of "" means success. Exceptions that
// aren't a go::Error pass through and fail the test.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const go::Error& e) {
    return e.what();
  }
  return "";
}

// In a row with an error, want is left empty and isn't compared. Integers take Go's literal forms,
// so "017" is octal: 1*8+7=15.
TEST(FlagValues, NumbersAndBools) {
  struct Case {
    std::string type, text, want, error;
  } cases[] = {
      {"int", "0x1f", "31", ""},
      {"int", "0o17", "15", ""},
      {"int", "017", "15", ""},
      {"int", "0b101", "5", ""},
      {"int", "1_000", "1000", ""},
      {"int", "-9223372036854775808", "-9223372036854775808", ""},
      {"int", "9223372036854775808", "", "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"int", "1__0", "", "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"int", "", "", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"int", " 1", "", "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"uint", "18446744073709551615", "18446744073709551615", ""},
      {"uint", "18446744073709551616", "", "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {"float64", "1e3", "1000", ""},
      {"float64", "0.1", "0.1", ""},
      {"float64", "-Inf", "-Inf", ""},
      {"float64", "1e400", "", "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"bool", "T", "true", ""},
      {"bool", "0", "false", ""},
      {"bool", "yes", "", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"duration", "1h30m", "1h30m0s", ""},
      {"duration", "1d", "", "time: unknown unit \"d\" in duration \"1d\""},
  };
  for (const auto& tc : cases) {
    // A fresh set for each row, since "x" may be defined only once in a set.
    FlagSet fs;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    go::Duration dur;
    Flag* f = nullptr;
    if (tc.type == "int") f = &fs.intVar(&i, "x", "", 0, "");
    if (tc.type == "uint") f = &fs.uintVar(&u, "x", "", 0, "");
    if (tc.type == "float64") f = &fs.float64Var(&d, "x", "", 0, "");
    if (tc.type == "bool") f = &fs.boolVar(&b, "x", "", false, "");
    if (tc.type == "duration") f = &fs.durationVar(&dur, "x", "", go::Duration(), "");
    // Stops on a row whose type matches none of the branches above, before f is dereferenced.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value->type(), tc.type);
    // Goes to the value itself, not through FlagSet::set, so the message comes without the
    // `invalid argument ... for ... flag` wrapping.
    std::string err = errorOf([&] { f->value->set(tc.text); });
    EXPECT_EQ(err, tc.error) << tc.type << " " << tc.text;
    if (tc.error.empty()) {
      EXPECT_EQ(f->value->string(), tc.want);
    }
  }
}

TEST(FlagValues, ListsAndCSV) {
  FlagSet fs;
  std::vector<std::string> s;
  fs.stringSliceVar(&s, "s", "", {"x"}, "");
  // The quotes keep the first comma inside a field, so this text holds two values, not three.
  fs.set("s", "\"a,b\",c");
  EXPECT_EQ(s, (std::vector<std::string>{"a,b", "c"}));  // the default is replaced, not added to
  // An empty text adds no element, not even an empty string.
  fs.set("s", "");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(
      errorOf([&] { fs.set("s", "a\"b"); }),
      "invalid argument \"a\\\"b\" for \"--s\" flag: parse error on line 1, column 2: bare \" in non-quoted-field");
  // A leading space or an inner quote forces quoting, an inner space doesn't, and the empty last
  // field shows only as the trailing comma.
  EXPECT_EQ(csvLine({"a", "b c", " lead", "q\"q", ""}), "a,b c,\" lead\",\"q\"\"q\",");

  std::vector<int64_t> ints;
  fs.intSliceVar(&ints, "i", "", {}, "");
  EXPECT_EQ(errorOf([&] { fs.set("i", "1,x"); }),
            "invalid argument \"1,x\" for \"--i\" flag: strconv.Atoi: parsing \"x\": invalid syntax");
  // List elements are decimal only, unlike intVar, which takes "0x1f".
  EXPECT_EQ(errorOf([&] { fs.set("i", "0x10"); }),
            "invalid argument \"0x10\" for \"--i\" flag: strconv.Atoi: parsing \"0x10\": invalid syntax");

  std::map<std::string, std::string> m;
  fs.stringToStringVar(&m, "m", "", {{"z", "1"}}, "");
  fs.set("m", "\"a=b\"");
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "b"}}));
  // The text is split at the first "=", so later ones belong to the value.
  fs.set("m", "c=d=e");
  EXPECT_EQ(m["c"], "d=e");
  fs.set("m", "a=1,b");  // one "=": the whole text is one pair
  EXPECT_EQ(m["a"], "1,b");
  // With more than one "=", the text is split at commas first, which leaves "b" as a field without
  // a value.
  EXPECT_EQ(errorOf([&] { fs.set("m", "a=1,b,c=2"); }),
            "invalid argument \"a=1,b,c=2\" for \"--m\" flag: b must be formatted as key=value");
}

TEST(FlagUsages, AlignmentValueNamesAndDefaults) {
  FlagSet fs;
  std::string s, opt;
  bool b;
  int64_t n;
  std::vector<std::string> list;
  fs.stringVar(&s, "file", "f", "a.yaml", "read `FILE`,\nor - for stdin");
  fs.stringVar(&opt, "color", "", "auto", "when to color").noOptDefVal = "always";
  fs.boolVar(&b, "yes", "y", true, "don't ask");
  fs.intVar(&n, "n", "", 0, "a count");
  fs.stringSliceVar(&list, "with", "", {"a", "b c"}, "extras");
  // Shares b with "yes" and resets it to false, yet "yes" still prints (default true), because
  // defValue was stored as text at its definition.
  fs.boolVar(&b, "old", "", false, "gone").deprecated = "use --yes";
  // Assigning the deprecated field directly hides nothing by itself, so hidden is set too and the
  // flag drops out of the listing.
  fs.lookup("old")->hidden = true;
  // Lines come in name order, not in order of definition. The default 0 of --n is left out, and a
  // line break in the usage continues at the same column.
  EXPECT_EQ(fs.flagUsages(),
            "      --color string[=\"always\"]   when to color (default \"auto\")\n"
            "  -f, --file FILE                 read FILE,\n"
            "                                  or - for stdin (default \"a.yaml\")\n"
            "      --n int                     a count\n"
            "      --with strings              extras (default [a,b c])\n"
            "  -y, --yes                       don't ask (default true)\n");
}

TEST(FlagParse, ShorthandsAndNotices) {
  FlagSet fs;
  bool a = false, b = false;
  std::string o;
  fs.boolVar(&a, "all", "a", false, "");
  fs.boolVar(&b, "brief", "b", false, "");
  fs.stringVar(&o, "output", "o", "", "");
  fs.markShorthandDeprecated("output", "use --output");
  std::ostringstream notices;
  // In "-abojson" the bools a and b take no value, so o gets the rest, "json". After "--", "--all"
  // is a plain argument, and two arguments came before it.
  fs.parse({"x", "-abojson", "y", "--", "--all"}, &notices);
  EXPECT_TRUE(a && b);
  EXPECT_EQ(o, "json");
  EXPECT_EQ(fs.args(), (std::vector<std::string>{"x", "y", "--all"}));
  EXPECT_EQ(fs.argsLenAtDash(), 2);
  EXPECT_EQ(notices.str(), "Flag shorthand -o has been deprecated, use --output\n");
  EXPECT_THROW(fs.parse({"--help"}), HelpRequested);
  EXPECT_EQ(errorOf([&] { fs.boolVar(&a, "again", "a", false, ""); }),
            "unable to redefine \"a\" shorthand: it's already used for \"all\" flag");
  EXPECT_EQ(errorOf([&] { fs.boolVar(&a, "all", "", false, ""); }), "flag redefined: all");
  EXPECT_EQ(errorOf([&] { fs.markHidden("nope"); }), "no such flag -nope");
}

// Any command line is parsed or refused with one error: arguments made of
// flag names, shorthand clusters, values of every type and stray bytes.
TEST(FlagParse, RandomCommandLines) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(29);
  const std::string words[] = {"--",        "-",         "--all",       "-a",          "-ab",
                               "-abo",      "-o",        "--output",    "--output=",   "-o=json",
                               "--n=",      "--n",       "-n",          "--n=0x",      "--n=-9223372036854775809",
                               "--f=1e400", "--f=nan",   "--d=1h",      "--d=-",       "--d=1e",
                               "--u=-1",    "--s=a,\"b", "--s",         "--i=1,,2",    "--m=a=b,c",
                               "--m==",     "--m",       "--nope",      "-z",          "-\xc3\xa9",
                               "---x",      "--=x",      "--all=maybe", "--all=false", "x",
                               "",          "=",         "\n",          "--help",      "-h"};
  for (int n = 0; n < 5000; n++) {
    FlagSet fs;
    bool a = false, b = false;
    std::string o;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    go::Duration d;
    std::vector<std::string> list;
    std::vector<int64_t> ints;
    std::map<std::string, std::string> m;
    fs.boolVar(&a, "all", "a", false, "");
    fs.boolVar(&b, "brief", "b", false, "");
    // Lets a bare "--output" or "-o" succeed with "yaml" instead of demanding a value.
    fs.stringVar(&o, "output", "o", "", "").noOptDefVal = "yaml";
    fs.intVar(&i, "n", "n", 0, "");
    fs.uintVar(&u, "u", "", 0, "");
    fs.float64Var(&f, "f", "", 0, "");
    fs.durationVar(&d, "d", "", go::Duration(), "");
    fs.stringSliceVar(&list, "s", "", {}, "");
    fs.intSliceVar(&ints, "i", "", {}, "");
    fs.stringToStringVar(&m, "m", "", {}, "");
    std::vector<std::string> args;
    // Picks zero to five arguments.
    for (size_t k = rng() % 6; k > 0; k--) {
      std::string w = words[rng() % std::size(words)];
      // One word in four gets a random byte at any position, both ends included, and that byte may
      // be NUL or not valid UTF-8.
      if (rng() % 4 == 0) w.insert(rng() % (w.size() + 1), 1, char(rng()));
      args.push_back(w);
    }
    std::ostringstream notices;
    try {
      fs.parse(args, &notices);
      // Parsing may use up arguments but must not invent them.
      ASSERT_LE(fs.args().size(), args.size());
    } catch (const HelpRequested&) {
    } catch (const go::Error& e) {
      ASSERT_FALSE(std::string(e.what()).empty());
    }
  }
}

}  // namespace
}  // namespace vost::command
