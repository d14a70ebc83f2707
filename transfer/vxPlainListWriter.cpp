/*
 * Huffman-compresses the whole text in memory, then passes the finished block to a helper that
 * replaces the file; the block's holder, kovOwned or std::string, frees it on return.
 */
#include "vxPlainListWriter.h"

#include "kovFiles.h"
#include "kovOwned.h"
#include "vxHuffman.h"
#include "vxShareState.h"

bool vxPlainListWriter::replaceFile(const char* path) const {
  int compressedLength = 0;
  kovOwned<char> compressed(huffmanEncode(data(), static_cast<int>(length()), &compressedLength));
  return replaceFileAtomically(path, compressed, compressedLength);
}

const char* vxPlainListWriter::replaceFileFromWorker(const std::string& path) const {
  std::string block;
  huffmanEncodeText(data(), static_cast<int>(length()), &block);
  return replaceFileWithBytes(path, block, 0600);
}
