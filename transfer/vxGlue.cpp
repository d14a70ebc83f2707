/*
 * Forwards the core's requests to the one installed glue object, held in a plain pointer without a
 * lock. Each function copes with a missing glue in its own way.
 */
#include "vxGlue.h"

#include <cstdio>

#include "kovTree.h"
#include "vxLog.h"

namespace {
vxGlue* installedGlue = nullptr;

const char* orAny(const char* text) { return text != nullptr ? text : "(any)"; }
}  // namespace

vxGlue::~vxGlue() = default;

// The two notices have empty defaults, so an implementation overrides them only if it shows them.
void vxGlue::fileListProgress(const char*, int64_t) {}

void vxGlue::fileListProblem(const char*, const char*) {}

// The object is only borrowed, so it has to be removed here before it is destroyed.
void setGlue(vxGlue* glue) { installedGlue = glue; }

vxGlue* currentGlue() { return installedGlue; }

void glueRequestConnectionTo(const char* nick, const char* preferedHubName,
                             const char* preferedHubAddress) {
  if (installedGlue == nullptr) {
    vxLog(vxLogLevel::warning, "No shell to request a connection to %s (hub %s, address %s)", nick,
          orAny(preferedHubName), orAny(preferedHubAddress));
    return;
  }
  installedGlue->requestConnectionTo(nick, preferedHubName, preferedHubAddress);
}

void glueOpenFileBrowser(kovTree* root, const char* nick) {
  if (installedGlue == nullptr) {
    vxLog(vxLogLevel::warning, "No shell to browse the file list of %s", nick);
    // Ownership came with the call, so without a receiver it ends here. The rows go first, while
    // the tree that reaches them still exists.
    root->deleteAllData();
    delete root;
    return;
  }
  installedGlue->openFileBrowser(root, nick);
}

void glueFileListProgress(const char* nick, int64_t entries) {
  // Without a glue, progress and problems are dropped with no log line.
  if (installedGlue != nullptr) installedGlue->fileListProgress(nick, entries);
}

void glueFileListProblem(const char* nick, const char* problem) {
  if (installedGlue != nullptr) installedGlue->fileListProblem(nick, problem);
}
