/*
 * Edits a byte rate through a spin box and a unit box. setBytes picks the unit, fits the range and
 * remembers the exact rate; bytes returns that rate until a signal from either control marks the
 * field edited, and from then on computes it from the controls.
 */
#include "RateField.h"

#include <cmath>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include "vxSettingsKeys.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

}  // namespace

RateField::RateField(const QString& prefix, QWidget* parent)
    : QWidget(parent), number_(new QDoubleSpinBox), unit_(new QComboBox) {
  number_->setObjectName(prefix + "Rate");
  number_->setDecimals(1);
  number_->setAccelerated(true);
  unit_->setObjectName(prefix + "Unit");
  unit_->addItem("KiB/s", QVariant::fromValue<qint64>(kKiB));
  unit_->addItem("MiB/s", QVariant::fromValue<qint64>(kMiB));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(number_);
  row->addWidget(unit_);
  row->addStretch(1);
  // Runs before the signals are connected, so a value moved by the new range does not mark the
  // field edited.
  unitChanged();
  QObject::connect(number_, &QDoubleSpinBox::valueChanged, this, [this] { edited_ = true; });
  QObject::connect(unit_, &QComboBox::currentIndexChanged, this, [this] {
    edited_ = true;
    unitChanged();
  });
}

int64_t RateField::unitBytes() const { return unit_->currentData().value<qint64>(); }

// Each unit reaches the largest cap, and no less than a tenth of a KiB/s.
void RateField::unitChanged() {
  int64_t unit = unitBytes();
  number_->setRange(unit == kKiB ? 1.0 : 0.1,
                    static_cast<double>(vxSettings::kMostCapBytes / unit));
  number_->setSingleStep(unit == kKiB ? 64.0 : 1.0);
}

void RateField::setBytes(int64_t bytesPerSecond) {
  QSignalBlocker numberQuiet(number_);
  QSignalBlocker unitQuiet(unit_);
  unit_->setCurrentIndex(bytesPerSecond >= kMiB ? 1 : 0);
  // With the unit's signal blocked this must be called by hand, and before setValue, which clamps
  // to the range.
  unitChanged();
  number_->setValue(static_cast<double>(bytesPerSecond) / static_cast<double>(unitBytes()));
  set_ = bytesPerSecond;
  edited_ = false;
}

int64_t RateField::bytes() const {
  if (!edited_) return set_;
  // An edited 1.5 KiB/s gives 1536.
  return std::llround(number_->value() * static_cast<double>(unitBytes()));
}
