#pragma once

#include <cstdint>

// The argument text of "$ADCGET" and "$ADCSND", the extended protocol's
// request for a piece of a file and its answer:
//
//   <type> <identifier> <start> <bytes>[ <flag>...]
//
// type is "file", "tthl" or "list"; the identifier is "TTH/" + a base32
// hash, "files.xml.bz2", or a path of the XML list ("/Music/a b.mp3", UTF-8);
// start counts from 0 and bytes is a count or -1 for "to the end"; a flag is
// two capital letters and a value (" ZL1": compressed data).
//
// Peers escape a space in the identifier as "\ ", some as "\s", and may also
// send it raw; "\n" is a line feed and "\\" a backslash. Reading takes start,
// bytes and the flags from the end, so a raw space stays in the name. Writing
// escapes a space as "\ ", a backslash as "\\" and a line feed as "\n".
class vxAdcRequest {
 public:
  enum Kind : int32_t {
    File = 1,
    Tthl = 2,
    List = 3,
  };

  // More flags than this make the text unreadable.
  static constexpr int kMaxFlags = 4;
  // The identifier of the compressed XML file list.
  static constexpr char kXmlListName[] = "files.xml.bz2";

  // Reads an argument text; isValid() tells whether it had the form above
  // (known type, non-empty identifier, decimal start, bytes -1 or decimal,
  // no overflow).
  explicit vxAdcRequest(const char* arguments);
  // Composes one without flags; identifier is the unescaped text, bytes a
  // count or -1.
  vxAdcRequest(Kind kind, const char* identifier, int64_t start, int64_t bytes);
  ~vxAdcRequest();
  vxAdcRequest(const vxAdcRequest&) = delete;
  vxAdcRequest& operator=(const vxAdcRequest&) = delete;

  // Adds a flag ("ZL1"), which the text then carries after the numbers;
  // false when the request has kMaxFlags already or it is no flag.
  bool addFlag(const char* flag);

  // "file", "tthl", "list"; and the kind of such a name (false for others).
  static const char* kindName(Kind kind);
  static bool kindFromName(const char* name, Kind* kind);

  bool isValid() const { return valid; }
  Kind getKind() const { return kind; }
  // The unescaped identifier, owned by the request ("" when not valid).
  const char* getIdentifier() const { return identifier; }
  int64_t getStart() const { return start; }
  // A count, or -1 for the rest of the file.
  int64_t getBytes() const { return bytes; }
  int flagCount() const { return flags; }
  // Flag i in the order received, owned by the request.
  const char* getFlag(int i) const;
  // Whether the identifier names a file by its hash ("TTH/...").
  bool isHashIdentifier() const;

  // The argument text with the identifier escaped, owned by the request.
  const char* toString();

 private:
  bool parse(const char* text, int length);
  bool readNumbers(const char* text, const int* spaces, int count);

  bool valid = false;
  Kind kind = File;
  char* identifier = nullptr;
  int64_t start = 0;
  int64_t bytes = 0;
  int flags = 0;
  char* flagTexts[kMaxFlags] = {};
  char* text = nullptr;
};

// The XML list's name for a path of the plain protocol: Latin-1 with
// backslash separators ("Music\Live\a.mp3") becomes UTF-8 with "/"
// separators and a leading "/" ("/Music/Live/a.mp3"). A new text.
char* xmlListPathOf(const char* remotePath);
