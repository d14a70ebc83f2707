/*
 * Joins a transcript and an input line and moves text both ways. Posted lines go through
 * postMessage, which stamps, appends, highlights and scrolls; typed lines and clicked words go out
 * to target_, and without a target they lead to nothing. Finding mentions and nicks works on text
 * alone, so those functions are static. The hub connection is only stored here, while remoteUser_
 * is a copy the view owns and frees.
 */
#include "ChatView.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxSettingsKeys.h"

namespace {

// Marks a highlighted block, so that tests and the screenshots can ask.
constexpr int kMentionState = 1;

// What chat wraps a nick in, or puts after it.
bool isNickWrapping(QChar c) { return QString("<>[](),.:;!?\"'").contains(c); }

// Characters that may sit inside a nick as the hubs allow them: anything but
// blanks and the wrapping above counts as part of a word.
bool isWordChar(QChar c) { return !c.isSpace() && !isNickWrapping(c); }

}  // namespace

ChatView::ChatView(int inset, QWidget* parent)
    : QWidget(parent), txtWrite(new QLineEdit(this)), txtRead(new QPlainTextEdit(this)) {
  setObjectName("chatView");
  txtRead->setObjectName("txtRead");
  txtWrite->setObjectName("txtWrite");
  // A QPlainTextEdit never reads its text as markup.
  txtRead->setReadOnly(true);
  txtRead->setUndoRedoEnabled(false);
  txtRead->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtRead->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  txtRead->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txtRead->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  txtWrite->setFixedHeight(24);
  // Past this limit the oldest blocks are dropped from the top, so the block numbers isHighlighted
  // takes count from the oldest line kept.
  txtRead->setMaximumBlockCount(kMaxLines);
  // Mouse events of a scroll area arrive at its viewport, so a filter on txtRead itself would miss
  // the clicks.
  txtRead->viewport()->installEventFilter(this);

  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->setContentsMargins(inset, inset, inset, inset);
  // The field sits 36 points below the transcript's bottom edge, 24 high.
  layout->setSpacing(12);
  layout->addWidget(txtRead, 1);
  layout->addWidget(txtWrite, 0);

  connect(txtWrite, &QLineEdit::returnPressed, this, &ChatView::sendTypedLine);
}

ChatView::~ChatView() {
  if (remoteUser_ != nullptr) kovFree(remoteUser_);
}

bool ChatView::postMessage(const char* text) {
  kovAssert(text != NULL);
  return postMessage(stringWithWindows1252(text));
}

bool ChatView::postMessage(const QString& text) {
  // Tested before the time is put in front: mentionsNick finds the sender by a leading "<" or "*
  // ", and behind "[12:30] " our own lines would count as mentions.
  bool mentioned = mentionsNick(text, ownNick_);
  QString line = text;
  if (vxPrefs != nullptr && vxPrefs->getBool(vxSettings::chatTimestampsSetting))
    line = QDateTime::currentDateTime().toString("[HH:mm] ") + text;
  // Insertion goes to the end whatever the user selected, and the view
  // follows it.
  txtRead->appendPlainText(line);
  if (mentioned) highlightLastLine();
  QScrollBar* bar = txtRead->verticalScrollBar();
  bar->setValue(bar->maximum());
  return mentioned;
}

void ChatView::highlightLastLine() {
  QTextBlock block = txtRead->document()->lastBlock();
  block.setUserState(kMentionState);
  QTextCursor cursor(block);
  cursor.select(QTextCursor::BlockUnderCursor);
  // BlockUnderCursor also takes in the separator before the block; going to the start and
  // extending to the end leaves just the line's own characters.
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  format.setBackground(QColor(0xff, 0xf0, 0xa0));
  format.setForeground(QColor(0x40, 0x30, 0x00));
  cursor.mergeCharFormat(format);
}

bool ChatView::isHighlighted(int line) const {
  QTextBlock block = txtRead->document()->findBlockByNumber(line);
  return block.isValid() && block.userState() == kMentionState;
}

bool ChatView::mentionsNick(const QString& line, const QString& nick) {
  if (nick.isEmpty()) return false;
  QString text = line;
  QString sender;
  // "<bob> hi ann" gives close 4, sender "bob" and text "hi ann". Without "> " the sender stays
  // empty and the whole line is searched.
  if (text.startsWith('<')) {
    int close = text.indexOf("> ");
    if (close > 0) {
      sender = text.mid(1, close - 1);
      text = text.mid(close + 2);
    }
  } else if (text.startsWith("* ")) {
    int space = text.indexOf(' ', 2);
    // "* bob waves" has its next space at 5, so the sender is the 3 characters from 2. With no
    // further space the rest is the sender.
    sender = text.mid(2, space < 0 ? -1 : space - 2);
    if (space > 0) text = text.mid(space + 1);
  }
  if (sender.compare(nick, Qt::CaseInsensitive) == 0) return false;
  for (int from = 0;;) {
    int at = text.indexOf(nick, from, Qt::CaseInsensitive);
    if (at < 0) return false;
    int after = at + nick.size();
    bool startsWord = at == 0 || !isWordChar(text[at - 1]);
    bool endsWord = after >= text.size() || !isWordChar(text[after]);
    if (startsWord && endsWord) return true;
    // One step on, not a nick's length, so overlapping finds are tried too. For "ann" in "joanna,
    // ann" the find at 2 fails, as "o" precedes it, and the one at 8 counts.
    from = at + 1;
  }
}

QStringList ChatView::nickCandidates(const QString& line, int column) {
  // A click past the end of the text can give a column equal to the size, which names no word.
  if (column < 0 || column >= line.size() || line[column].isSpace()) return {};
  int start = column;
  while (start > 0 && !line[start - 1].isSpace()) start--;
  int end = column;
  while (end < line.size() && !line[end].isSpace()) end++;
  QString word = line.mid(start, end - start);
  // Column 2 of "<bob>: hi" gives "<bob>:" and then "bob". The word as it stands comes first,
  // since a nick may itself hold brackets.
  QStringList candidates{word};
  int first = 0;
  int last = word.size();
  while (first < last && isNickWrapping(word[first])) first++;
  while (last > first && isNickWrapping(word[last - 1])) last--;
  QString bare = word.mid(first, last - first);
  if (!bare.isEmpty() && bare != word) candidates.append(bare);
  return candidates;
}

QStringList ChatView::candidatesAt(const QPoint& position) const {
  QTextCursor cursor = txtRead->cursorForPosition(position);
  return nickCandidates(cursor.block().text(), cursor.positionInBlock());
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
  // A double click is preceded by the release of its first click, so the handler gets the single
  // click first and then the double one.
  bool click = event->type() == QEvent::MouseButtonRelease;
  bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
  if (watched != txtRead->viewport() || target_ == nullptr || !(click || doubleClick))
    return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  // A release that ends a selection is no click on a word.
  if (mouse->button() == Qt::LeftButton && (doubleClick || !txtRead->textCursor().hasSelection())) {
    QStringList candidates = candidatesAt(mouse->position().toPoint());
    if (!candidates.isEmpty()) {
      if (doubleClick)
        target_->chatViewNickDoubleClicked(this, candidates);
      else
        target_->chatViewNickClicked(this, candidates);
    }
  }
  // The event is passed on in either case, so selecting text keeps working.
  return QWidget::eventFilter(watched, event);
}

void ChatView::setConnection(vxHubConnection* connection, quint64 serial) {
  connection_ = connection;
  connectionSerial_ = serial;
}

void ChatView::setRemoteUser(const char* nick) {
  // The old copy is freed before the new one is made, so nick must not be the pointer
  // getRemoteUser returned.
  if (remoteUser_ != nullptr) kovFree(remoteUser_);
  remoteUser_ = nick != nullptr ? copyString(nick) : nullptr;
}

QString ChatView::transcriptText() const { return txtRead->toPlainText(); }

void ChatView::sendTypedLine() {
  QString text = txtWrite->text();
  txtWrite->clear();
  txtWrite->setFocus(Qt::OtherFocusReason);
  // Called last, when the field is already empty and has the focus; empty lines are passed on as
  // well.
  if (target_ != nullptr) target_->chatViewMessageEntered(this, text);
}
