#pragma once

#include <cstdint>

// The chat and private-message logs of both programs: one file per hub and
// month, supportDir + "Logs/" + <hub> + "/" + <yyyy-mm> + ".log", where <hub>
// is the hub's name or address made into one safe file-name component. Each
// line is appended on its own (open, append, close), so that no descriptor
// stays open between lines and a crash loses at most the line being written.
// Texts come in the core's Windows-1252 and are written as UTF-8. Nothing is
// written while the setting "LogChat" is off.

// The log file of that hub for the month of `when` (seconds since 1970, local
// time). A new text; null when the folder table is not built.
char* chatLogPath(const char* hub, int64_t when);

// Appends "[yyyy-mm-dd hh:mm:ss] " + line to the hub's log. The line is a chat
// line as shown ("<nick> text", "* nick text"). True when the line was
// written, false when logging is off or a system call failed.
bool logChatLine(const char* hub, const char* line, int64_t when);

// The same for a private message with peer, in or out: the line is marked
// "[PM peer] " so that the hub's log keeps conversations apart.
bool logPrivateLine(const char* hub, const char* peer, const char* line, int64_t when);
