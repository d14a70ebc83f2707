#pragma once

#include <string>

#include "vxReceivedListReader.h"

class vxRunLoop;
struct vxListOutline;

// The received lists being read on worker threads, and the wake-up by
// which the loop's thread takes each one up (setReceivedListRunLoop and the
// calls beside it in vxReceivedFileList.h come here).

// On the loop's thread: the log, the user's note and the tree.
void deliverListOutline(const vxListOutline& outline, const std::string& uclPath,
                        const std::string& nick);

// Sets the loop (null: none), stopping and dropping the lists being read.
void setListOpeningLoop(vxRunLoop* loop);
// Whether lists are read on workers: a loop is set and its wake-up works.
bool listOpeningLoopIsSet();
// Starts reading a list on a worker, giving up one still being read into
// the same cached text. Only with a loop set.
void startListOpening(vxListKind kind, const std::string& localPath, const std::string& uclPath,
                      const std::string& nick);
int listOpeningsUnderWay();
bool isOpeningInto(const std::string& uclPath);
