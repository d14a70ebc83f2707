/*
 * Turns searches and their results into protocol messages and back. Reading walks the named fields
 * of a message into the object, and composing writes out the fields that are set, with -1, null or
 * a false byHash standing for absent ones. Both classes own copies of their texts and free them in
 * their destructors, so an object outlives the message it was read from. Small helpers shared by
 * both handle the hash, the sizes and the replacing of texts.
 */
#include "vxAdcSearch.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovStrings.h"
#include "vxAdcMessage.h"

namespace {

// Indexed by vxAdcSearch::Terms, so the order must follow that enum.
const char* const termNames[3] = {"AN", "NO", "EX"};

// Frees the old text before copying the new one, so text must not point into the slot's current
// text. Null clears the slot.
void replaceText(char** slot, const char* text) {
  if (*slot != nullptr) kovFree(*slot);
  *slot = text != nullptr ? copyString(text) : nullptr;
}

// The length is checked first, so the decoder gets exactly the characters of one hash.
bool readHash(const char* text, vxTigerTree::Hash* hash) {
  size_t decoded = 0;
  return strlen(text) == static_cast<size_t>(base32HashLength) &&
         base32Decode(text, base32HashLength, hash->data(), hash->size(), &decoded, false);
}

// A size term, read only when present; false for one out of shape.
bool readSize(const vxAdcMessage& message, const char* name, int64_t* value) {
  const char* text = message.find(name);
  // An absent field counts as success and leaves value alone, so a fresh object keeps its -1.
  return text == nullptr || readAdcCount(text, INT64_MAX, value);
}

void addHash(vxAdcMessage* message, const vxTigerTree::Hash& hash) {
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  message->addNamed("TR", text);
}

}  // namespace

vxAdcSearch::~vxAdcSearch() {
  for (int kind = 0; kind < 3; kind++)
    for (int i = 0; i < counts[kind]; i++) kovFree(terms[kind][i]);
  if (token != nullptr) kovFree(token);
}

bool vxAdcSearch::add(Terms kind, const char* text) {
  kovAssert(kind >= included && kind <= extensions && text != nullptr);
  // The seventeenth term of a kind is refused; the other kinds have their own counts.
  if (text[0] == '\0' || counts[kind] == kMostTerms) return false;
  terms[kind][counts[kind]++] = copyString(text);
  return true;
}

void vxAdcSearch::setToken(const char* text) { replaceText(&token, text); }

void vxAdcSearch::setHash(const vxTigerTree::Hash& root) {
  hash = root;
  byHash = true;
}

const char* vxAdcSearch::getTerm(Terms kind, int i) const {
  kovAssert(kind >= included && kind <= extensions && i >= 0 && i < counts[kind]);
  return terms[kind][i];
}

bool vxAdcSearch::read(const vxAdcMessage& sch) {
  bool known = false;
  for (int kind = 0; kind < 3; kind++) {
    // The loop ends when findNth has no further field of this name.
    for (int i = 0; const char* text = sch.findNth(termNames[kind], i); i++) {
      known = true;
      // The result is ignored on purpose: an empty term or one beyond kMostTerms is dropped and
      // the rest of the search still counts.
      add(static_cast<Terms>(kind), text);
    }
  }
  if (!readSize(sch, "GE", &atLeast) || !readSize(sch, "LE", &atMost) ||
      !readSize(sch, "EQ", &exactly))
    return false;
  // Zero is a real limit, so the test is for -1 and not for a positive size.
  known = known || atLeast >= 0 || atMost >= 0 || exactly >= 0;
  if (const char* kind = sch.find("TY")) {
    if (strcmp(kind, "1") != 0 && strcmp(kind, "2") != 0) return false;
    type = kind[0] == '1' ? EntryType::files : EntryType::folders;
    known = true;
  }
  if (const char* root = sch.find("TR")) {
    if (!readHash(root, &hash)) return false;
    byHash = true;
    known = true;
  }
  if (const char* text = sch.find("TO")) setToken(text);
  return known;
}

vxAdcMessage* vxAdcSearch::toSearch(char letter, const char* sid) const {
  vxAdcMessage* sch = new vxAdcMessage(letter, "SCH");
  if (sid != nullptr) sch->setSender(sid);
  for (int kind = 0; kind < 3; kind++)
    for (int i = 0; i < counts[kind]; i++) sch->addNamed(termNames[kind], terms[kind][i]);
  if (atLeast >= 0) sch->addNamed("GE", atLeast);
  if (atMost >= 0) sch->addNamed("LE", atMost);
  if (exactly >= 0) sch->addNamed("EQ", exactly);
  if (byHash) addHash(sch, hash);
  if (token != nullptr) sch->addNamed("TO", token);
  // The enum values are the wire values; any has none and is left out.
  if (type != EntryType::any) sch->addNamed("TY", static_cast<int64_t>(type));
  return sch;
}

vxAdcResult::~vxAdcResult() {
  if (path != nullptr) kovFree(path);
  if (token != nullptr) kovFree(token);
}

void vxAdcResult::setPath(const char* text) { replaceText(&path, text); }
void vxAdcResult::setToken(const char* text) { replaceText(&token, text); }

void vxAdcResult::setHash(const vxTigerTree::Hash& root) {
  hash = root;
  byHash = true;
}

bool vxAdcResult::isFolder() const {
  size_t length = strlen(getPath());
  return length > 0 && getPath()[length - 1] == '/';
}

bool vxAdcResult::read(const vxAdcMessage& res) {
  const char* name = res.find("FN");
  if (name == nullptr || name[0] == '\0') return false;
  setPath(name);
  if (!readSize(res, "SI", &size) || !readSize(res, "SL", &slots) || !readSize(res, "TD", &depth))
    return false;
  // Needs the path set above, since isFolder() looks at its last character: "/Music/" may come
  // without a size, "/Music/a.mp3" may not.
  if (size < 0 && !isFolder()) return false;
  if (const char* root = res.find("TR")) {
    if (!readHash(root, &hash)) return false;
    byHash = true;
  }
  if (const char* text = res.find("TO")) setToken(text);
  return true;
}

vxAdcMessage* vxAdcResult::toResult(char letter, const char* sidOrCid, const char* target) const {
  kovAssert(path != nullptr);
  vxAdcMessage* res = new vxAdcMessage(letter, "RES");
  // A 'U' message carries a CID in its header where the other letters carry a sender, so sidOrCid
  // is needed for it and may be null for the rest.
  if (letter == 'U')
    res->setCid(sidOrCid);
  else if (sidOrCid != nullptr)
    res->setSender(sidOrCid);
  if (target != nullptr) res->setTarget(target);
  res->addNamed("FN", path);
  if (size >= 0) res->addNamed("SI", size);
  if (slots >= 0) res->addNamed("SL", slots);
  if (token != nullptr) res->addNamed("TO", token);
  if (byHash) addHash(res, hash);
  return res;
}
