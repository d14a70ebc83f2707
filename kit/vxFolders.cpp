#include "vxFolders.h"

#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxLog.h"

const char* listsDir = nullptr;
const char* downloadsDir = nullptr;
const char* copyToDir = nullptr;
const char* hubListsDir = nullptr;
const char* queueFile = nullptr;
const char* sharedFoldersFile = nullptr;
const char* settingsFile = nullptr;
const char* supportDir = nullptr;
const char* myListsDir = nullptr;
const char* logFile = nullptr;

bool shutingDown = false;

namespace {

const char** const kTable[] = {
    &listsDir,          &downloadsDir, &copyToDir,  &hubListsDir, &queueFile,
    &sharedFoldersFile, &settingsFile, &supportDir, &myListsDir,  &logFile};

const char kPublicHubListName[] = "kovPublicHubs.config";

// A new text: HOME, or the password database's home folder when HOME is
// unset or empty (as for a program started by a service manager).
char* homeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return copyString(home);
  struct passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return copyString(entry->pw_dir);
  vxLog(vxLogLevel::warning, "No home folder: HOME is unset and the user has no password entry");
  return copyString("");
}

// A new text: the folder that holds everything but the downloads.
char* dataFolder(const char* home) {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return concat(xdg, "/Vexlin/");
  return concat(home, "/.local/share/Vexlin/");
}

}  // namespace

void buildFolderTable() {
  releaseFolderTable();
  kovOwned<char> home(homeFolder());
  kovOwned<char> data(dataFolder(home));
  listsDir = concat(data, "vxLists/");
  downloadsDir = concat(home, "/Downloads/Vexlin Downloads/");
  copyToDir = copyString("");
  hubListsDir = concat(data, "Hub Lists/");
  queueFile = concat(data, "VXQueue.config");
  sharedFoldersFile = concat(data, "VXSharedFolders.config");
  settingsFile = concat(data, "VXSettings.config");
  supportDir = copyString(data);
  myListsDir = concat(data, "MyLists/");
  logFile = concat(data, "Log.txt");
}

void releaseFolderTable() {
  for (const char** entry : kTable) {
    if (*entry != nullptr) kovFree(const_cast<char*>(*entry));
    *entry = nullptr;
  }
}

void redirectLogToFile() {
  kovAssert(logFile != NULL);
  // Opened aside and then moved onto descriptor 1, so that a failure leaves
  // standard output untouched (freopen would close it first).
  kovFile* log = openFile(logFile, kovWrite | kovCreate | kovTruncate);
  if (log->fd >= 0) {
    fflush(stdout);
    if (dup2(log->fd, STDOUT_FILENO) < 0) perror("Could not redirect standard output");
  }
  closeFile(log);
  // Line by line, so that the log holds everything up to a crash.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  vxSetDebugLog(readBoolSetting(settingsFile, vxSettings::debugLogSetting));
  vxLog(vxLogLevel::debug, "Debug is not defined");
}

bool purgeStalePublicHubList(int64_t now) {
  kovAssert(hubListsDir != NULL);
  kovOwned<char> path(concat(hubListsDir, kPublicHubListName));
  if (kovFileExists(path) && now - statusChangeTime(path) > kPublicHubListMaxAge)
    return deleteFile(path);
  return false;
}

void vxStartup() {
  buildFolderTable();
  redirectLogToFile();
  purgeStalePublicHubList(nowSeconds());
}
