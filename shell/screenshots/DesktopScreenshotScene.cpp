/*
 * Builds a frameless box that looks like a desktop notification and fills it from the tray's own
 * notified signal, then raises one sample notice and sets sample rates. The text thus takes the
 * same path through the tray as a real notice, and the box stays hidden until that signal arrives.
 * Without a tray nothing is built.
 */
#include "DesktopScreenshotScene.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QVBoxLayout>

#include "DesktopTray.h"
#include "ShellGlobals.h"
#include "WindowController.h"

namespace {

// What a desktop shows for a notification: the program's icon beside the
// title and the text, in a small framed box.
QWidget* makeNotificationStandIn(QObject* owner) {
  // No parent, so the box is a top-level window and the grabber finds it among the application's
  // windows.
  QFrame* box = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  box->setObjectName("notificationStandIn");
  box->setWindowTitle("Notification");
  box->setFrameShape(QFrame::StyledPanel);
  box->setAutoFillBackground(true);
  QLabel* icon = new QLabel;
  icon->setPixmap(namedImage("vexlin").pixmap(48, 48));
  QLabel* title = new QLabel;
  title->setObjectName("notificationTitle");
  // Plain text matters for both labels: the sample message begins with a nick in angle brackets,
  // which rich text would take for a tag.
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* text = new QLabel;
  text->setObjectName("notificationText");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QVBoxLayout* words = new QVBoxLayout;
  words->addWidget(title);
  words->addWidget(text, 1);
  QHBoxLayout* layout = new QHBoxLayout(box);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(12);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addLayout(words, 1);
  box->setFixedWidth(360);
  // With no parent to delete the box, its life is tied to the owner's destroyed signal instead.
  QObject::connect(owner, &QObject::destroyed, box, &QObject::deleteLater);
  return box;
}

}  // namespace

void stageDesktopScreenshotScene(WindowController* controller) {
  DesktopTray* tray = controller->tray();
  if (tray == nullptr) return;
  QWidget* standIn = makeNotificationStandIn(controller);
  // Connected before notify is called below, or the sample notice would pass unseen. Using standIn
  // as the context ends the connection when the box is deleted.
  QObject::connect(tray, &DesktopTray::notified, standIn,
                   [standIn](const QString& title, const QString& text) {
                     // Finds the labels by the object names given in makeNotificationStandIn; the
                     // names must match in both places, since the result is used without a null
                     // check.
                     standIn->findChild<QLabel*>("notificationTitle")->setText(title);
                     standIn->findChild<QLabel*>("notificationText")->setText(text);
                     // The width is fixed at 360, so this fits the height to the wrapped text.
                     standIn->adjustSize();
                     standIn->show();
                   });
  tray->notify(DesktopTray::Notice::PrivateMessage, "Private message from bonnie",
               "<bonnie> The live set from the pier is in my share now, grab it while I am on.");
  // The same figures as the live upload and download rows of the transfer scene, so the pictures
  // agree.
  tray->setRates(65536, 184320);
}
