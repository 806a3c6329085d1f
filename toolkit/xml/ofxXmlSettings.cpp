#include "ofxXmlSettings.h"

#include <sys/stat.h>
// Debian's tinyxml.h defines TIXML_USE_STL itself, so every user agrees with the library's ABI.
#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ofLog.h"
#include "ofUtils.h"

struct ofxXmlSettings::Impl {
  TiXmlDocument doc;
};

namespace {

std::vector<std::string> splitPath(const std::string& tag) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t colon = tag.find(':', start);
    names.push_back(tag.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return names;
}

// Walks a tag path: the which-th top-level element of the first name, then the first child
// element of each further name. Null when any step is missing.
const TiXmlElement* findElement(const TiXmlDocument& doc, const std::vector<std::string>& names, int which) {
  if (which < 0 || names.empty() || names[0].empty()) return nullptr;
  const TiXmlElement* element = doc.FirstChildElement(names[0]);
  for (int i = 0; element && i < which; ++i) element = element->NextSiblingElement(names[0]);
  for (size_t step = 1; element && step < names.size(); ++step) {
    if (names[step].empty()) return nullptr;
    element = element->FirstChildElement(names[step]);
  }
  return element;
}

// The element's value exists only when its first node is text; a comment or a child element
// in front of the text hides it. White space-only text never becomes a node while condensing.
const char* valueText(const TiXmlDocument& doc, const std::string& tag, int which) {
  const TiXmlElement* element = findElement(doc, splitPath(tag), which);
  if (!element) return nullptr;
  const TiXmlNode* first = element->FirstChild();
  if (!first) return nullptr;
  const TiXmlText* text = first->ToText();
  return text ? text->Value() : nullptr;
}

// TinyXML's own LoadFile turns CR LF and lone CR into LF before parsing; buffers get the same.
std::string normalizeLineEnds(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out += '\n';
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool readRegularFile(const std::string& path, std::string& contents, std::string& why) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    why = std::strerror(errno);
    return false;
  }
  // A directory opens fine on Linux; its "length" is meaningless, so read regular files only.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "not a regular file";
    std::fclose(file);
    return false;
  }
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    why = "read error";
    return false;
  }
  return true;
}

bool parseInto(TiXmlDocument& doc, const std::string& text, const std::string& source) {
  doc.Clear();
  doc.ClearError();
  // Condensing is a process-wide switch of TinyXML; values rely on it being on.
  if (!TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(true);
  // On a fault Parse stops but keeps the nodes built so far, which stay readable.
  doc.Parse(normalizeLineEnds(text).c_str());
  if (!doc.Error()) return true;
  if (doc.ErrorRow() > 0)
    ofLog(OF_LOG_WARNING, "ofxXmlSettings: %s: %s (line %d, column %d)", source.c_str(), doc.ErrorDesc(),
          doc.ErrorRow(), doc.ErrorCol());
  else
    ofLog(OF_LOG_WARNING, "ofxXmlSettings: %s: %s", source.c_str(), doc.ErrorDesc());
  return false;
}

}  // namespace

ofxXmlSettings::ofxXmlSettings() : impl(std::make_unique<Impl>()) {}
ofxXmlSettings::~ofxXmlSettings() = default;

bool ofxXmlSettings::loadFile(const std::string& xmlFile) {
  clear();
  const std::string path = ofToDataPath(xmlFile);
  std::string contents;
  std::string why;
  if (!readRegularFile(path, contents, why)) {
    ofLog(OF_LOG_WARNING, "ofxXmlSettings: cannot open %s: %s", path.c_str(), why.c_str());
    return false;
  }
  return parseInto(impl->doc, contents, path);
}

bool ofxXmlSettings::loadFromBuffer(const std::string& buffer) { return parseInto(impl->doc, buffer, "buffer"); }

void ofxXmlSettings::clear() {
  impl->doc.Clear();
  impl->doc.ClearError();
}

int ofxXmlSettings::getValue(const std::string& tag, int defaultValue, int which) {
  const char* text = valueText(impl->doc, tag, which);
  if (!text) return defaultValue;
  long value = std::strtol(text, nullptr, 0);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double ofxXmlSettings::getValue(const std::string& tag, double defaultValue, int which) {
  const char* text = valueText(impl->doc, tag, which);
  return text ? std::strtod(text, nullptr) : defaultValue;
}

std::string ofxXmlSettings::getValue(const std::string& tag, const std::string& defaultValue, int which) {
  const char* text = valueText(impl->doc, tag, which);
  return text ? std::string(text) : defaultValue;
}

int ofxXmlSettings::getNumTags(const std::string& tag) {
  std::vector<std::string> names = splitPath(tag);
  const std::string last = names.back();
  if (last.empty()) return 0;
  names.pop_back();
  const TiXmlNode* parent = &impl->doc;
  if (!names.empty()) parent = findElement(impl->doc, names, 0);
  int count = 0;
  for (const TiXmlElement* e = parent ? parent->FirstChildElement(last) : nullptr; e; e = e->NextSiblingElement(last))
    ++count;
  return count;
}
