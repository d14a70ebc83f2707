#pragma once

#include <QList>
#include <QObject>

class FileBrowserWindow;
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

  // A list was received and parsed: a new window takes the tree.
  void openFileBrowser(kovTree* root, const char* nick);

  // The windows open now, oldest first.
  QList<FileBrowserWindow*> browsers() const { return browsers_; }
  QList<QWidget*> getWindows() const;

 private:
  void browserClosed(FileBrowserWindow* browser);

  WindowController* controller_;
  vxPeerManager* peers_;
  QList<FileBrowserWindow*> browsers_;
};
