#pragma once

#include "vxIndexFeed.h"
#include "vxListedShares.h"

// Straight into an index and the lister's tables, on the loop's thread.
// The files without a known hash are queued for hashing by the lookup
// itself (vxShareHashes::hashFor).
class vxDirectFeed : public vxIndexFeed {
 public:
  vxDirectFeed(vxShareIndex* index, vxListedShares* tables) : vxIndexFeed(index), tables(tables) {}
  void addXmlOnlyFile(const char* listPath, const char* hashText) override {
    tables->addXmlOnlyFile(listPath, hashText);
  }

 private:
  vxListedShares* tables;
};
