#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

class FileBrowserWindow;
class QLabel;
class QProgressBar;
class QWidget;
class WindowController;
class kovTree;
class vxPeerManager;

// Opens a window for every received file list and deletes each one after
// it was closed; the windows still open go with the FileBrowser.
class FileBrowser : public QObject {
  Q_OBJECT

 public:
  // The main controller gives each window the menus (it may be null). The
  // peer manager queues the downloads; null means the program's own one
  // (peerManager) at the time of each window.
  explicit FileBrowser(WindowController* controller, vxPeerManager* peers = nullptr);
  ~FileBrowser() override;

  // A list was received and parsed: a new window takes the tree, and the
  // list's opening window, if any, goes.
  void openFileBrowser(kovTree* root, const char* nick);
  // A large list is being read: its opening window ("winListOpening", made
  // on the first report) shows a busy bar and "Opening list… N entries".
  void fileListProgress(const char* nick, int64_t entries);
  // What is wrong with a list: the opening window says it, and so does the
  // status line of the browser opened right after it, if one is (a list that could
  // not be read at all leaves the opening window up, with the note alone).
  void fileListProblem(const char* nick, const char* problem);
  // The opening window of a nick's list, or null.
  QWidget* openingWindow(const char* nick) const;

  // The windows open now, oldest first.
  QList<FileBrowserWindow*> browsers() const { return browsers_; }
  QList<QWidget*> getWindows() const;

 private:
  void browserClosed(FileBrowserWindow* browser);
  // The opening window of the list, made when missing.
  QWidget* openingWindowFor(const char* nick);
  void closeOpeningWindow(const QString& key);

  WindowController* controller_;
  vxPeerManager* peers_;
  QList<FileBrowserWindow*> browsers_;
  // By nick (its Latin-1 bytes): the windows of lists being opened, and
  // the problems to show in their browsers.
  QHash<QString, QWidget*> opening_;
  QHash<QString, QString> problems_;
};
