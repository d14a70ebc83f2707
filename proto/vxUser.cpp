/*
 * Keeps a hub user's nick, description, connection type and email in one allocated block, and
 * converts the user to list rows and to and from MyINFO messages. Text changes go through
 * setTexts, which builds a new block from all four texts and frees the old one. The functions at
 * the end clean the identity preferences, copy them into a user and then call the registered hook.
 */
#include "vxUser.h"

#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovDatum.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxCertificate.h"
#include "vxEncryptionPolicy.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxSettingsKeys.h"

vxUser* mySelf = nullptr;

// The order must match the offsets in the block: setTexts and field use the same index for both.
const char* const vxUser::placeholders[3] = {"fdesc", "conspeed", "email"};

namespace {

struct IdentityRule {
  const vxSettings::TextSetting& setting;
  bool forbidSpace;
  // Counted in bytes, without the terminating NUL.
  int maxLength;
};

const IdentityRule identityRules[] = {
    {vxSettings::nameSetting, true, 12},
    {vxSettings::emailSetting, false, 25},
    {vxSettings::connectionTypeSetting, false, 25},
    {vxSettings::fileDescriptionSetting, false, 25},
};

bool isForbidden(char c, bool forbidSpace) {
  return c == '\x05' || c == '\x08' || c == '|' || c == '`' || c == '~' || c == '$' || c == '?' ||
         (forbidSpace && c == ' ');
}

// Works on a copy and writes back only a changed value. Each forbidden character becomes one
// underscore, so a nick of "a b|c" turns into "a_b_c" before the length is cut.
void cleanSetting(kovPreferences* prefs, const IdentityRule& rule) {
  kovOwned<char> owned(copyString(prefs->getString(rule.setting)));
  char* value = owned.get();
  bool changed = false;
  for (char* c = value; *c; c++) {
    if (isForbidden(*c, rule.forbidSpace)) {
      *c = '_';
      changed = true;
    }
  }
  if (static_cast<int>(strlen(value)) > rule.maxLength) {
    value[rule.maxLength] = '\0';
    changed = true;
  }
  if (changed) prefs->setString(rule.setting, value);
}

vxMyInfoDidChangeHook myInfoHook = nullptr;
void* myInfoHookContext = nullptr;

}  // namespace

vxUser::vxUser(const char* nick) {
  kovAssert(nick != NULL);
  setTexts(text(nick), text(placeholders[kDescription]), text(placeholders[kConnectionType]),
           text(placeholders[kEmail]));
}

vxUser::~vxUser() { kovFree(texts); }

// Offset 0 can stand for the placeholder because the block begins with the offsets themselves, so
// no text lies there. A pointer to a stored text holds only until the next setTexts.
const char* vxUser::field(Field which) const {
  uint32_t offset;
  memcpy(&offset, texts + sizeof offset * which, sizeof offset);
  return offset == 0 ? placeholders[which] : texts + offset;
}

vxUser::Text vxUser::text(const char* bytes) { return Text{bytes, strlen(bytes)}; }

// A text equal to its placeholder is not stored: its offset is 0. A hub
// lists its users before it tells their information, and a block of the
// nick alone leaves a smaller hole when the information replaces it.
void vxUser::setTexts(Text nick, Text description, Text connectionType, Text email) {
  const Text* parts[] = {&nick, &description, &connectionType, &email};
  // The nick is always stored, first and without an offset. For nick "bob" and email "a@b", with
  // the other two at their placeholders, the block takes kTextsStart + 8 bytes, the email's offset
  // is kTextsStart + 4 and the other offsets are 0.
  bool stored[4] = {true, true, true, true};
  size_t size = kTextsStart;
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      const char* placeholder = placeholders[i - 1];
      stored[i] = parts[i]->length != strlen(placeholder) ||
                  memcmp(parts[i]->bytes, placeholder, parts[i]->length) != 0;
    }
    if (stored[i]) size += parts[i]->length + 1;
  }
  kovAssert(size < 0x7fffffff);
  char* block = static_cast<char*>(kovAlloc(static_cast<int>(size)));
  size_t at = kTextsStart;
  for (int i = 0; i < 4; i++) {
    uint32_t offset = stored[i] ? static_cast<uint32_t>(at) : 0;
    if (i > 0) memcpy(block + sizeof offset * (i - 1), &offset, sizeof offset);
    if (!stored[i]) continue;
    memcpy(block + at, parts[i]->bytes, parts[i]->length);
    block[at + parts[i]->length] = '\0';
    at += parts[i]->length + 1;
  }
  // The old block is freed only after copying, because the setters pass texts that still point
  // into it.
  if (texts != nullptr) kovFree(texts);
  texts = block;
}

void vxUser::setNick(const char* nick) {
  kovAssert(nick != NULL);
  setTexts(text(nick), text(getDescription()), text(getConnectionType()), text(getEmail()));
}

void vxUser::setDescription(const char* desc) {
  kovAssert(desc != NULL);
  setTexts(text(getNick()), text(desc), text(getConnectionType()), text(getEmail()));
}

void vxUser::setConnectionType(const char* conSpeed) {
  kovAssert(conSpeed != NULL);
  setTexts(text(getNick()), text(getDescription()), text(conSpeed), text(getEmail()));
}

void vxUser::setEmail(const char* email) {
  kovAssert(email != NULL);
  setTexts(text(getNick()), text(getDescription()), text(getConnectionType()), text(email));
}

void vxUser::setSharedBytes(const char* bytes) {
  kovAssert(bytes != NULL);
  sharedBytes = parseInt64(bytes, 10);
}

void vxUser::setSharedBytes(int64_t value) { sharedBytes = value; }

vxUser* vxUser::clone() const {
  vxUser* copy = new vxUser(getNick());
  copy->copyInfo(this);
  return copy;
}

// The nick stays this user's own; clone relies on its constructor to set it.
void vxUser::copyInfo(const vxUser* other) {
  kovAssert(other != NULL);
  setTexts(text(getNick()), text(other->getDescription()), text(other->getConnectionType()),
           text(other->getEmail()));
  sharedBytes = other->sharedBytes;
  status = other->status;
  infoRead = other->infoRead;
}

kovDatum* vxUser::makeRow() const {
  kovOwned<char> size(formatBytes(sharedBytes));
  kovDatum* row =
      new kovDatum(getNick(), size.get(), getDescription(), getEmail(), getConnectionType());
  // The row carries the size twice, as formatted text and as a number, so updateRow has to renew
  // both.
  row->setInt64Val("size", sharedBytes);
  return row;
}

void vxUser::updateRow(kovDatum* row) const {
  kovAssert(row != NULL);
  // Column numbers follow the argument order in makeRow; column 0, the nick, is left as it is.
  row->setColumn(1, kovOwned<char>(formatBytes(sharedBytes)));
  row->setColumn(2, getDescription());
  row->setColumn(3, getEmail());
  row->setColumn(4, getConnectionType());
  row->setInt64Val("size", sharedBytes);
}

// A status of 0 is sent as kStatusNormal, since a zero byte would end the text and the field would
// arrive without its status. The caller owns the message.
vxMessage* vxUser::makeMyINFO() const {
  // The status byte ends the connection type field.
  const char statusText[] = {static_cast<char>(status != 0 ? status : kStatusNormal), '\0'};
  kovOwned<char> type(concat(getConnectionType(), statusText));
  kovOwned<char> bytes(formatInt64(sharedBytes, 10));
  const char* argv[] = {"$ALL", getNick(), getDescription(), type, getEmail(), bytes};
  vxMessage* message = new vxMessage(vxMessage::MyINFO, 6, argv);
  return message;
}

bool vxUser::readMyINFO(const vxMessage* message) {
  kovAssert(message != NULL);
  kovAssert(message->getType() == vxMessage::MyINFO);
  int64_t shared = 0;
  const char* sizeField = message->getArg(5);
  // An empty size field counts as 0 bytes. The size is checked before anything is stored, so a
  // refused message leaves the user unchanged.
  if (sizeField[0] != '\0' && !readDecimal(sizeField, &shared)) {
    vxLog(vxLogLevel::warning, "Ignoring the \"$MyINFO\" of %s: bad share size",
          message->getArg(1));
    return false;
  }
  // The last byte of the field is the status byte, whatever its bits.
  Text type = text(message->getArg(3));
  unsigned char statusByte = kStatusNormal;
  // A field of "DSL" followed by byte 0x01 gives the type "DSL" and status 1; an empty field keeps
  // kStatusNormal. The shortened text has no NUL at its new end, so setTexts must go by its
  // length.
  if (type.length > 0) statusByte = static_cast<unsigned char>(type.bytes[--type.length]);
  setTexts(text(getNick()), text(message->getArg(2)), type, text(message->getArg(4)));
  setSharedBytes(shared);
  status = statusByte;
  infoRead = true;
  return true;
}

bool vxUser::offersTls() const { return (status & kStatusTlsBit) != 0; }

void cleanIdentitySettings(kovPreferences* prefs) {
  kovAssert(prefs != NULL);
  for (const IdentityRule& rule : identityRules) cleanSetting(prefs, rule);
}

void syncMyNickWithPrefs(kovPreferences* prefs, vxUser* user) {
  kovAssert(prefs != NULL);
  kovAssert(user != NULL);
  // Comes first so that the values read below are already cleaned.
  cleanIdentitySettings(prefs);
  user->setDescription(prefs->getString(vxSettings::fileDescriptionSetting));
  user->setConnectionType(prefs->getString(vxSettings::connectionTypeSetting));
  user->setEmail(prefs->getString(vxSettings::emailSetting));
  user->setNick(prefs->getString(vxSettings::vxName, user->getNick()));
  // Without a certificate of ours there is no TLS to offer.
  bool offerTls = encryptionPolicy(prefs) != vxEncryptionPolicy::never && ourCertificate != nullptr;
  user->setStatus(offerTls ? (kStatusNormal | kStatusTlsBit) : kStatusNormal);
  // Called last, so that the hook finds the user fully updated.
  if (myInfoHook) myInfoHook(myInfoHookContext);
}

void syncMyNickWithPrefs() { syncMyNickWithPrefs(vxPrefs, mySelf); }

// Holds one hook at a time: a new one replaces the last, and null turns the call off. The context
// is handed back as given, so it must stay valid while the hook is set.
void setMyInfoDidChangeHook(vxMyInfoDidChangeHook hook, void* context) {
  myInfoHook = hook;
  myInfoHookContext = context;
}
