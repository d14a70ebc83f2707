#pragma once

#include <cstdint>

#include <QSpinBox>

// The size field of the search window and its stepper in one spin box: the
// text is a DataSizeFormatter's, and each click of the arrows moves the size
// by the formatter's increment at the current value, within 0..1 GiB. Any
// text is accepted while typing; what cannot be read counts as 0 bytes.
class SizeField : public QSpinBox {
  Q_OBJECT

 public:
  explicit SizeField(QWidget* parent = nullptr);

  int64_t size() const { return value(); }
  void setSize(int64_t bytes);
  // The step of the next click.
  int64_t increment() const;

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
};
