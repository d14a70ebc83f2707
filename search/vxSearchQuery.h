#pragma once

#include <cstdint>

#include "vxTigerTree.h"

class kovLinkedList;
class vxMessage;
class vxReplyLimiter;
class vxSearchResult;
class vxShareIndex;

// One search: the lower-cased words to find, the kind of entry and an
// optional size limit. It is written into and read from "$Search", matched
// against the own share index and against received "$SR" results.
//
// Kinds: 1 any file, 2 audio, 3 compressed, 4 document, 5 application,
// 6 picture, 7 video (2..7 decided by the file extension), 8 folder, and 9
// a search by content hash, whose pattern is "TTH:" and the hash in base32.
class vxSearchQuery {
 public:
  enum Kind : int32_t {
    anyKind = 1,
    audioKind = 2,
    compressedKind = 3,
    documentKind = 4,
    applicationKind = 5,
    pictureKind = 6,
    videoKind = 7,
    folderKind = 8,
    tthKind = 9,
  };

  // A search window or command keeps at most this many results of one
  // search: anyone can send results, and each costs memory and a table row.
  static constexpr int maxStoredResults = 10000;
  // ... and at most this many users who offer one file (one content
  // hash): anyone can answer under as many nicks as they like.
  static constexpr int maxSourcesPerResult = 64;
  // Searches of the share return at most this many entries.
  static constexpr int maxShareResults = 5;
  // Active searchers that give no port are answered on this one.
  static constexpr unsigned short defaultSearchPort = 412;

  // One entry of the share index, made from an entry text: a file is its
  // virtual path ("Share\Folder\name.ext"), "|" and its size in decimal; a
  // folder is its virtual path alone.
  class SharedFile {
   public:
    explicit SharedFile(const char* entryText);
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    int32_t getKind() const { return kind; }
    int64_t getSize() const { return size; }
    // The path as shared, in its own letter case (no "|size").
    const char* getPath() const { return path; }
    const char* getLowerPath() const { return lowerPath; }
    // The entry text the record was made from: what a search returns.
    const char* getEntry() const { return entry; }

   private:
    int64_t size;
    int32_t kind;
    char* path;
    char* lowerPath;
    char* entry;
  };

  // What answering a "$Search" needs to know about the hub connection that
  // received it. The texts belong to the caller.
  struct AnswerContext {
    // Our own search address as we write it into "$Search" (ownSearchAddress);
    // a search from it is our own, echoed by the hub.
    const char* ownSearchAddress;
    // The peer manager does not listen for client connections.
    bool passiveMode;
    const char* ownNick;
    // The hub's name as it announced it ("" when none), and the hub's remote
    // address: dotted-quad host and port.
    const char* hubName;
    const char* hubHost;
    int hubPort;
    // Free upload slots of the peer manager; the total is the setting
    // vxMaxUploads.
    int freeSlots;
    // Limits the searches answered per searcher and the datagrams sent;
    // null answers everything.
    vxReplyLimiter* limiter = nullptr;
  };

  // Receives the replies to passive searchers, which go back through the
  // hub. The message belongs to answerSearch and lives only during the call.
  class HubReplySink {
   public:
    virtual void sendSearchReply(vxMessage* reply) = 0;
    virtual ~HubReplySink() = default;
  };

  // From the user's search text (Latin-1): type 1, no size limit.
  explicit vxSearchQuery(const char* text);
  // From a received "$Search" message. Malformed numbers never fail: a size
  // that is no decimal number within 64 bits reads 0 (answerSearch refuses
  // such a search before it gets here), a type that is not all digits or not in
  // 1..8 reads 1.
  explicit vxSearchQuery(const vxMessage* search);
  // A search for the files with this content hash.
  explicit vxSearchQuery(const vxTigerTree::Hash& hash);
  ~vxSearchQuery();
  vxSearchQuery(const vxSearchQuery&) = delete;
  vxSearchQuery& operator=(const vxSearchQuery&) = delete;

  void setSizeRestricted(bool restricted) { sizeRestricted = restricted; }
  void setSizeIsMaximum(bool maximum) { sizeIsMaximum = maximum; }
  void setSize(int64_t limit) { size = limit; }
  void setType(int32_t kind) { type = kind; }

  // Asserts that the type is 1..8, or 9 for a search by hash.
  int32_t getType() const;
  bool isHashSearch() const { return byHash; }
  const vxTigerTree::Hash& getHash() const { return hash; }
  bool isSizeRestricted() const { return sizeRestricted; }
  bool isSizeMaximum() const { return sizeIsMaximum; }
  int64_t getSize() const { return size; }
  // Lower-case, "$" between the words.
  const char* getPattern() const { return pattern; }
  int32_t getWordCount() const { return wordCount; }
  const char* getWord(int i) const;

  // A new "$Search" from us at the given search address ("Hub:nick" in
  // passive mode, "ip:port" in active mode). The caller owns it.
  vxMessage* toSearchMessage(const char* address) const;

  // Whether a received result belongs to this search.
  bool matches(const vxSearchResult& result) const;
  // Whether a shared entry matches.
  bool matches(const SharedFile* file) const;
  // The same test on the parts of an entry; the index calls it so that both
  // forms match alike. lowerPath has lowerLength bytes and need not end in
  // a NUL.
  bool matchesEntry(int32_t kind, int64_t entrySize, const char* lowerPath, int lowerLength) const;

  // A new list of new texts: the entry texts of at most five matching entries
  // of the current share index, the last match first. The caller releases
  // the texts and the list.
  static kovLinkedList* searchShare(const vxSearchQuery* query);

  // Answers a "$Search" received from a hub: through the sink for a passive
  // searcher, as UDP datagrams through theSearchListener for an active one.
  // Our own echoed search, passive-to-passive searches and active addresses
  // that are no dotted quad get no answer, nor does a search with a size
  // field that is not a decimal number, nor one over the context's limiter.
  // Returns the number of replies sent.
  static int answerSearch(const vxMessage* search, const AnswerContext& context, HubReplySink* hub);

  // "Audio", "Picture", ... for an extension (any case, without the dot);
  // "???" for one that is not in the table.
  static const char* kindNameForExtension(const char* extension);
  // The kind of a lower-case extension (without the dot), or 0 when it is
  // not in the table. The extension need not end in a NUL.
  static int32_t kindForExtension(const char* lowerExtension, int length);
  // The same from the fixed rows of the table, without making it: safe on
  // any thread, and it allocates nothing.
  static int32_t kindOfLowerExtension(const char* lowerExtension, int length);
  // The name shown for a kind 0..8.
  static const char* kindName(int index);

  // Makes the index the one searched, destroying the previous one; null
  // only clears. Called by the file lister after each build, and at
  // shutdown.
  static void installShareIndex(vxShareIndex* index);
  // The index searched now, or null before the first build.
  static vxShareIndex* currentShareIndex();
  // Releases the extension table and the share index (shutdown).
  static void releaseTables();

 private:
  void setPattern(const char* text);
  bool wordsOccurIn(const char* lower, int length) const;

  bool byHash = false;
  vxTigerTree::Hash hash{};
  char* pattern = nullptr;
  char** words = nullptr;
  int32_t wordCount = 0;
  int32_t type = anyKind;
  bool sizeRestricted = false;
  bool sizeIsMaximum = false;
  int64_t size = 0;
};
