/*
 * Writes a file listing as XML, plain or bzip2-compressed, and reads a compressed one back. What
 * the writer produces goes through text, which either keeps the XML or fills a buffer that
 * compress empties into the bzip2 stream; one finishing call closes the open folders and ends the
 * document. The reader runs the other way: feed passes bytes to the decoder, which calls take,
 * which hands pieces to expat, whose callbacks report folders and files to the sink. A failure
 * sticks on both sides, so later calls do no more work. The sink hears of entries before the
 * document is known to be whole.
 */
#include "vxXmlList.h"

#include <bzlib.h>
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxBzip2Decoder.h"
#include "vxLog.h"

namespace {

constexpr int kPendingBytes = 64 * 1024;
// Also the least free space offered to bzip2 per call, and the largest piece that take gives to
// expat.
constexpr int kOutputChunk = 64 * 1024;
// The compressed list must fit one allocator block.
constexpr int64_t kMaxCompressed = INT_MAX - 64;

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"Vexlin 0.1\">\n";

// The length of the UTF-8 sequence at s and its code point, or 0 when the
// bytes there are not a valid, shortest-form sequence.
int decodeUtf8(const unsigned char* s, uint32_t* codePoint) {
  unsigned char lead = s[0];
  int length;
  uint32_t value;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF.
    return 0;
  }
  for (int i = 1; i < length; i++) {
    // The zero that ends a string is no continuation byte, so a sequence cut off there fails
    // before anything past the end is read.
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  // Indexed by length: E0 9F BF decodes to 0x7FF, below the 0x800 that three bytes must reach, and
  // is refused. The range tested last is the surrogates, which are not characters.
  static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < shortest[length] || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  *codePoint = value;
  return length;
}

// Characters a name in the list never carries: controls (C0, DEL, C1) and
// the two that XML does not allow.
bool isLeftOut(uint32_t c) {
  // Tabs and line breaks are among these; XML would turn them into spaces inside an attribute, so
  // they could not come back unchanged.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

// The compressor and its growing output: the first used bytes of capacity are valid. The writer
// owns output until finish hands it to the caller.
struct vxXmlListWriter::Stream {
  bz_stream bz;
  char* output = nullptr;
  int64_t used = 0;
  int64_t capacity = 0;
};

vxXmlListWriter::vxXmlListWriter(Output output)
    : stream(nullptr), pending(nullptr), textOnly(output == TextOnly) {
  if (textOnly) {
    literal(kHeader);
    return;
  }
  stream = new Stream();
  pending = static_cast<char*>(kovAlloc(kPendingBytes));
  // Zeroed members select bzip2's default allocator, and a null state lets the destructor call
  // BZ2_bzCompressEnd even when the start below failed.
  memset(&stream->bz, 0, sizeof stream->bz);
  if (BZ2_bzCompressInit(&stream->bz, 9, 0, 0) != BZ_OK) {
    vxLog(vxLogLevel::error, "Could not start compressing the XML file list");
    failed = true;
  }
  literal(kHeader);
}

vxXmlListWriter::~vxXmlListWriter() {
  if (stream != nullptr) {
    BZ2_bzCompressEnd(&stream->bz);
    if (stream->output != nullptr) kovFree(stream->output);
    delete stream;
  }
  if (pending != nullptr) kovFree(pending);
}

// Passes the pending bytes to bzip2 and empties the buffer; last also ends the stream.
void vxXmlListWriter::compress(bool last) {
  if (failed) {
    // The buffer must be emptied even after a failure: text would otherwise find no room, copy 0
    // bytes and loop forever.
    pendingLength = 0;
    return;
  }
  bz_stream& bz = stream->bz;
  bz.next_in = pending;
  bz.avail_in = static_cast<unsigned>(pendingLength);
  for (;;) {
    if (stream->capacity - stream->used < kOutputChunk) {
      // Capacity goes from 256 KiB by doubling to 1 GiB; the next step, 2 GiB, passes
      // kMaxCompressed and fails the list.
      int64_t grown = stream->capacity == 0 ? 4 * kOutputChunk : stream->capacity * 2;
      if (grown > kMaxCompressed) {
        vxLog(vxLogLevel::warning, "The XML file list is too large to compress");
        failed = true;
        break;
      }
      stream->output = static_cast<char*>(
          stream->output ? kovRealloc(stream->output, static_cast<int>(stream->capacity),
                                      static_cast<int>(grown))
                         : kovAlloc(static_cast<int>(grown)));
      stream->capacity = grown;
    }
    // Set anew on each pass, since growing may have moved the output.
    bz.next_out = stream->output + stream->used;
    bz.avail_out = static_cast<unsigned>(stream->capacity - stream->used);
    int result = BZ2_bzCompress(&bz, last ? BZ_FINISH : BZ_RUN);
    stream->used = stream->capacity - bz.avail_out;
    // A run is done when its input is used up; a finish must be repeated until bzip2 reports the
    // end of the stream, as it may need more output space.
    if (last ? result == BZ_STREAM_END : (result == BZ_RUN_OK && bz.avail_in == 0)) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) {
      vxLog(vxLogLevel::error, "Could not compress the XML file list (bzip2 error %d)", result);
      failed = true;
      break;
    }
  }
  pendingLength = 0;
}

// A full buffer is compressed at once, so there is room for at least one byte whenever this is
// entered.
void vxXmlListWriter::text(const char* bytes, int length) {
  if (textOnly) {
    held.append(bytes, static_cast<size_t>(length));
    return;
  }
  while (length > 0) {
    int room = kPendingBytes - pendingLength;
    int piece = length < room ? length : room;
    memcpy(pending + pendingLength, bytes, static_cast<size_t>(piece));
    pendingLength += piece;
    bytes += piece;
    length -= piece;
    if (pendingLength == kPendingBytes) compress(false);
  }
}

void vxXmlListWriter::literal(const char* bytes) { text(bytes, static_cast<int>(strlen(bytes))); }

void vxXmlListWriter::escaped(const char* name) {
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  while (*s != 0) {
    uint32_t c = 0;
    int length = decodeUtf8(s, &c);
    if (length == 0) {
      // Only one byte is skipped, so reading resumes at the next possible character: C3 28 loses
      // the C3 and keeps "(".
      s++;
      continue;
    }
    switch (c) {
      case '&':
        literal("&amp;");
        break;
      case '<':
        literal("&lt;");
        break;
      case '>':
        literal("&gt;");
        break;
      case '"':
        literal("&quot;");
        break;
      case '\'':
        literal("&apos;");
        break;
      default:
        if (!isLeftOut(c)) text(reinterpret_cast<const char*>(s), length);
        break;
    }
    s += length;
  }
}

// A top-level element ends its line, so that the listing reads one share
// per line.
void vxXmlListWriter::endElement() {
  if (depth == 0) literal("\n");
}

void vxXmlListWriter::openDirectory(const char* name) {
  literal("<Directory Name=\"");
  escaped(name);
  literal("\">");
  depth++;
}

void vxXmlListWriter::closeDirectory() {
  kovAssert(depth > 0);
  literal("</Directory>");
  // Lowered before endElement, which ends the line only when it sees depth 0.
  depth--;
  endElement();
}

void vxXmlListWriter::addFile(const char* name, int64_t size, const char* tth) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", static_cast<long long>(size < 0 ? 0 : size));
  literal("<File Name=\"");
  escaped(name);
  literal("\" Size=\"");
  literal(digits);
  // Each piece closes the quote of the value before it, so the final "/> fits whether or not TTH
  // is written.
  if (tth != nullptr && tth[0] != 0) {
    literal("\" TTH=\"");
    escaped(tth);
  }
  literal("\"/>");
  endElement();
}

void vxXmlListWriter::finishText(std::string* xml) {
  kovAssert(textOnly && xml != NULL);
  while (depth > 0) closeDirectory();
  literal("</FileListing>\n");
  // Whatever *xml held is discarded. The writer keeps neither text nor header, so it cannot start
  // a second document.
  xml->swap(held);
  held.clear();
}

// Compresses a whole text in one call. A cancel returns false with *why still null, which tells it
// from a failure; *compressed may then hold part of a stream.
bool bzip2Compress(const std::string& xml, std::string* compressed,
                   const std::atomic<bool>* cancelled, const char** why) {
  bz_stream bz;
  memset(&bz, 0, sizeof bz);
  *why = nullptr;
  if (BZ2_bzCompressInit(&bz, 9, 0, 0) != BZ_OK) {
    *why = "bzip2 could not start";
    return false;
  }
  compressed->clear();
  size_t offered = 0;
  bool ok = true;
  for (;;) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
      ok = false;
      break;
    }
    // The input goes in pieces, so that a cancel is seen soon.
    if (bz.avail_in == 0 && offered < xml.size()) {
      size_t piece = xml.size() - offered < kPendingBytes ? xml.size() - offered : kPendingBytes;
      bz.next_in = const_cast<char*>(xml.data() + offered);
      bz.avail_in = static_cast<unsigned>(piece);
      offered += piece;
    }
    // Once all input is offered this stays true, as bzip2 allows no new input between the first
    // BZ_FINISH and the end. An empty text finishes at once.
    bool last = offered == xml.size();
    size_t used = compressed->size();
    if (used > static_cast<size_t>(kMaxCompressed) - kOutputChunk) {
      *why = "the XML file list is too large to compress";
      ok = false;
      break;
    }
    // Each pass adds one chunk and then trims what bzip2 left unused, so the size is again the
    // number of valid bytes.
    compressed->resize(used + kOutputChunk);
    bz.next_out = compressed->data() + used;
    bz.avail_out = kOutputChunk;
    int result = BZ2_bzCompress(&bz, last ? BZ_FINISH : BZ_RUN);
    compressed->resize(used + kOutputChunk - bz.avail_out);
    if (last && result == BZ_STREAM_END) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) {
      *why = "bzip2 failed";
      ok = false;
      break;
    }
  }
  BZ2_bzCompressEnd(&bz);
  return ok;
}

// Returns the stream, which the caller then owns, or null with *length 0 after a failure at any
// point.
char* vxXmlListWriter::finish(int64_t* length) {
  kovAssert(length != NULL && !textOnly);
  while (depth > 0) closeDirectory();
  literal("</FileListing>\n");
  compress(true);
  *length = 0;
  if (failed) return nullptr;
  char* compressed = stream->output;
  *length = stream->used;
  stream->output = nullptr;
  // Blocks further compression; a second finish returns null.
  failed = true;
  return compressed;
}

// Reading.

namespace {

// Decimal sizes from the list, with overflow detection: anything but plain
// digits that fit a signed 64-bit value reads as 0.
int64_t parseSize(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  int64_t value = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    int digit = *c - '0';
    // Tests before multiplying: after 922337203685477580 a digit 7 still fits and gives INT64_MAX,
    // while an 8 makes the limit 922337203685477579 and the size 0.
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Unlike element content, a missing attribute is told apart from an empty one: it gives null.
// Letter case matters.
const char* attribute(const char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2)
    if (strcmp(attributes[i], name) == 0) return attributes[i + 1];
  return nullptr;
}

// Expat calls plain functions; the constructor registers the reader as their user data, and they
// forward to its methods.
vxXmlListReader* readerOf(void* userData) { return static_cast<vxXmlListReader*>(userData); }

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  readerOf(userData)->startElement(name, attributes);
}

void XMLCALL onEnd(void* userData, const XML_Char*) { readerOf(userData)->endElement(); }

void XMLCALL onCharacters(void* userData, const XML_Char*, int) {
  readerOf(userData)->characters();
}

void XMLCALL onEntity(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  readerOf(userData)->refuse("it declares entities, which are refused");
}

void XMLCALL onDoctype(void* userData, const XML_Char*, const XML_Char* systemId,
                       const XML_Char* publicId, int) {
  if (systemId != nullptr || publicId != nullptr)
    readerOf(userData)->refuse("it names an external document type, which is refused");
}

}  // namespace

// Joins the two stages: text from the decoder arrives in decoded and goes on to the reader's take.
struct vxXmlListReader::Parser : vxBzip2Output {
  explicit Parser(vxXmlListReader* reader) : reader(reader), bzip2(this) {}
  bool decoded(const char* data, int64_t length) override { return reader->take(data, length); }

  vxXmlListReader* reader;
  XML_Parser xml = nullptr;
  vxBzip2Decoder bzip2;
};

// If expat cannot start, the reason is set here and every later feed or finish returns false.
vxXmlListReader::vxXmlListReader(vxXmlListSink* sink) : sink(sink), parser(new Parser(this)) {
  kovAssert(sink != NULL);
  parser->xml = XML_ParserCreate(nullptr);
  if (parser->xml == nullptr) {
    refuse("the reader could not start");
    return;
  }
  XML_SetUserData(parser->xml, this);
  XML_SetElementHandler(parser->xml, onStart, onEnd);
  XML_SetCharacterDataHandler(parser->xml, onCharacters);
  XML_SetEntityDeclHandler(parser->xml, onEntity);
  XML_SetStartDoctypeDeclHandler(parser->xml, onDoctype);
  XML_SetParamEntityParsing(parser->xml, XML_PARAM_ENTITY_PARSING_NEVER);
}

vxXmlListReader::~vxXmlListReader() {
  if (parser->xml != nullptr) XML_ParserFree(parser->xml);
  delete parser;
}

// Keeps the first reason, and only its pointer, so the text must outlive the reader.
void vxXmlListReader::refuse(const char* why) {
  if (reason == nullptr) reason = why;
  if (parser->xml != nullptr) XML_StopParser(parser->xml, XML_FALSE);
}

// The text itself is ignored; only the position counts. parse compares it with the bytes given so
// far to see how much expat is holding back.
void vxXmlListReader::characters() { reportedUpTo = XML_GetCurrentByteIndex(parser->xml); }

void vxXmlListReader::startElement(const char* element, const char** attributes) {
  reportedUpTo = XML_GetCurrentByteIndex(parser->xml);
  // No list nests deeper than its listing, its directories and a file; a
  // deeper document only makes the parser hold more open tags.
  if (elementDepth == maxDirectoryDepth + 2) {
    refuse("folders are nested deeper than 512 levels");
    return;
  }
  // Skipped and unknown elements count too, so that endElement finds its own level. The test above
  // keeps the index into enteredDirectory at maxDirectoryDepth + 2 or less.
  elementDepth++;
  enteredDirectory[elementDepth] = false;
  if (skipFrom >= 0) return;
  bool isDirectory = strcmp(element, "Directory") == 0;
  bool isFile = !isDirectory && strcmp(element, "File") == 0;
  // An unknown element is passed over but not skipped: folders and files inside it are still
  // reported.
  if (!isDirectory && !isFile) return;
  const char* name = attribute(attributes, "Name");
  if (name == nullptr) name = "";
  if (strlen(name) > static_cast<size_t>(maxNameBytes)) {
    // The element is left out with everything in it, and counts once.
    tooLong++;
    skipFrom = elementDepth;
    return;
  }
  if (isFile) {
    const char* tth = attribute(attributes, "TTH");
    sink->file(name, parseSize(attribute(attributes, "Size")), tth);
    // Nothing inside a file element names anything.
    skipFrom = elementDepth;
    return;
  }
  // Counts only folders that were entered, while elementDepth counts every open element.
  if (directoryDepth == maxDirectoryDepth) {
    refuse("folders are nested deeper than 512 levels");
    return;
  }
  directoryDepth++;
  enteredDirectory[elementDepth] = true;
  sink->enterDirectory(name);
}

void vxXmlListReader::endElement() {
  reportedUpTo = XML_GetCurrentByteIndex(parser->xml);
  // With a skipped folder at depth 3, the end of a child at depth 4 changes nothing; the end at
  // depth 3 resumes reporting.
  if (skipFrom == elementDepth) skipFrom = -1;
  // The mark pairs each leaveDirectory with an earlier enterDirectory. When reading stops midway,
  // folders still open get no such call.
  if (enteredDirectory[elementDepth]) {
    enteredDirectory[elementDepth] = false;
    directoryDepth--;
    sink->leaveDirectory();
  }
  elementDepth--;
}

bool vxXmlListReader::parse(const char* xml, int length, bool last) {
  if (reason != nullptr) return false;
  if (XML_Parse(parser->xml, xml, length, last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
    // After a refusal expat reports only that it was stopped, so the reason already set is kept.
    if (reason == nullptr) reason = XML_ErrorString(XML_GetErrorCode(parser->xml));
    return false;
  }
  // Whatever the parser could not report yet, it holds.
  if (decompressed - reportedUpTo > maxPendingBytes) {
    refuse("an element or declaration is longer than 1 MiB");
    return false;
  }
  return reason == nullptr;
}

// Decompressed text, in pieces no larger than the parser is given at once.
bool vxXmlListReader::take(const char* text, int64_t length) {
  while (length > 0) {
    int piece = static_cast<int>(std::min<int64_t>(length, kOutputChunk));
    if (decompressed + piece > textLimit) {
      refuse("it is larger than the limit when decompressed");
      return false;
    }
    // Added before parsing, so that the check in parse includes this piece.
    decompressed += piece;
    if (!parse(text, piece, false)) return false;
    text += piece;
    length -= piece;
  }
  return true;
}

bool vxXmlListReader::checkDecoder() {
  switch (parser->bzip2.state()) {
    case vxBzip2Decoder::State::ended:
      streamEnded = true;
      break;
    case vxBzip2Decoder::State::invalid:
      refuse("it is not a valid bzip2 stream");
      break;
    case vxBzip2Decoder::State::endsEarly:
      refuse("the compressed stream ends early");
      break;
    case vxBzip2Decoder::State::noMemory:
      refuse("the reader could not start");
      break;
    case vxBzip2Decoder::State::decoding:
    // Stopped needs no reason of its own: take returns false only after one was set, and the
    // return below reports it.
    case vxBzip2Decoder::State::stopped:
      break;
  }
  return reason == nullptr;
}

bool vxXmlListReader::feed(const char* data, int length) {
  if (reason != nullptr) return false;
  // Bytes after the end of the compressed stream are ignored.
  if (streamEnded) return true;
  parser->bzip2.feed(data, length);
  return checkDecoder();
}

// Call once after the last feed; only a true result here means that the whole list was read.
bool vxXmlListReader::finish() {
  if (reason != nullptr) return false;
  if (!streamEnded) {
    parser->bzip2.finish();
    if (!checkDecoder()) return false;
  }
  if (!streamEnded) {
    refuse("the compressed stream ends early");
    return false;
  }
  // An empty last piece makes expat report elements left open, or a document with no element at
  // all.
  return parse("", 0, true);
}

// True when the writer's escaped would drop nothing from the name. An empty name passes.
bool isListableName(const char* name) {
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  while (*s != 0) {
    uint32_t c = 0;
    int length = decodeUtf8(s, &c);
    if (length == 0 || isLeftOut(c)) return false;
    s += length;
  }
  return true;
}

// Looks only at the signature and the block size digit; damage further on shows up in the decoder.
bool looksLikeBzip2(const char* data, int64_t length) {
  return length >= 4 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h' && data[3] >= '1' &&
         data[3] <= '9';
}
