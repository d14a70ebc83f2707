#pragma once

#include <functional>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QKeyEvent;
class QObject;
class QTimer;
class QWidget;

// The desktop services the windows stand on: timers, sheets and folder
// choosers, the workspace (open, reveal, move), the mouse and the
// application's active state, the screen, and the two table key codes.
// Everything runs on the one main thread.

// Timers on the main event loop. The timer is a child of the owner, so it
// stops when the owner goes away; invalidateTimer stops it earlier and
// clears the variable.
QTimer* scheduleTimer(QObject* owner, int intervalMs, bool repeats, std::function<void()> fire,
                      bool precise = false);
void invalidateTimer(QTimer*& timer);

// Sheets: window-modal dialogs that report their result code through a
// callback once the user has closed them. The sheet deletes itself then.
void runSheet(QDialog* sheet, QWidget* window, std::function<void(int result)> done);
// An alert with an OK button.
void runAlertSheet(QWidget* window, const QString& title, const QString& text,
                   std::function<void()> done = nullptr);
// Chooses one folder; `done` gets the chosen folder, or an empty text when
// the user cancelled.
void chooseFolder(QWidget* window, const QString& title, const QString& startFolder,
                  std::function<void(const QString& folder)> done);
// Why files cannot be saved in the folder, or an empty text when they can.
// A missing folder is judged by its nearest existing parent, where it would
// be made.
QString unwritableReason(const QString& folder);
// The alert that says a chosen folder cannot be written, and why.
void alertUnwritableFolder(QWidget* window, const QString& folder, const QString& reason);
// chooseFolder for a folder to save into: one that cannot be written is
// refused with that alert, and `done` then gets an empty text.
void chooseWritableFolder(QWidget* window, const QString& title, const QString& startFolder,
                          std::function<void(const QString& folder)> done);

// Workspace. Each returns whether the request was handed on; failures also
// print a diagnostic line.
bool openFileWithApplication(const QString& path);
bool openURLInBrowser(const QUrl& url);
// What opens files and addresses for the two above: QDesktopServices::openUrl
// unless replaced (a test's desktop without a browser); null restores it.
void setUrlOpener(std::function<bool(const QUrl& url)> opener);
// Shows the file selected in the file manager when one answers on D-Bus,
// and otherwise opens the folder that holds it.
bool revealFile(const QString& path);
// Moves sourceFolder/fileName into destinationFolder under the same name,
// by rename, or by copy and delete across file systems. An existing target
// is never replaced.
bool moveFileToFolder(const QString& sourceFolder, const QString& fileName,
                      const QString& destinationFolder);

QPoint mousePosition();
bool applicationIsActive();
// The main screen's frame; 1024 x 768 when there is no screen at all.
QRect mainScreenFrame();

// The two keys tables react to: Return (or Enter) and Delete (or Backspace).
bool isReturnKey(const QKeyEvent* event);
bool isDeleteKey(const QKeyEvent* event);
