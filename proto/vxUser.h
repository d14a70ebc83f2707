#pragma once

#include <cstddef>
#include <cstdint>

class kovDatum;
class kovPreferences;
class vxMessage;

// One user as a hub announces it. A user that the hub has only named keeps
// the placeholders "fdesc", "conspeed", "email" and a share of 0 until its
// "$MyINFO" arrives.
//
// A hub can list hundreds of thousands of users, so a user is small: its
// four texts share one block, and a change of any of them makes a new block.
class vxUser {
 public:
  explicit vxUser(const char* nick);
  ~vxUser();
  vxUser(const vxUser&) = delete;
  vxUser& operator=(const vxUser&) = delete;

  // Each setter stores a copy of its text.
  void setNick(const char* nick);
  void setDescription(const char* desc);
  void setConnectionType(const char* conSpeed);
  void setEmail(const char* email);
  // A signed decimal ("-" then digits); any other text reads as 0.
  void setSharedBytes(const char* bytes);
  void setSharedBytes(int64_t value);

  // The stored texts, not copies; valid until the next change of any text.
  const char* getNick() const { return texts + kTextsStart; }
  const char* getDescription() const { return field(kDescription); }
  const char* getConnectionType() const { return field(kConnectionType); }
  const char* getEmail() const { return field(kEmail); }
  int64_t getSharedBytes() const { return sharedBytes; }
  // The status byte of "$MyINFO" (the last byte of the connection type
  // field): 0x01, with kStatusTlsBit for a user who takes TLS transfers.
  unsigned char getStatus() const { return status; }
  void setStatus(unsigned char value) { status = value; }
  bool offersTls() const;
  // Whether the user's "$MyINFO" has been read; until then the status byte
  // is a placeholder that says nothing about TLS.
  bool hasInfo() const { return infoRead; }

  vxUser* clone() const;
  // Description, connection type, e-mail and shared bytes; never the nick.
  void copyInfo(const vxUser* other);

  // A user-list row: 0 nick, 1 shared bytes as a size, 2 description,
  // 3 e-mail, 4 connection type, and the 64-bit value "size".
  kovDatum* makeRow() const;
  // Rewrites columns 1 to 4 and "size"; the nick column stays.
  void updateRow(kovDatum* row) const;

  // The announcement of this user: "$MyINFO $ALL <nick> <description>$ $
  // <connection type><status>$<e-mail>$<shared bytes>$|". The caller owns it.
  vxMessage* makeMyINFO() const;
  // Takes description, connection type (without its final status byte),
  // e-mail, shared bytes and the status byte from a parsed "$MyINFO";
  // argument 1, the nick,
  // is the caller's business (it picks the user). A share size that is not
  // a decimal number within 64 bits (an empty one reads 0) makes the whole
  // message an error: false, and the user is left as it was.
  bool readMyINFO(const vxMessage* message);

 private:
  // A text of the block: where it starts and how many bytes it has.
  struct Text {
    const char* bytes;
    size_t length;
  };
  // The block starts with the offsets of the description, the connection
  // type and the e-mail (32 bits each; 0 for the field's placeholder); the
  // nick follows them, then the others, each text ended by a zero byte.
  enum Field { kDescription = 0, kConnectionType = 1, kEmail = 2 };
  static const char* const placeholders[3];
  static constexpr size_t kTextsStart = 3 * sizeof(uint32_t);

  const char* field(Field which) const;
  static Text text(const char* bytes);
  // Builds the new block before releasing the old one, so that any text
  // may come from the block itself.
  void setTexts(Text nick, Text description, Text connectionType, Text email);

  char* texts = nullptr;
  int64_t sharedBytes = 0;
  unsigned char status = 0x01;
  bool infoRead = false;
};

// The local user for the whole run, made by the launch sequence.
extern vxUser* mySelf;

// Replaces the bytes that would break the protocol's framing in the four
// identity settings by "_" and cuts them to their length limits (nick 12, the
// others 25); a setting is written back only when it changed.
void cleanIdentitySettings(kovPreferences* prefs);

// Cleans the identity settings, copies them into user (the nick read with
// the user's current nick as the default), then tells the listener.
void syncMyNickWithPrefs(kovPreferences* prefs, vxUser* user);
// The same for vxPrefs and mySelf.
void syncMyNickWithPrefs();

// Called at the end of every identity refresh, so that the open hub windows
// can copy the new info into their own users (myInfoDidChange). Null (the
// default) means nobody listens.
typedef void (*vxMyInfoDidChangeHook)(void* context);
void setMyInfoDidChangeHook(vxMyInfoDidChangeHook hook, void* context);
