// The metrics table, the value and series texts, the settings' small texts
// and the escaping of log messages, in process.
#include "cli/internal/platform/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "cli/internal/platform/observability.h"

namespace vost::cli {
namespace {

// Calls the printing and text functions directly, with no binary and no server, and compares whole
// texts. A table case goes through printed(), which decodes a reply as JSON and prints it to a
// string, so it covers both steps. The other tests hand literal inputs to one function at a time.
// The cases share no state and can stand in any order.
std::string printed(const std::string& reply) {
  // The lenient decoder lets a case leave out fields it isn't about, such as status.
  auto result = rec::decodeLenient<MetricsQueryResult>(reply);
  std::ostringstream out;
  printMetrics(out, result);
  return out.str();
}

// POINTS counts only the points that are numbers: series b has five, but [4] has no value and z is
// no number, which leaves 2, NaN and 1, so LAST is 1 and the count 3. LAST goes by position, not
// by size, and c's last value shows that a bare JSON number works like a quoted one. A vector
// keeps its row when the value is text or missing, while a matrix series without any number is
// dropped.
TEST(PrintMetrics, Tables) {
  struct Case {
    const char* name;
    std::string reply, want;
  } cases[] = {
      {"no data", R"({"status":"success"})", "No series.\n"},
      {"no series", R"({"data":{"resultType":"vector","result":[]}})", "No series.\n"},
      // The all-non-numeric series gets no row; short points and non-numbers are skipped;
      // a NaN point makes MIN and MAX NaN; +Inf is Go's spelling.
      {"matrix",
       R"({"data":{"resultType":"matrix","result":[)"
       R"({"metric":{"__name__":"a"},"values":[[1,"x"],[2,"y"]]},)"
       R"({"metric":{"__name__":"b"},"values":[[1,"2"],[2,"NaN"],[3,"1"],[4],[5,"z"]]},)"
       R"({"metric":{"__name__":"c"},"values":[[1,"-5"],[2,"+Inf"],[3,1234567.8]]},)"
       R"({"metric":{"__name__":"d"},"values":[[1,"0.00001234"],[2,"100000"]]}]}})",
       "SERIES  LAST         MIN        MAX     POINTS\n"
       "b{}     1            NaN        NaN     3\n"
       "c{}     1.23457e+06  -5         +Inf    3\n"
       "d{}     100000       1.234e-05  100000  2\n"},
      {"vector",
       R"({"data":{"resultType":"vector","result":[)"
       R"({"metric":{"__name__":"up","zone":"z1","node":"n1","kind":"Node","account":"acme"},"value":[1,"1.50"]},)"
       R"({"metric":{"job":"x"},"value":[1,"not a number"]},)"
       R"({"metric":{"__name__":"v"},"value":[1]},)"
       R"({"metric":{"__name__":"w"},"value":[1,"-Inf"]}]}})",
       "SERIES                               VALUE\n"
       "up{kind=\"Node\",node=\"n1\",zone=\"z1\"}  1.5\n"
       "{job=\"x\"}                            not a number\n"
       "v{}                                  \n"
       "w{}                                  -Inf\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.reply), c.want) << c.name;
}

TEST(PrintMetrics, Texts) {
  // Six significant digits without trailing zeros. The exponent form starts at 1e6 and below
  // 0.0001, so 100000 and 0.0001 sit just on the plain side of each bound.
  struct Value {
    double x;
    std::string want;
  } values[] = {{0, "0"},
                {1.5, "1.5"},
                {100000, "100000"},
                {1e6, "1e+06"},
                {0.0001, "0.0001"},
                {1.23456789e-5, "1.23457e-05"},
                {-2.5, "-2.5"},
                {std::nan(""), "NaN"},
                {std::numeric_limits<double>::infinity(), "+Inf"},
                {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const Value& v : values) EXPECT_EQ(fmtValue(v.x), v.want);

  // The labels kind, name, project, uid and node keep that order however the map sorts them; app
  // and zone follow by name. The value of app is q, a quote, a backslash and the byte 1, each of
  // the last three escaped.
  EXPECT_EQ(seriesName({{"__name__", "m"},
                        {"zone", "z"},
                        {"uid", "u"},
                        {"project", "p"},
                        {"name", "n"},
                        {"kind", "k"},
                        {"node", "h"},
                        {"account", "a"},
                        {"app", "q\"\\\x01"}}),
            "m{kind=\"k\",name=\"n\",project=\"p\",uid=\"u\",node=\"h\",app=\"q\\\"\\\\\\x01\",zone=\"z\"}");
  // With no metric name and only the hidden account, the braces still stand.
  EXPECT_EQ(seriesName({{"account", "a"}}), "{}");
}

TEST(ObservabilityText, SmallTexts) {
  EXPECT_EQ(onOff(true), "on");
  EXPECT_EQ(onOff(false), "off");
  struct Hours {
    // The unit stays plural for one as well, as in "1 days" and "1 hours".
    int64_t h;
    const char* want;
  } hours[] = {{0, "0 days"}, {24, "1 days"}, {36, "36 hours"}, {48, "2 days"}, {1, "1 hours"}};
  for (const Hours& c : hours) EXPECT_EQ(hoursText(c.h), c.want);
  struct Bytes {
    // The pairs sit on the bounds: 1048575 is one byte short of a MiB and truncates to 1023 KiB,
    // and one byte over 2 GiB is no whole number of GiB any more, so it falls to 2048 MiB.
    int64_t b;
    const char* want;
  } bytes[] = {{0, "0 KiB"},          {512, "0 KiB"},       {1536, "1 KiB"},
               {1048575, "1023 KiB"}, {1048576, "1 MiB"},   {1536LL << 20, "1536 MiB"},
               {1LL << 30, "1 GiB"},  {2LL << 30, "2 GiB"}, {(2LL << 30) + 1, "2048 MiB"}};
  for (const Bytes& c : bytes) EXPECT_EQ(bytesText(c.b), c.want) << c.b;
}

TEST(LogText, QueriesAndEscapes) {
  EXPECT_EQ(logsQuery(" \t", ""), "*");
  EXPECT_EQ(logsQuery(" error ", ""), "error");
  EXPECT_EQ(logsQuery("", "web"), "name:=\"web\" (*)");
  // The quote in the name is escaped, so it can't end the quoted name early.
  EXPECT_EQ(logsQuery("a OR b", "we\"b"), "name:=\"we\\\"b\" (a OR b)");

  // Characters are judged, not single bytes: é and ✓ pass, while c2 9b is valid UTF-8 for a C1
  // control and has both bytes escaped. The literal is split before 2J because \x takes every hex
  // digit that follows, and 2 is one.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain\ttext é ✓", "plain\ttext é ✓"},
      {"\x1b[31mred\r\n", "\\x1b[31mred\\x0d\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},
      {"bad \xff\x9b", "bad \\xff\\x9b"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vost::cli
