#pragma once

// The received list the list benchmarks open: 1,000,000 entries (990,000
// files with hashes in 10,000 folders under 100 top folders), as an XML
// list and as a plain list.

#include <cstdint>
#include <string>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "vxHuffman.h"
#include "vxXmlList.h"

namespace listbench {

inline constexpr int kTopFolders = 100;
inline constexpr int kFoldersPerTop = 99;
inline constexpr int kFilesPerFolder = 100;
inline constexpr int64_t kEntries = kTopFolders + int64_t{kTopFolders} * kFoldersPerTop +
                                    int64_t{kTopFolders} * kFoldersPerTop * kFilesPerFolder;

// A base32 text that differs from file to file, as hashes do.
inline std::string hashFor(int64_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string hash(39, 'A');
  uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; i < 39; i++) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    hash[static_cast<size_t>(i)] = alphabet[x >> 59];
  }
  return hash;
}

// The list as a current client sends it ("files.xml.bz2").
inline bool writeXmlList(const std::string& path) {
  vxXmlListWriter writer;
  int64_t n = 0;
  for (int top = 0; top < kTopFolders; top++) {
    writer.openDirectory(("Artist " + std::to_string(top)).c_str());
    for (int album = 0; album < kFoldersPerTop; album++) {
      writer.openDirectory(("Album " + std::to_string(album) + " (live)").c_str());
      for (int track = 0; track < kFilesPerFolder; track++, n++) {
        std::string name =
            std::to_string(track) + " - Track title number " + std::to_string(n) + ".mp3";
        writer.addFile(name.c_str(), 3000000 + n, hashFor(n).c_str());
      }
      writer.closeDirectory();
    }
    writer.closeDirectory();
  }
  int64_t length = 0;
  char* data = writer.finish(&length);
  bool written = data != nullptr && replaceFileAtomically(path.c_str(), data, length);
  if (data != nullptr) kovFree(data);
  return written;
}

// The same entries as a plain list ("HE3" block of "name|size" lines).
inline bool writePlainList(const std::string& path) {
  std::string text;
  int64_t n = 0;
  for (int top = 0; top < kTopFolders; top++) {
    text += "Artist " + std::to_string(top) + "\r\n";
    for (int album = 0; album < kFoldersPerTop; album++) {
      text += "\tAlbum " + std::to_string(album) + " (live)\r\n";
      for (int track = 0; track < kFilesPerFolder; track++, n++)
        text += "\t\t" + std::to_string(track) + " - Track title number " + std::to_string(n) +
                ".mp3|" + std::to_string(3000000 + n) + "\r\n";
    }
  }
  int length = 0;
  char* block = huffmanEncode(text.data(), static_cast<int>(text.size()), &length);
  bool written = replaceFileAtomically(path.c_str(), block, length);
  kovFree(block);
  return written;
}

}  // namespace listbench
