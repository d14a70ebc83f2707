#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The XML file list that current clients publish as "files.xml.bz2": UTF-8
// XML, bzip2-compressed.
//
//   <?xml version="1.0" encoding="utf-8" standalone="yes"?>
//   <FileListing Version="1" Base="/" Generator="Vexlin 0.1">
//   <Directory Name="Music"><File Name="a.mp3" Size="1234" TTH="..."/></Directory>
//   </FileListing>
//
// Every element below the listing is written without white space between
// elements; each top-level element ends its own line.

// Writes a list and compresses it while it is written, so that the whole
// XML text is never held at once. Names are UTF-8; the characters XML
// reserves are escaped, and control characters and bytes that are not
// UTF-8 are left out.
class vxXmlListWriter {
 public:
  // Compressed as it is written, or held as text for bzip2Compress (so that
  // compressing can be done elsewhere, off the thread that walks a share).
  enum Output { Compressed, TextOnly };

  explicit vxXmlListWriter(Output output = Compressed);
  ~vxXmlListWriter();
  vxXmlListWriter(const vxXmlListWriter&) = delete;
  vxXmlListWriter& operator=(const vxXmlListWriter&) = delete;

  void openDirectory(const char* name);
  void closeDirectory();
  // A null or empty hash writes no TTH attribute.
  void addFile(const char* name, int64_t size, const char* tth);

  // Closes what is open and the listing, ends the compressed stream and
  // returns it as a new kovAlloc block (its length in *length), or null
  // when compression failed. Call once; the writer takes nothing after it.
  char* finish(int64_t* length);
  // The same for a TextOnly writer: the whole XML text, moved out.
  void finishText(std::string* xml);

 private:
  void text(const char* bytes, int length);
  void literal(const char* bytes);
  void escaped(const char* name);
  void endElement();
  void compress(bool last);

  struct Stream;
  Stream* stream;
  char* pending;  // uncompressed bytes not handed to the compressor yet
  int pendingLength = 0;
  std::string held;  // the text of a TextOnly writer
  bool textOnly = false;
  int depth = 0;
  bool failed = false;
};

// What a reader reports, in document order. Names are UTF-8 as the list
// has them, unescaped; they are valid until the call returns.
class vxXmlListSink {
 public:
  virtual ~vxXmlListSink() = default;
  virtual void enterDirectory(const char* name) = 0;
  virtual void leaveDirectory() = 0;
  // size is 0 when the list gives no readable size; tth is null when the
  // file has no hash.
  virtual void file(const char* name, int64_t size, const char* tth) = 0;
};

// Reads a compressed list in pieces as they come (from a file or the
// network): bzip2 is decompressed (a long list on worker threads, ahead of
// the parser; see vxBzip2Decoder) and parsed as a stream. Bounds: at most
// maxDirectoryDepth nested directories, names of at most maxNameBytes
// (a longer one is left out with everything below it), and at most
// maxTextBytes of XML. A document that declares entities or names an
// external document type is refused, so entity expansion and external
// entities never happen. On any failure the sink keeps what it was given,
// reading stops and failure() says why. The parser never holds more than
// maxPendingBytes of a piece it cannot report yet.
class vxXmlListReader {
 public:
  static constexpr int maxDirectoryDepth = 512;
  static constexpr int maxNameBytes = 4096;
  static constexpr int64_t defaultTextLimit = int64_t{1} << 30;
  // The most XML the parser may hold before it can report anything: one
  // element, a comment or a declaration. No list needs more.
  static constexpr int64_t maxPendingBytes = 1 << 20;

  explicit vxXmlListReader(vxXmlListSink* sink);
  ~vxXmlListReader();
  vxXmlListReader(const vxXmlListReader&) = delete;
  vxXmlListReader& operator=(const vxXmlListReader&) = delete;

  // Lowers (or raises) the cap on the decompressed XML; before the first
  // feed.
  void setTextLimit(int64_t bytes) { textLimit = bytes; }

  // Takes the next compressed bytes. False once reading has stopped.
  bool feed(const char* data, int length);
  // The input has ended: true when the list was complete and well-formed.
  bool finish();
  // Why reading stopped, or null while all is well.
  const char* failure() const { return reason; }
  // Names left out for their length.
  int64_t overlongNames() const { return tooLong; }
  int64_t textBytes() const { return decompressed; }

  // For the parser's callbacks.
  void startElement(const char* element, const char** attributes);
  void endElement();
  void characters();
  void refuse(const char* why);

 private:
  bool parse(const char* xml, int length, bool last);
  bool take(const char* text, int64_t length);
  bool checkDecoder();

  vxXmlListSink* sink;
  struct Parser;
  Parser* parser;
  const char* reason = nullptr;
  int64_t textLimit = defaultTextLimit;
  int64_t decompressed = 0;
  // Where in the XML the parser last reported something.
  int64_t reportedUpTo = 0;
  int64_t tooLong = 0;
  int elementDepth = 0;
  int directoryDepth = 0;
  // Per open element (the listing is 1): whether it entered a directory.
  bool enteredDirectory[maxDirectoryDepth + 3] = {};
  // While an element is left out, the element depth at which it began.
  int skipFrom = -1;
  bool streamEnded = false;
};

// Compresses an XML list's text as vxXmlListWriter does, on any thread: it
// uses no allocator block and prints nothing. Stops early, with false, once
// *cancelled is set; false with why set when bzip2 fails.
bool bzip2Compress(const std::string& xml, std::string* compressed,
                   const std::atomic<bool>* cancelled, const char** why);

// Whether a name can go into a list unchanged: valid UTF-8 without the
// control characters the writer leaves out.
bool isListableName(const char* name);

// Whether the bytes begin like a bzip2 stream ("BZh" and a block size digit).
bool looksLikeBzip2(const char* data, int64_t length);
