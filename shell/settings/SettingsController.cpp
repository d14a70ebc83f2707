/*
 * Runs the settings window: syncGUIWithPrefs copies the stored settings into the controls, and
 * edits then live only in the controls, the shared-folder rows and the two folder paths until
 * applyEdits sends them through syncPrefsWithGUI. That method stores them, hands the shared
 * folders to the peer manager and last calls the update handler. Closing the window refills the
 * controls from the store, so applying has to come before closing. The combo histories and the
 * table's column widths are saved as they change, apart from that cycle. The size of the shared
 * folders is summed on a worker thread, which reports back to the window's thread through a queued
 * call.
 */
#include "SettingsController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QWidget>

#include "DesktopServices.h"
#include "FolderPathField.h"
#include "LinkedListTableSource.h"
#include "RateField.h"
#include "SettingsPanes.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WinLatinStrings.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxCertificate.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxHubListSource.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxLockToKey.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kBuckets = 64;
// These are positions in a kovDatum row as well as table columns: the rows are built as (share
// name, path), so the order here and the constructor calls in rebuildSharedRows and
// addSharedFolders must agree.
constexpr int kNameColumn = 0;
constexpr int kPathColumn = 1;
constexpr int kLowestPort = 1025;
constexpr int kHighestPort = 65535;

// The identifier ties a button to its pane: pane() compares against the same strings, and the
// toolbar's list of items holds them too. A new pane needs an entry in kPaneButtons and a branch
// in pane(), or showPane asserts.
struct PaneButton {
  const char* identifier;
  const char* label;
  const char* tooltip;
};
const PaneButton kPaneButtons[] = {
    {"identity", "Identity", "View identity preferences"},
    {"files", "Files", "View file management preferences"},
    {"network", "Network", "View network connect preferences"},
    {"advanced", "Advanced", "View network profile preferences"},
};

// What the key's escapes may hold, as the core reads them: exactly three
// letters A-Z.
bool isKeyEscape(const QString& text) {
  // The text passes only when keyEscapeFrom gives back the same letters, so whatever it would
  // replace with other letters compares unequal. The length is tested on the QString as well,
  // before any conversion can matter.
  QByteArray bytes = text.toLatin1();
  return text.size() == 3 && bytes == keyEscapeFrom(bytes.constData()).letters;
}

// 80 becomes 1025, 5000 stays as it is, and 70000 becomes 65535.
int clampedPort(int port) { return port <= 1024 ? kLowestPort : std::min(port, kHighestPort); }

// A cap that is off shows this rate, ready to be turned on.
constexpr int64_t kShownWhenOff = 1024 * 1024;

// A stored 0 means no cap. The box is then unchecked while the field still shows 1 MiB/s; that
// figure is not stored by applying, because an unchecked box writes 0 again.
void showCap(int64_t bytesPerSecond, QCheckBox* check, RateField* field) {
  check->setChecked(bytesPerSecond != 0);
  field->setBytes(bytesPerSecond != 0 ? bytesPerSecond : kShownWhenOff);
}

// A folder's own name: the text between the last two "/" of a path that
// ends in "/", or "" when there is none.
QString ownNameOfFolderPath(const QByteArray& path) {
  // "/home/me/Music/" gives "Music".
  kovOwned<char> name(betweenLastLast(path.constData(), "/", "/"));
  return name.get() != nullptr ? QFile::decodeName(name.get()) : QString();
}

// The path as the settings keep folders: ending in "/".
QByteArray folderPath(const QString& folder) {
  // The ending matters to the callers: hasSharedPath compares whole paths byte by byte, and
  // ownNameOfFolderPath needs the last "/" to find the name. "/home/me/Music" becomes
  // "/home/me/Music/", while "/" stays as it is.
  QByteArray path = QFile::encodeName(folder);
  if (!path.endsWith('/')) path += '/';
  return path;
}

// The list holds bare pointers, so the rows are deleted first and the list emptied right after,
// leaving no pointer to a deleted row. The table is not told; the caller has to call refresh() on
// the source.
void deleteRows(kovLinkedList* rows) {
  for (void* row : kovValues(rows)) delete static_cast<kovDatum*>(row);
  rows->clear();
}

// The shared folders: share names are Latin-1 (as others see them, and
// edited in place), folder paths are file-system bytes.
class SharedFolderSource : public LinkedListTableSource {
 public:
  using LinkedListTableSource::LinkedListTableSource;

  QVariant data(const QModelIndex& index, int role) const override {
    // Just the path column's texts are decoded here, since its bytes are in the file system's
    // encoding; other columns and roles take the base class's answer.
    if (index.column() != kPathColumn ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
      return LinkedListTableSource::data(index, role);
    // rowAt is not const, hence the cast; nothing is changed through it here.
    kovDatum* row = const_cast<SharedFolderSource*>(this)->rowAt(index.row());
    if (row == nullptr || row->argc() <= kPathColumn) return QVariant();
    return QFile::decodeName(row->column(kPathColumn));
  }

  // The pointer is still the list's. It is null for a row outside the table, so callers test it
  // before use.
  kovDatum* rowAt(int row) {
    if (row < 0 || row >= rowCount()) return nullptr;
    return static_cast<kovDatum*>(getLinkedList()->get(row));
  }
};

}  // namespace

const QStringList& SettingsController::connectionTypes() {
  static const QStringList types = {"Modem", "ISDN", "DSL", "Cable", "Satellite", "Fibre", "LAN"};
  return types;
}

// The lambdas capture the argument, not the member: mainController is set only after the other
// constructor has finished, so everything awakeFromNib runs still sees it unset. The null peer
// manager makes peers() use the global one.
SettingsController::SettingsController(WindowController* controller)
    : SettingsController(
          [controller](bool sharedFoldersChanged) {
            kovAssert(controller != NULL);
            controller->settingsDidUpdate(sharedFoldersChanged);
          },
          nullptr, [controller] { return controller->shutingDown(); }) {
  mainController = controller;
}

// The first fill of the controls happens inside this constructor, so vxPrefs, supportDir and a
// peer manager, either the one passed in or the global one, must exist before it is called; the
// methods that need them assert this. The controls are connected first, so changes made by the
// fill already reach their handlers.
SettingsController::SettingsController(UpdateHandler didUpdate, vxPeerManager* peers,
                                       ShutdownQuery shuttingDown)
    : didUpdate_(std::move(didUpdate)),
      peers_(peers),
      shuttingDown_(std::move(shuttingDown)),
      ui(new SettingsPanes(connectionTypes(), kDefault, kDuplicateShareNames)),
      buttonSet(new kovHashTable(kBuckets)) {
  connectControls();
  awakeFromNib();
}

SettingsController::~SettingsController() {
  vxLog(vxLogLevel::debug, "dealloc - Settings controller");
  // The walk reports to this object; its report is dropped with it.
  if (sizeWalker_.joinable()) sizeWalker_.join();
  // Filters and connections go before the widgets do, so that nothing the window emits while being
  // torn down calls back into a controller that is partly destroyed.
  ui->winSettings->removeEventFilter(this);
  ui->tbvSharedFolders->removeEventFilter(this);
  if (ui->tbvSharedFolders->selectionModel() != nullptr)
    QObject::disconnect(ui->tbvSharedFolders->selectionModel(), nullptr, this, nullptr);
  QObject::disconnect(ui->tbvSharedFolders->horizontalHeader(), nullptr, this, nullptr);
  // The data source goes while the toolbar and the button table it was built with still exist.
  delete dsActions;
  dsActions = nullptr;
  // The window holds every pane and the sheet.
  delete ui->winSettings;
  delete ui;
  delete buttonSet;
}

QMainWindow* SettingsController::getWindow() const { return ui->winSettings; }

void SettingsController::connectControls() {
  QObject::connect(ui->cmdAdd, &QPushButton::clicked, this, [this] { addSharedFolder(); });
  QObject::connect(ui->cmdRemove, &QPushButton::clicked, this, [this] { removeSharedFolers(); });
  QObject::connect(ui->cmdChooseDownloadFolder, &QPushButton::clicked, this,
                   [this] { chooseDownloadFolder(); });
  QObject::connect(ui->cmdChooseCopyToFolder, &QPushButton::clicked, this,
                   [this] { chooseCopyToFolder(); });

  // The radio buttons use clicked, which setChecked does not emit, so setActiveMode can check them
  // without being called again.
  QObject::connect(ui->rdActive, &QRadioButton::clicked, this, [this] { setActive(); });
  QObject::connect(ui->rdPassive, &QRadioButton::clicked, this, [this] { setPassive(); });
  QObject::connect(ui->cmdAdvanced, &QPushButton::clicked, this, [this] { openAdvancedOptions(); });
  // Unlike clicked, toggled also follows setChecked, so a box changed by showCap enables or
  // disables its rate field too.
  QObject::connect(ui->chkUseBandwidthCap, &QCheckBox::toggled, this,
                   [this] { bandwidthCheckChanged(); });
  QObject::connect(ui->chkUseDownloadCap, &QCheckBox::toggled, this,
                   [this] { bandwidthCheckChanged(); });

  for (QComboBox* combo : {ui->cmbForcedIP, ui->cmbDownloadPort, ui->cmbSearchPort})
    connectHistoryCombo(combo);
  // Accepting the sheet only closes it. Its address and ports stay in the combo boxes until
  // syncPrefsWithGUI reads them, so cancelling the settings window still drops them.
  QObject::connect(ui->advancedButtons, &QDialogButtonBox::accepted, ui->advancedSheet,
                   &QDialog::accept);
  QObject::connect(ui->cmdAdvancedDefaults, &QPushButton::clicked, this,
                   [this] { setAdvancedDefaults(); });
  QObject::connect(ui->cmdCopyKeyprint, &QPushButton::clicked, this,
                   [this] { QGuiApplication::clipboard()->setText(ui->txtKeyprint->text()); });
}

// Below every pane, so that switching panes leaves them in place.
void SettingsController::buildButtons() {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::Apply);
  buttons->setObjectName("settingsButtons");
  const std::pair<QDialogButtonBox::StandardButton, const char*> names[] = {
      {QDialogButtonBox::Ok, "cmdOK"},
      {QDialogButtonBox::Cancel, "cmdCancel"},
      {QDialogButtonBox::Apply, "cmdApply"}};
  for (const auto& [which, name] : names) buttons->button(which)->setObjectName(name);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
                   [this] { applyAndClose(); });
  QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
                   [this] { cancel(); });
  QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
                   [this] { applyEdits(); });
  QStatusBar* bar = ui->winSettings->statusBar();
  bar->setSizeGripEnabled(false);
  // The status bar takes the button box over, so it is deleted along with the window. The stretch
  // of 1 lets it use the bar's width.
  bar->addPermanentWidget(buttons, 1);
}

// One entry can arrive through both signals, for instance picked from the list and then finished
// when the focus leaves. comboAction bears this: the second time the text is already item 1, so
// the list stays and no file is written.
void SettingsController::connectHistoryCombo(QComboBox* combo) {
  QObject::connect(combo, &QComboBox::activated, this, [this, combo] { comboAction(combo); });
  QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, this,
                   [this, combo] { comboAction(combo); });
}

// The order counts. The toolbar must exist before showPane checks its items, and the table's
// source before syncGUIWithPrefs fills it. Histories load before the sync, so the edit fields end
// up with the stored values. loaded turns true last, so column widths set while restoring are not
// saved back.
void SettingsController::awakeFromNib() {
  buildToolbar();
  buildButtons();
  buildSharedTable();
  ui->winSettings->move(240, 320);
  restoreSharedColumns();
  loadHistory(ui->cmbForcedIP);
  loadHistory(ui->cmbDownloadPort);
  loadHistory(ui->cmbSearchPort);
  syncGUIWithPrefs();
  ui->winSettings->installEventFilter(this);
  showPane("identity");
  loaded = true;
}

void SettingsController::buildToolbar() {
  // The values point at string literals, so whoever uses the table must not free them. The table
  // is filled before the data source is built on it.
  for (const PaneButton& button : kPaneButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  tlbActions = new Toolbar(kToolbarIdentifier, ui->winSettings);
  tlbActions->setObjectName(kToolbarIdentifier);
  tlbActions->setAllowsUserCustomization(true);
  tlbActions->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tlbActions->setMovable(false);
  ui->winSettings->addToolBar(tlbActions);
  dsActions = new ToolbarDataSource(buttonSet, tlbActions);
  dsActions->setTarget(this);
  for (const PaneButton& button : kPaneButtons) {
    ToolbarItem* item = dsActions->getButton(button.identifier);
    kovAssert(item != NULL);
    item->setToolTip(button.tooltip);
    // showPane marks the current pane by checking its item, which an action allows only when it is
    // checkable.
    item->setCheckable(true);
  }
  showEveryPaneButton();
}

// A toolbar saved before a pane existed, or customised without one, would
// leave that pane out of reach: its button goes at the end.
void SettingsController::showEveryPaneButton() {
  // With "files" and "identity" shown, the result is "files", "identity", "network", "advanced":
  // the saved order stays and the absent ones follow in the order of kPaneButtons. A toolbar that
  // has them all is not touched.
  QStringList shown = tlbActions->itemIdentifiers();
  bool added = false;
  for (const PaneButton& button : kPaneButtons) {
    if (shown.contains(button.identifier)) continue;
    shown.append(button.identifier);
    added = true;
  }
  if (added) tlbActions->setItemIdentifiers(shown);
}

void SettingsController::buildSharedTable() {
  dsShared = new SharedFolderSource(ui->tbvSharedFolders);
  dsShared->setColumns({kNameColumn, kPathColumn}, {"Share Name", "Folder"});
  dsShared->setColumnEditable(kNameColumn, true);
  QHeaderView* header = ui->tbvSharedFolders->horizontalHeader();
  // The filter catches the Delete key for the table; see eventFilter.
  ui->tbvSharedFolders->installEventFilter(this);
  // A Qt view has no selection model until it has a model, so this connection is made after the
  // source has been built on the table.
  QObject::connect(ui->tbvSharedFolders->selectionModel(), &QItemSelectionModel::selectionChanged,
                   this, [this] { updateRemoveStatus(); });
  QObject::connect(header, &QHeaderView::sectionResized, this, [this] { saveSharedColumns(); });
  // Only an edited share name changes a row in place; the list others see
  // changes with it.
  QObject::connect(dsShared, &QAbstractItemModel::dataChanged, this, [this] {
    fileListNeedsRebuilding = true;
    checkShareNames();
  });
}

// A first launch keeps the table's own widths instead of the store's
// generic column default.
void SettingsController::restoreSharedColumns() {
  QByteArray saved =
      QByteArray(kSharedTableName) + vxSettings::columnInfix + "0" + vxSettings::columnWidthSuffix;
  // Passing nullptr as the fallback tells a width that was never saved from one that was. Column 0
  // alone is asked and stands for the whole table.
  if (vxPrefs != nullptr && vxPrefs->getString(saved.constData(), nullptr) != nullptr) {
    restoreTableColumns(ui->tbvSharedFolders, kSharedTableName);
    return;
  }
  ui->tbvSharedFolders->horizontalHeader()->resizeSection(0, 170);
  ui->tbvSharedFolders->horizontalHeader()->resizeSection(1, 340);
}

void SettingsController::saveSharedColumns() {
  // Ignores the resizes that happen during construction, before loaded is set; otherwise the
  // starting widths would be stored and a later launch would take them for the user's own.
  if (loaded) saveTableColumns(ui->tbvSharedFolders, kSharedTableName);
}

// Showing the window and its panes.

void SettingsController::show() {
  // Menus are added once per window, and only when there is a main controller to supply them.
  if (mainController != nullptr && !menusInstalled) {
    mainController->installMenus(ui->winSettings);
    menusInstalled = true;
  }
  // Each showing starts from the stored settings, so edits that were not applied are replaced.
  syncGUIWithPrefs();
  QRect screen = mainScreenFrame();
  QRect frame = ui->winSettings->frameGeometry();
  // Half the frame's size is taken off the screen's centre. On a 1920 by 1080 screen at the origin
  // the centre is (959, 539), so a 600 by 400 frame goes to (659, 339).
  ui->winSettings->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
  ui->winSettings->show();
  ui->winSettings->raise();
  ui->winSettings->activateWindow();
}

// An unknown identifier gives nullptr, which showPane treats as a failed assertion.
QWidget* SettingsController::pane(const char* identifier) const {
  if (streqv(identifier, "identity")) return ui->vProfile;
  if (streqv(identifier, "files")) return ui->vFiles;
  if (streqv(identifier, "network")) return ui->vConnection;
  if (streqv(identifier, "advanced")) return ui->vAdvanced;
  return nullptr;
}

void SettingsController::itemClicked(ToolbarItem* sender) {
  kovAssert(sender != NULL);
  // The local keeps the converted bytes alive while showPane compares them.
  WinLatinBytes identifier = lossyWinLatinString(sender->itemIdentifier());
  showPane(identifier);
}

// The window takes the pane's size; its top edge stays where it was, as
// only the height and width change.
void SettingsController::showPane(const char* identifier) {
  QWidget* v = pane(identifier);
  if (v == nullptr) kovAssertionFailed("v != nil", __FILE__, __LINE__, __func__);
  // A click toggles the item it hits; the pane shown is the one checked.
  for (const PaneButton& button : kPaneButtons) {
    ToolbarItem* item = dsActions->getButton(button.identifier);
    if (item != nullptr) item->setChecked(streqv(button.identifier, identifier));
  }
  // This test comes after the loop on purpose: clicking the item of the pane already shown
  // unchecks it, and the loop has to check it again although the pane does not change.
  if (v == currentPane_) return;
  // The pane taken out stays the window's, hidden.
  if (currentPane_ != nullptr) {
    // setCentralWidget deletes the widget it replaces, so the old pane is taken out first. Giving
    // it the window as parent again keeps it owned, ready to be shown later and deleted with the
    // window.
    ui->winSettings->takeCentralWidget();
    currentPane_->setParent(ui->winSettings);
    currentPane_->hide();
  }
  ui->winSettings->setCentralWidget(v);
  v->show();
  currentPane_ = v;
  ui->winSettings->adjustSize();
  ui->winSettings->resize(ui->winSettings->sizeHint());
}

// The identity pane's desktop check boxes and their settings.
std::vector<std::pair<QCheckBox*, const vxSettings::BoolSetting*>>
SettingsController::desktopChecks() const {
  // Both directions walk this list, syncIdentityWithPrefs to fill the boxes and syncPrefsWithGUI
  // to store them, so a new pair here is enough to load and save another box.
  return {{ui->chkKeepRunningInTray, &vxSettings::keepRunningInTraySetting},
          {ui->chkChatTimestamps, &vxSettings::chatTimestampsSetting},
          {ui->chkNotifyPrivateMessage, &vxSettings::notifyPrivateMessageSetting},
          {ui->chkNotifyDownloadFinished, &vxSettings::notifyDownloadFinishedSetting},
          {ui->chkNotifyMention, &vxSettings::notifyMentionSetting},
          {ui->chkDebugLog, &vxSettings::debugLogSetting}};
}

// From the settings to the controls.

void SettingsController::syncGUIWithPrefs() {
  kovAssert(vxPrefs != NULL);
  syncIdentityWithPrefs();
  int slotCount = vxPrefs->getInt(vxSettings::maxUploadsInSettingsWindow);
  ui->stpMaxUploads->setValue(slotCount);
  showCap(vxPrefs->getInt64(vxSettings::uploadCapSetting), ui->chkUseBandwidthCap,
          ui->fldUploadCap);
  showCap(vxPrefs->getInt64(vxSettings::downloadCapSetting), ui->chkUseDownloadCap,
          ui->fldDownloadCap);
  // toggled fires only when a box changes, so the rate fields are enabled or disabled here for the
  // case where both boxes already had the right state.
  bandwidthCheckChanged();

  // The paths are kept as file-system bytes beside the fields, which show only a decoded form.
  // Applying stores these bytes, not the shown text.
  fullDownloadPath = vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir);
  fullCopyToPath = vxPrefs->getString(vxSettings::vxCompletedTransfersDir, copyToDir);
  showFolder(ui->txtDownloadDirectory, fullDownloadPath);
  showFolder(ui->txtCopyFilesTo, fullCopyToPath);

  setActiveMode(vxPrefs->getBool(vxSettings::activeModeSetting));
  ui->cmbForcedIP->setEditText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::downloadIPSetting)));
  // A stored port of 0 stands for the default and is shown as that word; portValue turns the word
  // back into 0.
  for (QComboBox* combo : {ui->cmbDownloadPort, ui->cmbSearchPort}) {
    const vxSettings::IntSetting& port = combo == ui->cmbDownloadPort
                                             ? vxSettings::downloadPortSetting
                                             : vxSettings::searchPortSetting;
    int value = vxPrefs->getInt(port);
    combo->setEditText(value == 0 ? QString(kDefault) : QString::number(value));
  }
  rebuildSharedRows();
  syncNetworkProfileWithPrefs();
  ui->txtNetKeyEscapeWarning->hide();
}

void SettingsController::syncNetworkProfileWithPrefs() {
  ui->txtKeyprint->setText(ourCertificate != nullptr ? QString(ourCertificate->keyprint())
                                                     : QString("none"));
  ui->txtNetKeyEscape->setText(storedKeyEscape());
  ui->txtNetListName->setText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::netListNameSetting)));
  ui->txtNetLinkSchemes->setText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::netLinkSchemesSetting)));
  ui->txtNetTlsLinkSchemes->setText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::netTlsLinkSchemesSetting)));
  ui->chkNetClientTag->setChecked(vxPrefs->getBool(vxSettings::netClientTagSetting));
  // Stored on one line, shown one address per line.
  std::string shown;
  // The newline goes before each address but the first, so two addresses make two lines with no
  // empty line at either end. syncPrefsWithNetworkProfile joins them with spaces again.
  for (const std::string& address :
       hubListAddresses(vxPrefs->getString(vxSettings::netPublicHubListsSetting)))
    shown += (shown.empty() ? "" : "\n") + address;
  ui->txtPublicHubLists->setPlainText(stringWithWinLatinString(shown.c_str()));
}

// The escape in force: a stored text that is not three letters A-Z reads
// as the default.
QString SettingsController::storedKeyEscape() const {
  return QString::fromLatin1(configuredKeyEscape().letters);
}

void SettingsController::syncIdentityWithPrefs() {
  ui->txtName->setText(stringWithWinLatinString(vxPrefs->getString(vxSettings::nameSetting)));
  ui->txtEmail->setText(stringWithWinLatinString(vxPrefs->getString(vxSettings::emailSetting)));
  ui->txtFileDescription->setText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::fileDescriptionSetting)));
  selectConnectionType(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::connectionTypeInSettingsWindow)));
  for (auto [check, setting] : desktopChecks()) check->setChecked(vxPrefs->getBool(*setting));
}

// A type that is not among the items (set by another program, or cleaned
// by the core) is offered too, so that applying keeps it.
void SettingsController::selectConnectionType(const QString& title) {
  // A title that was added once is found the next time, so repeated syncs do not pile up copies of
  // it.
  int at = ui->cmbConnection->findText(title, Qt::MatchExactly);
  if (at < 0) {
    ui->cmbConnection->addItem(title);
    at = ui->cmbConnection->count() - 1;
  }
  ui->cmbConnection->setCurrentIndex(at);
}

void SettingsController::showFolder(FolderPathField* field, const QByteArray& path) {
  field->setPath(QFile::decodeName(path));
}

// Each entry goes to the top, so the rows come out in reverse table order.
void SettingsController::rebuildSharedRows() {
  // Fills the table again from the peer manager's folders, where the key is the share name and the
  // value the path. The old rows are deleted before the new ones are added, and refresh() must
  // follow because the list is changed behind the table's back.
  kovLinkedList* rows = dsShared->getLinkedList();
  deleteRows(rows);
  kovHashTable* folders = peers()->getSharedFolders();
  if (folders != nullptr) {
    // The key goes with each value, so the walk needs the enumerator itself.
    kovHashTable::Enumerator each(folders);
    while (each.hasNext()) {
      const char* path = static_cast<const char*>(each.next());
      // currentKey() belongs to the value next() has just returned, so next() has to be called
      // first.
      dsShared->add(new kovDatum(each.currentKey(), path));
    }
  }
  if (ui->tbvSharedFolders->selectionModel() != nullptr)
    ui->tbvSharedFolders->selectionModel()->clearSelection();
  dsShared->refresh();
  updateRemoveStatus();
  updateSharedBytes();
  checkShareNames();
}

// Shared folders.

void SettingsController::addSharedFolder() {
  QFileDialog* panel =
      new QFileDialog(ui->winSettings, "Choose Folders to Share", QDir::homePath());
  panel->setObjectName("sharedFolderChooser");
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  // Only Qt's own dialog lets several folders be chosen at once.
  panel->setOption(QFileDialog::DontUseNativeDialog, true);
  // The views are found by the object names Qt's dialog gives them. Directory mode by itself
  // selects a single folder; extended selection is what lets addSharedFolders receive several.
  for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>()) {
    if (view->objectName() == "listView" || view->objectName() == "treeView")
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  panel->setLabelText(QFileDialog::Accept, "Share");
  runSheet(panel, ui->winSettings, [this, panel](int result) {
    if (result == QDialog::Accepted) addSharedFolders(panel->selectedFiles());
  });
}

// Compares bytes, so it relies on both paths ending in "/". A folder inside one that is already
// shared is a different path and is not found here.
bool SettingsController::hasSharedPath(const QByteArray& path) {
  for (void* row : kovValues(dsShared->getLinkedList()))
    if (streqv(static_cast<kovDatum*>(row)->column(kPathColumn), path.constData())) return true;
  return false;
}

void SettingsController::addSharedFolders(const QStringList& folders) {
  bool added = false;
  for (const QString& folder : folders) {
    QByteArray path = folderPath(folder);
    // Each row is added at once, so this also skips a path that comes twice in the same selection.
    if (hasSharedPath(path)) continue;
    // "/a/Music" and "/b/Music" are both added under the name "Music", as only the path has to be
    // new; checkShareNames then shows the warning and the name can be edited in the table.
    WinLatinBytes name = lossyWinLatinString(ownNameOfFolderPath(path));
    dsShared->add(new kovDatum(name.get(), path.constData()));
    fileListNeedsRebuilding = true;
    added = true;
  }
  dsShared->refresh();
  // The walk over the folders and the name check are spared when every chosen folder was already
  // there.
  if (added) {
    updateSharedBytes();
    checkShareNames();
  }
}

void SettingsController::removeSharedFolers() {
  if (!ui->tbvSharedFolders->selectionModel()->hasSelection()) return;
  // While a share name is being edited the row must stay, since the open editor belongs to it.
  if (dsShared->isEditingCell()) return;
  fileListNeedsRebuilding = true;
  dsShared->deleteSelectedItems();
  updateSharedBytes();
  updateRemoveStatus();
  checkShareNames();
}

void SettingsController::updateRemoveStatus() {
  // Called after the rows are rebuilt or removed as well as on selection changes, so the button
  // does not depend on the signal alone.
  ui->cmdRemove->setEnabled(ui->tbvSharedFolders->selectionModel()->hasSelection());
}

void SettingsController::updateSharedBytes() {
  // The thread stays joinable from its start until sizeWalkDone joins it, which makes this the
  // test for a walk in progress. Assigning a new thread over a joinable one would end the program.
  // Requests made meanwhile share one flag: three changes during a walk lead to one more walk, not
  // three.
  if (sizeWalker_.joinable()) {
    sizeWalkPending_ = true;
    return;
  }
  startSizeWalk();
}

// A large share takes long to walk, so the walk leaves the window's thread.
// It reads only copies of the paths, and the walker takes nothing from the
// checked allocator, which serves the window's thread alone.
void SettingsController::startSizeWalk() {
  std::vector<std::string> folders;
  for (void* row : kovValues(dsShared->getLinkedList())) {
    // The ending "/" is taken off for the walk, but a path of just "/" keeps it: "/data/Music/"
    // becomes "/data/Music", and "/" stays.
    std::string folder = static_cast<kovDatum*>(row)->column(kPathColumn);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folders.push_back(std::move(folder));
  }
  sizeWalker_ = std::thread([this, folders = std::move(folders)] {
    bool allReadable = true;
    int64_t total = 0;
    // One flag goes to every folder, starting as true, so it describes the whole share rather than
    // the last folder walked.
    for (const std::string& folder : folders) total += sharedBytesIn(folder.c_str(), &allReadable);
    // The queued call runs sizeWalkDone on this object's thread, where the labels and members may
    // be touched. The worker itself must not change them.
    QMetaObject::invokeMethod(
        this, [this, total, allReadable] { sizeWalkDone(total, allReadable); },
        Qt::QueuedConnection);
  });
}

void SettingsController::sizeWalkDone(int64_t total, bool allReadable) {
  // The report is the last thing the worker does, so the join hardly waits. It also leaves the
  // thread object free for startSizeWalk to assign.
  sizeWalker_.join();
  // The rows changed during the walk, so this total is already out of date; it is dropped and the
  // current rows are walked instead.
  if (sizeWalkPending_) {
    sizeWalkPending_ = false;
    startSizeWalk();
    return;
  }
  // Every finished walk sets this anew, so the warning in applyAndClose can come back after a
  // later walk even if it was shown before.
  sharedFilesWarningOnClose = !allReadable;
  kovOwned<char> size(formatBytes(total));
  ui->txtBytesShared->setText(QString("Shared Folders: ") + stringWithWinLatinString(size));
}

// Only the first of rows with the same name is kept when the settings are
// applied; the warning says so while it can still be fixed.
void SettingsController::checkShareNames() {
  bool duplicate = false;
  // Uses the same method as applying does, so the warning appears exactly when a row would be
  // dropped. The table built here serves the check alone, so its copied paths and the table are
  // freed at once.
  kovHashTable* folders = sharedFoldersFromRows(&duplicate);
  for (void* path : kovValues(folders)) kovFree(path);
  delete folders;
  ui->txtShareNameWarning->setVisible(duplicate);
}

kovHashTable* SettingsController::sharedFoldersFromRows(bool* droppedDuplicate) {
  // The caller owns the table and the path copies in it: checkShareNames frees both, while
  // syncPrefsWithGUI hands them to setSharedFolders. For rows "Music" at /a/Music/ and then
  // "Music" at /b/Music/, the table holds /a/Music/ and the flag is set.
  kovHashTable* folders = new kovHashTable(kBuckets);
  *droppedDuplicate = false;
  for (void* each : kovValues(dsShared->getLinkedList())) {
    kovDatum* row = static_cast<kovDatum*>(each);
    if (folders->contains(row->column(kNameColumn))) {
      *droppedDuplicate = true;
      continue;
    }
    folders->put(row->column(kNameColumn), copyString(row->column(kPathColumn)));
  }
  return folders;
}

// The download and copy-to folders.

void SettingsController::chooseDownloadFolder() {
  // A folder chosen but not yet applied comes first, so the chooser opens where the field points.
  // The stored folder serves only when there is none.
  QByteArray start =
      !fullDownloadPath.isEmpty()
          ? fullDownloadPath
          : QByteArray(vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir));
  chooseFolder(ui->winSettings, "Choose the Download Folder", QFile::decodeName(start),
               [this](const QString& folder) { downloadFolderChosen(folder); });
}

void SettingsController::chooseCopyToFolder() {
  QByteArray start =
      !fullCopyToPath.isEmpty()
          ? fullCopyToPath
          : QByteArray(vxPrefs->getString(vxSettings::vxCompletedTransfersDir, copyToDir));
  // Both the current choice and the stored one may be empty here, so the home folder gives the
  // chooser a place to start.
  if (start.isEmpty()) start = QFile::encodeName(QDir::homePath());
  chooseFolder(ui->winSettings, "Choose Where Finished Files Go", QFile::decodeName(start),
               [this](const QString& folder) { copyToFolderChosen(folder); });
}

bool SettingsController::refusedAsUnwritable(const QString& folder) {
  // An empty reason means the folder can be written. Otherwise the alert is shown here, so callers
  // just stop and keep their previous folder.
  QString reason = unwritableReason(folder);
  if (reason.isEmpty()) return false;
  alertUnwritableFolder(ui->winSettings, folder, reason);
  return true;
}

void SettingsController::downloadFolderChosen(const QString& folder) {
  // The empty test comes first, so no alert appears when there is no folder. Only the member and
  // the field change; the setting is written by syncPrefsWithGUI.
  if (folder.isEmpty() || refusedAsUnwritable(folder)) return;
  fullDownloadPath = folderPath(folder);
  showFolder(ui->txtDownloadDirectory, fullDownloadPath);
}

void SettingsController::copyToFolderChosen(const QString& folder) {
  if (folder.isEmpty() || refusedAsUnwritable(folder)) return;
  fullCopyToPath = folderPath(folder);
  showFolder(ui->txtCopyFilesTo, fullCopyToPath);
}

// Network.

void SettingsController::setActiveMode(bool active) {
  ui->rdActive->setChecked(active);
  ui->rdPassive->setChecked(!active);
  // The advanced sheet can be opened only in active mode, and openAdvancedOptions checks this
  // button's state for callers that do not go through a click.
  ui->cmdAdvanced->setEnabled(active);
}

void SettingsController::setActive() { setActiveMode(true); }

void SettingsController::setPassive() { setActiveMode(false); }

void SettingsController::openAdvancedOptions() {
  if (!ui->cmdAdvanced->isEnabled()) return;
  ui->advancedSheet->open();
}

void SettingsController::setAdvancedDefaults() {
  for (QComboBox* combo : {ui->cmbForcedIP, ui->cmbDownloadPort, ui->cmbSearchPort}) {
    // Setting the index or the text from code does not emit activated, so choosing the defaults
    // leaves the histories and their files alone. The change is stored when the settings are
    // applied.
    combo->setCurrentIndex(0);
    combo->setEditText(kDefault);
  }
}

bool SettingsController::isPortCombo(QComboBox* combo) const {
  return combo == ui->cmbDownloadPort || combo == ui->cmbSearchPort;
}

// Takes the combo's text as an entry: tidies it, moves it to the top of the history below item 0,
// and saves the history if it changed. It runs on a pick, at the end of editing, and again when
// applying.
void SettingsController::comboAction(QComboBox* combo) {
  kovAssert(combo != NULL);
  // Changing the items and the text below can emit signals that lead back here; the flag makes
  // such a call do nothing.
  if (inComboAction) return;
  QString text = combo->currentText().trimmed();
  // An emptied field means the default as well.
  if (text.isEmpty()) {
    combo->setEditText(kDefault);
    return;
  }
  if (text == kDefault) return;
  // Ports are brought into 1025 to 65535 before they enter the history, so "70000" is kept and
  // shown as "65535". Addresses pass unchanged apart from the trimming.
  if (isPortCombo(combo)) text = QString::number(clampedPort(SettingsPanes::leadingInteger(text)));
  inComboAction = true;
  // Item 1 is the latest entry. When it is the same text, neither the list nor the file needs a
  // change.
  bool unchanged = combo->count() > 1 && combo->itemText(1) == text;
  if (!unchanged) {
    // Removes older copies, so that each text is listed once. With 5000 and 6000 below item 0,
    // entering 6000 gives 6000 and then 5000. The loop ends at -1 when no copy is left, and never
    // removes item 0.
    for (int at = combo->findText(text, Qt::MatchExactly); at > 0;
         at = combo->findText(text, Qt::MatchExactly))
      combo->removeItem(at);
    combo->insertItem(1, text);
  }
  combo->setCurrentIndex(1);
  combo->setEditText(text);
  inComboAction = false;
  if (!unchanged) saveHistory(combo);
}

// A combo that is none of the three fails the assertion, so a new history combo needs its own file
// here.
const char* SettingsController::historyFile(QComboBox* combo) const {
  if (combo == ui->cmbForcedIP) return kIPHistoryFile;
  if (combo == ui->cmbDownloadPort) return kDownloadPortHistoryFile;
  kovAssert(combo == ui->cmbSearchPort);
  return kSearchPortHistoryFile;
}

// The file holds the items in reverse order, one a line; reading it back
// reverses them again.
void SettingsController::saveHistory(QComboBox* combo) {
  kovAssert(supportDir != NULL);
  kovLinkedList* lines = new kovLinkedList;
  std::vector<WinLatinBytes> texts;
  // The list keeps bare pointers to the bytes held in texts. Reserving the full count keeps the
  // vector from reallocating under them, and texts outlives the write.
  texts.reserve(static_cast<size_t>(combo->count()));
  for (int i = 0; i < combo->count(); i++) {
    if (combo->itemText(i) == kDefault) continue;
    texts.push_back(lossyWinLatinString(combo->itemText(i)));
    lines->addFirst(const_cast<char*>(texts.back().get()));
  }
  kovOwned<char> path(concat(supportDir, historyFile(combo)));
  // A failed write is only logged; the history in the combo stays usable.
  if (!kovLinkedList::writeLines(lines, path))
    vxLog(vxLogLevel::error, "Could not save the history %s", path.get());
  delete lines;
}

void SettingsController::loadHistory(QComboBox* combo) {
  kovAssert(supportDir != NULL);
  kovOwned<char> path(concat(supportDir, historyFile(combo)));
  // No file yet means no history, which leaves the combo's own items.
  if (!kovFileExists(path)) return;
  kovLinkedList* lines = kovLinkedList::readLines(path);
  for (void* each : kovValues(lines)) {
    // Takes over the line read from the file, so it is freed at the end of each turn, also when
    // the text is skipped as empty, default or already listed.
    kovOwned<char> line(static_cast<char*>(each));
    QString text = stringWithWinLatinString(line);
    if (text != kDefault && !text.isEmpty() && combo->findText(text, Qt::MatchExactly) < 0)
      combo->addItem(text);
  }
  delete lines;
}

int SettingsController::portValue(QComboBox* combo) {
  QString text = combo->currentText().trimmed();
  // 0 is how the settings store the default port. syncPrefsWithGUI calls comboAction first, so any
  // other text has already been clamped.
  if (text.isEmpty() || text == kDefault) return 0;
  return SettingsPanes::leadingInteger(text);
}

// Caps.

void SettingsController::bandwidthCheckChanged() {
  ui->fldUploadCap->setEnabled(ui->chkUseBandwidthCap->isChecked());
  ui->fldDownloadCap->setEnabled(ui->chkUseDownloadCap->isChecked());
}

// From the controls to the settings.

QString SettingsController::syncPrefsWithGUI() {
  // Writes the controls to the settings and tells the handler, in an order the steps depend on.
  // Returns the duplicate-name text when a shared folder was dropped, else an empty string.
  kovAssert(vxPrefs != NULL);
  vxPrefs->setString(vxSettings::nameSetting, lossyWinLatinString(ui->txtName->text()));
  vxPrefs->setString(vxSettings::emailSetting, lossyWinLatinString(ui->txtEmail->text()));
  vxPrefs->setString(vxSettings::fileDescriptionSetting,
                     lossyWinLatinString(ui->txtFileDescription->text()));
  vxPrefs->setString(vxSettings::connectionTypeSetting,
                     lossyWinLatinString(ui->cmbConnection->currentText()));
  for (auto [check, setting] : desktopChecks()) vxPrefs->setBool(*setting, check->isChecked());
  // Switches the log at once, without waiting for another launch.
  vxSetDebugLog(vxPrefs->getBool(vxSettings::debugLogSetting));
  // A count outside the allowed range is not stored, so the earlier setting stays in force.
  int slotCount = SettingsPanes::leadingInteger(ui->stpMaxUploads->text());
  if (slotCount >= SettingsPanes::kMinSlots && slotCount <= SettingsPanes::kMaxSlots)
    vxPrefs->setInt(vxSettings::maxUploadsInSettingsWindow, slotCount);
  // The old folder must be read before the setting is overwritten; the same call after the write
  // gives the new one. followDownloadFolder needs both.
  kovOwned<char> oldDownloads(downloadFolderPath());
  if (!fullDownloadPath.isEmpty())
    vxPrefs->setString(vxSettings::vxDownloadDirectory, fullDownloadPath.constData());
  // Files queued for the old folder that never started go to the new one.
  peers()->getQueue()->followDownloadFolder(oldDownloads, kovOwned<char>(downloadFolderPath()));
  if (!fullCopyToPath.isEmpty())
    vxPrefs->setString(vxSettings::vxCompletedTransfersDir, fullCopyToPath.constData());
  // An unchecked box stores 0, meaning no cap. A field nobody touched gives back the exact rate it
  // was set to, so applying does not round it.
  vxPrefs->setInt64(vxSettings::uploadCapSetting,
                    ui->chkUseBandwidthCap->isChecked() ? ui->fldUploadCap->bytes() : 0);
  vxPrefs->setInt64(vxSettings::downloadCapSetting,
                    ui->chkUseDownloadCap->isChecked() ? ui->fldDownloadCap->bytes() : 0);

  bool droppedDuplicate = false;
  // The new table is handed over here and not used again in this method.
  peers()->setSharedFolders(sharedFoldersFromRows(&droppedDuplicate));

  // Text typed without Return counts as entered.
  for (QComboBox* combo : {ui->cmbForcedIP, ui->cmbDownloadPort, ui->cmbSearchPort})
    comboAction(combo);
  vxPrefs->setBool(vxSettings::activeModeSetting, ui->rdActive->isChecked());
  QString address = ui->cmbForcedIP->currentText().trimmed();
  vxPrefs->setString(vxSettings::downloadIPSetting,
                     lossyWinLatinString(address.isEmpty() ? QString(kDefault) : address));
  vxPrefs->setInt(vxSettings::downloadPortSetting, portValue(ui->cmbDownloadPort));
  vxPrefs->setInt(vxSettings::searchPortSetting, portValue(ui->cmbSearchPort));
  syncPrefsWithNetworkProfile();

  // The flag is copied and cleared before the handler runs, so a change noted during the call is
  // kept for the next apply. The handler comes after all settings and folders are stored, so it
  // can read the new ones.
  bool sharedChanged = fileListNeedsRebuilding;
  fileListNeedsRebuilding = false;
  if (didUpdate_) didUpdate_(sharedChanged);
  // The core cleans the identity; show what it kept.
  syncIdentityWithPrefs();
  // This refills the escape field but does not hide its warning, so a warning raised by
  // syncPrefsWithNetworkProfile stays in sight.
  syncNetworkProfileWithPrefs();
  if (!droppedDuplicate) return QString();
  vxLog(vxLogLevel::warning, "%s", kDuplicateShareNames);
  return kDuplicateShareNames;
}

// A half-typed escape would break every login with a key, so it is never
// stored: the field gets the stored escape back, and the warning under it
// says so.
void SettingsController::syncPrefsWithNetworkProfile() {
  if (isKeyEscape(ui->txtNetKeyEscape->text())) {
    vxPrefs->setString(vxSettings::netKeyEscapeSetting,
                       lossyWinLatinString(ui->txtNetKeyEscape->text()));
    ui->txtNetKeyEscapeWarning->hide();
  } else {
    ui->txtNetKeyEscape->setText(storedKeyEscape());
    ui->txtNetKeyEscapeWarning->show();
  }
  // An emptied name means the default, as nothing could be served under "".
  QString listName = ui->txtNetListName->text().trimmed();
  if (listName.isEmpty()) listName = vxSettings::netListNameSetting.fallback;
  vxPrefs->setString(vxSettings::netListNameSetting, lossyWinLatinString(listName));
  vxPrefs->setString(vxSettings::netLinkSchemesSetting,
                     lossyWinLatinString(ui->txtNetLinkSchemes->text().trimmed()));
  vxPrefs->setString(vxSettings::netTlsLinkSchemesSetting,
                     lossyWinLatinString(ui->txtNetTlsLinkSchemes->text().trimmed()));
  vxPrefs->setBool(vxSettings::netClientTagSetting, ui->chkNetClientTag->isChecked());
  std::string addresses;
  WinLatinBytes typed = lossyWinLatinString(ui->txtPublicHubLists->toPlainText());
  // The reverse of the display in syncNetworkProfileWithPrefs: the addresses typed one per line
  // are stored with a single space between them.
  for (const std::string& address : hubListAddresses(typed.get()))
    addresses += (addresses.empty() ? "" : " ") + address;
  vxPrefs->setString(vxSettings::netPublicHubListsSetting, addresses.c_str());
  // Takes no argument, so the setting has to be stored before it is called.
  followPublicHubListSetting();
}

// The first close with an escape that cannot be stored shows the Advanced
// pane with the stored escape back in the field and the warning; closing
// again keeps that one.
bool SettingsController::refuseInvalidKeyEscape() {
  if (isKeyEscape(ui->txtNetKeyEscape->text())) return false;
  // With the window hidden or the program ending, nobody could see the warning, so the apply goes
  // on. syncPrefsWithNetworkProfile then keeps the stored escape by itself.
  if (!ui->winSettings->isVisible() || isShuttingDown()) return false;
  // The stored escape is valid, so the next attempt gets past the first test. Nothing has been
  // stored on this refused attempt, and the other edits are still in the controls.
  ui->txtNetKeyEscape->setText(storedKeyEscape());
  ui->txtNetKeyEscapeWarning->show();
  showPane("advanced");
  return true;
}

void SettingsController::applyAndClose() {
  if (sharedFilesWarningOnClose && ui->winSettings->isVisible() && !isShuttingDown()) {
    runAlertSheet(ui->winSettings, "Shared Folders", kUnicodeWarning);
    // Clearing the flag lets the next OK go through: the first one shows the warning and returns
    // with nothing applied, the second applies and closes.
    sharedFilesWarningOnClose = false;
    return;
  }
  // The edits must be stored before close(), whose event refills the controls from the settings. A
  // refused escape keeps the window open.
  if (applyEdits()) ui->winSettings->close();
}

bool SettingsController::applyEdits() {
  if (refuseInvalidKeyEscape()) return false;
  syncPrefsWithGUI();
  return true;
}

// No edits are dropped here; the close event reaches windowShouldClose, which does it for the
// title bar's close button as well.
void SettingsController::cancel() { ui->winSettings->close(); }

bool SettingsController::windowShouldClose() {
  // This runs after OK too. The settings already hold the applied values by then, so the refill
  // just shows them again.
  discardEdits();
  saveToolbar(tlbActions);
  return true;
}

// The stored settings and shared folders back in the controls.
void SettingsController::discardEdits() {
  // The refill also rebuilds the shared rows, dropping folders added and bringing back folders
  // removed since the last apply. The rows then match what the peer manager holds, which is why
  // the rebuild flag can be cleared next.
  syncGUIWithPrefs();
  fileListNeedsRebuilding = false;
  ui->txtNetKeyEscapeWarning->hide();
}

bool SettingsController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->winSettings && event->type() == QEvent::Close) {
    if (!windowShouldClose()) {
      event->ignore();
      return true;
    }
    // False lets the window handle the event and close; returning true would swallow it.
    return false;
  }
  // While a share name is edited, Delete belongs to the text editor, so the key removes rows only
  // when no cell is open.
  if (watched == ui->tbvSharedFolders && event->type() == QEvent::KeyRelease &&
      isDeleteKey(static_cast<QKeyEvent*>(event)) && !dsShared->isEditingCell()) {
    removeSharedFolers();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

vxPeerManager* SettingsController::peers() const {
  // The global is read at each call, not kept, so a controller built without a manager uses
  // whichever is current.
  vxPeerManager* manager = peers_ != nullptr ? peers_ : peerManager;
  kovAssert(manager != NULL);
  return manager;
}

bool SettingsController::isShuttingDown() const {
  // An empty query falls back to the global flag.
  return shuttingDown_ ? shuttingDown_() : shutingDown;
}
