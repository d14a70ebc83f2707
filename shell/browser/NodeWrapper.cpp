/*
 * Ties each tree node to one NodeWrapper through a pointer stored in the node's own row, so of(),
 * existing() and release() need no separate lookup table, and keeps a process-wide count of living
 * wrappers.
 */
#include "NodeWrapper.h"

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovTree.h"

namespace {

constexpr char kWrapperKey[] = "NodeWrapper";
// A plain int without a lock, so wrappers have to be made and deleted on one thread.
int living = 0;

kovDatum* rowOf(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

}  // namespace

NodeWrapper::NodeWrapper(kovTree* node) : cNode(node) { living++; }

NodeWrapper::~NodeWrapper() { living--; }

int NodeWrapper::livingCount() { return living; }

NodeWrapper* NodeWrapper::existing(kovTree* node) {
  kovDatum* row = rowOf(node);
  if (row == nullptr || !row->hasPtrVal(kWrapperKey)) return nullptr;
  return static_cast<NodeWrapper*>(row->ptrVal(kWrapperKey));
}

NodeWrapper* NodeWrapper::of(kovTree* node) {
  NodeWrapper* wrapper = existing(node);
  if (wrapper != nullptr) return wrapper;
  kovDatum* row = rowOf(node);
  kovAssert(row != NULL);
  wrapper = new NodeWrapper(node);
  row->setPtrVal(kWrapperKey, wrapper);
  return wrapper;
}

void NodeWrapper::release(kovTree* node) {
  NodeWrapper* wrapper = existing(node);
  if (wrapper == nullptr) return;
  // Cleared before the delete, so that existing() cannot hand out a dead wrapper while the row
  // lives on.
  rowOf(node)->setPtrVal(kWrapperKey, nullptr);
  delete wrapper;
}
