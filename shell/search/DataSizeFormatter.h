#pragma once

#include <cstdint>

#include <QString>

// The size field of the search window speaks bytes; people type "1.5 mb".
// Shows a byte count as formatBytes does ("10.00 MB") and reads an entry
// back as bytes. Reading never fails: whatever cannot be read is 0 bytes.
class DataSizeFormatter {
 public:
  // The largest size a search may ask for: 1 GiB.
  static constexpr int64_t kMaxSize = 1073741824;

  // The value clamped to 0..kMaxSize, as formatBytes shows it.
  static QString stringForValue(int64_t bytes);
  // "number unit" split at the last space (no space: the unit is "bytes");
  // the unit, in any case, is bytes, kb, mb or gb. Clamped to 0..kMaxSize;
  // anything else is 0.
  static int64_t valueForString(const QString& text);
  static int64_t clampSize(int64_t bytes);
  // What one click of the stepper adds or takes away at that value: an
  // eighth of it in whole bytes, at least 1.
  static int64_t incrementFor(int64_t bytes);
};
