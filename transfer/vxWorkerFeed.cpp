#include "vxWorkerFeed.h"

#include "vxListedShares.h"
#include "vxShareHashes.h"

void vxWorkerFeed::handOver(vxListedShares* tables, vxShareHashes* shareHashes) const {
  for (const auto& [path, hash] : xmlOnly)
    tables->addXmlOnlyFile(path.c_str(), hash.empty() ? nullptr : hash.c_str());
  if (shareHashes == nullptr) return;
  for (const Unhashed& file : unhashed)
    shareHashes->hashFor(file.localPath.c_str(), file.size, file.modified);
}
