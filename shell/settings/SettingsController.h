#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "ToolbarItem.h"
#include "vxSettingsKeys.h"

class LinkedListTableSource;
class Toolbar;
class ToolbarDataSource;
class QCheckBox;
class QComboBox;
class FolderPathField;
class QLineEdit;
class QMainWindow;
class QWidget;
class SettingsPanes;
class WindowController;
class kovHashTable;
class vxPeerManager;

// The settings window's behaviour: four panes chosen from its toolbar
// (identity, files, network, advanced) over what a user may change in
// vxPrefs, and the peer manager's shared folders. The widgets themselves
// are built by SettingsPanes. The controls are filled from the settings
// each time the window is shown. OK applies them and closes the window,
// Apply applies them, and Cancel or the close box put back what is stored;
// the main controller hands each change to the core (settingsDidUpdate).
//
// Settings hold Latin-1 texts, except the folders, which are local paths in
// the file system's own bytes.
class SettingsController : public QObject, public ToolbarTarget {
  Q_OBJECT

 public:
  // Called after the settings were applied, with whether the shared
  // folders changed since the last time.
  using UpdateHandler = std::function<void(bool sharedFoldersChanged)>;
  using ShutdownQuery = std::function<bool()>;

  static constexpr char kToolbarIdentifier[] = "vxSettingsToolBar";
  static constexpr char kSharedTableName[] = "tbvSharedFolders";
  static constexpr char kDefault[] = "Default";
  static constexpr char kIPHistoryFile[] = "advIPAddresses.config";
  static constexpr char kDownloadPortHistoryFile[] = "advDownloadPorts.config";
  static constexpr char kSearchPortHistoryFile[] = "advSearchPorts.config";
  static constexpr char kDuplicateShareNames[] = "All Share Names Must Be Unique";
  static constexpr char kUnicodeWarning[] =
      "Folders with unicode characters in their paths, cannot be shared. Please make sure none "
      "of your shared folders exist in paths who's names contain unicode characters.";
  // The items of the connection-type pop-up, slowest first.
  static const QStringList& connectionTypes();

  // Changes go to the main controller; the shared folders are those of the
  // launch's peerManager.
  explicit SettingsController(WindowController* controller);
  // The same window without a main controller (null peers: peerManager).
  SettingsController(UpdateHandler didUpdate, vxPeerManager* peers,
                     ShutdownQuery shuttingDown = nullptr);
  ~SettingsController() override;

  // Fills the controls from the settings, centres the window and brings it
  // to the front.
  void show();
  QMainWindow* getWindow() const;

  // The toolbar's three buttons switch panes.
  void itemClicked(ToolbarItem* sender) override;
  // Shows the pane of a toolbar identifier: "identity", "files", "network",
  // "advanced".
  void showPane(const char* identifier);

  // Shared folders.
  void addSharedFolder();
  // The end of the folder chooser: each folder (as the file system names
  // it) not shared yet becomes a row at the top.
  void addSharedFolders(const QStringList& folders);
  void removeSharedFolers();
  void updateRemoveStatus();
  // Adds up the shared folders' sizes on a worker thread; the size line
  // (and the warning about names that cannot be listed) follows when the
  // walk is done. A change during a walk walks again after it.
  void updateSharedBytes();
  bool isWalkingSharedFolders() const { return sizeWalker_.joinable(); }

  // The download and copy-to folders, by chooser sheet or directly (an
  // empty text is a cancelled sheet).
  void chooseDownloadFolder();
  void chooseCopyToFolder();
  void downloadFolderChosen(const QString& folder);
  void copyToFolderChosen(const QString& folder);

  // Network.
  void setActive();
  void setPassive();
  void setAdvancedDefaults();
  void openAdvancedOptions();
  // Takes the combo's text into its history (ports clamped to 1025 to
  // 65535), most recent first after "Default", and saves the history.
  void comboAction(QComboBox* combo);

  // The caps' fields are enabled while their check boxes are on.
  void bandwidthCheckChanged();

  void syncGUIWithPrefs();
  // Applies the controls to the settings and tells the main controller. A
  // key escape that is not three letters A-Z is not stored; the field shows
  // the stored one again. Returns kDuplicateShareNames when a duplicate
  // share name was dropped, else an empty text.
  QString syncPrefsWithGUI();
  // The window's buttons. OK applies and closes; the first OK after a
  // shared folder turned out to hold names that cannot be listed shows a
  // warning and stays open. OK and Apply with a key escape that is not
  // three letters A-Z put the saved escape back on the Advanced pane with a
  // warning, apply nothing and keep the window open; applyEdits returns
  // whether the settings were applied.
  void applyAndClose();
  bool applyEdits();
  // Cancel: closes the window without applying.
  void cancel();
  // Any close (Cancel, the close box, quitting) leaves the edits that were
  // not applied behind: the controls show the stored settings again.
  bool windowShouldClose();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void connectControls();
  void buildButtons();
  void discardEdits();
  void connectHistoryCombo(QComboBox* combo);
  void awakeFromNib();
  void buildToolbar();
  void showEveryPaneButton();
  void buildSharedTable();
  void restoreSharedColumns();
  void saveSharedColumns();
  void syncIdentityWithPrefs();
  std::vector<std::pair<QCheckBox*, const vxSettings::BoolSetting*>> desktopChecks() const;
  void syncNetworkProfileWithPrefs();
  void selectConnectionType(const QString& title);
  void showFolder(FolderPathField* field, const QByteArray& path);
  // Alerts and answers true when files cannot be saved in the folder.
  bool refusedAsUnwritable(const QString& folder);
  void rebuildSharedRows();
  kovHashTable* sharedFoldersFromRows(bool* droppedDuplicate);
  void checkShareNames();
  bool hasSharedPath(const QByteArray& path);
  void setActiveMode(bool active);
  void startSizeWalk();
  void sizeWalkDone(int64_t total, bool allReadable);
  bool isPortCombo(QComboBox* combo) const;
  const char* historyFile(QComboBox* combo) const;
  void loadHistory(QComboBox* combo);
  void saveHistory(QComboBox* combo);
  int portValue(QComboBox* combo);
  QString storedKeyEscape() const;
  bool refuseInvalidKeyEscape();
  void syncPrefsWithNetworkProfile();
  QWidget* pane(const char* identifier) const;
  vxPeerManager* peers() const;
  bool isShuttingDown() const;

  UpdateHandler didUpdate_;
  vxPeerManager* peers_;
  ShutdownQuery shuttingDown_;
  WindowController* mainController = nullptr;

  SettingsPanes* ui = nullptr;
  Toolbar* tlbActions = nullptr;
  ToolbarDataSource* dsActions = nullptr;
  LinkedListTableSource* dsShared = nullptr;
  kovHashTable* buttonSet = nullptr;
  QWidget* currentPane_ = nullptr;

  QByteArray fullCopyToPath;
  QByteArray fullDownloadPath;
  bool loaded = false;
  bool fileListNeedsRebuilding = false;
  bool sharedFilesWarningOnClose = false;
  bool menusInstalled = false;
  bool inComboAction = false;
  std::thread sizeWalker_;
  bool sizeWalkPending_ = false;
};
