/*
 * Empties the list from the front, copying each text before freeing it, then deletes the list, so
 * the caller must not use it again.
 */
#include "TextList.h"

#include "kovAlloc.h"
#include "kovLinkedList.h"

std::vector<std::string> takeTexts(kovLinkedList* list) {
  std::vector<std::string> texts;
  while (list->length() > 0) {
    char* text = static_cast<char*>(list->removeAt(0));
    texts.push_back(text);
    kovFree(text);
  }
  delete list;
  return texts;
}
