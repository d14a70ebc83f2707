#pragma once

#include <cstdint>

class vxAdcMessage;

// A STA of the newer protocol: "<xyy> <description> [flags]". x is the
// severity (0 success or information, 1 a recoverable error, 2 fatal: its
// sender is about to end the connection), yy the error code, independent
// of the severity: "ISTA 222 Nick\staken" is a fatal "nick taken". The
// description is UTF-8 text for the user, shown whatever the code; the
// flags name what went wrong (FC a command or feature, TL seconds of a
// ban, TO a connection token, PR a protocol, FM / FB a missing or bad INF
// field, I4 / I6 the address the hub sees, QP a queue position).
class vxAdcStatus {
 public:
  enum Severity : int { success = 0, recoverable = 1, fatal = 2 };

  // The codes of the base protocol and the extensions.
  enum Code : int {
    generic = 0,
    hubGeneric = 10,
    hubFull = 11,
    hubDisabled = 12,
    loginGeneric = 20,
    nickInvalid = 21,
    nickTaken = 22,
    badPassword = 23,
    cidTaken = 24,
    commandDenied = 25,
    registeredOnly = 26,
    badPid = 27,
    banGeneric = 30,
    bannedForever = 31,
    bannedForNow = 32,
    protocolGeneric = 40,
    transferProtocolUnsupported = 41,
    connectFailed = 42,
    infFieldMissing = 43,
    badState = 44,
    featureMissing = 45,
    badAddress = 46,
    noHashOverlap = 47,
    badFeature = 48,
    transferGeneric = 50,
    fileUnavailable = 51,
    filePartUnavailable = 52,
    slotsFull = 53,
    noPeerHashOverlap = 54,
    tlsRequired = 62,
  };

  // Reads a STA; false (and the status left as it was) when its code is not
  // three digits.
  bool read(const vxAdcMessage& sta);

  Severity getSeverity() const { return severity; }
  int getCode() const { return code; }
  bool isFatal() const { return severity == fatal; }
  // The description, a flag's value (null without it); owned by the
  // message read, so valid while it lives.
  const char* getDescription() const { return description; }
  const char* getFlag(const char* name) const;
  // TL as seconds (-1 forever); false without a readable TL.
  bool timeLeft(int64_t* seconds) const;

  // What the code means to a person ("The nick is taken"), for codes we
  // know; the group's meaning ("Login refused") for others in a known
  // group, and null for the rest. Shown beside the hub's own description.
  static const char* meaningOf(int code);

  // A new STA of this letter ("H", "C", "D", ...); the caller sets the
  // header of D and E messages and adds flags, and owns the result.
  static vxAdcMessage* compose(char letter, Severity severity, int code, const char* description);

 private:
  const vxAdcMessage* message = nullptr;
  Severity severity = success;
  int code = 0;
  const char* description = "";
};
