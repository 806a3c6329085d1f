#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ofxOscArg.h"

// An OSC message: an address and typed arguments (int32, float, string; other received
// types are kept with their type name). The getters convert where the type differs, with a
// warning on standard error: a float read as int is truncated toward zero, a string read as
// a number is 0, a number read as a string is its text, a missing argument is 0 or "".
// Of the other types, int64 and double read as numbers by the same rules (saturating at the
// ends of the range read), true as 1, false and nil as 0; the rest (blob, char, MIDI, time
// tag, infinitum) hold no number and read as 0 or "".
class ofxOscMessage {
 public:
  void clear();

  void setAddress(const std::string& address);
  const std::string& getAddress() const { return address; }
  const std::string& getRemoteIp() const { return remoteHost; }
  int getRemotePort() const { return remotePort; }
  void setRemoteEndpoint(const std::string& host, int port);

  int getNumArgs() const { return static_cast<int>(args.size()); }
  ofxOscArgType getArgType(int index) const;
  // "int32", "float", "string", "blob", or the name of another type; "out of bounds" past the end
  std::string getArgTypeName(int index) const;

  int32_t getArgAsInt32(int index) const;
  float getArgAsFloat(int index) const;
  std::string getArgAsString(int index) const;
  // True when the argument holds a number: int32, float, int64, double, true, false or nil.
  // A float or double NaN or infinity holds none (it reads as 0 or the nearest end of the
  // int32 range, which names nothing it was meant to).
  bool isArgNumeric(int index) const;

  // Room for `count` arguments in all, so that adding them allocates once.
  void reserveArgs(int count);
  void addIntArg(int32_t value);
  void addFloatArg(float value);
  void addStringArg(const std::string& value);
  void addBlobArg(const std::vector<unsigned char>& value);
  // Received arguments of other types, of type OFXOSC_TYPE_OTHER with their OSC type name.
  void addInt64Arg(int64_t value);
  void addDoubleArg(double value);
  // Any other tag, kept for its type name; 'T', 'F' and 'N' read as 1, 0 and 0.
  void addOtherArg(char typeTag, const std::string& typeName);

  struct Arg {
    ofxOscArgType type = OFXOSC_TYPE_NONE;
    char tag = 0;
    int32_t i = 0;
    float f = 0;
    int64_t h = 0;  // tag 'h'
    double d = 0;   // tag 'd'
    std::string s;  // string value, or the type name of an OFXOSC_TYPE_OTHER argument
    std::vector<unsigned char> blob;
  };
  const std::vector<Arg>& getArgs() const { return args; }

 private:
  std::string address;
  std::vector<Arg> args;
  std::string remoteHost;
  int remotePort = 0;
};
