#include "FolderPathField.h"

#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// The frame's and the text margins' share of the width, with room for the
// cursor that a line edit keeps even when read-only.
constexpr int kTextInset = 12;
}  // namespace

FolderPathField::FolderPathField(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFocusPolicy(Qt::NoFocus);
}

void FolderPathField::setPath(const QString& path) {
  path_ = path;
  setToolTip(path);
  showElided();
}

void FolderPathField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  showElided();
}

void FolderPathField::showElided() {
  int room = qMax(0, width() - kTextInset);
  setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, room));
  setCursorPosition(0);
}
