#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "MenuResponder.h"
#include "ToolbarItem.h"
#include "TreeDataSource.h"
#include "ViewSelectionButton.h"

class Toolbar;
class ToolbarDataSource;
class QAbstractItemView;
class QColumnView;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QMainWindow;
class QModelIndex;
class QStackedWidget;
class QTableView;
class QTreeView;
class QWidget;
class kovHashTable;
class kovTree;
class vxPeerManager;

// The window of one received file list: the list as a table of one folder,
// as an outline or as a column browser (the view button in the toolbar
// switches, and the choice is remembered as "favFileView"), from which
// files and whole folders are queued for download from the list's user.
// It owns the tree. Closing the window tells the peer manager that the
// user's list is closed and emits closed(); the owner deletes it then.
class FileBrowserWindow : public QObject,
                          public ViewSelectionButtonDelegate,
                          public ToolbarTarget,
                          public TreeDataSourceDelegate,
                          public MenuResponder {
  Q_OBJECT

 public:
  static constexpr char kToolbarIdentifier[] = "fileBrowserToolbar";
  static constexpr char kWindowPrefix[] = "winFiles";
  static constexpr char kTablePrefix[] = "tbvFiles";
  static constexpr char kOutlinePrefix[] = "otvFiles";
  enum View { kTableView = 0, kOutlineView = 1, kColumnView = 2 };

  // initWithTree:forUser: — takes the tree (vxReceivedFileList) of the nick
  // (Latin-1) and shows the window. The peer manager queues the downloads
  // (not owned; may be null, and then nothing is queued).
  FileBrowserWindow(kovTree* root, const char* nick, vxPeerManager* peers);
  ~FileBrowserWindow() override;

  void viewButtonWasClicked(int segment, const QVariant& identifier) override;
  void viewAsTable();
  void viewAsList();
  void viewAsColumns();
  void vxMoveBack();
  // The toolbar's "download": every selected file, and every selected
  // folder with everything below it, into the download folder or (with a
  // local folder, the file system's bytes) into that folder.
  void downloadSelection(const char* localFolder = nullptr);
  // "Download To…": asks for a writable folder, then downloads the
  // selection into it.
  void downloadSelectionTo();
  // The views' context menu: "Download" ("mnuDownload") and "Download
  // To…" ("mnuDownloadTo"), enabled while something is selected. A new menu
  // the caller deletes.
  QMenu* contextMenu();

  void itemClicked(ToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override { return true; }
  bool validateMenuItem(const QString& title);
  bool respondsToMenuAction(MenuAction action) override;
  void performMenuAction(MenuAction action) override;

  void doubleClicked(QAbstractItemView* view, const QModelIndex& index);
  void treeDataSourceWillExpandNode(TreeDataSource* source, kovTree* node) override;

  QMainWindow* getWindow() const { return winFiles; }
  const char* getRemoteUser() const { return remoteUser; }
  TreeDataSource* dataSource() const { return dsFiles; }
  QTableView* tableView() const { return tbvFiles; }
  QTreeView* outlineView() const { return otvFiles; }
  QColumnView* columnView() const { return clvFiles; }
  Toolbar* toolbar() const { return tlbActions; }
  ToolbarDataSource* toolbarSource() const { return dsActions; }
  ViewSelectionButton* viewButton() const;
  QLineEdit* filterField() const { return txtFilter; }
  // A note about the list in the window's status line (a damaged list).
  void showNote(const QString& text);
  QString note() const;

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void closed(FileBrowserWindow* browser);

 private:
  void buildWindow();
  void buildViews();
  void buildToolbar();
  void setUpHeader(QHeaderView* header, const char* prefix);
  void restoreColumns(QHeaderView* header, const char* prefix);
  void showFilePreview(const QModelIndex& index);
  void queueFile(kovTree* node, const char* localFolder);
  void windowShouldClose();

  QTreeView* otvFiles = nullptr;
  QTableView* tbvFiles = nullptr;
  QColumnView* clvFiles = nullptr;
  QMainWindow* winFiles = nullptr;
  QStackedWidget* content = nullptr;
  QWidget* sotvFiles = nullptr;
  QWidget* stbvFiles = nullptr;
  QWidget* sclvFiles = nullptr;
  QLabel* preview = nullptr;
  QLineEdit* txtFilter = nullptr;
  TreeDataSource* dsFiles = nullptr;
  Toolbar* tlbActions = nullptr;
  ToolbarDataSource* dsActions = nullptr;
  kovHashTable* buttonSet = nullptr;
  char* remoteUser = nullptr;
  vxPeerManager* peers;
  bool loaded = false;
  bool closing = false;
  QString lastDownloadFolder;
  // The last answer of validateMenuItem per title, so that the periodic
  // validation logs a title only when its answer changes.
  QHash<QString, bool> validated_;
};
