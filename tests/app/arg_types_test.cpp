/*
 * Checks how the server reads OSC arguments that are not int32 when they name a slot, carry a
 * value or set a flag. Each Add helper appends one argument of a given type, and message builds a
 * message from a list of them. The first test sends each case on "/image/x", steps one frame while
 * capturing stdout, then checks which slot's x changed and whether the refusal line appeared. The
 * second test uses true and false as flags and checks the echo's format.
 */
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "app_fixture.h"

namespace apptest {
namespace {

class ArgTypes : public AppFixture {};

using Add = std::function<void(ofxOscMessage&)>;

Add i32(int v) {
  return [v](ofxOscMessage& m) { m.addIntArg(v); };
}
Add i64(int64_t v) {
  return [v](ofxOscMessage& m) { m.addInt64Arg(v); };
}
Add f32(float v) {
  return [v](ofxOscMessage& m) { m.addFloatArg(v); };
}
Add f64(double v) {
  return [v](ofxOscMessage& m) { m.addDoubleArg(v); };
}
// Appends an argument by its OSC type tag and name; used here for T, F, N and I.
Add tag(char t, const char* name) {
  return [t, name](ofxOscMessage& m) { m.addOtherArg(t, name); };
}
Add blob() {
  return [](ofxOscMessage& m) { m.addBlobArg({1, 2, 3}); };
}

ofxOscMessage message(const std::string& address, std::initializer_list<Add> args) {
  ofxOscMessage m;
  m.setAddress(address);
  for (const Add& add : args) add(m);
  return m;
}

// Slot and value of "/image/x" given in other OSC types: the image x of each slot afterwards
// and the console line, if any, that refuses the slot.
TEST_F(ArgTypes, NumbersOfEveryTypeSelectSlotsAndValuesAndOthersNameNoSlot) {
  struct Case {
    const char* what;
    ofxOscMessage m;
    int slot;  // -1: no slot changes
    int x;
    const char* line;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The table expects integers and doubles truncated toward zero, values clamped to the int range,
  // a NaN value read as 0, true as slot 1, and false and nil as slot 0. An int64 slot above the
  // int range clamps to 2147483647 and is refused.
  const Case cases[] = {
      {"int64 slot", message("/image/x", {i64(3), i32(300)}), 3, 300, nullptr},
      {"double slot, truncated", message("/image/x", {f64(3.9), i32(301)}), 3, 301, nullptr},
      {"true is slot 1", message("/image/x", {tag('T', "true"), i32(302)}), 1, 302, nullptr},
      {"false is slot 0", message("/image/x", {tag('F', "false"), i32(303)}), 0, 303, nullptr},
      {"nil is slot 0", message("/image/x", {tag('N', "nil"), i32(304)}), 0, 304, nullptr},
      {"int64 value above the int range", message("/image/x", {i32(4), i64(5000000000)}), 4, INT_MAX, nullptr},
      {"int64 value below the int range", message("/image/x", {i32(4), i64(-5000000000)}), 4, INT_MIN, nullptr},
      {"double value below the int range", message("/image/x", {i32(4), f64(-1e300)}), 4, INT_MIN, nullptr},
      {"double value, NaN", message("/image/x", {i32(4), f64(nan)}), 4, 0, nullptr},
      {"double value, toward zero", message("/image/x", {i32(4), f64(-250.7)}), 4, -250, nullptr},
      {"int64 slot beyond the slots", message("/image/x", {i64(4294967296 + 3), i32(305)}), -1, 0,
       "/image/x : slot 2147483647 does not exist (slots are 0 to 9), message ignored"},
      {"blob slot", message("/image/x", {blob(), i32(306)}), -1, 0,
       "/image/x : slot given as blob does not exist (slots are 0 to 9), message ignored"},
      {"infinitum slot", message("/image/x", {tag('I', "infinitum"), i32(307)}), -1, 0,
       "/image/x : slot given as infinitum does not exist (slots are 0 to 9), message ignored"},
      // NaN and the infinities name no slot, whatever they would convert to.
      {"float NaN slot", message("/image/x", {f32(std::nanf("")), i32(308)}), -1, 0,
       "/image/x : slot given as float does not exist (slots are 0 to 9), message ignored"},
      {"double NaN slot", message("/image/x", {f64(nan), i32(309)}), -1, 0,
       "/image/x : slot given as double does not exist (slots are 0 to 9), message ignored"},
      {"float infinity slot", message("/image/x", {f32(-HUGE_VALF), i32(310)}), -1, 0,
       "/image/x : slot given as float does not exist (slots are 0 to 9), message ignored"},
      {"double infinity slot", message("/image/x", {f64(HUGE_VAL), i32(311)}), -1, 0,
       "/image/x : slot given as double does not exist (slots are 0 to 9), message ignored"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every x is reset before each case, so only that case's change differs from 0.
    for (oscImage& image : app->images) image.x = 0;
    // send waits until the bundle is queued, so the capture covers only the frame that handles it.
    send(c.m);
    testing::internal::CaptureStdout();
    step(1);
    std::string out = testing::internal::GetCapturedStdout();
    for (int slot = 0; slot < app->numOfLayers; ++slot) {
      EXPECT_EQ(app->images[slot].x, slot == c.slot ? c.x : 0) << "slot " << slot;
    }
    if (c.line != nullptr) {
      // The refusal must appear as a whole console line, newline included.
      EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << out;
    } else {
      // With no line expected, no refusal of any kind may appear.
      EXPECT_EQ(out.find("does not exist"), std::string::npos) << out;
    }
  }
}

TEST_F(ArgTypes, TrueAndFalseAsFlags) {
  // Verbose starts at 0, so the change to 1 made by true can be seen.
  start("<verbose>0</verbose>");
  // Both messages travel in one bundle and are handled in the same frame.
  sendAll({message("/image/alpha", {i32(5), tag('T', "true")}), message("/server/verbose", {tag('T', "true")})});
  step(1);
  EXPECT_TRUE(app->images[5].alpha);
  EXPECT_EQ(app->verbose, 1);
  // The echo shows the other types as the echo always has: their name and "unknown".
  send(message("/image/alpha", {i64(5), tag('F', "false")}));
  testing::internal::CaptureStdout();
  step(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app->images[5].alpha);
  EXPECT_NE(out.find("/image/alpha:  // int64 : unknown // false : unknown\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace apptest
