// Parses arbitrary bytes as a message; a "$Search" becomes a query that is
// matched, written back, run against a small share and answered, and a
// "$SR" that reads as a result is matched by queries of every kind and limit.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "vxMessage.h"
#include "vxSearchQuery.h"
#include "vxSearchResult.h"
#include "vxShareIndex.h"

namespace {

// A folder entry is a bare path and a file entry is a path, a bar and a size. Between them they
// cover a nested file, an upper-case extension with size 0, a name with a space, a double
// extension, and a size that does not fit 32 bits.
const char* const kEntries[] = {
    "Music",
    "Music\\Live",
    "Music\\Live\\a.mp3|4096",
    "Music\\b.OGG|0",
    "Music\\two words.txt|12",
    "Music\\x.tar.gz|99999999999",
};

class CountingSink : public vxSearchQuery::HubReplySink {
 public:
  void sendSearchReply(vxMessage* reply) override {
    kovAssert(reply->getType() == vxMessage::SearchResult);
    sent++;
  }
  int sent = 0;
};

// The index stays installed from one input to the next: the first call builds it and later calls
// return at once, so each input searches the same share. finish() follows the last addEntry and
// comes before the hand-over.
void installShare() {
  if (vxSearchQuery::currentShareIndex() != nullptr) return;
  vxShareIndex* index = new vxShareIndex();
  for (const char* entry : kEntries) index->addEntry(entry);
  index->finish();
  vxSearchQuery::installShareIndex(index);
}

void exerciseSearch(const vxMessage* message) {
  vxSearchQuery query(message);
  kovAssert(query.getType() >= 1 && query.getType() <= 8);
  kovAssert(query.getWordCount() >= 1);
  // Words in a pattern are joined by '$', so "a$b$c" has two separators and three words, and an
  // empty pattern still counts as one word.
  int separators = 0;
  for (const char* p = query.getPattern(); *p; p++) separators += *p == '$';
  kovAssert(query.getWordCount() == separators + 1);
  for (const char* entry : kEntries) {
    vxSearchQuery::SharedFile file(entry);
    query.matches(&file);
  }
  vxMessage* written = query.toSearchMessage("Hub:me");
  vxMessage reread(written->toString());
  kovAssert(reread.getType() == vxMessage::Search);
  delete written;
  // Both the list and its elements belong to the caller, so the elements are freed one by one
  // before the list itself goes.
  kovLinkedList* found = vxSearchQuery::searchShare(&query);
  kovAssert(found->length() <= vxSearchQuery::maxShareResults);
  while (found->length() > 0) kovFree(found->removeAt(0));
  delete found;
  // Active answers need a listener; passive ones go to the sink.
  if (strncmp(message->getArg(0), "Hub:", 4) == 0) {
    vxSearchQuery::AnswerContext context{};
    context.ownSearchAddress = "Hub:me";
    context.ownNick = "me";
    context.hubName = "Hub";
    context.hubHost = "127.0.0.1";
    context.hubPort = 411;
    context.freeSlots = 1;
    CountingSink sink;
    // The returned count must match what the sink saw, so a reply counted but not sent, or sent
    // but not counted, fails here.
    int sent = vxSearchQuery::answerSearch(message, context, &sink);
    kovAssert(sent == sink.sent && sent <= vxSearchQuery::maxShareResults);
  }
}

void exerciseResult(const vxMessage* message) {
  vxSearchResult result;
  if (!vxSearchResult::parse(message, &result)) return;
  const char* texts[] = {"", "a", "mp3 live", "1024"};
  for (const char* text : texts) {
    for (int type = 1; type <= 8; type++) {
      // Each type gets a fresh query, because the size limit set further down would otherwise
      // carry over to the next type. The result is matched as constructed, then with a limit of
      // 4096, then with 4096 as the maximum.
      vxSearchQuery query(text);
      query.setType(type);
      query.matches(result);
      query.setSizeRestricted(true);
      query.setSize(4096);
      query.matches(result);
      query.setSizeIsMaximum(true);
      query.matches(result);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  installShare();
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(size) + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  vxMessage message(text);
  if (message.getType() == vxMessage::Search) exerciseSearch(&message);
  if (message.getType() == vxMessage::SearchResult) exerciseResult(&message);
  kovFree(text);
  // The entry parser sees the same bytes.
  char* entry = static_cast<char*>(kovAlloc(static_cast<int>(size) + 1));
  memcpy(entry, data, size);
  entry[size] = '\0';
  vxSearchQuery::SharedFile file(entry);
  // These ranges hold for any text, so an entry without a bar or with an unreadable size must
  // still give a size of 0 or more and one of the eight kinds.
  kovAssert(file.getSize() >= 0 && file.getKind() >= 1 && file.getKind() <= 8);
  kovFree(entry);
  return 0;
}
