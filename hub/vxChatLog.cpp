/*
 * Puts chat and private lines, stamped with local time, at the end of a log file chosen by hub and
 * month. Both entry points meet in appendStamped, which checks the setting, finds the path, makes
 * the folder and converts the text before the file is opened. Nothing is kept between calls, and a
 * step that fails ends the call with false.
 */
#include "vxChatLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLatin1.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"

namespace {

// Without a preferences object, logging counts as on.
bool loggingOn() { return vxPrefs == nullptr || vxPrefs->getBool(vxSettings::logChatSetting); }

bool localTime(int64_t when, struct tm* out) {
  const time_t seconds = static_cast<time_t>(when);
  return localtime_r(&seconds, out) != nullptr;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0) {
      // An interrupted write has taken no bytes, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// One write of the whole line, so that two programs logging the same hub
// never interleave inside a line.
bool appendLine(const char* path, const char* utf8Line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, utf8Line, strlen(utf8Line));
  // Closing comes even after a failed write, so the descriptor is not leaked, and an error
  // reported only on closing still makes the result false.
  const bool closed = close(fd) == 0;
  return written && closed;
}

bool appendStamped(const char* hub, const char* marked, int64_t when) {
  if (!loggingOn()) return false;
  struct tm local {};
  if (!localTime(when, &local)) return false;
  // Path and stamp come from the same time, so a line from the last second of a month stays in
  // that month's file.
  kovOwned<char> path(chatLogPath(hub, when));
  if (path.get() == nullptr) return false;
  kovOwned<char> folder(copyBeforeLastChar(path, '/'));
  if (makeDirs(folder) != 0) return false;
  char stamp[32];
  if (strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &local) == 0) return false;
  kovOwned<char> latin1(concat(stamp, marked, "\n"));
  kovOwned<char> utf8(utf8FromWindows1252(latin1));
  return appendLine(path, utf8);
}

}  // namespace

char* chatLogPath(const char* hub, int64_t when) {
  kovAssert(hub != nullptr);
  if (supportDir == nullptr) return nullptr;
  struct tm local {};
  if (!localTime(when, &local)) return nullptr;
  char month[16];
  if (strftime(month, sizeof month, "%Y-%m.log", &local) == 0) return nullptr;
  kovOwned<char> folder(localNameComponent(hub));
  // No slash is added here, so supportDir must end with one.
  kovOwned<char> logs(concat(supportDir, "Logs/"));
  return concat(logs, folder, "/", month);
}

bool logChatLine(const char* hub, const char* line, int64_t when) {
  kovAssert(hub != nullptr && line != nullptr);
  return appendStamped(hub, line, when);
}

bool logPrivateLine(const char* hub, const char* peer, const char* line, int64_t when) {
  kovAssert(hub != nullptr && peer != nullptr && line != nullptr);
  // With peer "Ann", the line "<Bob> hi" becomes "[PM Ann] <Bob> hi".
  kovOwned<char> marked(concat("[PM ", peer, "] ", line));
  return appendStamped(hub, marked, when);
}
