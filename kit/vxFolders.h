#pragma once

#include <cstdint>

// The per-user folder table, built once at start and kept for the whole run.
// Every entry but copyToDir lies under the data folder S, which is
// $XDG_DATA_HOME/Vexlin/ when that variable holds an absolute path, else
// HOME/.local/share/Vexlin/; downloadsDir lies under HOME itself. Folders are
// not created here: the file layer makes missing parents when a file is
// created. All entries are null until buildFolderTable runs.
extern const char* listsDir;           // S + "vxLists/": received file lists
extern const char* downloadsDir;       // HOME + "/Downloads/Vexlin Downloads/"
extern const char* copyToDir;          // "": completed downloads stay in place
extern const char* hubListsDir;        // S + "Hub Lists/"
extern const char* queueFile;          // S + "VXQueue.config"
extern const char* sharedFoldersFile;  // S + "VXSharedFolders.config"
extern const char* settingsFile;       // S + "VXSettings.config"
extern const char* supportDir;         // S: histories
extern const char* myListsDir;         // S + "MyLists/": our own file list
extern const char* logFile;            // S + "Log.txt": standard output

// True once termination has begun; work that only matters to a running
// program checks it and skips.
extern bool shutingDown;

// Seconds after which the cached public hub list is fetched afresh.
constexpr int64_t kPublicHubListMaxAge = 10800;

// Builds the table from the environment (a rebuild replaces the old one).
// With HOME unset or empty, the home folder comes from the password database.
void buildFolderTable();
void releaseFolderTable();

// Sends standard output into logFile, truncated, and prints the first line.
// When the log cannot be opened, output stays where it was.
void redirectLogToFile();

// Deletes hubListsDir + "kovPublicHubs.config" when it is older than
// kPublicHubListMaxAge at `now` (seconds since 1970) by its status-change
// time. True when the file was deleted.
bool purgeStalePublicHubList(int64_t now);

// The start of both programs: the folder table, the log, the stale public
// hub list. Runs before anything else.
void vxStartup();
