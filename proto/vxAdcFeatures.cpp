/*
 * Keeps a small ordered set of four-character names in a fixed array and converts it to and from
 * SUP messages and comma-separated lists. Names enter through add, which turns away malformed ones
 * and does not repeat one already held, so the array holds valid, distinct names in the order they
 * were added. remove closes the gap it leaves, which keeps that order.
 */
#include "vxAdcFeatures.h"

#include <cstring>

#include "kovAlloc.h"
#include "vxAdcMessage.h"

namespace {

bool isFeature(const char* text) {
  return text != nullptr && strlen(text) == 4 && vxAdcMessage::isFeatureName(text, 4);
}

}  // namespace

// Compares five bytes, the NUL included, so callers check the name with isFeature first: a shorter
// text could be read past its end.
int vxAdcFeatures::indexOf(const char* feature) const {
  for (int i = 0; i < size; i++)
    if (memcmp(names[i], feature, 5) == 0) return i;
  return -1;
}

bool vxAdcFeatures::has(const char* feature) const {
  kovAssert(feature != nullptr);
  return isFeature(feature) && indexOf(feature) >= 0;
}

const char* vxAdcFeatures::get(int i) const {
  kovAssert(i >= 0 && i < size);
  return names[i];
}

bool vxAdcFeatures::add(const char* feature) {
  kovAssert(feature != nullptr);
  if (!isFeature(feature)) return false;
  // Tested before the size, so a name already present succeeds even in a full set.
  if (indexOf(feature) >= 0) return true;
  if (size == kMostFeatures) return false;
  memcpy(names[size++], feature, 5);
  return true;
}

void vxAdcFeatures::remove(const char* feature) {
  kovAssert(feature != nullptr);
  if (!isFeature(feature)) return;
  int at = indexOf(feature);
  if (at < 0) return;
  memmove(names[at], names[at + 1], static_cast<size_t>(size - at - 1) * sizeof names[0]);
  size--;
}

void vxAdcFeatures::applySupport(const vxAdcMessage& sup) {
  char name[3];
  for (int i = 0; i < sup.namedCount(); i++) {
    sup.getNamedName(i, name);
    const char* value = sup.getNamedValue(i);
    if (strcmp(name, "AD") == 0)
      add(value);
    else if (strcmp(name, "RM") == 0)
      remove(value);
  }
}

vxAdcFeatures::HubCheck vxAdcFeatures::checkHub() const {
  if (!has(kBase) && !has(kBaseOld)) return HubCheck::noBase;
  if (!has(kTiger)) return HubCheck::noTiger;
  return HubCheck::ok;
}

vxAdcMessage* vxAdcFeatures::toSupport(char letter) const {
  vxAdcMessage* sup = new vxAdcMessage(letter, "SUP");
  for (int i = 0; i < size; i++) sup->addNamed("AD", names[i]);
  return sup;
}

// A receiver that applies the parameters in order, as applySupport does, ends without a name that
// is in both sets.
vxAdcMessage* vxAdcFeatures::supportChange(char letter, const vxAdcFeatures& added,
                                           const vxAdcFeatures& removed) {
  vxAdcMessage* sup = added.toSupport(letter);
  for (int i = 0; i < removed.size; i++) sup->addNamed("RM", removed.names[i]);
  return sup;
}

void vxAdcFeatures::readList(const char* list) {
  kovAssert(list != nullptr);
  const char* at = list;
  while (*at != '\0') {
    const char* comma = strchr(at, ',');
    size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : strlen(at);
    if (length == 4) {
      char name[5];
      memcpy(name, at, 4);
      name[4] = '\0';
      add(name);
    }
    at += length;
    if (*at == ',') at++;
  }
}

char* vxAdcFeatures::toList() const {
  // Each name takes 4 bytes plus a comma; the extra byte leaves room for the NUL of an empty set.
  char* list = static_cast<char*>(kovAlloc(size * 5 + 1));
  char* at = list;
  for (int i = 0; i < size; i++) {
    if (i > 0) *at++ = ',';
    memcpy(at, names[i], 4);
    at += 4;
  }
  *at = '\0';
  return list;
}
