#pragma once

class kovTree;

// A node of a file list's tree as the views hold it: the model index of a
// node points at its wrapper, which also remembers the node's row under its
// parent, so that a view can find a parent's place without a search. Made
// once per node and kept in the node's row under "NodeWrapper"; the data
// source releases them with the tree.
class NodeWrapper {
 public:
  // The wrapper of the node, made and stored in the node's row on the
  // first call. The node must have a row.
  static NodeWrapper* of(kovTree* node);
  // The stored wrapper, or null.
  static NodeWrapper* existing(kovTree* node);
  // Deletes the node's wrapper, if any, and takes it out of the row.
  static void release(kovTree* node);
  // How many wrappers live in the whole process.
  static int livingCount();

  explicit NodeWrapper(kovTree* node);
  ~NodeWrapper();
  NodeWrapper(const NodeWrapper&) = delete;
  NodeWrapper& operator=(const NodeWrapper&) = delete;

  kovTree* cNode;
  int row = 0;
};
