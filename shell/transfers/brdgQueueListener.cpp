/*
 * Forwards queue reports synchronously, keeping no row and no state beyond the controller pointer.
 */
#include "brdgQueueListener.h"

#include "TranferController.h"

void brdgQueueListener::fileAdded(kovDatum* row) { target_->fileAdded(row); }

void brdgQueueListener::fileRemoved(kovDatum* row) { target_->fileRemoved(row); }

void brdgQueueListener::fileChanged(kovDatum* row) { target_->fileChanged(row); }
