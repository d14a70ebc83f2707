#pragma once

#include <QString>
#include <QStringList>

#include "vxSettingsKeys.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QDialogButtonBox;
class QGroupBox;
class FolderPathField;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class RateField;
class QSpinBox;
class QTableView;
class QWidget;

// The settings window's widgets and their layout, without behaviour: the
// window, its four panes and the sheet of advanced connection options.
// Every control carries the object name it is known by (tests and
// screenshot scenes find controls by these names). SettingsController
// connects, fills and reads them.
//
// The panes and the sheet are children of the window from the start, so
// deleting the window deletes them all, and a search of the window by
// object name finds every control whichever pane is shown.
class SettingsPanes {
 public:
  // The texts the panes show that belong to the controller's behaviour: the
  // connection types offered, the first item of every history combo and
  // the warning about duplicate share names.
  SettingsPanes(const QStringList& connectionTypes, const QString& defaultItem,
                const QString& duplicateNamesWarning);

  // Upload slots a user may choose.
  static constexpr int kMinSlots = vxSettings::maxUploadsInSettingsWindow.min;
  static constexpr int kMaxSlots = vxSettings::maxUploadsInSettingsWindow.max;
  static int clampedSlots(int count);
  // The integer a text starts with, as C's conversion reads it (leading
  // blanks and a sign allowed, stops at the first other character), held
  // within int.
  static int leadingInteger(const QString& text);

  QMainWindow* winSettings = nullptr;

  // Identity.
  QWidget* vProfile = nullptr;
  QLineEdit* txtName = nullptr;
  QLineEdit* txtEmail = nullptr;
  QLineEdit* txtFileDescription = nullptr;
  QComboBox* cmbConnection = nullptr;
  // The identity pane's "Desktop" group.
  QCheckBox* chkKeepRunningInTray = nullptr;
  QCheckBox* chkChatTimestamps = nullptr;
  QCheckBox* chkNotifyPrivateMessage = nullptr;
  QCheckBox* chkNotifyDownloadFinished = nullptr;
  QCheckBox* chkNotifyMention = nullptr;
  QCheckBox* chkDebugLog = nullptr;

  // Files.
  QWidget* vFiles = nullptr;
  QTableView* tbvSharedFolders = nullptr;
  QPushButton* cmdAdd = nullptr;
  QPushButton* cmdRemove = nullptr;
  QLabel* txtBytesShared = nullptr;
  QLabel* txtShareNameWarning = nullptr;
  FolderPathField* txtDownloadDirectory = nullptr;
  FolderPathField* txtCopyFilesTo = nullptr;
  QPushButton* cmdChooseDownloadFolder = nullptr;
  QPushButton* cmdChooseCopyToFolder = nullptr;

  // Network.
  QWidget* vConnection = nullptr;
  QRadioButton* rdActive = nullptr;
  QRadioButton* rdPassive = nullptr;
  QPushButton* cmdAdvanced = nullptr;
  QSpinBox* stpMaxUploads = nullptr;  // its object name is txtMaxUploads
  // The caps, each on while its check box is: fldUploadCap's controls are
  // upCapRate and upCapUnit, fldDownloadCap's downCapRate and downCapUnit.
  QCheckBox* chkUseBandwidthCap = nullptr;
  RateField* fldUploadCap = nullptr;
  QCheckBox* chkUseDownloadCap = nullptr;
  RateField* fldDownloadCap = nullptr;
  // The public hub list's addresses, one per line.
  QPlainTextEdit* txtPublicHubLists = nullptr;

  // The sheet behind the network pane's "Advanced…" button.
  QDialog* advancedSheet = nullptr;
  QComboBox* cmbForcedIP = nullptr;
  QComboBox* cmbDownloadPort = nullptr;
  QComboBox* cmbSearchPort = nullptr;
  QDialogButtonBox* advancedButtons = nullptr;
  QPushButton* cmdAdvancedDefaults = nullptr;

  // Advanced: the network profile.
  QWidget* vAdvanced = nullptr;
  QLineEdit* txtNetKeyEscape = nullptr;
  QLabel* txtNetKeyEscapeWarning = nullptr;
  QLineEdit* txtNetListName = nullptr;
  QLineEdit* txtNetLinkSchemes = nullptr;
  QLineEdit* txtNetTlsLinkSchemes = nullptr;
  QCheckBox* chkNetClientTag = nullptr;
  // Our certificate's keyprint, shown and copied, never edited.
  QLineEdit* txtKeyprint = nullptr;
  QPushButton* cmdCopyKeyprint = nullptr;

 private:
  void buildProfilePane(const QStringList& connectionTypes);
  QWidget* buildDesktopGroup();
  void buildFilesPane(const QString& duplicateNamesWarning);
  void buildSharedTable();
  void buildConnectionPane();
  void buildAdvancedSheet(const QString& defaultItem);
  void buildAdvancedPane();
  QGroupBox* buildCertificateGroup();
};
