#include "SizeField.h"

#include "DataSizeFormatter.h"

SizeField::SizeField(QWidget* parent) : QSpinBox(parent) {
  setRange(0, static_cast<int>(DataSizeFormatter::kMaxSize));
  setAccelerated(false);
  setKeyboardTracking(true);
}

void SizeField::setSize(int64_t bytes) {
  setValue(static_cast<int>(DataSizeFormatter::clampSize(bytes)));
}

int64_t SizeField::increment() const { return DataSizeFormatter::incrementFor(value()); }

// The increment follows the value, so a spin box's fixed single step does
// not fit; a step is one increment at the value it starts from.
void SizeField::stepBy(int steps) {
  int64_t next = value();
  for (int i = 0; i < steps; i++)
    next = DataSizeFormatter::clampSize(next + DataSizeFormatter::incrementFor(next));
  for (int i = 0; i > steps; i--)
    next = DataSizeFormatter::clampSize(next - DataSizeFormatter::incrementFor(next));
  setSize(next);
}

// The formatter never rejects an entry: the value follows the text as it is
// typed, and the text is shown formatted once editing ends.
QValidator::State SizeField::validate(QString&, int&) const { return QValidator::Acceptable; }

QString SizeField::textFromValue(int value) const {
  return DataSizeFormatter::stringForValue(value);
}

int SizeField::valueFromText(const QString& text) const {
  return static_cast<int>(DataSizeFormatter::valueForString(text));
}
