#pragma once

#include <QLineEdit>
#include <QString>

// A read-only field that shows a folder's whole path, elided in the middle
// when the field is too narrow, so that both the start and the folder's
// own name stay in sight; the tooltip holds the path whole.
class FolderPathField : public QLineEdit {
 public:
  explicit FolderPathField(QWidget* parent = nullptr);

  void setPath(const QString& path);
  const QString& path() const { return path_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showElided();

  QString path_;
};
