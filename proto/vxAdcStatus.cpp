/*
 * Splits a received status into severity, code and description, finds a plain sentence for a code,
 * and composes statuses to send. The three digits are one severity digit and a two-digit code, and
 * reading and composing are mirror images of that layout. After a read the object borrows from the
 * message, so flags are looked up in it on demand. The table of meanings is separate from any one
 * status and serves codes alone.
 */
#include "vxAdcStatus.h"

#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxAdcMessage.h"

namespace {

struct Meaning {
  int code;
  const char* text;
};

// Codes that are multiples of ten double as the fallback for their group. A null text means there
// is nothing to say beyond the description.
const Meaning meanings[] = {
    {vxAdcStatus::generic, nullptr},
    {vxAdcStatus::hubGeneric, "The hub refused the connection"},
    {vxAdcStatus::hubFull, "The hub is full"},
    {vxAdcStatus::hubDisabled, "The hub is disabled"},
    {vxAdcStatus::loginGeneric, "The hub refused the login"},
    {vxAdcStatus::nickInvalid, "The nick is not allowed on this hub"},
    {vxAdcStatus::nickTaken, "The nick is taken by someone else"},
    {vxAdcStatus::badPassword, "The password is wrong"},
    {vxAdcStatus::cidTaken, "Someone with the same ID is online (an older session may linger)"},
    {vxAdcStatus::commandDenied, "You may not use that command here"},
    {vxAdcStatus::registeredOnly, "Only registered users may log in"},
    {vxAdcStatus::badPid, "The hub refused the private ID"},
    {vxAdcStatus::banGeneric, "You are banned"},
    {vxAdcStatus::bannedForever, "You are banned for good"},
    {vxAdcStatus::bannedForNow, "You are banned for a while"},
    {vxAdcStatus::protocolGeneric, "Protocol error"},
    {vxAdcStatus::transferProtocolUnsupported, "The transfer protocol is not supported"},
    {vxAdcStatus::connectFailed, "The direct connection failed"},
    {vxAdcStatus::infFieldMissing, "A required field of the user information is missing or bad"},
    {vxAdcStatus::badState, "A command came at the wrong moment"},
    {vxAdcStatus::featureMissing, "A required feature is missing"},
    {vxAdcStatus::badAddress, "The address in the user information is not the one the hub sees"},
    {vxAdcStatus::noHashOverlap, "The hub and this client share no hash function"},
    {vxAdcStatus::badFeature, "A feature is not allowed here"},
    {vxAdcStatus::transferGeneric, "Transfer error"},
    {vxAdcStatus::fileUnavailable, "The file is not available"},
    {vxAdcStatus::filePartUnavailable, "That part of the file is not available"},
    {vxAdcStatus::slotsFull, "No upload slot is free"},
    {vxAdcStatus::noPeerHashOverlap, "The peer and this client share no hash function"},
    {vxAdcStatus::tlsRequired, "The peer requires encrypted transfers"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool vxAdcStatus::read(const vxAdcMessage& sta) {
  kovAssert(sta.is("STA") && sta.argumentCount() >= 2);
  const char* digits = sta.getArgument(0);
  // Checked before any field is written, so a refusal keeps the earlier status.
  if (strlen(digits) != 3 || !isDigit(digits[0]) || !isDigit(digits[1]) || !isDigit(digits[2]))
    return false;
  int x = digits[0] - '0';
  // A severity past "fatal" is read as an error that does not end the link.
  severity = x == 0 ? success : x == 2 ? fatal : recoverable;
  // "222" gives severity fatal and code 22, nickTaken.
  code = (digits[1] - '0') * 10 + (digits[2] - '0');
  description = sta.getArgument(1);
  // Keeps a pointer and no copy: the message must outlive every later use of the description or
  // the flags.
  message = &sta;
  return true;
}

// Null before the first successful read as well as for a missing flag.
const char* vxAdcStatus::getFlag(const char* name) const {
  return message != nullptr ? message->find(name) : nullptr;
}

bool vxAdcStatus::timeLeft(int64_t* seconds) const {
  const char* value = getFlag("TL");
  // Accepts -1 and up. A number below that gives false, though seconds may already have been
  // written, so use it only on true.
  return value != nullptr && readAdcInteger(value, seconds) && *seconds >= -1;
}

const char* vxAdcStatus::meaningOf(int code) {
  for (const Meaning& each : meanings)
    if (each.code == code) return each.text;
  // No exact entry, so try the group: 35 becomes 30, "You are banned". 63 becomes 60, which has no
  // entry, and ends in null.
  for (const Meaning& each : meanings)
    if (each.code == code - code % 10) return each.text;
  return nullptr;
}

vxAdcMessage* vxAdcStatus::compose(char letter, Severity severity, int code,
                                   const char* description) {
  kovAssert(code >= 0 && code <= 99 && description != nullptr && description[0] != '\0');
  // One severity digit, two code digits and the NUL; the assert on code keeps it to that.
  char digits[4];
  // The padding keeps three digits for small codes: fatal with code 5 gives "205".
  snprintf(digits, sizeof digits, "%d%02d", static_cast<int>(severity), code);
  vxAdcMessage* sta = new vxAdcMessage(letter, "STA");
  sta->addArgument(digits);
  sta->addArgument(description);
  return sta;
}
