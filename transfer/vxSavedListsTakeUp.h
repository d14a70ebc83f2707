#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "vxShareRoot.h"

class kovHashTable;
class vxListedShares;
class vxSavedIndexJob;
class vxShareState;

// The take-up, at a start, of the lists the last build saved with its share
// state: whether they may serve, and the share index rebuilt from the state
// on a thread of its own (vxSavedIndexJob), installed on the loop's thread.
class vxSavedListsTakeUp {
 public:
  vxSavedListsTakeUp() = default;
  ~vxSavedListsTakeUp() { drop(); }
  vxSavedListsTakeUp(const vxSavedListsTakeUp&) = delete;
  vxSavedListsTakeUp& operator=(const vxSavedListsTakeUp&) = delete;

  // Why a state that load() answered with loadFailure cannot serve the
  // shared folders table with the saved lists at these paths, or null when
  // it can.
  static const char* whyUnusable(const vxShareState& state, const char* loadFailure,
                                 kovHashTable* sharedFolders, const char* listPath,
                                 const char* xmlListPath);

  // Rebuilds the index of these shares from the state. Should the state
  // not read back whole, whenUnusable (may be empty) is told at the
  // take-up instead, and no index installed. wakeFd, when not -1, is
  // written once the index is ready.
  void start(std::unique_ptr<vxShareState> state, std::vector<vxShareRoot> roots, int wakeFd,
             std::function<void()> whenUnusable);
  bool pending() const { return job_ != nullptr; }
  // Installs the index once it is ready (wait: once it is, waiting for it):
  // from then on searches find the share, and listed serves the files only
  // the XML list names.
  void takeUp(bool wait, vxListedShares* listed);
  // An index still on its way is dropped unused.
  void drop();

 private:
  vxSavedIndexJob* job_ = nullptr;
  std::function<void()> whenUnusable_;
};
