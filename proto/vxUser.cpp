#include "vxUser.h"

#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovDatum.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxMessage.h"
#include "vxSettingsKeys.h"

vxUser* mySelf = nullptr;

namespace {

// Copies before releasing, so that a text may be replaced by itself.
void replaceText(char** field, const char* text) {
  char* copy = copyString(text);
  kovFree(*field);
  *field = copy;
}

struct IdentityRule {
  const vxSettings::TextSetting& setting;
  bool forbidSpace;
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

vxUser::vxUser(const char* nick)
    : nick(copyString(nick)),
      description(copyString("fdesc")),
      connectionType(copyString("conspeed")),
      email(copyString("email")) {}

vxUser::~vxUser() {
  kovFree(nick);
  kovFree(description);
  kovFree(connectionType);
  kovFree(email);
}

void vxUser::setNick(const char* nick) { replaceText(&this->nick, nick); }

void vxUser::setDescription(const char* desc) {
  kovAssert(desc != NULL);
  replaceText(&description, desc);
}

void vxUser::setConnectionType(const char* conSpeed) {
  kovAssert(conSpeed != NULL);
  replaceText(&connectionType, conSpeed);
}

void vxUser::setEmail(const char* email) {
  kovAssert(email != NULL);
  replaceText(&this->email, email);
}

void vxUser::setSharedBytes(const char* bytes) {
  kovAssert(bytes != NULL);
  sharedBytes = parseInt64(bytes, 10);
}

void vxUser::setSharedBytes(int64_t value) { sharedBytes = value; }

vxUser* vxUser::clone() const {
  vxUser* copy = new vxUser(nick);
  copy->copyInfo(this);
  return copy;
}

void vxUser::copyInfo(const vxUser* other) {
  kovAssert(other != NULL);
  setDescription(other->description);
  setConnectionType(other->connectionType);
  setEmail(other->email);
  sharedBytes = other->sharedBytes;
}

kovDatum* vxUser::makeRow() const {
  kovOwned<char> size(formatBytes(sharedBytes));
  kovDatum* row = new kovDatum(nick, size.get(), description, email, connectionType);
  row->setInt64Val("size", sharedBytes);
  return row;
}

void vxUser::updateRow(kovDatum* row) const {
  kovAssert(row != NULL);
  row->setColumn(1, kovOwned<char>(formatBytes(sharedBytes)));
  row->setColumn(2, description);
  row->setColumn(3, email);
  row->setColumn(4, connectionType);
  row->setInt64Val("size", sharedBytes);
}

vxMessage* vxUser::makeMyINFO() const {
  // 0x01 is the status byte that ends the connection type field.
  kovOwned<char> type(concat(connectionType, "\x01"));
  kovOwned<char> bytes(formatInt64(sharedBytes, 10));
  const char* argv[] = {"$ALL", nick, description, type, email, bytes};
  vxMessage* message = new vxMessage(vxMessage::MyINFO, 6, argv);
  return message;
}

bool vxUser::readMyINFO(const vxMessage* message) {
  kovAssert(message != NULL);
  kovAssert(message->getType() == vxMessage::MyINFO);
  int64_t shared = 0;
  const char* sizeField = message->getArg(5);
  if (sizeField[0] != '\0' && !readDecimal(sizeField, &shared)) {
    printf("Ignoring the \"$MyINFO\" of %s: bad share size\n", message->getArg(1));
    return false;
  }
  setDescription(message->getArg(2));
  // The last byte of the field is the status byte, whatever its bits.
  kovOwned<char> type(copyString(message->getArg(3)));
  int length = static_cast<int>(strlen(type));
  if (length > 0) type.get()[length - 1] = '\0';
  setConnectionType(type);
  setEmail(message->getArg(4));
  setSharedBytes(shared);
  return true;
}

void cleanIdentitySettings(kovPreferences* prefs) {
  kovAssert(prefs != NULL);
  for (const IdentityRule& rule : identityRules) cleanSetting(prefs, rule);
}

void syncMyNickWithPrefs(kovPreferences* prefs, vxUser* user) {
  kovAssert(prefs != NULL);
  kovAssert(user != NULL);
  cleanIdentitySettings(prefs);
  user->setDescription(prefs->getString(vxSettings::fileDescriptionSetting));
  user->setConnectionType(prefs->getString(vxSettings::connectionTypeSetting));
  user->setEmail(prefs->getString(vxSettings::emailSetting));
  user->setNick(prefs->getString(vxSettings::vxName, user->getNick()));
  if (myInfoHook) myInfoHook(myInfoHookContext);
}

void syncMyNickWithPrefs() { syncMyNickWithPrefs(vxPrefs, mySelf); }

void setMyInfoDidChangeHook(vxMyInfoDidChangeHook hook, void* context) {
  myInfoHook = hook;
  myInfoHookContext = context;
}
