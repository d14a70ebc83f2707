#pragma once

#include <cstdint>

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;

// A rate in bytes per second as a number and its unit, KiB/s or MiB/s, up
// to vxSettings::kMostCapBytes: the settings window's upload and download
// caps. A rate that is set is given back exactly while the person leaves
// the field alone, though the field shows it rounded to a tenth.
class RateField : public QWidget {
  Q_OBJECT

 public:
  // The number and the unit take the object names prefix + "Rate" and
  // prefix + "Unit".
  explicit RateField(const QString& prefix, QWidget* parent = nullptr);

  // Shown in MiB/s from 1 MiB/s on, else in KiB/s.
  void setBytes(int64_t bytesPerSecond);
  int64_t bytes() const;

  QDoubleSpinBox* number() const { return number_; }
  QComboBox* unit() const { return unit_; }

 private:
  int64_t unitBytes() const;
  void unitChanged();

  QDoubleSpinBox* number_;
  QComboBox* unit_;
  int64_t set_ = 0;
  bool edited_ = false;
};
