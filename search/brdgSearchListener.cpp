/*
 * Passes each main tick and settings change to the listener it owns, and hands results to the
 * target while one is set.
 */
#include "brdgSearchListener.h"

brdgSearchListener::brdgSearchListener() : listener(new vxSearchListener(this)) {}

brdgSearchListener::~brdgSearchListener() { delete listener; }

int brdgSearchListener::raiseEvent() { return listener->raiseEvent(); }

void brdgSearchListener::searchResult(vxMessage* result) {
  if (target != nullptr) target->mapBackSearchResult(result);
}

void brdgSearchListener::settingsDidUpdate() { listener->applySettings(); }
