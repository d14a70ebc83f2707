#include "DataSizeFormatter.h"

#include <cmath>
#include <cstring>

#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"

namespace {

struct Unit {
  const char* name;
  double bytes;
};

const Unit kUnits[] = {
    {"bytes", 1.0},
    {"kb", 1024.0},
    {"mb", 1024.0 * 1024.0},
    {"gb", 1024.0 * 1024.0 * 1024.0},
};

// 0 for a unit that is none of ours.
double bytesPerUnit(const QString& unit) {
  QString lower = unit.toLower();
  for (const Unit& u : kUnits)
    if (lower == QLatin1String(u.name)) return u.bytes;
  return 0;
}

// False when the text does not begin with a decimal number. The decimals
// follow a point whatever the user's locale, as the shown sizes do.
bool readNumber(const QString& text, double* number) {
  WinLatinBytes bytes = lossyWinLatinString(text);
  const char* end = nullptr;
  *number = parseLeadingDouble(bytes.get(), &end);
  return end != bytes.get();
}

}  // namespace

int64_t DataSizeFormatter::clampSize(int64_t bytes) {
  if (bytes < 0) return 0;
  return bytes > kMaxSize ? kMaxSize : bytes;
}

int64_t DataSizeFormatter::incrementFor(int64_t bytes) {
  int64_t eighth = clampSize(bytes) / 8;
  return eighth > 0 ? eighth : 1;
}

QString DataSizeFormatter::stringForValue(int64_t bytes) {
  return stringWithWinLatinString(kovOwned<char>(formatBytes(clampSize(bytes))));
}

int64_t DataSizeFormatter::valueForString(const QString& text) {
  qsizetype space = text.lastIndexOf(' ');
  QString number = space < 0 ? text : text.left(space);
  QString unit = space < 0 ? QStringLiteral("bytes") : text.mid(space + 1);
  double perUnit = bytesPerUnit(unit);
  double value = 0;
  if (perUnit == 0 || !readNumber(number, &value)) return 0;
  double bytes = value * perUnit;
  // The reader also takes "nan" and "inf".
  if (std::isnan(bytes) || bytes <= 0) return 0;
  if (bytes >= static_cast<double>(kMaxSize)) return kMaxSize;
  return static_cast<int64_t>(bytes);
}
