#include "ofxXmlSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
  // Non-blocking, so that a FIFO without a writer cannot hold the caller in open().
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // Directories, FIFOs and devices have no defined end; read regular files only.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return false;
  }
  char chunk[65536];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      why = "read error";
      ::close(fd);
      return false;
    }
    contents.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

// TinyXML parses nested elements recursively; a file nested this deep is refused before it
// can exhaust the stack. Real settings and media lists are a few levels deep.
constexpr int kMaxDepth = 1000;

struct Prescan {
  bool tooDeep = false;
  // A DOCTYPE with an internal subset ("<!DOCTYPE x [ ... ]>"): TinyXML ends it at the first
  // '>' inside the subset and then silently stops reading the document.
  size_t subsetDoctypeBegin = std::string::npos;
  size_t subsetDoctypeEnd = std::string::npos;
};

// Skips past `terminator` from `pos`; the end of the text when it never comes.
size_t skipPast(const std::string& text, size_t pos, const char* terminator) {
  size_t at = text.find(terminator, pos);
  return at == std::string::npos ? text.size() : at + std::strlen(terminator);
}

// The end of a DOCTYPE declaration that starts at `pos`, honouring quotes, comments and the
// brackets of an internal subset.
size_t doctypeEnd(const std::string& text, size_t pos, bool& hasSubset) {
  bool inSubset = false;
  char quote = 0;
  for (size_t i = pos + 2; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (inSubset && text.compare(i, 4, "<!--") == 0) {
      i = skipPast(text, i + 4, "-->") - 1;
    } else if (c == '[') {
      inSubset = hasSubset = true;
    } else if (c == ']') {
      inSubset = false;
    } else if (c == '>' && !inSubset) {
      return i + 1;
    }
  }
  return text.size();
}

// A quick pass over the markup that measures how deep elements nest and finds a DOCTYPE with
// an internal subset. Character data is passed over.
Prescan prescan(const std::string& text) {
  Prescan result;
  int depth = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(text, i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(text, i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipPast(text, i + 2, "?>");
    } else if (text.compare(i, 9, "<!DOCTYPE") == 0) {
      bool hasSubset = false;
      size_t end = doctypeEnd(text, i, hasSubset);
      if (hasSubset && result.subsetDoctypeBegin == std::string::npos) {
        result.subsetDoctypeBegin = i;
        result.subsetDoctypeEnd = end;
      }
      i = end;
    } else if (text.compare(i, 2, "<!") == 0) {
      i = skipPast(text, i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      if (depth > 0) --depth;
      i = skipPast(text, i + 2, ">");
    } else {
      // A start tag: its end is the first '>' outside quoted attribute values.
      char quote = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      bool empty = j < text.size() && text[j - 1] == '/';
      if (!empty && ++depth > kMaxDepth) {
        result.tooDeep = true;
        return result;
      }
      i = j < text.size() ? j + 1 : j;
    }
  }
  return result;
}

bool parseInto(TiXmlDocument& doc, const std::string& input, const std::string& source) {
  doc.Clear();
  doc.ClearError();
  std::string text = normalizeLineEnds(input);
  Prescan scan = prescan(text);
  if (scan.tooDeep) {
    ofLog(OF_LOG_WARNING, "ofxXmlSettings: %s: elements nested deeper than %d levels, not read", source.c_str(),
          kMaxDepth);
    return false;
  }
  if (scan.subsetDoctypeBegin != std::string::npos) {
    ofLog(OF_LOG_WARNING,
          "ofxXmlSettings: %s: the internal subset of its DOCTYPE is not read; entities declared there are not "
          "expanded",
          source.c_str());
    // Blanked, line ends kept, so that the elements after it are read and fault lines still match.
    for (size_t i = scan.subsetDoctypeBegin; i < scan.subsetDoctypeEnd; ++i) {
      if (text[i] != '\n') text[i] = ' ';
    }
  }
  // Condensing is a process-wide switch of TinyXML; values rely on it being on.
  if (!TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(true);
  // On a fault Parse stops but keeps the nodes built so far, which stay readable.
  doc.Parse(text.c_str());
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
