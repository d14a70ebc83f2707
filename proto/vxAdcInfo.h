#pragma once

#include <cstddef>
#include <cstdint>

class vxAdcMessage;
class vxUser;

// What an INF of the newer protocol tells about a user (or, in the hub's
// IINF, about the hub), as a typed record. INF is incremental: the first
// one names the fields a user has, each later one only those that changed,
// and a field with an empty value is cleared. apply() merges one INF in.
//
// Texts are the UTF-8 bytes of the wire, unescaped; vxUser, which the rest
// of the program shows, is Windows-1252, and copyToUser converts.
//
// A hub can list a great many users, so the record is small: about 80 bytes
// of fixed fields (numbers at the width their values need, the addresses as
// bytes) and one block for every text that is set, each stored as its
// two-letter code, its bytes and a NUL. A typical user (nick, CID, keyprint,
// version, application, a short description and the features) is about
// 260 bytes with its block; see bench/adcInfo_bench.cpp.
class vxAdcInfo {
 public:
  enum Field : int {
    // Texts.
    id,           // ID: the CID, base32
    nick,         // NI: no spaces (but in the hub's IINF) or control characters
    description,  // DE
    email,        // EM
    version,      // VE: the version (with AP) or the client's name and version
    application,  // AP
    features,     // SU: comma-separated
    keyprint,     // KP: "SHA256/" and base32
    locale,       // LC
    referrer,     // RF
    // Numbers.
    slots,            // SL
    freeSlots,        // FS
    shareSize,        // SS: bytes
    sharedFiles,      // SF
    hubsNormal,       // HN
    hubsRegistered,   // HR
    hubsOperator,     // HO
    uploadSpeed,      // US: bytes per second
    downloadSpeed,    // DS
    autoSlotSpeed,    // AS
    autoSlotMinimum,  // AM
    ipv4,             // I4: as a number, the first byte highest
    ipv6,             // I6: getIpv6 for the bytes
    udp4,             // U4: a port
    udp6,             // U6
    clientType,       // CT: 1 bot, 2 registered, 4 operator, 8 super user,
                      //     16 owner, 32 hub, 64 hidden
    away,             // AW: 1 away, 2 extended away
    redirects,        // RP: accepted redirect schemes
    fieldCount,
  };
  static constexpr int kTextFields = slots;

  // What an apply changed, and which fields it refused (a value out of
  // shape or range: the field keeps what it had). Bit (1 << field).
  struct Update {
    uint32_t changed = 0;
    uint32_t refused = 0;
  };

  // What our own INF tells beside what the own user holds.
  struct OwnDetails {
    const char* cid;  // base32
    int64_t sharedFiles = 0;
    int slots = 0;
    int freeSlots = 0;
    int hubsNormal = 0;
    int hubsRegistered = 0;
    int hubsOperator = 0;
    const char* version = "";
    // Active: we take connections, TCP4 and UDP4 in SU and the UDP port
    // for search results in U4.
    bool active = false;
    int udpPort = 0;
    // TLS transfers (ADC0 in SU), and our certificate's keyprint (KP,
    // null for none).
    bool tls = false;
    const char* keyprint = nullptr;
  };

  vxAdcInfo() = default;
  ~vxAdcInfo();
  vxAdcInfo(const vxAdcInfo&) = delete;
  vxAdcInfo& operator=(const vxAdcInfo&) = delete;

  // The two letters of a field ("NI").
  static const char* codeOf(Field field);

  // Merges the named parameters of an INF; PD, TO and unknown ones are
  // passed over.
  Update apply(const vxAdcMessage& inf);

  bool has(Field field) const { return (present & (1u << field)) != 0; }
  // A text field's bytes, "" when it is not set.
  const char* getText(Field field) const;
  // A number field's value, 0 when it is not set; I4 as a 32-bit number.
  int64_t getNumber(Field field) const;
  // The I6 bytes, all zero when not set.
  const uint8_t* getIpv6() const { return ipv6Bytes; }
  // A field as it goes on the wire: the text, the decimal, the dotted or
  // colon address. A new text, "" when not set.
  char* valueText(Field field) const;
  // Whether SU lists the feature.
  bool hasFeature(const char* feature) const;
  // Whether the user takes connections: TCP4 or TCP6 in SU.
  bool isActive() const;

  // Sets a field as an INF with this one value would (the empty text
  // clears). False when the value is refused.
  bool set(Field field, const char* value);
  bool setNumber(Field field, int64_t value);
  void clear(Field field);

  // Makes this the record of ourselves: nick, description and e-mail of
  // the own user (Windows-1252, written as UTF-8) and its share size, AP
  // "Vexlin" and the details; I4 0.0.0.0, which asks the hub to fill in the
  // address it sees. Fields the details leave out are cleared.
  void setOwn(const vxUser& self, const OwnDetails& details);

  // The INF that announces every field that is set, in the order of the
  // fields above with PD after ID when pid is given (the login INF to a
  // hub). letter and sid make the header: 'B' and the own SID to a hub,
  // 'C' (sid null) to a peer. The caller owns it.
  vxAdcMessage* toInf(char letter, const char* sid, const char* pid) const;
  // The INF with only what differs from what was sent before: changed and
  // new fields, and each field that is gone with an empty value. Null when
  // nothing changed.
  vxAdcMessage* changesSince(const vxAdcInfo& sent, char letter, const char* sid) const;
  // Makes this record a copy of another.
  void copyFrom(const vxAdcInfo& other);

  // The user as the rest of the program shows it: nick, description with a
  // tag like the older protocol's ("<Vexlin V:0.1,M:A,H:1/0/0,S:3>", from
  // AP, VE, SU, HN/HR/HO and SL), e-mail, upload speed as the connection
  // type ("" when not told) and share size, all in Windows-1252. The nick
  // only when the user has one.
  void copyToUser(vxUser* user) const;

  // The bytes this record holds: the object and its text block.
  size_t footprintBytes() const;

 private:
  enum class Kind : uint8_t { text, count, share, address4, address6 };
  struct FieldRule {
    const char* code;
    Kind kind;
    uint8_t slot;   // index into the array of the field's width
    uint8_t width;  // bytes of an unsigned count: 1, 2 or 4
  };
  static const FieldRule rules[fieldCount];

  bool storeNumber(Field field, const char* value);
  void storeCount(const FieldRule& rule, uint32_t value);
  void replaceTexts(const char* const* newTexts);
  const char* findText(Field field) const;

  // Each set text as code, bytes and NUL, one after the other, then a NUL.
  char* texts = nullptr;
  int64_t shareBytes = 0;
  uint8_t ipv6Bytes[16] = {};
  uint32_t ipv4Address = 0;
  uint32_t wide[4] = {};
  uint16_t narrow[8] = {};
  uint8_t tiny[3] = {};
  uint32_t present = 0;
};
