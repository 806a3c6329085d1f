#pragma once
#include <memory>
#include <string>

// Settings read from an XML document by tag path ("Root:child:leaf"). Each step of a path
// takes the first element of that name below the current level; `which` selects among the
// elements of the first step's name. A value is the element's first node when that node is
// text (white space condensed, entities decoded); otherwise the default applies. Ints are read
// as strtol with base 0 reads them, clamped to 32 bits.
class ofxXmlSettings {
 public:
  ofxXmlSettings();
  ~ofxXmlSettings();
  ofxXmlSettings(const ofxXmlSettings&) = delete;
  ofxXmlSettings& operator=(const ofxXmlSettings&) = delete;

  // Loads a file from the data folder. False when it cannot be opened or is not well-formed;
  // the elements read before a fault are kept all the same.
  bool loadFile(const std::string& xmlFile);
  // Parses text held in memory, by the same rules.
  bool loadFromBuffer(const std::string& buffer);
  void clear();

  int getValue(const std::string& tag, int defaultValue, int which = 0);
  double getValue(const std::string& tag, double defaultValue, int which = 0);
  std::string getValue(const std::string& tag, const std::string& defaultValue, int which = 0);
  std::string getValue(const std::string& tag, const char* defaultValue, int which = 0) {
    return getValue(tag, std::string(defaultValue), which);
  }
  // The number of elements of the last step's name under the element the rest of the path names.
  int getNumTags(const std::string& tag);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
