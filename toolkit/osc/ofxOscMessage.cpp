/*
 * Stores an OSC message's address, sender and typed arguments, and reads any argument back as an
 * int32, float or string whatever its stored type. Each getter first checks the index, logging an
 * error and returning 0 or "" when it is out of range. It then converts by type and logs a warning
 * whenever the stored type differs. Int64, double, true, false and nil are stored as
 * OFXOSC_TYPE_OTHER with their tag, and the helpers in the anonymous namespace turn them into
 * numbers without undefined behaviour.
 */
#include "ofxOscMessage.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "ofLog.h"

namespace {

// For OFXOSC_TYPE_OTHER the pointer returned points into arg.s, so it stays valid only while the
// argument lives; getArgTypeName copies it into a std::string.
const char* typeName(const ofxOscMessage::Arg& arg) {
  switch (arg.type) {
    case OFXOSC_TYPE_INT32:
      return "int32";
    case OFXOSC_TYPE_FLOAT:
      return "float";
    case OFXOSC_TYPE_STRING:
      return "string";
    case OFXOSC_TYPE_BLOB:
      return "blob";
    case OFXOSC_TYPE_OTHER:
      return arg.s.c_str();
    default:
      return "none";
  }
}

// The classic locale keeps the decimal point '.' whatever the global locale is; with the stream's
// default six significant digits, 2.5f prints "2.5" and 1e20 prints "1e+20".
template <typename Real>
std::string realText(Real value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string floatText(float value) { return realText(value); }

// Truncation toward zero without undefined behaviour: NaN reads as 0, values beyond the
// int32 range as its nearest end.
template <typename Real>
int32_t truncateToInt32(Real value) {
  if (std::isnan(value)) return 0;
  // 2147483648.0 is 2^31 and is exact in both float and double, so this test catches every value
  // that would overflow: 3e9f reads 2147483647, -3e9 reads -2147483648, and -2.7 reads -2.
  if (value >= Real(2147483648.0)) return std::numeric_limits<int32_t>::max();
  if (value < Real(-2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t saturateToInt32(int64_t value) {
  // Clamps to the int32 range, so the int64 5000000000 reads as 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A double beyond the float range is undefined to convert: finite values are held at the
// largest float, infinities and NaN pass.
float doubleToFloat(double value) {
  // Only finite values are clamped, so 1e300 becomes the largest float, while infinities cast to
  // float infinities and NaN stays NaN.
  const double largest = std::numeric_limits<float>::max();
  if (std::isfinite(value) && value > largest) return std::numeric_limits<float>::max();
  if (std::isfinite(value) && value < -largest) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// Of the types beyond int32, float and string, those that carry a number.
bool isNumericTag(char tag) { return tag == 'h' || tag == 'd' || tag == 'T' || tag == 'F' || tag == 'N'; }

// A numeric argument of another type, for the warnings: "the int64 5", "true".
std::string otherValueText(const ofxOscMessage::Arg& arg) {
  // For 'T', 'F' and 'N' the text is only the type name stored in arg.s.
  if (arg.tag == 'h') return "the " + arg.s + " " + std::to_string(arg.h);
  if (arg.tag == 'd') return "the " + arg.s + " " + realText(arg.d);
  return arg.s;
}

}  // namespace

// The sender is reset as well, so a reused message does not keep an earlier remote endpoint.
void ofxOscMessage::clear() {
  address.clear();
  args.clear();
  remoteHost.clear();
  remotePort = 0;
}

void ofxOscMessage::setAddress(const std::string& newAddress) { address = newAddress; }

void ofxOscMessage::setRemoteEndpoint(const std::string& host, int port) {
  remoteHost = host;
  remotePort = port;
}

ofxOscArgType ofxOscMessage::getArgType(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    ofLog(OF_LOG_ERROR, "ofxOscMessage::getArgType: index %d out of bounds (%s has %d arguments)", index,
          address.c_str(), getNumArgs());
    return OFXOSC_TYPE_INDEXOUTOFBOUNDS;
  }
  return args[index].type;
}

std::string ofxOscMessage::getArgTypeName(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    ofLog(OF_LOG_ERROR, "ofxOscMessage::getArgTypeName: index %d out of bounds (%s has %d arguments)", index,
          address.c_str(), getNumArgs());
    return "out of bounds";
  }
  return typeName(args[index]);
}

int32_t ofxOscMessage::getArgAsInt32(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    ofLog(OF_LOG_ERROR, "ofxOscMessage::getArgAsInt32: index %d out of bounds (%s has %d arguments), reading 0", index,
          address.c_str(), getNumArgs());
    return 0;
  }
  const Arg& arg = args[index];
  switch (arg.type) {
    case OFXOSC_TYPE_INT32:
      return arg.i;
    case OFXOSC_TYPE_FLOAT: {
      int32_t value = truncateToInt32(arg.f);
      ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsInt32: argument %d of %s is the float %s, reading %d", index,
            address.c_str(), floatText(arg.f).c_str(), value);
      return value;
    }
    case OFXOSC_TYPE_OTHER:
      if (isNumericTag(arg.tag)) {
        // 'h' saturates and 'd' truncates; otherwise the bool arg.tag == 'T' gives 1 for true and
        // 0 for false or nil. For example, the double 7.9 reads 7.
        int32_t value = arg.tag == 'h'   ? saturateToInt32(arg.h)
                        : arg.tag == 'd' ? truncateToInt32(arg.d)
                                         : arg.tag == 'T';
        ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsInt32: argument %d of %s is %s, reading %d", index,
              address.c_str(), otherValueText(arg).c_str(), value);
        return value;
      }
      // Other tags carry no number, so they fall through to the type-name warning and read 0.
      [[fallthrough]];
    default:
      ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsInt32: argument %d of %s has type %s, reading 0", index,
            address.c_str(), typeName(arg));
      return 0;
  }
}

float ofxOscMessage::getArgAsFloat(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    ofLog(OF_LOG_ERROR, "ofxOscMessage::getArgAsFloat: index %d out of bounds (%s has %d arguments), reading 0", index,
          address.c_str(), getNumArgs());
    return 0;
  }
  const Arg& arg = args[index];
  switch (arg.type) {
    case OFXOSC_TYPE_FLOAT:
      return arg.f;
    case OFXOSC_TYPE_INT32: {
      // Int32 values above 2^24 may not be exact as floats: 16777217 reads 16777216, and the
      // warning shows the rounded value.
      float value = static_cast<float>(arg.i);
      ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsFloat: argument %d of %s is the int32 %d, reading %s", index,
            address.c_str(), arg.i, floatText(value).c_str());
      return value;
    }
    case OFXOSC_TYPE_OTHER:
      if (isNumericTag(arg.tag)) {
        // Int64 converts to float without overflow because float's range is wider, though it may
        // round; a double goes through doubleToFloat.
        float value = arg.tag == 'h'   ? static_cast<float>(arg.h)
                      : arg.tag == 'd' ? doubleToFloat(arg.d)
                                       : (arg.tag == 'T' ? 1.0f : 0.0f);
        ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsFloat: argument %d of %s is %s, reading %s", index,
              address.c_str(), otherValueText(arg).c_str(), floatText(value).c_str());
        return value;
      }
      [[fallthrough]];
    default:
      ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsFloat: argument %d of %s has type %s, reading 0", index,
            address.c_str(), typeName(arg));
      return 0;
  }
}

std::string ofxOscMessage::getArgAsString(int index) const {
  if (index < 0 || index >= getNumArgs()) {
    ofLog(OF_LOG_ERROR,
          "ofxOscMessage::getArgAsString: index %d out of bounds (%s has %d arguments), reading an empty string", index,
          address.c_str(), getNumArgs());
    return "";
  }
  const Arg& arg = args[index];
  // Only a string returns without a warning; numbers fill text and break to the shared warning
  // below, which logs the text produced.
  std::string text;
  switch (arg.type) {
    case OFXOSC_TYPE_STRING:
      return arg.s;
    case OFXOSC_TYPE_INT32:
      text = std::to_string(arg.i);
      break;
    case OFXOSC_TYPE_FLOAT:
      text = floatText(arg.f);
      break;
    case OFXOSC_TYPE_OTHER:
      if (isNumericTag(arg.tag)) {
        // 'T' gives "1", while 'F' and 'N' give "0".
        text = arg.tag == 'h' ? std::to_string(arg.h) : arg.tag == 'd' ? realText(arg.d) : (arg.tag == 'T' ? "1" : "0");
        break;
      }
      [[fallthrough]];
    default:
      ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsString: argument %d of %s has type %s, reading an empty string",
            index, address.c_str(), typeName(arg));
      return "";
  }
  ofLog(OF_LOG_WARNING, "ofxOscMessage::getArgAsString: argument %d of %s has type %s, reading \"%s\"", index,
        address.c_str(), typeName(arg), text.c_str());
  return text;
}

// NaN and infinities count as not numeric even though the getters still return a value for them.
// An out-of-range index returns false without logging.
bool ofxOscMessage::isArgNumeric(int index) const {
  if (index < 0 || index >= getNumArgs()) return false;
  const Arg& arg = args[index];
  if (arg.type == OFXOSC_TYPE_FLOAT) return std::isfinite(arg.f);
  if (arg.type == OFXOSC_TYPE_OTHER && arg.tag == 'd') return std::isfinite(arg.d);
  return arg.type == OFXOSC_TYPE_INT32 || (arg.type == OFXOSC_TYPE_OTHER && isNumericTag(arg.tag));
}

// Non-positive counts are ignored, and a count below the current capacity changes nothing.
void ofxOscMessage::reserveArgs(int count) {
  if (count > 0) args.reserve(static_cast<size_t>(count));
}

// Each add sets both the type and the tag, since the getters tell the kinds stored as
// OFXOSC_TYPE_OTHER apart by tag alone.
void ofxOscMessage::addIntArg(int32_t value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_INT32;
  arg.tag = 'i';
  arg.i = value;
  args.push_back(std::move(arg));
}

void ofxOscMessage::addFloatArg(float value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_FLOAT;
  arg.tag = 'f';
  arg.f = value;
  args.push_back(std::move(arg));
}

void ofxOscMessage::addStringArg(const std::string& value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_STRING;
  arg.tag = 's';
  arg.s = value;
  args.push_back(std::move(arg));
}

void ofxOscMessage::addBlobArg(const std::vector<unsigned char>& value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_BLOB;
  arg.tag = 'b';
  arg.blob = value;
  args.push_back(std::move(arg));
}

void ofxOscMessage::addInt64Arg(int64_t value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_OTHER;
  arg.tag = 'h';
  arg.s = "int64";
  arg.h = value;
  args.push_back(std::move(arg));
}

void ofxOscMessage::addDoubleArg(double value) {
  Arg arg;
  arg.type = OFXOSC_TYPE_OTHER;
  arg.tag = 'd';
  arg.s = "double";
  arg.d = value;
  args.push_back(std::move(arg));
}

// No value is stored; the getters read 'T' as 1, 'F' and 'N' as 0, and any other tag as holding no
// number.
void ofxOscMessage::addOtherArg(char typeTag, const std::string& typeName) {
  Arg arg;
  arg.type = OFXOSC_TYPE_OTHER;
  arg.tag = typeTag;
  arg.s = typeName;
  args.push_back(std::move(arg));
}
