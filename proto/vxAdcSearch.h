#pragma once

#include <cstdint>

#include "vxTigerTree.h"

class vxAdcMessage;

// The terms of a SCH of the newer protocol, for searches we send and those
// we answer: AN words that must all occur, NO words that must not, EX
// extensions of which one must match (no dot), GE / LE / EQ sizes in bytes,
// TY 1 for files only and 2 for folders only, TO the token that every
// result copies, and TR a content hash. Matching is case-insensitive over
// the full path. Texts are UTF-8 as on the wire; each kind keeps at most
// kMostTerms of them (a search with more is passed over beyond those).
class vxAdcSearch {
 public:
  static constexpr int kMostTerms = 16;
  enum class EntryType : int { any = 0, files = 1, folders = 2 };
  enum Terms : int { included = 0, excluded = 1, extensions = 2 };

  vxAdcSearch() = default;
  ~vxAdcSearch();
  vxAdcSearch(const vxAdcSearch&) = delete;
  vxAdcSearch& operator=(const vxAdcSearch&) = delete;

  // Copies the text; false when that kind is full or the text empty.
  bool add(Terms kind, const char* text);
  void setAtLeast(int64_t bytes) { atLeast = bytes; }
  void setAtMost(int64_t bytes) { atMost = bytes; }
  void setExactly(int64_t bytes) { exactly = bytes; }
  void setType(EntryType kind) { type = kind; }
  void setToken(const char* text);
  void setHash(const vxTigerTree::Hash& root);

  int termCount(Terms kind) const { return counts[kind]; }
  const char* getTerm(Terms kind, int i) const;
  // -1 when the search sets no such limit.
  int64_t getAtLeast() const { return atLeast; }
  int64_t getAtMost() const { return atMost; }
  int64_t getExactly() const { return exactly; }
  EntryType getType() const { return type; }
  const char* getToken() const { return token != nullptr ? token : ""; }
  bool hasHash() const { return byHash; }
  const vxTigerTree::Hash& getHash() const { return hash; }

  // Reads a received SCH. False when it has a term out of shape (a size
  // that is no count within 64 bits, a type other than 1 and 2, a hash
  // that is not 39 base32 characters), or no term we know: such a search
  // is ignored. Unknown terms are passed over.
  bool read(const vxAdcMessage& sch);
  // The SCH with these terms: letter 'B' (everyone), 'F' (then add the
  // feature terms) or 'D' (then set the target), from sid. The caller owns
  // it.
  vxAdcMessage* toSearch(char letter, const char* sid) const;

 private:
  char* terms[3][kMostTerms] = {};
  int counts[3] = {};
  int64_t atLeast = -1;
  int64_t atMost = -1;
  int64_t exactly = -1;
  EntryType type = EntryType::any;
  char* token = nullptr;
  bool byHash = false;
  vxTigerTree::Hash hash{};
};

// One RES: FN the full path in the share (UTF-8, "/" separated, a leading
// "/", a folder ends in "/"), SI its size, SL the free slots now, TO the token of
// the search, TR the content hash (files), TD the tree depth.
class vxAdcResult {
 public:
  vxAdcResult() = default;
  ~vxAdcResult();
  vxAdcResult(const vxAdcResult&) = delete;
  vxAdcResult& operator=(const vxAdcResult&) = delete;

  // Reads a received RES. False without FN, for a file without SI, or for
  // a field out of shape (a number that is no count, a hash that is not 39
  // base32 characters).
  bool read(const vxAdcMessage& res);
  // The RES: 'D' from sid to target through the hub, 'U' with our CID as
  // a datagram, 'C' on a peer link (sid, target or cid as the letter
  // needs, null otherwise). The caller owns it.
  vxAdcMessage* toResult(char letter, const char* sidOrCid, const char* target) const;

  void setPath(const char* path);
  void setToken(const char* text);
  void setSize(int64_t bytes) { size = bytes; }
  void setSlots(int64_t free) { slots = free; }
  void setHash(const vxTigerTree::Hash& root);

  const char* getPath() const { return path != nullptr ? path : ""; }
  bool isFolder() const;
  // -1 when not given.
  int64_t getSize() const { return size; }
  int64_t getSlots() const { return slots; }
  int64_t getDepth() const { return depth; }
  const char* getToken() const { return token != nullptr ? token : ""; }
  bool hasHash() const { return byHash; }
  const vxTigerTree::Hash& getHash() const { return hash; }

 private:
  char* path = nullptr;
  char* token = nullptr;
  int64_t size = -1;
  int64_t slots = -1;
  int64_t depth = -1;
  bool byHash = false;
  vxTigerTree::Hash hash{};
};
