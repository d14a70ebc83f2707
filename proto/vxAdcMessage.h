#pragma once

#include <cstdint>

// One message of the newer protocol (adc:// and adcs:// hubs, and the
// client-to-client link they start), parsed from a line or composed for
// one. A line is
//
//   <letter><CMD>[ <header>][ <argument>...][ <NAME><value>...]
//
// The letter says how the message travels: B (broadcast by the hub, the
// sender's SID in the header), C (client to client, no header), D (to one
// user: the sender's and the target's SID), E (as D, echoed to the sender),
// F (to the users whose features match: the sender's SID and a selector
// such as "+TCP4-NAT0"), H (for the hub itself), I (from the hub) and U (a
// datagram: the sender's CID). The command is three characters, [A-Z] then
// two of [A-Z0-9]. The number of positional arguments is fixed by the
// command (STA 2, MSG 1, CTM 3, GET 4, ...); every field after them is a
// named parameter, two characters [A-Z][A-Z0-9] and a value that may be
// empty (in INF an empty value clears the field). A command we do not know
// is kept, with every field after its header as an argument, so that a later
// layer can still route or ignore it.
//
// Text: the wire is UTF-8, and every argument and value here holds the UTF-8
// bytes as sent, with the three escapes resolved ("\s" space, "\n" line
// feed, "\\" backslash). A line that is not valid UTF-8, has any other
// escape, holds a NUL byte, or has a header that does not fit its letter is
// refused whole (other control bytes, tabs among them, are text); a named field whose name does
// not fit is passed over. Composing escapes the same three bytes and
// expects UTF-8 from the caller. Unicode normalisation is not checked.
class vxAdcMessage {
 public:
  // The longest line read or written, without its line feed.
  static constexpr int kMaxLineBytes = 64 * 1024;
  // A SID is 4 base32 characters: 20 bits, given by the hub.
  static constexpr int kSidLength = 4;

  enum class ParseError {
    none,
    empty,            // no bytes: a keep-alive
    tooLong,          // over kMaxLineBytes
    badText,          // not UTF-8, or a NUL byte
    badEscape,        // a backslash sequence other than the three
    badHeader,        // letter, command, SID, CID or selector out of shape
    missingArgument,  // fewer positional arguments than the command takes
  };

  // Reads one line (without its line feed). Null when it is refused, with
  // the reason in *error (when not null).
  static vxAdcMessage* parse(const char* line, int length, ParseError* error = nullptr);
  // What a parse error means, for a log line.
  static const char* describe(ParseError error);

  // Starts composing: the letter (one of "BCDEFHIU") and the command.
  vxAdcMessage(char letter, const char* command);
  ~vxAdcMessage();
  vxAdcMessage(const vxAdcMessage&) = delete;
  vxAdcMessage& operator=(const vxAdcMessage&) = delete;

  // The header fields the letter needs: B, D, E and F a sender SID, D and E
  // a target SID, F at least one feature term, U a CID.
  void setSender(const char* sid);
  void setTarget(const char* sid);
  void setCid(const char* cid);
  void addFeatureTerm(bool required, const char* feature);
  // A positional argument (not empty) and a named parameter (value may be
  // empty), each copied, in the order they go on the line.
  void addArgument(const char* value);
  void addNamed(const char* name, const char* value);
  void addNamed(const char* name, int64_t value);

  // The line: header, escaped fields and the final line feed. A new text.
  char* toLine() const;

  char getLetter() const { return letter; }
  // The three characters of the command.
  const char* getCommand() const { return command; }
  bool is(const char* threeLetters) const;
  // Whether the command is in the catalogue (its arguments were counted).
  bool isKnownCommand() const { return known; }

  // The header: "" when the letter carries none.
  const char* getSender() const { return sender; }
  const char* getTarget() const { return target; }
  const char* getCid() const { return cid ? cid : ""; }
  // Whether the letter carries the sender's SID (B, D, E, F).
  bool carriesSender() const;
  // Whether the header names this SID as the sender. A hub relays what a
  // user sends with the user's SID; a message whose header SID is not the
  // one of the connection it came from is spoofed, and is dropped.
  bool isSentBy(const char* sid) const;
  // Whether a D message is for this SID, or an E message for or from it;
  // every other letter is for everyone who receives it.
  bool isRoutedTo(const char* sid) const;
  int featureTermCount() const { return termCount; }
  // Term i of an F selector: the feature's four characters and whether it
  // is required (+) or excluded (-).
  const char* getFeatureTerm(int i, bool* required) const;

  int argumentCount() const { return positional; }
  const char* getArgument(int i) const;
  int namedCount() const { return count - positional; }
  // The two characters of named parameter i, and its value.
  const char* getNamedName(int i, char name[3]) const;
  const char* getNamedValue(int i) const;
  // The value of the first parameter of this name, or null without one.
  const char* find(const char* name) const;
  // The values of every parameter of this name (AN, EX ... repeat), in
  // order: index is 0 for the first, and null ends the walk.
  const char* findNth(const char* name, int index) const;

  // Whether text is a SID: exactly four characters of A-Z and 2-7.
  static bool isSid(const char* text);
  // Whether text is a name of a named parameter or of a feature.
  static bool isParameterName(const char* text, int length);
  static bool isFeatureName(const char* text, int length);

 private:
  static constexpr int kMostFeatureTerms = 16;

  vxAdcMessage() = default;
  bool parseHeader(const char* line, int length, int* at);
  bool parseFields(const char* line, int length, int at, ParseError* error);
  void addField(char* text);

  char letter = 0;
  char command[4] = {};
  char sender[kSidLength + 1] = {};
  char target[kSidLength + 1] = {};
  char* cid = nullptr;
  char terms[kMostFeatureTerms][5] = {};
  bool termRequired[kMostFeatureTerms] = {};
  int termCount = 0;
  bool known = true;
  // Positional arguments first, then the named ones as name and value.
  char** fields = nullptr;
  int count = 0;
  int capacity = 0;
  int positional = 0;
};

// A number of the newer protocol: decimal digits with an optional leading
// "-", within 64 bits. False for anything else, *value untouched.
bool readAdcInteger(const char* text, int64_t* value);
// The same without a sign, at most max.
bool readAdcCount(const char* text, int64_t max, int64_t* value);
