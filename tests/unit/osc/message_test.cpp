/*
 * Tests ofxOscMessage's argument getters. A table of cases each adds one argument and reads it
 * back as int32, float and string, checking each value and that exactly one warning line appears
 * precisely when the getter reads a type other than its own. Separate tests check that
 * out-of-range indexes read as zero or empty with one error line, which argument types count as
 * numeric, and the reported type names. Standard error is captured around each single call, so
 * every log line is charged to the getter that wrote it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "ofLog.h"
#include "ofxOscMessage.h"

namespace {

// Counts lines that begin with prefix. Text after the last newline counts as a line, and "" has
// none: "a\nb\n" gives 2. An empty prefix matches every line, so equal counts for "[warning]" and
// "" prove the log holds nothing else.
int countLines(const std::string& text, const std::string& prefix) {
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) ++lines;
    start = end + 1;
  }
  return lines;
}

// Runs `read` and returns what it wrote on standard error.
std::string stderrOf(const std::function<void()>& read) {
  // Standard error is captured only for the duration of read, so output from setup code is not
  // counted.
  testing::internal::CaptureStderr();
  read();
  return testing::internal::GetCapturedStderr();
}

// NaN never compares equal, so two NaNs are accepted here; otherwise the comparison is exact, and
// 0.0f equals -0.0f.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const int32_t kMax = std::numeric_limits<int32_t>::max();
const int32_t kMin = std::numeric_limits<int32_t>::min();

// One table row: name becomes the test-name suffix, add puts the single argument on the message,
// and the as* fields are the values the three getters must return.
struct Conversion {
  const char* name;
  std::function<void(ofxOscMessage&)> add;
  int32_t asInt;
  float asFloat;
  std::string asString;
  // Which getters read the argument as something other than its own type (one warning each).
  bool intConverts, floatConverts, stringConverts;
};

class ConversionTest : public testing::TestWithParam<Conversion> {};

// The log level is global state; setting it on each run makes warnings print whatever earlier
// tests left it at.
TEST_P(ConversionTest, EachGetterConvertsWithOneWarning) {
  ofSetLogLevel(OF_LOG_WARNING);
  const Conversion& c = GetParam();
  ofxOscMessage m;
  m.setAddress("/x");
  c.add(m);
  int32_t i = 0;
  float f = 0;
  std::string s;

  // Each getter gets its own capture, so a warning from one cannot be counted against another.
  std::string log = stderrOf([&] { i = m.getArgAsInt32(0); });
  EXPECT_EQ(i, c.asInt);
  EXPECT_EQ(countLines(log, "[warning]"), c.intConverts ? 1 : 0) << log;
  EXPECT_EQ(countLines(log, ""), c.intConverts ? 1 : 0) << log;

  log = stderrOf([&] { f = m.getArgAsFloat(0); });
  EXPECT_PRED2(sameFloat, f, c.asFloat);
  EXPECT_EQ(countLines(log, "[warning]"), c.floatConverts ? 1 : 0) << log;
  EXPECT_EQ(countLines(log, ""), c.floatConverts ? 1 : 0) << log;

  log = stderrOf([&] { s = m.getArgAsString(0); });
  EXPECT_EQ(s, c.asString);
  EXPECT_EQ(countLines(log, "[warning]"), c.stringConverts ? 1 : 0) << log;
  EXPECT_EQ(countLines(log, ""), c.stringConverts ? 1 : 0) << log;
}

// Each factory captures its value by copy, so the lambda stored in the table owns it.
std::function<void(ofxOscMessage&)> addInt(int32_t v) {
  return [v](ofxOscMessage& m) { m.addIntArg(v); };
}
std::function<void(ofxOscMessage&)> addFloat(float v) {
  return [v](ofxOscMessage& m) { m.addFloatArg(v); };
}
std::function<void(ofxOscMessage&)> addInt64(int64_t v) {
  return [v](ofxOscMessage& m) { m.addInt64Arg(v); };
}
std::function<void(ofxOscMessage&)> addDouble(double v) {
  return [v](ofxOscMessage& m) { m.addDoubleArg(v); };
}
std::function<void(ofxOscMessage&)> addOther(char tag, const char* name) {
  return [tag, name](ofxOscMessage& m) { m.addOtherArg(tag, name); };
}
std::function<void(ofxOscMessage&)> addString(std::string v) {
  return [v](ofxOscMessage& m) { m.addStringArg(v); };
}

// Worked cases: floats truncate toward zero (3.9 to 3, -3.9 to -3); out-of-range floats and
// infinities clamp (3e9 to kMax), and NaN reads as 0. 2147483520 is the largest float below 2^31.
// Strings of floats use six significant digits, so 2147483520 prints "2.14748e+09". int64
// 5000000000 clamps to kMax as int but keeps every digit as a string. Doubles beyond float range
// clamp to float max rather than becoming infinity, while double infinities stay infinite. True
// reads as 1 and "1"; false and nil read as 0 and "0".
INSTANTIATE_TEST_SUITE_P(
    Getters, ConversionTest,
    testing::Values(
        Conversion{"int", addInt(7), 7, 7.0f, "7", false, true, true},
        Conversion{"intNegative", addInt(kMin), kMin, -2147483648.0f, "-2147483648", false, true, true},
        Conversion{"floatTruncated", addFloat(3.9f), 3, 3.9f, "3.9", true, false, true},
        Conversion{"negativeFloatTowardZero", addFloat(-3.9f), -3, -3.9f, "-3.9", true, false, true},
        Conversion{"floatHalf", addFloat(1.5f), 1, 1.5f, "1.5", true, false, true},
        Conversion{"floatWhole", addFloat(100.0f), 100, 100.0f, "100", true, false, true},
        Conversion{"floatSmall", addFloat(0.25f), 0, 0.25f, "0.25", true, false, true},
        Conversion{"floatLargestBelowIntMax", addFloat(2147483520.0f), 2147483520, 2147483520.0f, "2.14748e+09", true,
                   false, true},
        Conversion{"floatIntMin", addFloat(-2147483648.0f), kMin, -2147483648.0f, "-2.14748e+09", true, false, true},
        Conversion{"floatHuge", addFloat(3e9f), kMax, 3e9f, "3e+09", true, false, true},
        Conversion{"floatHugeNegative", addFloat(-1e30f), kMin, -1e30f, "-1e+30", true, false, true},
        Conversion{"floatNaN", addFloat(kNaN), 0, kNaN, "nan", true, false, true},
        Conversion{"floatInf", addFloat(kInf), kMax, kInf, "inf", true, false, true},
        Conversion{"floatMinusInf", addFloat(-kInf), kMin, -kInf, "-inf", true, false, true},
        Conversion{"string", addString("12"), 0, 0.0f, "12", true, true, false},
        Conversion{"emptyString", addString(""), 0, 0.0f, "", true, true, false},
        Conversion{"blob",
                   [](ofxOscMessage& m) {
                     // A blob converts for every getter, reading as 0, 0 and an empty string, each
                     // with a warning.
                     m.addBlobArg({1, 2, 3});
                   },
                   0, 0.0f, "", true, true, true},
        Conversion{"int64", addInt64(-7), -7, -7.0f, "-7", true, true, true},
        Conversion{"int64AboveIntRange", addInt64(5000000000LL), kMax, 5e9f, "5000000000", true, true, true},
        Conversion{"int64BelowIntRange", addInt64(INT64_MIN), kMin, static_cast<float>(INT64_MIN),
                   "-9223372036854775808", true, true, true},
        Conversion{"doubleTruncated", addDouble(-3.9), -3, -3.9f, "-3.9", true, true, true},
        Conversion{"doubleHuge", addDouble(1e300), kMax, std::numeric_limits<float>::max(), "1e+300", true, true, true},
        Conversion{"doubleHugeNegative", addDouble(-1e300), kMin, -std::numeric_limits<float>::max(), "-1e+300", true,
                   true, true},
        Conversion{"doubleNaN", addDouble(std::nan("")), 0, kNaN, "nan", true, true, true},
        Conversion{"doubleInf", addDouble(HUGE_VAL), kMax, kInf, "inf", true, true, true},
        Conversion{"doubleMinusInf", addDouble(-HUGE_VAL), kMin, -kInf, "-inf", true, true, true},
        Conversion{"true", addOther('T', "true"), 1, 1.0f, "1", true, true, true},
        Conversion{"false", addOther('F', "false"), 0, 0.0f, "0", true, true, true},
        Conversion{"nil", addOther('N', "nil"), 0, 0.0f, "0", true, true, true},
        Conversion{"char", addOther('c', "char"), 0, 0.0f, "", true, true, true},
        Conversion{"infinitum", addOther('I', "infinitum"), 0, 0.0f, "", true, true, true}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Past the end (1, 7) and negative (-1) indexes are all tried; each getter, and getArgType, must
// return its empty value with exactly one "[error]" line. A message with no arguments behaves the
// same at index 0.
TEST(MessageTest, MissingArgumentReadsAsZeroOrEmptyWithOneErrorLine) {
  ofSetLogLevel(OF_LOG_WARNING);
  ofxOscMessage m;
  m.setAddress("/server/bgcolor");
  m.addIntArg(5);
  for (int index : {1, 7, -1}) {
    SCOPED_TRACE(index);
    std::string log = stderrOf([&] { EXPECT_EQ(m.getArgAsInt32(index), 0); });
    EXPECT_EQ(countLines(log, "[error]"), 1) << log;
    log = stderrOf([&] { EXPECT_EQ(m.getArgAsFloat(index), 0.0f); });
    EXPECT_EQ(countLines(log, "[error]"), 1) << log;
    log = stderrOf([&] { EXPECT_EQ(m.getArgAsString(index), ""); });
    EXPECT_EQ(countLines(log, "[error]"), 1) << log;
    log = stderrOf([&] { EXPECT_EQ(m.getArgType(index), OFXOSC_TYPE_INDEXOUTOFBOUNDS); });
    EXPECT_EQ(countLines(log, "[error]"), 1) << log;
  }
  ofxOscMessage empty;
  std::string log = stderrOf([&] { EXPECT_EQ(empty.getArgAsInt32(0), 0); });
  EXPECT_EQ(countLines(log, "[error]"), 1) << log;
}

// Only the first seven arguments (int32, float, int64, double, T, F, nil) count as numeric, hence
// i < 7. A string whose text is "1" does not count, and neither do blob, char, midi, timetag or
// infinitum.
TEST(MessageTest, OnlyTypesThatHoldANumberAreNumeric) {
  ofxOscMessage m;
  m.addIntArg(1);
  m.addFloatArg(1);
  m.addInt64Arg(1);
  m.addDoubleArg(1);
  m.addOtherArg('T', "true");
  m.addOtherArg('F', "false");
  m.addOtherArg('N', "nil");
  m.addStringArg("1");
  m.addBlobArg({1});
  m.addOtherArg('c', "char");
  m.addOtherArg('m', "midi");
  m.addOtherArg('t', "timetag");
  m.addOtherArg('I', "infinitum");
  // NaN and the infinities hold no number either.
  m.addFloatArg(kNaN);
  m.addFloatArg(kInf);
  m.addFloatArg(-kInf);
  m.addDoubleArg(std::nan(""));
  m.addDoubleArg(HUGE_VAL);
  m.addDoubleArg(-HUGE_VAL);
  // Indexes outside the argument list must report not numeric rather than throw.
  for (int i = 0; i < m.getNumArgs(); ++i) EXPECT_EQ(m.isArgNumeric(i), i < 7) << i << " " << m.getArgTypeName(i);
  EXPECT_FALSE(m.isArgNumeric(-1));
  EXPECT_FALSE(m.isArgNumeric(m.getNumArgs()));
}

// An argument added with addOtherArg('d', ...) reports OFXOSC_TYPE_OTHER with the name it was
// given, not a double type. Index 6 is past the end; its error line is captured and discarded, so
// only the returned name is checked.
TEST(MessageTest, TypesAndTypeNames) {
  ofxOscMessage m;
  m.addIntArg(1);
  m.addFloatArg(1);
  m.addStringArg("a");
  m.addBlobArg({});
  m.addOtherArg('d', "double");
  m.addOtherArg('T', "true");
  const std::pair<ofxOscArgType, const char*> expected[] = {
      {OFXOSC_TYPE_INT32, "int32"}, {OFXOSC_TYPE_FLOAT, "float"},  {OFXOSC_TYPE_STRING, "string"},
      {OFXOSC_TYPE_BLOB, "blob"},   {OFXOSC_TYPE_OTHER, "double"}, {OFXOSC_TYPE_OTHER, "true"}};
  ASSERT_EQ(m.getNumArgs(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m.getArgType(i), expected[i].first) << i;
    EXPECT_EQ(m.getArgTypeName(i), expected[i].second) << i;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.getArgTypeName(6), "out of bounds");
  testing::internal::GetCapturedStderr();
}

}  // namespace
