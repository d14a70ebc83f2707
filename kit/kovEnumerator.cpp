#include "kovEnumerator.h"

kovEnumerator::~kovEnumerator() = default;

void kovEnumerator::forEach(const Visitor& visit) {
  while (hasNext()) visit(next());
}

void kovEnumerator::retainIf(const Predicate& keep) {
  while (hasNext()) {
    if (keep(next()) == 0) remove();
  }
}

void kovEnumerator::removeIf(const Predicate& drop) {
  while (hasNext()) {
    if (drop(next()) != 0) remove();
  }
}
