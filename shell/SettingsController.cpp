/*
 * Builds the preferences window in code, fills its controls from the settings and writes them back
 * when the window closes. The constructor does the building and the first filling, so vxPrefs,
 * supportDir and a peer manager must exist before it runs. show() fills the controls again; a
 * close event reaches eventFilter(), which asks windowShouldClose(), and that applies the edits
 * through syncPrefsWithGUI(). Until then they live in the controls, in the rows of dsShared and in
 * the two full folder paths. Address and port histories and the column widths are saved as they
 * change.
 */
#include "SettingsController.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "DesktopServices.h"
#include "LinkedListTableSource.h"
#include "MACGlobals.h"
#include "MACToolbar.h"
#include "MACToolbarDataSource.h"
#include "WinLatinStrings.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxPeerManager.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kBuckets = 64;
constexpr int kNameColumn = 0;
constexpr int kPathColumn = 1;
constexpr int kMinSlots = 1;
constexpr int kMaxSlots = 32;
constexpr int kLowestPort = 1025;
constexpr int kHighestPort = 65535;
// Slider position v is shown as a rate of v * v * 8, so the top is 128 * 128 * 8 = 131072, and the
// steps are finer at low rates than at high ones.
constexpr int kSliderTop = 128;
constexpr int kPaneWidth = 580;

struct PaneButton {
  const char* identifier;
  const char* label;
  const char* tooltip;
};
// The identifiers tie three places together: the keys of buttonSet, the items asked of dsActions
// and the names pane() knows. A button added here without a branch in pane() ends in the assertion
// of showPane() when it is clicked.
const PaneButton kPaneButtons[] = {
    {"identity", "Identity", "View identity preferences"},
    {"files", "Files", "View file management preferences"},
    {"network", "Network", "View network connect preferences"},
};

// The integer a text starts with, as C's conversion reads it (leading
// blanks and a sign allowed, stops at the first other character), held
// within int.
int leadingInteger(const QString& text) {
  WinLatinBytes bytes = lossyWinLatinString(text);
  errno = 0;
  // strtoll stops at the ends of long long, so even a very long row of digits comes out as
  // INT32_MAX. "12abc" gives 12. Text that starts with no number, the empty one included, gives 0,
  // which clampedSlots() raises to 1 and clampedPort() to 1025.
  long long value = strtoll(bytes, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

int clampedSlots(int count) { return count < kMinSlots ? kMinSlots : std::min(count, kMaxSlots); }

// Everything up to 1024, negative numbers included, becomes 1025: 80 gives 1025, 8000 stays as it
// is and 70000 gives 65535.
int clampedPort(int port) { return port <= 1024 ? kLowestPort : std::min(port, kHighestPort); }

// A folder's own name: the text between the last two "/" of a path that
// ends in "/", or "" when there is none.
QString ownNameOfFolderPath(const QByteArray& path) {
  // "/home/me/Music/" gives "Music". The text handed back is owned here and freed once it is
  // decoded.
  char* name = betweenLastLast(path.constData(), "/", "/");
  if (name == nullptr) return QString();
  QString shown = QFile::decodeName(name);
  kovFree(name);
  return shown;
}

// The path as the settings keep folders: ending in "/".
QByteArray folderPath(const QString& folder) {
  // The bytes are those the file system uses, not Latin-1. The test for the last character keeps
  // "/" from turning into "//".
  QByteArray path = QFile::encodeName(folder);
  if (!path.endsWith('/')) path += '/';
  return path;
}

void deleteRows(kovLinkedList* rows) {
  // Each row is deleted through its real type, and only then is the list emptied, so that it keeps
  // no pointer to a deleted row.
  kovLinkedList::Enumerator* each = rows->enumerator();
  while (each->hasNext()) delete static_cast<kovDatum*>(each->next());
  delete each;
  rows->clear();
}

// The shared folders: share names are Latin-1 (as others see them, and
// edited in place), folder paths are file-system bytes.
class SharedFolderSource : public LinkedListTableSource {
 public:
  using LinkedListTableSource::LinkedListTableSource;

  QVariant data(const QModelIndex& index, int role) const override {
    // Only the text of the path column is handled here, because its bytes need the file-name
    // decoding; share names and all other roles go to the base class.
    if (index.column() != kPathColumn ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
      return LinkedListTableSource::data(index, role);
    kovDatum* row = const_cast<SharedFolderSource*>(this)->rowAt(index.row());
    // A row that is gone, or that has no path column, shows an empty cell.
    if (row == nullptr || row->argc() <= kPathColumn) return QVariant();
    return QFile::decodeName(row->column(kPathColumn));
  }

  kovDatum* rowAt(int row) {
    if (row < 0 || row >= rowCount()) return nullptr;
    return static_cast<kovDatum*>(getLinkedList()->get(row));
  }
};

// The upload-slot field and its stepper in one: whatever number is typed is
// clamped to the slots allowed at once, and the field shows the clamped
// number.
class SlotsField : public QSpinBox {
 public:
  // textEdited comes from the user's typing and not from setText(), so correcting the text here
  // does not call the handler again. Typing "40" shows 32, and emptying the field shows 1, because
  // an empty text reads as 0.
  SlotsField() {
    setRange(kMinSlots, kMaxSlots);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
      int slotCount = clampedSlots(leadingInteger(text));
      QString shown = QString::number(slotCount);
      if (text != shown) lineEdit()->setText(shown);
      setValue(slotCount);
    });
  }

 protected:
  // The range is left unchecked here: 40 has to pass, or the field would refuse its second digit
  // and the clamp would never see the number. At most nine digits keep every accepted number
  // within int.
  QValidator::State validate(QString& input, int&) const override {
    if (input.size() > 9) return QValidator::Invalid;
    for (QChar c : input)
      if (!c.isDigit()) return QValidator::Invalid;
    return input.isEmpty() ? QValidator::Intermediate : QValidator::Acceptable;
  }
  int valueFromText(const QString& text) const override {
    return clampedSlots(leadingInteger(text));
  }
  // Qt calls this when editing ends on text that is not acceptable yet, which here is the empty
  // field; it becomes "1".
  void fixup(QString& input) const override {
    input = QString::number(clampedSlots(leadingInteger(input)));
  }
};

QLabel* plainLabel(const QString& text = QString()) {
  QLabel* label = new QLabel(text);
  // Left to itself, QLabel guesses the format and would render text that looks like markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* noteLabel(const QString& text) {
  QLabel* note = plainLabel(text);
  note->setWordWrap(true);
  QFont font = note->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  note->setFont(font);
  note->setForegroundRole(QPalette::PlaceholderText);
  return note;
}

QLineEdit* folderField(const char* objectName) {
  QLineEdit* field = new QLineEdit;
  field->setObjectName(objectName);
  // The field shows no more than a folder's own name, so the path cannot be read back from it. The
  // full one is kept in fullDownloadPath or fullCopyToPath, which the folder choosers change.
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::NoFocus);
  return field;
}

}  // namespace

const QStringList& SettingsController::connectionTypes() {
  static const QStringList types = {"Modem", "ISDN", "DSL", "Cable", "Satellite", "Fibre", "LAN"};
  return types;
}

// The form tied to a main controller: applied settings are reported to it, and the null peer
// manager makes peers() look up the global one at each call.
SettingsController::SettingsController(WindowController* controller)
    : SettingsController(
          [controller](bool sharedFoldersChanged) {
            kovAssert(controller != NULL);
            controller->settingsDidUpdate(sharedFoldersChanged);
          },
          nullptr, [controller] { return controller->shutingDown(); }) {
  // The delegated constructor has already built and filled the window by now, so nothing it calls
  // may count on mainController. The menus are installed by the first show() instead.
  mainController = controller;
}

// Works without a main controller, in which case show() installs no menus. Both handlers may be
// empty: no update is reported then, and isShuttingDown() falls back to the global flag.
// buildWindow() has to come first, because awakeFromNib() fills and connects the widgets it makes.
SettingsController::SettingsController(UpdateHandler didUpdate, vxPeerManager* peers,
                                       ShutdownQuery shuttingDown)
    : didUpdate_(std::move(didUpdate)),
      peers_(peers),
      shuttingDown_(std::move(shuttingDown)),
      buttonSet(new kovHashTable(kBuckets)) {
  buildWindow();
  awakeFromNib();
}

SettingsController::~SettingsController() {
  printf("dealloc - Settings controller\n");
  // Filters and connections go first, since deleting the widgets can still raise events and
  // signals that would reach a controller already being taken apart.
  winSettings->removeEventFilter(this);
  tbvSharedFolders->removeEventFilter(this);
  if (tbvSharedFolders->selectionModel() != nullptr)
    QObject::disconnect(tbvSharedFolders->selectionModel(), nullptr, this, nullptr);
  QObject::disconnect(tbvSharedFolders->horizontalHeader(), nullptr, this, nullptr);
  // The data source goes while the toolbar, a child of the window, and buttonSet, which it was
  // given, both still exist.
  delete dsActions;
  dsActions = nullptr;
  // The panes not shown are no children of the window.
  winSettings->takeCentralWidget();
  // With the central widget taken out, the window owns none of the panes, so each is deleted once
  // here and not a second time along with winSettings.
  delete vProfile;
  delete vFiles;
  delete vConnection;
  delete winSettings;
  delete buttonSet;
}

// Building the window.

void SettingsController::buildWindow() {
  winSettings = new QMainWindow;
  winSettings->setObjectName("winSettings");
  winSettings->setWindowTitle("Preferences");
  winSettings->setWindowIcon(namedImage("vexlin"));
  // The panes are made without a parent; showPane() puts one at a time into the window. The sheet
  // does have the window as its parent and is deleted with it.
  vProfile = buildProfilePane();
  vFiles = buildFilesPane();
  vConnection = buildConnectionPane();
  buildAdvancedSheet();
}

QWidget* SettingsController::buildProfilePane() {
  QWidget* pane = new QWidget;
  pane->setObjectName("vProfile");
  pane->setMinimumWidth(kPaneWidth);
  txtName = new QLineEdit;
  txtName->setObjectName("txtName");
  txtName->setPlaceholderText("the name others see you by");
  txtEmail = new QLineEdit;
  txtEmail->setObjectName("txtEmail");
  txtEmail->setPlaceholderText("optional");
  txtFileDescription = new QLineEdit;
  txtFileDescription->setObjectName("txtFileDescription");
  txtFileDescription->setPlaceholderText("a few words about you or your files");
  cmbConnection = new QComboBox;
  cmbConnection->setObjectName("cmbConnection");
  cmbConnection->addItems(connectionTypes());

  QGroupBox* group = new QGroupBox("Identity");
  QFormLayout* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow("Nick:", txtName);
  form->addRow("E-mail:", txtEmail);
  form->addRow("Description:", txtFileDescription);
  form->addRow("Connection:", cmbConnection);

  QVBoxLayout* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(group);
  layout->addWidget(noteLabel(
      "Every hub you join shows these to its users. Characters that hubs cannot carry are "
      "replaced and long texts are shortened when you close this window. A new nick is used "
      "on the hubs you connect to afterwards."));
  layout->addStretch(1);
  return pane;
}

QWidget* SettingsController::buildFilesPane() {
  QWidget* pane = new QWidget;
  pane->setObjectName("vFiles");
  pane->setMinimumWidth(kPaneWidth);

  tbvSharedFolders = new QTableView;
  tbvSharedFolders->setObjectName(kSharedTableName);
  tbvSharedFolders->setMinimumHeight(170);
  QPushButton* cmdAdd = new QPushButton("Add…");
  cmdAdd->setObjectName("cmdAdd");
  cmdAdd->setToolTip("Share more folders");
  cmdRemove = new QPushButton("Remove");
  cmdRemove->setObjectName("cmdRemove");
  cmdRemove->setToolTip("Stop sharing the selected folders");
  cmdRemove->setEnabled(false);
  txtBytesShared = plainLabel();
  txtBytesShared->setObjectName("txtBytesShared");
  txtBytesShared->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtShareNameWarning = plainLabel(kDuplicateShareNames);
  txtShareNameWarning->setObjectName("txtShareNameWarning");
  txtShareNameWarning->setStyleSheet("color: #b00020;");
  txtShareNameWarning->hide();

  QHBoxLayout* buttons = new QHBoxLayout;
  buttons->addWidget(cmdAdd);
  buttons->addWidget(cmdRemove);
  buttons->addStretch(1);
  buttons->addWidget(txtBytesShared);
  QGroupBox* shared = new QGroupBox("Shared Folders");
  QVBoxLayout* sharedLayout = new QVBoxLayout(shared);
  sharedLayout->addWidget(tbvSharedFolders, 1);
  sharedLayout->addWidget(txtShareNameWarning);
  sharedLayout->addLayout(buttons);
  sharedLayout->addWidget(noteLabel("Double-click a share name to change how others see it."));

  txtDownloadDirectory = folderField("txtDownloadDirectory");
  txtCopyFilesTo = folderField("txtCopyFilesTo");
  txtCopyFilesTo->setPlaceholderText("leave them where they were downloaded");
  QPushButton* cmdDownloads = new QPushButton("Choose…");
  cmdDownloads->setObjectName("cmdChooseDownloadFolder");
  QPushButton* cmdCopyTo = new QPushButton("Choose…");
  cmdCopyTo->setObjectName("cmdChooseCopyToFolder");
  QGroupBox* folders = new QGroupBox("Downloads");
  QFormLayout* form = new QFormLayout(folders);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  QHBoxLayout* downloadRow = new QHBoxLayout;
  downloadRow->addWidget(txtDownloadDirectory, 1);
  downloadRow->addWidget(cmdDownloads);
  QHBoxLayout* copyRow = new QHBoxLayout;
  copyRow->addWidget(txtCopyFilesTo, 1);
  copyRow->addWidget(cmdCopyTo);
  form->addRow("Download to:", downloadRow);
  form->addRow("Move finished files to:", copyRow);

  QVBoxLayout* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(shared, 1);
  layout->addWidget(folders);

  QObject::connect(cmdAdd, &QPushButton::clicked, this, [this] { addSharedFolder(); });
  QObject::connect(cmdRemove, &QPushButton::clicked, this, [this] { removeSharedFolers(); });
  QObject::connect(cmdDownloads, &QPushButton::clicked, this, [this] { chooseDownloadFolder(); });
  QObject::connect(cmdCopyTo, &QPushButton::clicked, this, [this] { chooseCopyToFolder(); });
  return pane;
}

QWidget* SettingsController::buildConnectionPane() {
  QWidget* pane = new QWidget;
  pane->setObjectName("vConnection");
  pane->setMinimumWidth(kPaneWidth);

  rdActive = new QRadioButton("Active: other users can connect to me");
  rdActive->setObjectName("rdActive");
  rdPassive = new QRadioButton("Passive: I am behind a firewall or router that blocks them");
  rdPassive->setObjectName("rdPassive");
  cmdAdvanced = new QPushButton("Advanced…");
  cmdAdvanced->setObjectName("cmdAdvanced");
  cmdAdvanced->setToolTip("A fixed address and ports to announce");
  QGroupBox* mode = new QGroupBox("Connection");
  QVBoxLayout* modeLayout = new QVBoxLayout(mode);
  modeLayout->addWidget(rdActive);
  modeLayout->addWidget(rdPassive);
  QHBoxLayout* advancedRow = new QHBoxLayout;
  advancedRow->addStretch(1);
  advancedRow->addWidget(cmdAdvanced);
  modeLayout->addLayout(advancedRow);

  stpMaxUploads = new SlotsField;
  stpMaxUploads->setObjectName("txtMaxUploads");
  stpMaxUploads->setToolTip("How many users may download from you at once (1 to 32)");
  chkUseBandwidthCap = new QCheckBox("Limit the upload bandwidth");
  chkUseBandwidthCap->setObjectName("chkUseBandwidthCap");
  sldBandwidthCap = new QSlider(Qt::Horizontal);
  sldBandwidthCap->setObjectName("sldBandwidthCap");
  sldBandwidthCap->setRange(0, kSliderTop);
  sldBandwidthCap->setPageStep(8);
  txtUploadCap = plainLabel();
  txtUploadCap->setObjectName("txtUploadCap");
  txtDownloadCap = plainLabel();
  txtDownloadCap->setObjectName("txtDownloadCap");
  txtDownloadCap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QGroupBox* uploads = new QGroupBox("Uploads");
  QFormLayout* form = new QFormLayout(uploads);
  QHBoxLayout* slotsRow = new QHBoxLayout;
  slotsRow->addWidget(stpMaxUploads);
  slotsRow->addStretch(1);
  form->addRow("Upload slots:", slotsRow);
  form->addRow(chkUseBandwidthCap);
  form->addRow(sldBandwidthCap);
  QHBoxLayout* rates = new QHBoxLayout;
  rates->addWidget(plainLabel("Upload:"));
  rates->addWidget(txtUploadCap);
  rates->addStretch(1);
  rates->addWidget(plainLabel("Download line:"));
  rates->addWidget(txtDownloadCap);
  form->addRow(rates);

  QVBoxLayout* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(mode);
  layout->addWidget(uploads);
  layout->addStretch(1);

  // clicked comes from the user alone, so the setChecked() calls in setActiveMode() do not lead
  // back here. toggled and valueChanged below fire for changes made by syncGUIWithPrefs() as well.
  QObject::connect(rdActive, &QRadioButton::clicked, this, [this] { setActive(); });
  QObject::connect(rdPassive, &QRadioButton::clicked, this, [this] { setPassive(); });
  QObject::connect(cmdAdvanced, &QPushButton::clicked, this, [this] { openAdvancedOptions(); });
  QObject::connect(chkUseBandwidthCap, &QCheckBox::toggled, this,
                   [this] { bandwidthCheckChanged(); });
  QObject::connect(sldBandwidthCap, &QSlider::valueChanged, this,
                   [this] { syncBandwidthLabels(); });
  return pane;
}

QComboBox* SettingsController::makeHistoryCombo(const char* objectName) {
  QComboBox* combo = new QComboBox;
  combo->setObjectName(objectName);
  combo->setEditable(true);
  // Qt must not add entries by itself: comboAction() does it, after a port has been clamped and
  // below the default item.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMinimumContentsLength(16);
  // Completing "80" to a stored "8000" would change what was typed.
  combo->setCompleter(nullptr);
  // The default stays item 0 for good: comboAction() inserts at 1 and removes nothing at 0, and
  // loadHistory() appends. setAdvancedDefaults() relies on that.
  combo->addItem(kDefault);
  // Picking an entry and leaving the field both end in comboAction(), so one entry may pass
  // through it twice. The second time it is found at item 1 and no file is written.
  QObject::connect(combo, &QComboBox::activated, this, [this, combo] { comboAction(combo); });
  QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, this,
                   [this, combo] { comboAction(combo); });
  return combo;
}

// The fixed address and ports live on a sheet of their own, as they matter
// only in active mode and to few users.
void SettingsController::buildAdvancedSheet() {
  advancedSheet_ = new QDialog(winSettings);
  advancedSheet_->setObjectName("advancedSheet");
  advancedSheet_->setWindowTitle("Advanced Network Options");
  advancedSheet_->setWindowModality(Qt::WindowModal);
  cmbForcedIP = makeHistoryCombo("cmbForcedIP");
  cmbDownloadPort = makeHistoryCombo("cmbDownloadPort");
  cmbSearchPort = makeHistoryCombo("cmbSearchPort");
  QFormLayout* form = new QFormLayout;
  form->addRow("Address to announce:", cmbForcedIP);
  form->addRow("Port for peer connections:", cmbDownloadPort);
  form->addRow("Port for search results:", cmbSearchPort);
  QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QPushButton* defaults = buttons->addButton("Use Defaults", QDialogButtonBox::ResetRole);
  defaults->setObjectName("cmdAdvancedDefaults");
  QVBoxLayout* layout = new QVBoxLayout(advancedSheet_);
  layout->addLayout(form);
  layout->addWidget(
      noteLabel("\"Default\" announces the address this computer has, and "
                "listens on the ports the program picks. Ports go from 1025 to "
                "65535."));
  layout->addWidget(buttons);
  // OK does no more than close the sheet; the address and ports are read from the combos when the
  // preferences window itself closes.
  QObject::connect(buttons, &QDialogButtonBox::accepted, advancedSheet_, &QDialog::accept);
  QObject::connect(defaults, &QPushButton::clicked, this, [this] { setAdvancedDefaults(); });
}

// The order matters: showPane() needs the items made by buildToolbar(), and syncGUIWithPrefs()
// needs the table model made by buildSharedTable(). loaded is set last, so the column widths set
// on the way are not saved as if the user had chosen them.
void SettingsController::awakeFromNib() {
  buildToolbar();
  buildSharedTable();
  winSettings->move(240, 320);
  restoreSharedColumns();
  loadHistory(cmbForcedIP);
  loadHistory(cmbDownloadPort);
  loadHistory(cmbSearchPort);
  syncGUIWithPrefs();
  winSettings->installEventFilter(this);
  showPane("identity");
  loaded = true;
}

void SettingsController::buildToolbar() {
  for (const PaneButton& button : kPaneButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  tlbActions = new MACToolbar(kToolbarIdentifier, winSettings);
  tlbActions->setObjectName(kToolbarIdentifier);
  tlbActions->setAllowsUserCustomization(true);
  tlbActions->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tlbActions->setMovable(false);
  winSettings->addToolBar(tlbActions);
  // buttonSet is filled above, before the data source receives it. Clicks on the items come back
  // through the target, to itemClicked().
  dsActions = new MACToolbarDataSource(buttonSet, tlbActions);
  dsActions->setTarget(this);
  for (const PaneButton& button : kPaneButtons) {
    MACToolbarItem* item = dsActions->getButton(button.identifier);
    kovAssert(item != NULL);
    item->setToolTip(button.tooltip);
    item->setCheckable(true);
  }
}

void SettingsController::buildSharedTable() {
  dsShared = new SharedFolderSource(tbvSharedFolders);
  dsShared->setColumns({kNameColumn, kPathColumn}, {"Share Name", "Folder"});
  dsShared->setColumnEditable(kNameColumn, true);
  tbvSharedFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbvSharedFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tbvSharedFolders->setEditTriggers(QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed);
  tbvSharedFolders->setAlternatingRowColors(true);
  tbvSharedFolders->setWordWrap(false);
  tbvSharedFolders->setShowGrid(false);
  tbvSharedFolders->verticalHeader()->hide();
  tbvSharedFolders->verticalHeader()->setDefaultSectionSize(
      tbvSharedFolders->fontMetrics().height() + 6);
  QHeaderView* header = tbvSharedFolders->horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(true);
  tbvSharedFolders->installEventFilter(this);
  QObject::connect(tbvSharedFolders->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { updateRemoveStatus(); });
  // Widths set by code raise this signal too; saveSharedColumns() ignores them until loaded is
  // true.
  QObject::connect(header, &QHeaderView::sectionResized, this, [this] { saveSharedColumns(); });
  // Only an edited share name changes a row in place; the list others see
  // changes with it.
  QObject::connect(dsShared, &QAbstractItemModel::dataChanged, this, [this] {
    // syncPrefsWithGUI() passes this flag to the update handler and then starts afresh with false.
    fileListNeedsRebuilding = true;
    checkShareNames();
  });
}

// A first launch keeps the table's own widths instead of the store's
// generic column default.
void SettingsController::restoreSharedColumns() {
  // The stored width of column 0 stands for the whole table: if it is there, the widths are
  // restored from the settings, otherwise both columns get the fixed widths below.
  QByteArray saved =
      QByteArray(kSharedTableName) + vxSettings::columnInfix + "0" + vxSettings::columnWidthSuffix;
  if (vxPrefs != nullptr && vxPrefs->getString(saved.constData(), nullptr) != nullptr) {
    restoreTableColumns(tbvSharedFolders, kSharedTableName);
    return;
  }
  tbvSharedFolders->horizontalHeader()->resizeSection(0, 170);
  tbvSharedFolders->horizontalHeader()->resizeSection(1, 340);
}

void SettingsController::saveSharedColumns() {
  if (loaded) saveTableColumns(tbvSharedFolders, kSharedTableName);
}

// Showing the window and its panes.

void SettingsController::show() {
  // The menus go in once, however often the window is shown.
  if (mainController != nullptr && !menusInstalled) {
    mainController->installMenus(winSettings);
    menusInstalled = true;
  }
  // Whatever the controls held since the last time is replaced by the stored settings and by the
  // folders the peer manager has now.
  syncGUIWithPrefs();
  QRect screen = mainScreenFrame();
  QRect frame = winSettings->frameGeometry();
  // Half the frame is taken off the centre to get the top left corner: on a 1920 by 1080 screen at
  // the origin the centre is 959, 539, so a 600 by 500 frame goes to 659, 289.
  winSettings->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
  winSettings->show();
  winSettings->raise();
  winSettings->activateWindow();
}

QWidget* SettingsController::pane(const char* identifier) const {
  if (streqv(identifier, "identity")) return vProfile;
  if (streqv(identifier, "files")) return vFiles;
  if (streqv(identifier, "network")) return vConnection;
  return nullptr;
}

void SettingsController::itemClicked(MACToolbarItem* sender) {
  kovAssert(sender != NULL);
  // The local variable keeps the bytes alive while showPane() works with the pointer.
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
    MACToolbarItem* item = dsActions->getButton(button.identifier);
    if (item != nullptr) item->setChecked(streqv(button.identifier, identifier));
  }
  // This comes after the check marks are set, because a click on the item of the pane already
  // shown has just unchecked it.
  if (v == currentPane_) return;
  if (currentPane_ != nullptr) {
    // The old pane must be taken out before the new one goes in, since setCentralWidget() deletes
    // the widget it replaces, and the pane is needed again later.
    winSettings->takeCentralWidget();
    currentPane_->hide();
  }
  winSettings->setCentralWidget(v);
  // A pane shown before was hidden when it was swapped out, so it has to be made visible again.
  v->show();
  currentPane_ = v;
  winSettings->adjustSize();
  winSettings->resize(winSettings->sizeHint());
}

// From the settings to the controls.

void SettingsController::syncGUIWithPrefs() {
  kovAssert(vxPrefs != NULL);
  syncIdentityWithPrefs();
  int slotCount = vxPrefs->getInt(vxSettings::maxUploadsInSettingsWindow);
  // The field's own range holds the stored number between 1 and 32, and the slider does the same
  // for 0 to 128.
  stpMaxUploads->setValue(slotCount);
  chkUseBandwidthCap->setChecked(vxPrefs->getInt(vxSettings::uploadCapSetting) != 0);
  sldBandwidthCap->setValue(vxPrefs->getInt(vxSettings::displayUploadCapSetting));
  // Both updates are called by hand because the signals fire only on a change: with a slider
  // already at 0 and a stored 0, the labels would stay empty.
  bandwidthCheckChanged();
  syncBandwidthLabels();

  // The members hold copies of the paths, which the choosers replace and syncPrefsWithGUI()
  // stores.
  fullDownloadPath = vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir);
  fullCopyToPath = vxPrefs->getString(vxSettings::vxCompletedTransfersDir, copyToDir);
  showFolder(txtDownloadDirectory, fullDownloadPath);
  showFolder(txtCopyFilesTo, fullCopyToPath);

  setActiveMode(vxPrefs->getBool(vxSettings::activeModeSetting));
  cmbForcedIP->setEditText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::downloadIPSetting)));
  for (QComboBox* combo : {cmbDownloadPort, cmbSearchPort}) {
    const vxSettings::IntSetting& port =
        combo == cmbDownloadPort ? vxSettings::downloadPortSetting : vxSettings::searchPortSetting;
    int value = vxPrefs->getInt(port);
    // A stored 0 stands for the default port and is shown as the word; portValue() turns the word
    // back into 0.
    combo->setEditText(value == 0 ? QString(kDefault) : QString::number(value));
  }
  rebuildSharedRows();
}

void SettingsController::syncIdentityWithPrefs() {
  txtName->setText(stringWithWinLatinString(vxPrefs->getString(vxSettings::nameSetting)));
  txtEmail->setText(stringWithWinLatinString(vxPrefs->getString(vxSettings::emailSetting)));
  txtFileDescription->setText(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::fileDescriptionSetting)));
  selectConnectionType(
      stringWithWinLatinString(vxPrefs->getString(vxSettings::connectionTypeInSettingsWindow)));
}

// A type that is not among the items (set by another program, or cleaned
// by the core) is offered too, so that applying keeps it.
void SettingsController::selectConnectionType(const QString& title) {
  int at = cmbConnection->findText(title, Qt::MatchExactly);
  // The added title stays in the list, so the next call finds it and does not add it twice.
  if (at < 0) {
    cmbConnection->addItem(title);
    at = cmbConnection->count() - 1;
  }
  cmbConnection->setCurrentIndex(at);
}

void SettingsController::showFolder(QLineEdit* field, const QByteArray& path) {
  field->setText(ownNameOfFolderPath(path));
  field->setToolTip(QFile::decodeName(path));
}

// Each entry goes to the top, so the rows come out in reverse table order.
void SettingsController::rebuildSharedRows() {
  kovLinkedList* rows = dsShared->getLinkedList();
  // Rows added, renamed or removed since the last apply are given up here; the peer manager's
  // table is what counts.
  deleteRows(rows);
  kovHashTable* folders = peers()->getSharedFolders();
  if (folders != nullptr) {
    kovHashTable::Enumerator* each = folders->enumerator();
    while (each->hasNext()) {
      const char* path = static_cast<const char*>(each->next());
      dsShared->add(new kovDatum(each->currentKey(), path));
    }
    delete each;
  }
  // The selection is kept by position and would now mark other folders than the ones the user
  // picked.
  if (tbvSharedFolders->selectionModel() != nullptr)
    tbvSharedFolders->selectionModel()->clearSelection();
  dsShared->refresh();
  updateRemoveStatus();
  updateSharedBytes();
  checkShareNames();
}

// Shared folders.

void SettingsController::addSharedFolder() {
  QFileDialog* panel = new QFileDialog(winSettings, "Choose Folders to Share", QDir::homePath());
  panel->setObjectName("sharedFolderChooser");
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  // Only Qt's own dialog lets several folders be chosen at once.
  panel->setOption(QFileDialog::DontUseNativeDialog, true);
  for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>()) {
    // These are the names Qt's dialog gives its two file views; both are changed, because the user
    // can switch between them.
    if (view->objectName() == "listView" || view->objectName() == "treeView")
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  panel->setLabelText(QFileDialog::Accept, "Share");
  runSheet(panel, winSettings, [this, panel](int result) {
    // The chosen folders are read only after Share; any other way of closing the sheet changes
    // nothing.
    if (result == QDialog::Accepted) addSharedFolders(panel->selectedFiles());
  });
}

bool SettingsController::hasSharedPath(const QByteArray& path) {
  // Paths are compared as whole texts, so the one asked for must end in "/" like those in the
  // rows; addSharedFolders() sees to it with folderPath().
  kovLinkedList::Enumerator* each = dsShared->getLinkedList()->enumerator();
  bool found = false;
  while (!found && each->hasNext())
    found = streqv(static_cast<kovDatum*>(each->next())->column(kPathColumn), path.constData());
  delete each;
  return found;
}

void SettingsController::addSharedFolders(const QStringList& folders) {
  bool added = false;
  for (const QString& folder : folders) {
    QByteArray path = folderPath(folder);
    // Each folder is checked against the rows as they are by now, so one that appears twice in the
    // same choice is added once. A folder already shared neither sets the flag nor starts a new
    // count of the bytes.
    if (hasSharedPath(path)) continue;
    WinLatinBytes name = lossyWinLatinString(ownNameOfFolderPath(path));
    dsShared->add(new kovDatum(name.get(), path.constData()));
    fileListNeedsRebuilding = true;
    added = true;
  }
  dsShared->refresh();
  if (added) {
    updateSharedBytes();
    checkShareNames();
  }
}

void SettingsController::removeSharedFolers() {
  if (!tbvSharedFolders->selectionModel()->hasSelection()) return;
  // While a share name is being edited, its row must not be deleted under the editor.
  if (dsShared->isEditingCell()) return;
  fileListNeedsRebuilding = true;
  dsShared->deleteSelectedItems();
  updateSharedBytes();
  updateRemoveStatus();
  checkShareNames();
}

void SettingsController::updateRemoveStatus() {
  cmdRemove->setEnabled(tbvSharedFolders->selectionModel()->hasSelection());
}

void SettingsController::updateSharedBytes() {
  int64_t total = 0;
  bool allReadable = true;
  kovLinkedList::Enumerator* each = dsShared->getLinkedList()->enumerator();
  while (each->hasNext()) {
    // The trailing slashes are cut off for the scan, but a lone "/" is kept: "/srv/music//"
    // becomes "/srv/music", and the root folder does not become an empty path.
    QByteArray folder = static_cast<kovDatum*>(each->next())->column(kPathColumn);
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    total += sharedBytesIn(folder.constData(), &allReadable);
  }
  delete each;
  // windowShouldClose() reads this and holds the first close back to show the warning.
  sharedFilesWarningOnClose = !allReadable;
  char* size = formatBytes(total);
  txtBytesShared->setText(QString("Shared Folders: ") + stringWithWinLatinString(size));
  kovFree(size);
}

// Only the first of rows with the same name is kept when the settings are
// applied; the warning says so while it can still be fixed.
void SettingsController::checkShareNames() {
  bool duplicate = false;
  // The table is built exactly as applying would build it, just to learn whether a name was
  // dropped. Nobody takes it over here, so the copied paths are freed before the table itself.
  kovHashTable* folders = sharedFoldersFromRows(&duplicate);
  kovHashTable::Enumerator* each = folders->enumerator();
  while (each->hasNext()) kovFree(each->next());
  delete each;
  delete folders;
  txtShareNameWarning->setVisible(duplicate);
}

// Turns the rows into a new table from share name to path. The caller gets the table and the path
// copies in it: checkShareNames() frees them, syncPrefsWithGUI() passes them to the peer manager.
// With "Music" for /a/Music/ and again for /b/Music/ further down, /a/Music/ stays and the flag is
// set.
kovHashTable* SettingsController::sharedFoldersFromRows(bool* droppedDuplicate) {
  kovHashTable* folders = new kovHashTable(kBuckets);
  *droppedDuplicate = false;
  kovLinkedList::Enumerator* each = dsShared->getLinkedList()->enumerator();
  while (each->hasNext()) {
    kovDatum* row = static_cast<kovDatum*>(each->next());
    if (folders->contains(row->column(kNameColumn))) {
      *droppedDuplicate = true;
      continue;
    }
    folders->put(row->column(kNameColumn), copyString(row->column(kPathColumn)));
  }
  delete each;
  return folders;
}

// The download and copy-to folders.

void SettingsController::chooseDownloadFolder() {
  // The chooser starts at the folder now in the field, which may not be stored yet, and at the
  // stored one only when there is none.
  QByteArray start =
      !fullDownloadPath.isEmpty()
          ? fullDownloadPath
          : QByteArray(vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir));
  chooseFolder(winSettings, "Choose the Download Folder", QFile::decodeName(start),
               [this](const QString& folder) { downloadFolderChosen(folder); });
}

void SettingsController::chooseCopyToFolder() {
  QByteArray start =
      !fullCopyToPath.isEmpty()
          ? fullCopyToPath
          : QByteArray(vxPrefs->getString(vxSettings::vxCompletedTransfersDir, copyToDir));
  // Finished files may have no folder of their own, so the chooser needs another place to start
  // from.
  if (start.isEmpty()) start = QFile::encodeName(QDir::homePath());
  chooseFolder(winSettings, "Choose Where Finished Files Go", QFile::decodeName(start),
               [this](const QString& folder) { copyToFolderChosen(folder); });
}

void SettingsController::downloadFolderChosen(const QString& folder) {
  // An empty name leaves the folder as it was. A real one is kept in the member and shown, but
  // reaches the settings only when they are applied.
  if (folder.isEmpty()) return;
  fullDownloadPath = folderPath(folder);
  showFolder(txtDownloadDirectory, fullDownloadPath);
}

void SettingsController::copyToFolderChosen(const QString& folder) {
  if (folder.isEmpty()) return;
  fullCopyToPath = folderPath(folder);
  showFolder(txtCopyFilesTo, fullCopyToPath);
}

// Network.

void SettingsController::setActiveMode(bool active) {
  // The two buttons exclude each other, so checking one unchecks the other; Qt does not let the
  // checked one of such a pair be switched off on its own. One of these two lines therefore does
  // the work in either mode.
  rdActive->setChecked(active);
  rdPassive->setChecked(!active);
  cmdAdvanced->setEnabled(active);
}

void SettingsController::setActive() { setActiveMode(true); }

void SettingsController::setPassive() { setActiveMode(false); }

void SettingsController::openAdvancedOptions() {
  // In passive mode the button is disabled, and a direct call has no effect either.
  if (!cmdAdvanced->isEnabled()) return;
  advancedSheet_->open();
}

void SettingsController::setAdvancedDefaults() {
  for (QComboBox* combo : {cmbForcedIP, cmbDownloadPort, cmbSearchPort}) {
    // Nothing is saved here: a default text is no history entry, and the settings follow when the
    // window closes.
    combo->setCurrentIndex(0);
    combo->setEditText(kDefault);
  }
}

bool SettingsController::isPortCombo(QComboBox* combo) const {
  return combo == cmbDownloadPort || combo == cmbSearchPort;
}

void SettingsController::comboAction(QComboBox* combo) {
  kovAssert(combo != NULL);
  // The changes made to the combo below could raise a signal that leads back here; such a call is
  // dropped.
  if (inComboAction) return;
  QString text = combo->currentText().trimmed();
  // An emptied field means the default as well.
  if (text.isEmpty()) {
    combo->setEditText(kDefault);
    return;
  }
  if (text == kDefault) return;
  // What is typed for a port is replaced by the number it stands for: "80" becomes "1025" and
  // "8000 tcp" becomes "8000". The address stays as typed, apart from the blanks around it.
  if (isPortCombo(combo)) text = QString::number(clampedPort(leadingInteger(text)));
  inComboAction = true;
  // Item 1 is the latest entry. If it is the same text, neither the list nor the file has to
  // change, so closing the window without edits need not rewrite the histories.
  bool unchanged = combo->count() > 1 && combo->itemText(1) == text;
  if (!unchanged) {
    // The entry moves to the top instead of appearing twice. With the items Default, 5000, 6000,
    // entering 6000 gives Default, 6000, 5000.
    for (int at = combo->findText(text, Qt::MatchExactly); at > 0;
         at = combo->findText(text, Qt::MatchExactly))
      combo->removeItem(at);
    combo->insertItem(1, text);
  }
  combo->setCurrentIndex(1);
  // Removing and inserting items can alter the text in the field, so the final text is set once
  // the list is in order.
  combo->setEditText(text);
  inComboAction = false;
  if (!unchanged) saveHistory(combo);
}

const char* SettingsController::historyFile(QComboBox* combo) const {
  if (combo == cmbForcedIP) return kIPHistoryFile;
  if (combo == cmbDownloadPort) return kDownloadPortHistoryFile;
  // A combo without a history file of its own is a programming error.
  kovAssert(combo == cmbSearchPort);
  return kSearchPortHistoryFile;
}

// The file holds the items in reverse order, one a line; reading it back
// reverses them again.
void SettingsController::saveHistory(QComboBox* combo) {
  kovAssert(supportDir != NULL);
  kovLinkedList* lines = new kovLinkedList;
  // The list holds bare pointers into these byte strings, so they must live until writeLines() is
  // done. The space reserved up front keeps the vector from moving them as it grows.
  std::vector<WinLatinBytes> texts;
  texts.reserve(static_cast<size_t>(combo->count()));
  for (int i = 0; i < combo->count(); i++) {
    if (combo->itemText(i) == kDefault) continue;
    texts.push_back(lossyWinLatinString(combo->itemText(i)));
    lines->addFirst(const_cast<char*>(texts.back().get()));
  }
  char* path = concat(supportDir, historyFile(combo));
  // A failed write is only reported; the entries remain in the combo for as long as the window
  // exists.
  if (!kovLinkedList::writeLines(lines, path)) printf("Could not save the history %s\n", path);
  kovFree(path);
  delete lines;
}

void SettingsController::loadHistory(QComboBox* combo) {
  kovAssert(supportDir != NULL);
  char* path = concat(supportDir, historyFile(combo));
  if (kovFileExists(path)) {
    kovLinkedList* lines = kovLinkedList::readLines(path);
    kovLinkedList::Enumerator* each = lines->enumerator();
    while (each->hasNext()) {
      char* line = static_cast<char*>(each->next());
      QString text = stringWithWinLatinString(line);
      // Blank lines, the default's own word and repeated entries are left out, so a file changed
      // by hand cannot put a second default into the list. Each line is freed by this loop, the
      // list after it.
      if (text != kDefault && !text.isEmpty() && combo->findText(text, Qt::MatchExactly) < 0)
        combo->addItem(text);
      kovFree(line);
    }
    delete each;
    delete lines;
  }
  kovFree(path);
}

int SettingsController::portValue(QComboBox* combo) {
  QString text = combo->currentText().trimmed();
  // 0 is the stored form of the default. There is no clamping here, because syncPrefsWithGUI() has
  // sent the text through comboAction() before it asks.
  if (text.isEmpty() || text == kDefault) return 0;
  return leadingInteger(text);
}

// Upload cap.

int SettingsController::bpsValToSldr(int bytesPerSecond) {
  // The reverse of v * v * 8, rounded down to a whole position: 131072 / 8 is 16384, whose root is
  // 128, while 1000 / 8 is 125 and gives 11. Zero and negative rates go to the left end, which
  // also keeps the root away from negative numbers.
  if (bytesPerSecond <= 0) return 0;
  return static_cast<int>(std::sqrt(bytesPerSecond / 8.0));
}

void SettingsController::bandwidthCheckChanged() {
  // The slider keeps its position while it is disabled, so checking the box again brings the old
  // cap back.
  sldBandwidthCap->setEnabled(chkUseBandwidthCap->isChecked());
}

void SettingsController::syncBandwidthLabels() {
  int v = sldBandwidthCap->value();
  // Position 64 gives 64 * 64 * 8 = 32768 for the upload and 64 * 64 * 64 = 262144 for the
  // download line, eight times as much.
  char* upload = formatBitRate(static_cast<double>(v) * v * 8);
  char* download = formatBitRate(static_cast<double>(v) * v * 64);
  txtUploadCap->setText(stringWithWinLatinString(upload));
  txtDownloadCap->setText(stringWithWinLatinString(download));
  kovFree(upload);
  kovFree(download);
}

// From the controls to the settings.

QString SettingsController::syncPrefsWithGUI() {
  // Returns the warning about share names when a row was dropped, and an empty text otherwise.
  kovAssert(vxPrefs != NULL);
  vxPrefs->setString(vxSettings::nameSetting, lossyWinLatinString(txtName->text()));
  vxPrefs->setString(vxSettings::emailSetting, lossyWinLatinString(txtEmail->text()));
  vxPrefs->setString(vxSettings::fileDescriptionSetting,
                     lossyWinLatinString(txtFileDescription->text()));
  vxPrefs->setString(vxSettings::connectionTypeSetting,
                     lossyWinLatinString(cmbConnection->currentText()));
  int slotCount = leadingInteger(stpMaxUploads->text());
  // A number outside 1 to 32, such as the 0 of an empty field, leaves the stored count alone.
  // Empty folder paths below do not overwrite the stored ones either.
  if (slotCount >= kMinSlots && slotCount <= kMaxSlots)
    vxPrefs->setInt(vxSettings::maxUploadsInSettingsWindow, slotCount);
  if (!fullDownloadPath.isEmpty())
    vxPrefs->setString(vxSettings::vxDownloadDirectory, fullDownloadPath.constData());
  if (!fullCopyToPath.isEmpty())
    vxPrefs->setString(vxSettings::vxCompletedTransfersDir, fullCopyToPath.constData());
  int position = sldBandwidthCap->value();
  // An unchecked box stores a cap of 0, while the slider's position goes into a setting of its own
  // and is there again next time.
  vxPrefs->setInt(vxSettings::uploadCapSetting,
                  chkUseBandwidthCap->isChecked() ? sldrValToBPS(position) : 0);
  vxPrefs->setInt(vxSettings::displayUploadCapSetting, position);

  bool droppedDuplicate = false;
  // The new table goes to the peer manager along with its path copies, so nothing is freed here.
  peers()->setSharedFolders(sharedFoldersFromRows(&droppedDuplicate));

  // Text typed without Return counts as entered.
  for (QComboBox* combo : {cmbForcedIP, cmbDownloadPort, cmbSearchPort}) comboAction(combo);
  // From here on the combos hold clamped ports or the default, so portValue() can take their
  // numbers as they are.
  vxPrefs->setBool(vxSettings::activeModeSetting, rdActive->isChecked());
  QString address = cmbForcedIP->currentText().trimmed();
  vxPrefs->setString(vxSettings::downloadIPSetting,
                     lossyWinLatinString(address.isEmpty() ? QString(kDefault) : address));
  vxPrefs->setInt(vxSettings::downloadPortSetting, portValue(cmbDownloadPort));
  vxPrefs->setInt(vxSettings::searchPortSetting, portValue(cmbSearchPort));

  // The flag is cleared before the handler runs, so a change to the folders made during that call
  // would count for the next time.
  bool sharedChanged = fileListNeedsRebuilding;
  fileListNeedsRebuilding = false;
  if (didUpdate_) didUpdate_(sharedChanged);
  // The core cleans the identity; show what it kept.
  syncIdentityWithPrefs();
  if (!droppedDuplicate) return QString();
  printf("%s\n", kDuplicateShareNames);
  return kDuplicateShareNames;
}

bool SettingsController::windowShouldClose() {
  // The first close shows the sheet and is refused; the flag is cleared, so the next one goes
  // through. A hidden window or a program that is quitting gets no sheet, since nobody would be
  // there to answer it. updateSharedBytes() can raise the flag again.
  if (sharedFilesWarningOnClose && winSettings->isVisible() && !isShuttingDown()) {
    runAlertSheet(winSettings, "Shared Folders", kUnicodeWarning);
    sharedFilesWarningOnClose = false;
    return false;
  }
  syncPrefsWithGUI();
  saveToolbar(tlbActions);
  return true;
}

bool SettingsController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winSettings && event->type() == QEvent::Close) {
    // Ignoring the event keeps the window open, and returning true keeps the window from handling
    // it. If closing is allowed, the event goes on and the window closes as usual.
    if (!windowShouldClose()) {
      event->ignore();
      return true;
    }
    return false;
  }
  // While a share name is being edited, the delete key belongs to the text and must not remove the
  // folder.
  if (watched == tbvSharedFolders && event->type() == QEvent::KeyRelease &&
      isDeleteKey(static_cast<QKeyEvent*>(event)) && !dsShared->isEditingCell()) {
    removeSharedFolers();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

vxPeerManager* SettingsController::peers() const {
  // The global manager is looked up at each call and not kept, so the one in place at that moment
  // is used. Having none at all is an error, already during construction, because filling the
  // table asks for the shared folders.
  vxPeerManager* manager = peers_ != nullptr ? peers_ : peerManager;
  kovAssert(manager != NULL);
  return manager;
}

bool SettingsController::isShuttingDown() const {
  // Without a query of its own the controller goes by the program-wide flag.
  return shuttingDown_ ? shuttingDown_() : shutingDown;
}
