#pragma once

#include <cstdint>

class kovTree;

// The two things the core asks of the program around it (the desktop shell
// or the headless client). The program installs its implementation with
// setGlue at launch; until then, and after setGlue(nullptr), requests are
// only logged and a received tree is released.
class vxGlue {
 public:
  virtual ~vxGlue();
  // Get a connection to the nick through an open hub, preferring the named
  // hub and the hub at that address (either may be null). No browsing.
  virtual void requestConnectionTo(const char* nick, const char* preferedHubName,
                                   const char* preferedHubAddress) = 0;
  // Show a received file list (vxReceivedFileList.h). The receiver owns the
  // tree and its rows; the nick is Latin-1 and stays the caller's.
  virtual void openFileBrowser(kovTree* root, const char* nick) = 0;
  // A large received list is being read: the entries read so far. Comes
  // before openFileBrowser of that list, on the loop's thread.
  virtual void fileListProgress(const char* nick, int64_t entries);
  // What the user is told about a damaged list, a Latin-1 sentence; comes
  // before openFileBrowser of what could be read, or alone when nothing
  // could.
  virtual void fileListProblem(const char* nick, const char* problem);
};

// Not owned; null removes it.
void setGlue(vxGlue* glue);
vxGlue* currentGlue();

// Route a request to the installed glue, or log it when none is installed.
void glueRequestConnectionTo(const char* nick, const char* preferedHubName,
                             const char* preferedHubAddress);
// Takes ownership of the tree.
void glueOpenFileBrowser(kovTree* root, const char* nick);
void glueFileListProgress(const char* nick, int64_t entries);
void glueFileListProblem(const char* nick, const char* problem);
