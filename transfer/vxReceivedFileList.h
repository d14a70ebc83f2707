#pragma once

class kovTree;

// Another user's file list once received: the "HE3\r" block is decompressed
// into listsDir + nick + ".ucl" and parsed into a kovTree of kovDatum rows.
// The root ("root") has column 0 the ".ucl" path and column 1 "". A folder
// node has columns name and "--" and the values "Expandable" 1, "depth" (its
// files' tab count), "offset" (of the line after its own) and, once filled,
// "addedChildren" 1. A file node has columns name and formatted size and the
// 64-bit value "size". Folders are read at once, files of a folder only when
// it is first opened, from the ".ucl" file, which must stay in place while
// the tree lives. Release a tree with deleteAllData() and delete.

// Decompresses the list at localPath, caches the text for the nick and hands
// the tree to the shell's file browser (vxGlue), which then owns it.
void openReceivedList(const char* localPath, const char* nick);

// The folders of the list text in uclPath, or null when its last line lacks
// CR LF. A second entry of the same name in one folder is skipped.
kovTree* parseFileList(const char* uclPath);

// Adds the files of a folder node, once.
void loadFolderFiles(kovTree* folder);

// Adds the files of every folder below the node (the node included).
void loadAllFiles(kovTree* node);

// Whether the node's row marks it as a folder.
bool isFolderNode(kovTree* node);
