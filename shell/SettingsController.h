#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "MACToolbarItem.h"

class LinkedListTableSource;
class MACToolbar;
class MACToolbarDataSource;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableView;
class QWidget;
class WindowController;
class kovHashTable;
class vxPeerManager;

// The settings window: three panes chosen from its toolbar (identity, files,
// network) over what a user may change in vxPrefs, and the peer manager's
// shared folders. The controls are filled from the settings each time the
// window is shown and applied when it closes; the main controller then
// hands the change to the core (settingsDidUpdate).
//
// Settings hold Latin-1 texts, except the folders, which are local paths in
// the file system's own bytes.
class SettingsController : public QObject, public MACToolbarTarget {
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
  QMainWindow* getWindow() const { return winSettings; }

  // The toolbar's three buttons switch panes.
  void itemClicked(MACToolbarItem* sender) override;
  // Shows the pane of a toolbar identifier: "identity", "files", "network".
  void showPane(const char* identifier);

  // Shared folders.
  void addSharedFolder();
  // The end of the folder chooser: each folder (as the file system names
  // it) not shared yet becomes a row at the top.
  void addSharedFolders(const QStringList& folders);
  void removeSharedFolers();
  void updateRemoveStatus();
  void updateSharedBytes();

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

  // Upload cap.
  void bandwidthCheckChanged();
  void syncBandwidthLabels();
  static int sldrValToBPS(int position) { return position * position * 8; }
  static int bpsValToSldr(int bytesPerSecond);

  void syncGUIWithPrefs();
  // Applies the controls to the settings and tells the main controller.
  // Returns kDuplicateShareNames when a duplicate share name was dropped,
  // else an empty text.
  QString syncPrefsWithGUI();
  // Whether the window may close now: the first close after a shared folder
  // turned out to hold names that cannot be listed shows a warning and
  // stays open; otherwise the settings are applied.
  bool windowShouldClose();

  // The window's parts, for the tests.
  QLineEdit* nameField() const { return txtName; }
  QLineEdit* emailField() const { return txtEmail; }
  QLineEdit* descriptionField() const { return txtFileDescription; }
  QComboBox* connectionPopUp() const { return cmbConnection; }
  QSpinBox* maxUploadsField() const { return stpMaxUploads; }
  QCheckBox* bandwidthCheck() const { return chkUseBandwidthCap; }
  QSlider* bandwidthSlider() const { return sldBandwidthCap; }
  QLabel* uploadCapLabel() const { return txtUploadCap; }
  QLabel* downloadCapLabel() const { return txtDownloadCap; }
  QRadioButton* activeButton() const { return rdActive; }
  QRadioButton* passiveButton() const { return rdPassive; }
  QPushButton* advancedButton() const { return cmdAdvanced; }
  QDialog* advancedSheet() const { return advancedSheet_; }
  QComboBox* forcedIPCombo() const { return cmbForcedIP; }
  QComboBox* downloadPortCombo() const { return cmbDownloadPort; }
  QComboBox* searchPortCombo() const { return cmbSearchPort; }
  QTableView* sharedTable() const { return tbvSharedFolders; }
  LinkedListTableSource* sharedSource() const { return dsShared; }
  QPushButton* removeButton() const { return cmdRemove; }
  QLabel* bytesSharedLabel() const { return txtBytesShared; }
  QLabel* shareNameWarning() const { return txtShareNameWarning; }
  QLineEdit* downloadFolderField() const { return txtDownloadDirectory; }
  QLineEdit* copyToField() const { return txtCopyFilesTo; }
  MACToolbar* toolbar() const { return tlbActions; }
  QWidget* currentPane() const { return currentPane_; }
  QWidget* pane(const char* identifier) const;
  bool sharedFoldersChanged() const { return fileListNeedsRebuilding; }
  bool hasUnlistableNames() const { return sharedFilesWarningOnClose; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  QWidget* buildProfilePane();
  QWidget* buildFilesPane();
  QWidget* buildConnectionPane();
  void buildAdvancedSheet();
  QComboBox* makeHistoryCombo(const char* objectName);
  void awakeFromNib();
  void buildToolbar();
  void buildSharedTable();
  void restoreSharedColumns();
  void saveSharedColumns();
  void syncIdentityWithPrefs();
  void selectConnectionType(const QString& title);
  void showFolder(QLineEdit* field, const QByteArray& path);
  void rebuildSharedRows();
  kovHashTable* sharedFoldersFromRows(bool* droppedDuplicate);
  void checkShareNames();
  bool hasSharedPath(const QByteArray& path);
  void setActiveMode(bool active);
  bool isPortCombo(QComboBox* combo) const;
  const char* historyFile(QComboBox* combo) const;
  void loadHistory(QComboBox* combo);
  void saveHistory(QComboBox* combo);
  int portValue(QComboBox* combo);
  vxPeerManager* peers() const;
  bool isShuttingDown() const;

  UpdateHandler didUpdate_;
  vxPeerManager* peers_;
  ShutdownQuery shuttingDown_;
  WindowController* mainController = nullptr;

  QComboBox* cmbConnection = nullptr;
  QComboBox* cmbDownloadPort = nullptr;
  QComboBox* cmbForcedIP = nullptr;
  QComboBox* cmbSearchPort = nullptr;
  QRadioButton* rdActive = nullptr;
  QRadioButton* rdPassive = nullptr;
  QPushButton* cmdAdvanced = nullptr;
  QSpinBox* stpMaxUploads = nullptr;  // its field is txtMaxUploads
  QTableView* tbvSharedFolders = nullptr;
  QLineEdit* txtDownloadDirectory = nullptr;
  QLineEdit* txtEmail = nullptr;
  QLineEdit* txtFileDescription = nullptr;
  QLineEdit* txtName = nullptr;
  QWidget* vConnection = nullptr;
  QWidget* vFiles = nullptr;
  QWidget* vProfile = nullptr;
  QMainWindow* winSettings = nullptr;
  QPushButton* cmdRemove = nullptr;
  QLabel* txtBytesShared = nullptr;
  QLabel* txtShareNameWarning = nullptr;
  QLabel* txtUploadCap = nullptr;
  QLabel* txtDownloadCap = nullptr;
  QSlider* sldBandwidthCap = nullptr;
  QCheckBox* chkUseBandwidthCap = nullptr;
  QLineEdit* txtCopyFilesTo = nullptr;
  MACToolbar* tlbActions = nullptr;
  MACToolbarDataSource* dsActions = nullptr;
  LinkedListTableSource* dsShared = nullptr;
  QDialog* advancedSheet_ = nullptr;
  kovHashTable* buttonSet = nullptr;
  QWidget* currentPane_ = nullptr;

  QByteArray fullCopyToPath;
  QByteArray fullDownloadPath;
  bool loaded = false;
  bool fileListNeedsRebuilding = false;
  bool sharedFilesWarningOnClose = false;
  bool menusInstalled = false;
  bool inComboAction = false;
};
