#pragma once

#include "vxQueue.h"

class TranferController;
class kovDatum;

// The download queue's listener on behalf of the transfers window: each
// report goes unchanged to the window controller, which then owns the row.
class brdgQueueListener : public vxQueue::EventHandler {
 public:
  // The controller is not owned and must outlive the bridge's registration.
  explicit brdgQueueListener(TranferController* target) : target_(target) {}

  void fileAdded(kovDatum* row) override;
  void fileRemoved(kovDatum* row) override;
  void fileChanged(kovDatum* row) override;

 private:
  TranferController* target_;
};
