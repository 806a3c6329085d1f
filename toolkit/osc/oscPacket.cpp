/*
 * Encodes bundles into the OSC wire format and decodes received datagrams into flat lists of
 * messages, with liblo for single messages and its own code for bundle framing. Encoding writes
 * the bundle header, then each element behind a 4-byte big-endian size word that is reserved
 * before the element and patched after it. Decoding checks the datagram size, recurses through
 * bundles while checking each size word against the bytes left, and copies liblo's parsed
 * arguments into ofxOscMessage values. Results collect in a local vector, so a failure midway
 * leaves the caller's list untouched.
 */
#include "oscPacket.h"

#include <lo/lo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ofLog.h"

namespace {

// Eight bytes including the terminating NUL, which isBundle compares byte for byte.
const char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

void appendBigEndian32(std::vector<char>& out, uint32_t value) {
  // Most significant byte first; 16 becomes 00 00 00 10.
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

uint32_t readBigEndian32(const char* p) {
  // Read as unsigned so bytes above 0x7F do not sign-extend into the upper bits.
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// The size check comes first so a short element is never read past its end.
bool isBundle(const char* data, size_t size) { return size >= 8 && std::memcmp(data, kBundleTag, 8) == 0; }

void appendMessage(std::vector<char>& out, const ofxOscMessage& message) {
  lo_message m = lo_message_new();
  for (const ofxOscMessage::Arg& arg : message.getArgs()) {
    switch (arg.type) {
      case OFXOSC_TYPE_INT32:
        lo_message_add_int32(m, arg.i);
        break;
      case OFXOSC_TYPE_FLOAT:
        lo_message_add_float(m, arg.f);
        break;
      case OFXOSC_TYPE_STRING:
        lo_message_add_string(m, arg.s.c_str());
        break;
      case OFXOSC_TYPE_BLOB: {
        static const unsigned char none = 0;
        // lo_blob_new is always given a valid pointer, even for an empty blob.
        lo_blob blob = lo_blob_new(static_cast<int32_t>(arg.blob.size()), arg.blob.empty() ? &none : arg.blob.data());
        lo_message_add_blob(m, blob);  // copies the data
        lo_blob_free(blob);
        break;
      }
      default:
        // Of the other received types only those without a value can be passed on.
        switch (arg.tag) {
          case 'h':
            lo_message_add_int64(m, arg.h);
            break;
          case 'd':
            lo_message_add_double(m, arg.d);
            break;
          case 'T':
            lo_message_add_true(m);
            break;
          case 'F':
            lo_message_add_false(m);
            break;
          case 'N':
            lo_message_add_nil(m);
            break;
          case 'I':
            lo_message_add_infinitum(m);
            break;
          default:
            ofLog(OF_LOG_WARNING, "ofxOscSender: argument of type %s in %s cannot be sent, left out", arg.s.c_str(),
                  message.getAddress().c_str());
        }
    }
  }
  // The length is asked first so liblo serialises straight into the grown tail of out.
  size_t length = lo_message_length(m, message.getAddress().c_str());
  size_t start = out.size();
  out.resize(start + length);
  lo_message_serialise(m, message.getAddress().c_str(), out.data() + start, &length);
  lo_message_free(m);
}

// Reserves the size word of a bundle element; patchSize fills it in once the element is written.
size_t beginElement(std::vector<char>& out) {
  size_t at = out.size();
  appendBigEndian32(out, 0);
  return at;
}

void patchSize(std::vector<char>& out, size_t at) {
  // Counts the bytes after the size word; a word at offset 16 with out now 48 bytes long gives 28.
  uint32_t size = static_cast<uint32_t>(out.size() - at - 4);
  std::vector<char> word;
  appendBigEndian32(word, size);
  std::memcpy(out.data() + at, word.data(), 4);
}

// Readable names for the received type tags that decodeMessage keeps as other arguments.
std::string typeNameOf(char tag) {
  switch (tag) {
    case 'h':
      return "int64";
    case 'd':
      return "double";
    case 't':
      return "timetag";
    case 'c':
      return "char";
    case 'm':
      return "midi";
    case 'T':
      return "true";
    case 'F':
      return "false";
    case 'N':
      return "nil";
    case 'I':
      return "infinitum";
    default:
      return std::string("type '") + tag + "'";
  }
}

// The first type tag liblo cannot read, or 0. OSC knows more optional types (such as 'r', an
// RGBA colour, and '[' ']' arrays) than liblo does; a message that carries one is refused.
char unsupportedTypeTag(const char* data, size_t size) {
  size_t address = strnlen(data, size);
  // The address and at least one NUL padded to 4 bytes: "/ab" (3 characters) puts the tags at 4,
  // "/a/b" (4) at 8.
  size_t tags = (address / 4 + 1) * 4;
  // Without a comma at that offset there are no type tags to check, and the caller falls back to
  // liblo's result code.
  if (tags >= size || data[tags] != ',') return 0;
  static const char kKnown[] = "ifsbhtdScmTFNI";
  for (size_t i = tags + 1; i < size && data[i] != '\0'; ++i) {
    if (std::strchr(kKnown, data[i]) == nullptr) return data[i];
  }
  return 0;
}

bool decodeMessage(const char* data, size_t size, std::vector<ofxOscMessage>& out, std::string& error) {
  // Only a message starts with '/'; bundles are recognised before this is called.
  if (size == 0 || data[0] != '/') {
    error = "neither a message nor a bundle";
    return false;
  }
  int result = 0;
  // lo_message_deserialise works on its own copy of the data.
  lo_message m = lo_message_deserialise(const_cast<char*>(data), size, &result);
  if (!m) {
    // Consulted only after liblo refused the message, to name the tag it could not read.
    if (char tag = unsupportedTypeTag(data, size)) {
      error = std::string("argument of type '") + tag + "'" + (tag == 'r' ? " (RGBA colour)" : "") +
              ", which this server does not read";
      return false;
    }
    switch (result) {
      case LO_ENOTYPE:
        error = "message without type tags";
        break;
      case LO_EINVALIDPATH:
        error = "address not terminated or padded";
        break;
      case LO_EBADTYPE:
      case LO_EINVALIDTYPE:
        error = "bad type tags";
        break;
      default:
        error = "message truncated or badly padded";
        break;
    }
    return false;
  }
  ofxOscMessage message;
  // The address runs to the first NUL or to the end of the data.
  message.setAddress(std::string(data, strnlen(data, size)));
  const char* types = lo_message_get_types(m);
  int argc = lo_message_get_argc(m);
  lo_arg** argv = lo_message_get_argv(m);
  message.reserveArgs(argc);
  for (int i = 0; i < argc; ++i) {
    // Arguments sit at 4-byte offsets while lo_arg asks for 8: read them as bytes.
    const char* value = reinterpret_cast<const char*>(argv[i]);
    switch (types[i]) {
      case 'i': {
        int32_t v;
        std::memcpy(&v, value, 4);
        message.addIntArg(v);
        break;
      }
      case 'f': {
        float v;
        std::memcpy(&v, value, 4);
        message.addFloatArg(v);
        break;
      }
      case 's':
      case 'S':
        message.addStringArg(value);
        break;
      case 'h': {
        // OSC numbers are big-endian; liblo has already turned them to host order.
        int64_t v;
        std::memcpy(&v, value, 8);
        message.addInt64Arg(v);
        break;
      }
      case 'd': {
        double v;
        std::memcpy(&v, value, 8);
        message.addDoubleArg(v);
        break;
      }
      case 'b': {
        int32_t length;
        std::memcpy(&length, value, 4);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value + 4);
        // A negative length yields an empty blob instead of a huge copy.
        message.addBlobArg(std::vector<unsigned char>(bytes, bytes + std::max<int32_t>(length, 0)));
        break;
      }
      default:
        // The remaining tags liblo accepted keep only their tag and a readable name.
        message.addOtherArg(types[i], typeNameOf(types[i]));
        break;
    }
  }
  lo_message_free(m);
  out.push_back(std::move(message));
  return true;
}

bool decodeBundle(const char* data, size_t size, std::vector<ofxOscMessage>& out, std::string& error) {
  if (size < 16) {
    error = "bundle shorter than its header";
    return false;
  }
  // The header is the 8-byte tag followed by the 8-byte time tag.
  size_t pos = 16;  // tag and time tag; the time tag is ignored, every bundle is delivered at once
  while (pos < size) {
    // Fewer than 4 bytes left cannot hold a size word.
    if (size - pos < 4) {
      error = "bundle element size truncated";
      return false;
    }
    uint32_t length = readBigEndian32(data + pos);
    pos += 4;
    // pos never passes size here, so size - pos cannot underflow; with 20 bytes left, a length of
    // 24 is refused.
    if (length == 0 || length % 4 != 0 || length > size - pos) {
      error = "bundle element size " + std::to_string(length) + " does not fit the " + std::to_string(size - pos) +
              " bytes left";
      return false;
    }
    const char* element = data + pos;
    // Nested bundles recurse with their own length as bound, so an inner element cannot reach past
    // its parent.
    bool ok = isBundle(element, length) ? decodeBundle(element, length, out, error)
                                        : decodeMessage(element, length, out, error);
    if (!ok) return false;
    pos += length;
  }
  return true;
}

}  // namespace

void oscAppendBundle(std::vector<char>& out, const ofxOscBundle& bundle) {
  // Writes the header; the two words that follow make the 64-bit time tag 1.
  out.insert(out.end(), kBundleTag, kBundleTag + 8);
  appendBigEndian32(out, 0);  // time tag 1: seconds 0, fraction 1, "immediately"
  appendBigEndian32(out, 1);
  for (const ofxOscMessage& message : bundle.getMessages()) {
    size_t at = beginElement(out);
    appendMessage(out, message);
    patchSize(out, at);
  }
  // Every message is written before any nested bundle, whatever order they were added in.
  for (const ofxOscBundle& inner : bundle.getBundles()) {
    size_t at = beginElement(out);
    oscAppendBundle(out, inner);
    patchSize(out, at);
  }
}

bool oscDecodePacket(const char* data, size_t size, std::vector<ofxOscMessage>& messages, std::string& error) {
  if (size == 0) {
    error = "empty datagram";
    return false;
  }
  // Every OSC element is padded to 4 bytes, so a valid datagram always has a size that is a
  // multiple of 4.
  if (size % 4 != 0) {
    error = "size is not a multiple of 4";
    return false;
  }
  std::vector<ofxOscMessage> decoded;
  // Only the outermost level is tested for a bundle here; decodeBundle tests each of its own
  // elements.
  bool ok = isBundle(data, size) ? decodeBundle(data, size, decoded, error) : decodeMessage(data, size, decoded, error);
  if (!ok) return false;
  for (ofxOscMessage& message : decoded) messages.push_back(std::move(message));
  return true;
}
