/*
 * Holds the fields of one INF in compact form and converts them to and from messages, the
 * program's own settings and a vxUser. The rules table steers this: it gives each field its
 * two-letter code, how its value is parsed and where it is stored. Texts share one allocated block
 * that replaceTexts rebuilds, while numbers and addresses sit in fixed members. The present mask
 * tells an absent field from a zero one, so code that stores a value must also set its bit.
 */
#include "vxAdcInfo.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxAdcFeatures.h"
#include "vxAdcMessage.h"
#include "vxLatin1.h"
#include "vxUser.h"

// Indexed by Field, so the rows must stay in the order of that enum, with the text fields first:
// code below tests field < kTextFields to tell them apart. The last two numbers are slot and width
// in bytes. For a count, the width picks the array (1 tiny, 2 narrow, 4 wide) and the slot its
// element, so two counts of one width must not share a slot: HN is narrow[2], US is wide[1].
const vxAdcInfo::FieldRule vxAdcInfo::rules[fieldCount] = {
    {"ID", Kind::text, 0, 0},     {"NI", Kind::text, 0, 0},      {"DE", Kind::text, 0, 0},
    {"EM", Kind::text, 0, 0},     {"VE", Kind::text, 0, 0},      {"AP", Kind::text, 0, 0},
    {"SU", Kind::text, 0, 0},     {"KP", Kind::text, 0, 0},      {"LC", Kind::text, 0, 0},
    {"RF", Kind::text, 0, 0},     {"SL", Kind::count, 0, 2},     {"FS", Kind::count, 1, 2},
    {"SS", Kind::share, 0, 8},    {"SF", Kind::count, 0, 4},     {"HN", Kind::count, 2, 2},
    {"HR", Kind::count, 3, 2},    {"HO", Kind::count, 4, 2},     {"US", Kind::count, 1, 4},
    {"DS", Kind::count, 2, 4},    {"AS", Kind::count, 3, 4},     {"AM", Kind::count, 5, 2},
    {"I4", Kind::address4, 0, 4}, {"I6", Kind::address6, 0, 16}, {"U4", Kind::count, 6, 2},
    {"U6", Kind::count, 7, 2},    {"CT", Kind::count, 0, 1},     {"AW", Kind::count, 1, 1},
    {"RP", Kind::count, 2, 1},
};

namespace {

// The order of an INF we write: identity, sharing, client, addresses.
const vxAdcInfo::Field composeOrder[] = {
    vxAdcInfo::id,
    vxAdcInfo::nick,
    vxAdcInfo::description,
    vxAdcInfo::email,
    vxAdcInfo::slots,
    vxAdcInfo::freeSlots,
    vxAdcInfo::shareSize,
    vxAdcInfo::sharedFiles,
    vxAdcInfo::hubsNormal,
    vxAdcInfo::hubsRegistered,
    vxAdcInfo::hubsOperator,
    vxAdcInfo::uploadSpeed,
    vxAdcInfo::downloadSpeed,
    vxAdcInfo::autoSlotSpeed,
    vxAdcInfo::autoSlotMinimum,
    vxAdcInfo::version,
    vxAdcInfo::application,
    vxAdcInfo::features,
    vxAdcInfo::ipv4,
    vxAdcInfo::ipv6,
    vxAdcInfo::udp4,
    vxAdcInfo::udp6,
    vxAdcInfo::keyprint,
    vxAdcInfo::clientType,
    vxAdcInfo::away,
    vxAdcInfo::locale,
    vxAdcInfo::referrer,
    vxAdcInfo::redirects,
};
// Catches a field added to the enum without a place in composeOrder, which would otherwise never
// be sent. It compares only the counts, so a field listed twice in place of another would pass.
static_assert(sizeof composeOrder / sizeof composeOrder[0] == vxAdcInfo::fieldCount);

// The largest value that fits: 255 for one byte, 65535 for two, 4294967295 for four. Eight is
// handled apart, because shifting a 64-bit value by 64 is undefined and the numbers are read as
// int64_t.
uint64_t maxOfWidth(int width) { return width >= 8 ? INT64_MAX : (uint64_t{1} << (8 * width)) - 1; }

// A nick has no spaces or control characters (a hub's name, in its own
// INF, may have spaces); the other texts may have spaces but no control
// characters (the line feed of "\n" included); an ID is base32.
bool acceptableText(vxAdcInfo::Field field, const char* value, bool fromHub) {
  // Read as unsigned, so the bytes of UTF-8 characters, 0x80 and up, aren't taken for negative
  // values below 0x20 where char is signed.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(value); *c; c++) {
    if (*c < 0x20 || *c == 0x7f) return false;
    if (field == vxAdcInfo::nick && *c == ' ' && !fromHub) return false;
    if (field == vxAdcInfo::id && !((*c >= 'A' && *c <= 'Z') || (*c >= '2' && *c <= '7')))
      return false;
  }
  return true;
}

}  // namespace

vxAdcInfo::~vxAdcInfo() {
  if (texts != nullptr) kovFree(texts);
}

const char* vxAdcInfo::codeOf(Field field) {
  kovAssert(field >= 0 && field < fieldCount);
  return rules[field].code;
}

// The block is a run of entries, each a two-letter code, the value and a NUL, closed by an empty
// entry: nick "bob" and description "hi" are stored as NIbob, NUL, DEhi, NUL, NUL. The result
// points into the block, so it is valid only until the next change to a text.
const char* vxAdcInfo::findText(Field field) const {
  if (texts == nullptr) return nullptr;
  const char* code = rules[field].code;
  for (const char* at = texts; *at != '\0'; at += strlen(at) + 1)
    if (at[0] == code[0] && at[1] == code[1]) return at + 2;
  return nullptr;
}

const char* vxAdcInfo::getText(Field field) const {
  kovAssert(field >= 0 && field < kTextFields);
  const char* text = findText(field);
  return text != nullptr ? text : "";
}

int64_t vxAdcInfo::getNumber(Field field) const {
  kovAssert(field >= kTextFields && field < fieldCount);
  if (!has(field)) return 0;
  const FieldRule& rule = rules[field];
  switch (rule.kind) {
    case Kind::share:
      return shareBytes;
    case Kind::address4:
      return ipv4Address;
    case Kind::address6:
      return 1;
    case Kind::count:
      if (rule.width == 1) return tiny[rule.slot];
      if (rule.width == 2) return narrow[rule.slot];
      return wide[rule.slot];
    case Kind::text:
      break;
  }
  return 0;
}

// Narrows without checking; the caller must have kept the value within the width, as storeNumber
// does through maxOfWidth.
void vxAdcInfo::storeCount(const FieldRule& rule, uint32_t value) {
  if (rule.width == 1)
    tiny[rule.slot] = static_cast<uint8_t>(value);
  else if (rule.width == 2)
    narrow[rule.slot] = static_cast<uint16_t>(value);
  else
    wide[rule.slot] = value;
}

// Parses into a local first, so a refused value leaves the old one in place: "300" for a one-byte
// count returns false and changes nothing. The present bit is left to the caller.
bool vxAdcInfo::storeNumber(Field field, const char* value) {
  const FieldRule& rule = rules[field];
  switch (rule.kind) {
    case Kind::address4: {
      in_addr address{};
      if (inet_pton(AF_INET, value, &address) != 1) return false;
      ipv4Address = ntohl(address.s_addr);
      return true;
    }
    case Kind::address6: {
      in6_addr address{};
      if (inet_pton(AF_INET6, value, &address) != 1) return false;
      memcpy(ipv6Bytes, &address, sizeof ipv6Bytes);
      return true;
    }
    case Kind::share: {
      int64_t bytes = 0;
      if (!readAdcCount(value, INT64_MAX, &bytes)) return false;
      shareBytes = bytes;
      return true;
    }
    case Kind::count: {
      int64_t number = 0;
      if (!readAdcCount(value, static_cast<int64_t>(maxOfWidth(rule.width)), &number)) return false;
      storeCount(rule, static_cast<uint32_t>(number));
      return true;
    }
    case Kind::text:
      break;
  }
  return false;
}

void vxAdcInfo::clear(Field field) {
  kovAssert(field >= 0 && field < fieldCount);
  if (field < kTextFields) {
    // Null entries mean "keep", so only this field's text is dropped from the block.
    const char* newTexts[kTextFields] = {};
    newTexts[field] = "";
    replaceTexts(newTexts);
  } else {
    const FieldRule& rule = rules[field];
    if (rule.kind == Kind::count) storeCount(rule, 0);
    if (rule.kind == Kind::share) shareBytes = 0;
    if (rule.kind == Kind::address4) ipv4Address = 0;
    if (rule.kind == Kind::address6) memset(ipv6Bytes, 0, sizeof ipv6Bytes);
  }
  present &= ~(1u << field);
}

// An empty value clears the field and counts as success. A refused one returns false and leaves
// both the old value and its present bit. Nicks follow the rule for users here, so a space is
// refused.
bool vxAdcInfo::set(Field field, const char* value) {
  kovAssert(field >= 0 && field < fieldCount && value != nullptr);
  if (value[0] == '\0') {
    clear(field);
    return true;
  }
  if (field < kTextFields) {
    if (!acceptableText(field, value, false)) return false;
    const char* newTexts[kTextFields] = {};
    newTexts[field] = value;
    replaceTexts(newTexts);
  } else if (!storeNumber(field, value)) {
    return false;
  }
  present |= 1u << field;
  return true;
}

// Goes through the text form so that the range checks of storeNumber apply. Address fields return
// false, since inet_pton takes no bare number.
bool vxAdcInfo::setNumber(Field field, int64_t value) {
  kovAssert(field >= kTextFields && field < fieldCount);
  kovOwned<char> digits(formatInt64(value, 10));
  return set(field, digits);
}

// Builds the new block in one go: each text is the new one where given
// ("" clears it), else the old one. The new texts may point into the old
// block.
void vxAdcInfo::replaceTexts(const char* const* newTexts) {
  const char* chosen[kTextFields];
  // Starts at 1 for the NUL that closes the block. Nick "bob" adds 2 + 3 + 1 and description "hi"
  // adds 2 + 2 + 1, which makes 12 bytes. A size still at 1 means no text is left, and texts
  // becomes null.
  size_t size = 1;
  for (int i = 0; i < kTextFields; i++) {
    chosen[i] = newTexts[i] != nullptr ? newTexts[i] : findText(static_cast<Field>(i));
    if (chosen[i] != nullptr && chosen[i][0] != '\0')
      size += 2 + strlen(chosen[i]) + 1;
    else
      chosen[i] = nullptr;
  }
  char* block = nullptr;
  if (size > 1) {
    kovAssert(size < 0x7fffffff);
    block = static_cast<char*>(kovAlloc(static_cast<int>(size)));
    char* at = block;
    for (int i = 0; i < kTextFields; i++) {
      if (chosen[i] == nullptr) continue;
      memcpy(at, rules[i].code, 2);
      size_t length = strlen(chosen[i]);
      memcpy(at + 2, chosen[i], length + 1);
      at += 2 + length + 1;
    }
    *at = '\0';
  }
  // Freed only now, because kept texts, and perhaps new ones, were copied out of the old block.
  if (texts != nullptr) kovFree(texts);
  texts = block;
}

// Numbers are stored as they are met, but texts are only noted and go into the block together at
// the end, so it is rebuilt once per message. Until then newTexts points into the message. A field
// the message doesn't name keeps its value, an empty value clears one, and codes not in the table
// are passed over.
vxAdcInfo::Update vxAdcInfo::apply(const vxAdcMessage& inf) {
  Update update;
  bool fromHub = inf.getLetter() == 'I';
  const char* newTexts[kTextFields] = {};
  uint32_t textsSet = 0;
  char name[3];
  for (int i = 0; i < inf.namedCount(); i++) {
    inf.getNamedName(i, name);
    const char* value = inf.getNamedValue(i);
    int field = 0;
    while (field < fieldCount && strcmp(rules[field].code, name) != 0) field++;
    if (field == fieldCount) continue;
    uint32_t bit = 1u << field;
    if (field < kTextFields) {
      if (value[0] != '\0' && !acceptableText(static_cast<Field>(field), value, fromHub)) {
        update.refused |= bit;
        continue;
      }
      newTexts[field] = value;
      textsSet |= bit;
    } else if (value[0] == '\0') {
      clear(static_cast<Field>(field));
    } else if (!storeNumber(static_cast<Field>(field), value)) {
      update.refused |= bit;
      continue;
    } else {
      present |= bit;
    }
    update.changed |= bit;
    // When a field comes twice, the last accepted value wins and wipes an earlier refusal. A
    // refusal after an accepted value leaves both bits set. A field counts as changed even if the
    // value sent equals the old one.
    update.refused &= ~bit;
  }
  if (textsSet != 0) {
    replaceTexts(newTexts);
    for (int field = 0; field < kTextFields; field++) {
      if ((textsSet & (1u << field)) == 0) continue;
      if (newTexts[field][0] == '\0')
        present &= ~(1u << field);
      else
        present |= 1u << field;
    }
  }
  return update;
}

// The caller owns the result in every case, which is why even the empty text of an absent field is
// a fresh copy.
char* vxAdcInfo::valueText(Field field) const {
  kovAssert(field >= 0 && field < fieldCount);
  if (!has(field)) return copyString("");
  if (field < kTextFields) return copyString(getText(field));
  const FieldRule& rule = rules[field];
  if (rule.kind == Kind::address4) {
    in_addr address{};
    address.s_addr = htonl(ipv4Address);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return copyString("");
    return copyString(text);
  }
  if (rule.kind == Kind::address6) {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, ipv6Bytes, text, sizeof text) == nullptr) return copyString("");
    return copyString(text);
  }
  return formatInt64(getNumber(field), 10);
}

// Reads the list into a set so that only whole names match; a plain search for the text could also
// hit part of a longer entry.
bool vxAdcInfo::hasFeature(const char* feature) const {
  kovAssert(feature != nullptr);
  vxAdcFeatures listed;
  listed.readList(getText(features));
  return listed.has(feature);
}

bool vxAdcInfo::isActive() const {
  return hasFeature(vxAdcFeatures::kTcp4) || hasFeature(vxAdcFeatures::kTcp6);
}

void vxAdcInfo::setOwn(const vxUser& self, const OwnDetails& details) {
  kovAssert(details.cid != nullptr && details.version != nullptr);
  for (int field = 0; field < fieldCount; field++) clear(static_cast<Field>(field));
  set(id, details.cid);
  // What the settings hold is already cleaned for the older protocol; a
  // space in the nick would still be refused here, so it becomes "_".
  kovOwned<char> name(utf8FromWindows1252(self.getNick()));
  // Changing the converted text in place works because a space and "_" are one byte each, and no
  // byte inside a longer UTF-8 character equals a space.
  for (char* c = const_cast<char*>(name.get()); *c; c++)
    if (*c == ' ') *c = '_';
  set(nick, name);
  set(description, kovOwned<char>(utf8FromWindows1252(self.getDescription())));
  set(email, kovOwned<char>(utf8FromWindows1252(self.getEmail())));
  setNumber(slots, details.slots);
  setNumber(freeSlots, details.freeSlots);
  setNumber(shareSize, self.getSharedBytes() < 0 ? 0 : self.getSharedBytes());
  setNumber(sharedFiles, details.sharedFiles);
  setNumber(hubsNormal, details.hubsNormal);
  setNumber(hubsRegistered, details.hubsRegistered);
  setNumber(hubsOperator, details.hubsOperator);
  set(version, details.version);
  set(application, "Vexlin");
  vxAdcFeatures listed;
  // TCP4 is also what isActive looks for, so the mode shown by copyToUser follows from this list.
  if (details.active) {
    listed.add(vxAdcFeatures::kTcp4);
    listed.add(vxAdcFeatures::kUdp4);
  }
  if (details.tls) listed.add(vxAdcFeatures::kTls);
  set(features, kovOwned<char>(listed.toList()));
  set(ipv4, "0.0.0.0");
  if (details.active && details.udpPort > 0) setNumber(udp4, details.udpPort);
  if (details.keyprint != nullptr) set(keyprint, details.keyprint);
}

vxAdcMessage* vxAdcInfo::toInf(char letter, const char* sid, const char* pid) const {
  vxAdcMessage* inf = new vxAdcMessage(letter, "INF");
  if (sid != nullptr) inf->setSender(sid);
  for (Field field : composeOrder) {
    if (has(field)) inf->addNamed(rules[field].code, kovOwned<char>(valueText(field)));
    // The private ID is not a field of this object; it appears only when the caller passes it,
    // right after the place of ID.
    if (field == id && pid != nullptr) inf->addNamed("PD", pid);
  }
  return inf;
}

// A field that was sent but is now absent goes out with an empty value, which apply on the
// receiving side treats as clearing it. If away was 1 and is now gone, the message carries AW with
// nothing after it. Null means there is nothing to send; otherwise the caller owns the message.
vxAdcMessage* vxAdcInfo::changesSince(const vxAdcInfo& sent, char letter, const char* sid) const {
  vxAdcMessage* inf = new vxAdcMessage(letter, "INF");
  if (sid != nullptr) inf->setSender(sid);
  for (Field field : composeOrder) {
    kovOwned<char> now(valueText(field));
    kovOwned<char> before(sent.valueText(field));
    if (has(field) == sent.has(field) && strcmp(now, before) == 0) continue;
    inf->addNamed(rules[field].code, now);
  }
  if (inf->namedCount() == 0) {
    delete inf;
    return nullptr;
  }
  return inf;
}

void vxAdcInfo::copyFrom(const vxAdcInfo& other) {
  // Needed because the old block is freed before the other object's texts are read.
  if (&other == this) return;
  if (texts != nullptr) kovFree(texts);
  // Set to null so that replaceTexts doesn't free the block a second time.
  texts = nullptr;
  const char* newTexts[kTextFields] = {};
  for (int i = 0; i < kTextFields; i++) newTexts[i] = other.getText(static_cast<Field>(i));
  replaceTexts(newTexts);
  shareBytes = other.shareBytes;
  memcpy(ipv6Bytes, other.ipv6Bytes, sizeof ipv6Bytes);
  ipv4Address = other.ipv4Address;
  memcpy(wide, other.wide, sizeof wide);
  memcpy(narrow, other.narrow, sizeof narrow);
  memcpy(tiny, other.tiny, sizeof tiny);
  present = other.present;
}

// Shows the fields in the older protocol's form, with client details as a tag after the
// description, such as <App V:1.0,M:A,H:2/1/0,S:3>. Absent counts show as 0. The user's nick is
// kept when this object has none, but description, email, connection type and share are
// overwritten even when absent here. Text is joined as UTF-8 first and converted afterwards.
void vxAdcInfo::copyToUser(vxUser* user) const {
  kovAssert(user != nullptr);
  if (has(nick)) user->setNick(kovOwned<char>(windows1252FromUtf8(getText(nick))));
  const char* app = getText(application);
  char tag[256];
  snprintf(tag, sizeof tag, "<%s%sV:%s,M:%s,H:%lld/%lld/%lld,S:%lld>", app, app[0] ? " " : "",
           getText(version), isActive() ? "A" : "P", static_cast<long long>(getNumber(hubsNormal)),
           static_cast<long long>(getNumber(hubsRegistered)),
           static_cast<long long>(getNumber(hubsOperator)),
           static_cast<long long>(getNumber(slots)));
  kovOwned<char> described(concat(getText(description), tag));
  user->setDescription(kovOwned<char>(windows1252FromUtf8(described)));
  user->setEmail(kovOwned<char>(windows1252FromUtf8(getText(email))));
  kovOwned<char> speed(has(uploadSpeed) ? formatBitRate(static_cast<double>(getNumber(uploadSpeed)))
                                        : copyString(""));
  user->setConnectionType(speed);
  user->setSharedBytes(getNumber(shareSize));
}

// Walks to the closing NUL and adds 1 for it, which gives the size replaceTexts allocated; without
// texts only the object itself counts.
size_t vxAdcInfo::footprintBytes() const {
  size_t block = 0;
  if (texts != nullptr) {
    const char* at = texts;
    while (*at != '\0') at += strlen(at) + 1;
    block = static_cast<size_t>(at - texts) + 1;
  }
  return sizeof *this + block;
}
