#pragma once

#include <string>

// File lists travel and are cached as "HE3\r" blocks: a static Huffman code
// whose table and codes precede the data. All integers are little-endian,
// bits are packed from the least significant bit of each byte, and a code
// is written starting with the bit nearest the root of the code tree.
//
//   0  "HE3\r"   4  XOR of every text byte   5  text length (int32)
//   9  n, the distinct byte values (int16)
//  11  n pairs (byte value, code length), ascending by value
//      then the n codes, then the code of every text byte, each section
//      filled up to a whole byte with 0 bits.

// Compresses `byteSize` bytes of `d` (NUL bytes included). Returns a new
// block owned by the caller and stores its length in *outLength.
char* huffmanEncode(const char* d, int byteSize, int* outLength);
// The same block into a standard string, for a worker thread: it takes no
// allocator block.
void huffmanEncodeText(const char* d, int byteSize, std::string* block);

// The most text a block may expand to: just under 2 GiB, the largest length
// its signed 32-bit field holds. A block that claims more is refused, as is
// one whose data could not hold the claimed text.
constexpr int kHuffmanMaxText = 0x7FFFFFFE;

// Decompresses an HE3 block of `inputSize` bytes. Returns a new text owned
// by the caller, always NUL-terminated, and stores the number of decoded
// bytes in *outLength. Any damaged or foreign block gives "" and 0.
char* huffmanDecode(const char* data, int inputSize, int* outLength);

// The same decoding into a standard string, for a worker thread: it takes
// no allocator block and prints nothing. False for a damaged or foreign
// block, with *why saying what is wrong and *text left empty.
bool huffmanDecodeText(const char* data, int inputSize, std::string* text, const char** why);
