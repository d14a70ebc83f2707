#pragma once

#include <cstdint>

#include "kovSerializeable.h"

class kovBuffer;

// One command of the hub or client-to-client protocol: a type number, the
// argument texts and the wire text. Parsing and composing both happen in the
// constructors; a message never changes afterwards.
//
// Type numbers 1 to 41 are rows of the template table (the enumerators
// below); a non-zero top byte marks one of the dedicated forms; type 0 is the
// malformed message, whose one argument and text are both "Error!".
//
// A receiver may read exactly the row's count of arguments for a template
// message, five for a search result, one for a chat line and getArgc() of
// them for a nick or operator list: the parse guarantees those counts.
class vxMessage : public kovSerializeable {
 public:
  enum Type : int32_t {
    Malformed = 0,
    GetINFO = 1,
    GetNickList = 2,
    GetPass = 3,
    MyPass = 4,
    ValidateDenide = 5,
    Version = 6,
    Quit = 7,
    Kick = 8,
    Lock = 9,
    Key = 10,
    HubName = 11,
    Hello = 12,
    ValidateNick = 13,
    RevConnectToMe = 14,
    ConnectToMe = 15,
    To = 16,
    MultiConnectToMe = 17,
    MyINFO = 18,
    MyNick = 19,
    Direction = 20,
    GetListLen = 21,
    Send = 22,
    ListLen = 23,
    FileLength = 24,
    MaxedOut = 25,
    Error = 26,
    Get = 27,
    Search = 28,
    MultiSearch = 29,
    Cancel = 30,
    Ping = 31,
    Pong = 32,
    LogedIn = 33,
    OpForceMove = 34,
    // The extended protocol's commands. Each takes its whole argument text
    // as one argument: the feature list, the address list, or a transfer
    // request whose own codec reads its escaped fields.
    Supports = 35,
    UserIP = 36,
    ADCGET = 37,
    ADCSND = 38,
    // The hub's notices: move to another hub, no room, wrong password.
    ForceMove = 39,
    HubIsFull = 40,
    BadPass = 41,
    ChatLine = 0x01000000,
    NickList = 0x05000000,
    OpList = 0x06000000,
    SearchResult = 0x07000000,
  };

  // Parts per template row; a template message takes at most colCount - 1
  // arguments when composed.
  static constexpr int colCount = 7;
  static constexpr int templateCount = 41;

  // More than this many buffered bytes without a "|" means the peer is not
  // speaking the protocol: readMessage reports it so that the owner can drop
  // the connection instead of buffering without bound.
  static constexpr int maxUnframedBytes = 4 * 1024 * 1024;

  enum class ReadResult {
    message,     // a message was returned
    incomplete,  // no complete message yet; the buffer is untouched
    overflow,    // over maxUnframedBytes without a "|"; the buffer is untouched
  };

  // Parses a received text (normally ending in "|"). Never fails: a text
  // that fits no form gives the malformed message.
  explicit vxMessage(const char* from);

  // Composes a message; the arguments are copied and the caller keeps its
  // texts. argv may be null when argc is 0.
  vxMessage(int32_t type, int32_t argc, const char* const* argv);

  ~vxMessage() override;
  vxMessage(const vxMessage&) = delete;
  vxMessage& operator=(const vxMessage&) = delete;

  int32_t getType() const { return type; }
  int32_t getArgc() const { return argc; }
  // Owned by the message.
  const char* getArg(int i) const;
  // The wire text, owned by the message: for a parsed message an exact copy
  // of its input, for a composed one the composed text.
  const char* toString() const override;

  // The next complete message of the buffer (consumed, NUL bytes read as
  // spaces), or null when there is none. The caller owns the result.
  static vxMessage* readMessage(kovBuffer* buffer);
  // As above; *result says why null was returned.
  static vxMessage* readMessage(kovBuffer* buffer, ReadResult* result);

  // The literal part of a template row (1 to templateCount), "" past the row's
  // end; for tests and for code that needs a command word.
  static const char* templatePart(int row, int part);

 private:
  void parse(const char* from, int length);
  bool parseTemplate(int row, const char* from, int length);
  bool parseList(const char* from, int length, int prefixLength);
  bool parseSearchResult(const char* from, int length);
  void composeTemplate(int row);
  void composeChatLine();
  void composeList(const char* prefix);
  void composeSearchResult();
  void addArg(const char* bytes, int length);
  void clearArgs();
  void becomeMalformed();
  void stripFinalBar();

  int32_t argc = 0;
  char** argv = nullptr;
  int32_t type = Malformed;
  char* text = nullptr;
  int32_t argCapacity = 0;
};
