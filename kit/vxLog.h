#pragma once

// The program's log: diagnostic lines on standard output, which the launch
// sends into the log file (vxFolders' redirectLogToFile). A line is the text
// as given, with no level, time or other prefix, and a line feed at its end;
// one call is one write, so the lines of several threads never mix.
//
// Debug lines (traces that help a developer and tell a user nothing) are left
// out unless the DebugLog setting is on or the environment has VEXLIN_DEBUG
// set to anything but "" or "0"; every other level is always written.
// Passwords go to no level.

enum class vxLogLevel { debug, info, warning, error };

// printf-style; the text may hold line feeds of its own, and gets one more
// at its end.
void vxLog(vxLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a line of that level would be written, for a caller that would
// have to build its text first.
bool vxLogShows(vxLogLevel level);

// The DebugLog setting: debug lines are written when it is on, or while the
// environment asks for them (read again on each call).
void vxSetDebugLog(bool settingOn);
