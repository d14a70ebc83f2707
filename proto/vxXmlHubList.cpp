/*
 * Turns an XML hub list, plain or bzip2-compressed, into the text rows of the hub list files.
 * hubRowsFromXmlList first gets the whole XML text into one bounded string, and parse then runs
 * expat over it in a single call. The expat callbacks share one Reader, which collects the rows
 * and the reason for a refusal. Rows are handed on only after the whole document was read, so a
 * list damaged near its end yields none of its hubs.
 */
#include "vxXmlHubList.h"

#include <expat.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "kovStrings.h"
#include "vxBzip2Decoder.h"
#include "vxXmlList.h"

namespace {

// Collects decompressed text up to the bound.
class BoundedText : public vxBzip2Output {
 public:
  bool decoded(const char* data, int64_t length) override {
    if (static_cast<int64_t>(text.size()) + length > kXmlHubListMaxText) {
      tooLarge = true;
      return false;
    }
    text.append(data, static_cast<size_t>(length));
    return true;
  }
  std::string text;
  bool tooLarge = false;
};

// Returns null and sets *text on success, otherwise returns the reason and leaves *text alone. The
// size is tested before the decoder's state, so that a stop ordered by BoundedText is not reported
// as a broken stream.
const char* decompress(const char* data, int64_t size, std::string* text) {
  BoundedText out;
  vxBzip2Decoder decoder(&out);
  decoder.feed(data, size);
  if (decoder.state() == vxBzip2Decoder::State::decoding) decoder.finish();
  if (out.tooLarge) return "it is larger than 16 MiB when decompressed";
  switch (decoder.state()) {
    case vxBzip2Decoder::State::ended:
      break;
    case vxBzip2Decoder::State::endsEarly:
      return "the compressed stream ends early";
    default:
      return "it is not a valid bzip2 stream";
  }
  text->swap(out.text);
  return nullptr;
}

struct Reader {
  XML_Parser xml = nullptr;
  const char* why = nullptr;
  int depth = 0;
  int rows = 0;
  std::string out;

  // The first reason stays, because expat may still make a callback after XML_StopParser.
  // XML_FALSE makes the stop final, so XML_Parse returns an error.
  void refuse(const char* reason) {
    if (why == nullptr) why = reason;
    XML_StopParser(xml, XML_FALSE);
  }
};

// Names match in any letter case; a missing attribute reads as empty, so callers need no null
// test.
const char* attribute(const char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2)
    if (strcasecmp(attributes[i], name) == 0) return attributes[i + 1];
  return "";
}

// Appends one field in Latin-1; the parser has checked the UTF-8.
void appendField(std::string* out, const char* value) {
  const auto* s = reinterpret_cast<const unsigned char*>(value);
  while (*s != 0) {
    unsigned char lead = *s;
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Only one- and two-byte sequences can be Latin-1: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Longer
    // ones become 0x100, which comes out as "?" like any value above 0xFF.
    uint32_t c = lead < 0x80 ? lead : lead < 0xE0 ? ((lead & 0x1Fu) << 6) | (s[1] & 0x3Fu) : 0x100;
    if (c == '|' || c == '\r' || c == '\n') c = '_';
    out->push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    for (int i = 0; i < length && *s != 0; i++) s++;
  }
}

void addHub(Reader* reader, const char** attributes) {
  static const char* const kFields[] = {"Name", "Address", "Description", "Users", "Shared"};
  const char* address = attribute(attributes, "Address");
  // Hubs past the row bound are dropped without an error; the list still succeeds.
  if (address[0] == 0 || reader->rows == kXmlHubListMaxRows) return;
  // All lengths are tested before anything is appended, so a row is written whole or not at all.
  for (const char* field : kFields)
    if (strlen(attribute(attributes, field)) > static_cast<size_t>(kXmlHubListMaxField)) return;
  for (const char* field : kFields) {
    appendField(&reader->out, attribute(attributes, field));
    reader->out.push_back('|');
  }
  // Five fields each followed by "|" and three more make eight separators, hence nine fields.
  reader->out.append("|||\r\n");
  reader->rows++;
}

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto* reader = static_cast<Reader*>(userData);
  if (++reader->depth > kXmlHubListMaxDepth) {
    reader->refuse("elements are nested too deeply");
    return;
  }
  if (strcasecmp(name, "Hub") == 0) addHub(reader, attributes);
}

void XMLCALL onEnd(void* userData, const XML_Char*) { static_cast<Reader*>(userData)->depth--; }

// Predefined entities such as &amp; need no declaration and do not come here. Stopping at the
// first declaration keeps a declared entity from being expanded.
void XMLCALL onEntity(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(userData)->refuse("it declares entities, which are refused");
}

void XMLCALL onDoctype(void* userData, const XML_Char*, const XML_Char* systemId,
                       const XML_Char* publicId, int) {
  // A document type without identifiers passes; entities declared inside it still reach onEntity.
  if (systemId != nullptr || publicId != nullptr)
    static_cast<Reader*>(userData)->refuse("it names an external document type, which is refused");
}

// Lists written on Windows often declare its Western code page, which
// expat does not know: Latin-1 with printable characters in 0x80-0x9F.
int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (strcasecmp(name, "windows-1252") != 0 && strcasecmp(name, "cp1252") != 0)
    return XML_STATUS_ERROR;
  static const int kHighControls[32] = {
      0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, -1,     0x017D, -1,     -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};
  // -1 marks a byte without a character, and expat rejects a document that contains one. Each byte
  // is a whole character, so no convert function is needed.
  for (int i = 0; i < 256; i++) info->map[i] = i >= 0x80 && i < 0xA0 ? kHighControls[i - 0x80] : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

const char* parse(const std::string& text, std::string* rows) {
  Reader reader;
  reader.xml = XML_ParserCreate(nullptr);
  if (reader.xml == nullptr) return "the reader could not start";
  XML_SetUserData(reader.xml, &reader);
  XML_SetElementHandler(reader.xml, onStart, onEnd);
  XML_SetEntityDeclHandler(reader.xml, onEntity);
  XML_SetStartDoctypeDeclHandler(reader.xml, onDoctype);
  XML_SetParamEntityParsing(reader.xml, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUnknownEncodingHandler(reader.xml, onUnknownEncoding, nullptr);
  // A reason set by a callback takes precedence over expat's general error text. That text is a
  // constant, so it outlives the parser freed below.
  if (XML_Parse(reader.xml, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
          XML_STATUS_ERROR &&
      reader.why == nullptr)
    reader.why = XML_ErrorString(XML_GetErrorCode(reader.xml));
  XML_ParserFree(reader.xml);
  if (reader.why == nullptr) rows->swap(reader.out);
  return reader.why;
}

}  // namespace

bool looksLikeXmlHubList(const char* data, int64_t size) {
  if (looksLikeBzip2(data, size)) return true;
  int64_t i = 0;
  if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) i++;
  return i < size && data[i] == '<';
}

// *why is null after success, and *length is set only then. A well-formed list without usable hubs
// succeeds with a length of 0.
char* hubRowsFromXmlList(const char* data, int64_t size, int64_t* length, const char** why) {
  std::string text;
  if (looksLikeBzip2(data, size)) {
    *why = decompress(data, size, &text);
    if (*why != nullptr) return nullptr;
  } else if (size > kXmlHubListMaxText) {
    *why = "it is larger than 16 MiB";
    return nullptr;
  } else {
    text.assign(data, static_cast<size_t>(size));
  }
  std::string rows;
  *why = parse(text, &rows);
  if (*why != nullptr) return nullptr;
  *length = static_cast<int64_t>(rows.size());
  // The length fits an int: 100000 rows of at most 5 * (4096 + 1) + 5 = 20490 bytes make
  // 2049000000, below INT_MAX.
  return copyRange(rows.data(), static_cast<int>(rows.size()));
}
