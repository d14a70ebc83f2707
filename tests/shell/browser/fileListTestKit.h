#pragma once

// Shared by the file browser tests: received lists written as the list text
// (folders by tabs, "name|size" files, CR LF) into the lists folder and
// parsed as the core parses a received list.

#include <cstdio>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxFolders.h"
#include "vxReceivedFileList.h"

// Lines of a list; "\n" ends each and becomes CR LF.
inline std::string listText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Music has a folder Live (two files and a folder Old with one), a folder
// Rock without files, and three files of its own; Empty has nothing.
inline const std::vector<std::string> kMusicList = {
    "Music",
    "\tLive",
    "\t\tOld",
    "\t\t\tencore.mp3|7",
    "\t\tb side.mp3|300",
    "\t\tA track.mp3|100",
    "\tRock",
    "\tzeta.txt|50",
    "\tAlpha.ogg|2000",
    "\tbeta.MP3|10",
    "Empty",
};

// Writes the list into the lists folder under the nick and parses it; the
// caller owns the tree (null when it does not parse).
inline kovTree* parsedList(const char* nick, const std::vector<std::string>& lines) {
  std::string text = listText(lines);
  char* path = concat(listsDir, nick, ".ucl");
  makeDirs(listsDir);
  replaceFileAtomically(path, text.data(), static_cast<int64_t>(text.size()));
  kovTree* root = parseFileList(path);
  kovFree(path);
  return root;
}

inline std::string nameOf(kovTree* node) {
  return static_cast<kovDatum*>(node->getData())->column(0);
}

// The names of a folder's children in their order.
inline std::vector<std::string> childNames(kovTree* folder) {
  std::vector<std::string> names;
  for (int i = 0; i < folder->numChildren(); i++) names.push_back(nameOf(folder->getChild(i)));
  return names;
}

// The node at a path of names below the root, or null.
inline kovTree* nodeAtPath(kovTree* root, const std::vector<std::string>& names) {
  kovTree* node = root;
  for (const std::string& name : names) {
    node = node->findChild(name.c_str());
    if (node == nullptr) return nullptr;
  }
  return node;
}
