#include "SettingsPanes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QValidator>
#include <QVBoxLayout>
#include <QWidget>

#include "FolderPathField.h"
#include "RateField.h"
#include "ShellGlobals.h"
#include "WinLatinStrings.h"

namespace {

constexpr int kPaneWidth = 580;

// The upload-slot field and its stepper in one: whatever number is typed is
// clamped to the slots allowed at once, and the field shows the clamped
// number.
class SlotsField : public QSpinBox {
 public:
  SlotsField() {
    setRange(SettingsPanes::kMinSlots, SettingsPanes::kMaxSlots);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
      int slotCount = SettingsPanes::clampedSlots(SettingsPanes::leadingInteger(text));
      QString shown = QString::number(slotCount);
      if (text != shown) lineEdit()->setText(shown);
      setValue(slotCount);
    });
  }

 protected:
  QValidator::State validate(QString& input, int&) const override {
    if (input.size() > 9) return QValidator::Invalid;
    for (QChar c : input)
      if (!c.isDigit()) return QValidator::Invalid;
    return input.isEmpty() ? QValidator::Intermediate : QValidator::Acceptable;
  }
  int valueFromText(const QString& text) const override {
    return SettingsPanes::clampedSlots(SettingsPanes::leadingInteger(text));
  }
  void fixup(QString& input) const override {
    input = QString::number(SettingsPanes::clampedSlots(SettingsPanes::leadingInteger(input)));
  }
};

// Typing in the key escape field: letters become capitals, and nothing but
// up to three letters A-Z gets in. Fewer than three stay possible while
// typing; the controller refuses them when the window closes.
class KeyEscapeValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    input = input.toUpper();
    if (input.size() > 3) return Invalid;
    for (QChar c : input)
      if (c < QChar('A') || c > QChar('Z')) return Invalid;
    return input.size() == 3 ? Acceptable : Intermediate;
  }
};

QLabel* plainLabel(const QString& text = QString()) {
  QLabel* label = new QLabel(text);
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

QLabel* warningLabel(const char* objectName, const QString& text) {
  QLabel* warning = plainLabel(text);
  warning->setObjectName(objectName);
  warning->setStyleSheet("color: #b00020;");
  warning->hide();
  return warning;
}

FolderPathField* folderField(const char* objectName) {
  FolderPathField* field = new FolderPathField;
  field->setObjectName(objectName);
  return field;
}

QLineEdit* textField(const char* objectName) {
  QLineEdit* field = new QLineEdit;
  field->setObjectName(objectName);
  return field;
}

QComboBox* historyCombo(const char* objectName, const QString& defaultItem) {
  QComboBox* combo = new QComboBox;
  combo->setObjectName(objectName);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMinimumContentsLength(16);
  // Completing "80" to a stored "8000" would change what was typed.
  combo->setCompleter(nullptr);
  combo->addItem(defaultItem);
  return combo;
}

// A pane is a child of the window but hidden until the controller makes it
// the window's central widget.
QWidget* newPane(QMainWindow* window, const char* objectName) {
  QWidget* pane = new QWidget(window);
  pane->setObjectName(objectName);
  pane->setMinimumWidth(kPaneWidth);
  pane->hide();
  return pane;
}

QVBoxLayout* paneLayout(QWidget* pane) {
  QVBoxLayout* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(16, 14, 16, 14);
  return layout;
}

}  // namespace

int SettingsPanes::clampedSlots(int count) {
  return count < kMinSlots ? kMinSlots : std::min(count, kMaxSlots);
}

int SettingsPanes::leadingInteger(const QString& text) {
  WinLatinBytes bytes = lossyWinLatinString(text);
  errno = 0;
  long long value = strtoll(bytes, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

SettingsPanes::SettingsPanes(const QStringList& connectionTypes, const QString& defaultItem,
                             const QString& duplicateNamesWarning) {
  winSettings = new QMainWindow;
  winSettings->setObjectName("winSettings");
  winSettings->setWindowTitle("Preferences");
  winSettings->setWindowIcon(namedImage("vexlin"));
  buildProfilePane(connectionTypes);
  buildFilesPane(duplicateNamesWarning);
  buildConnectionPane();
  buildAdvancedSheet(defaultItem);
  buildAdvancedPane();
}

void SettingsPanes::buildProfilePane(const QStringList& connectionTypes) {
  vProfile = newPane(winSettings, "vProfile");
  txtName = textField("txtName");
  txtName->setPlaceholderText("the name others see you by");
  txtEmail = textField("txtEmail");
  txtEmail->setPlaceholderText("optional");
  txtFileDescription = textField("txtFileDescription");
  txtFileDescription->setPlaceholderText("a few words about you or your files");
  cmbConnection = new QComboBox;
  cmbConnection->setObjectName("cmbConnection");
  cmbConnection->addItems(connectionTypes);

  QGroupBox* group = new QGroupBox("Identity");
  QFormLayout* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow("Nick:", txtName);
  form->addRow("E-mail:", txtEmail);
  form->addRow("Description:", txtFileDescription);
  form->addRow("Connection:", cmbConnection);

  QVBoxLayout* layout = paneLayout(vProfile);
  layout->addWidget(group);
  layout->addWidget(noteLabel(
      "Every hub you join shows these to its users. Characters that hubs cannot carry are "
      "replaced and long texts are shortened when you close this window. A new nick is used "
      "on the hubs you connect to afterwards."));
  layout->addWidget(buildDesktopGroup());
  layout->addStretch(1);
}

QWidget* SettingsPanes::buildDesktopGroup() {
  auto box = [](const char* name, const char* title) {
    QCheckBox* check = new QCheckBox(title);
    check->setObjectName(name);
    return check;
  };
  chkKeepRunningInTray = box("chkKeepRunningInTray", "Keep running in the tray");
  chkChatTimestamps = box("chkChatTimestamps", "Show the time of each chat line");
  chkNotifyPrivateMessage =
      box("chkNotifyPrivateMessage", "Notify me of private messages while I am elsewhere");
  chkNotifyDownloadFinished = box("chkNotifyDownloadFinished", "Notify me of finished downloads");
  chkNotifyMention = box("chkNotifyMention", "Notify me when someone names me in chat");
  chkDebugLog = box("chkDebugLog", "Write developer traces to the log");
  QGroupBox* group = new QGroupBox("Desktop");
  QVBoxLayout* column = new QVBoxLayout(group);
  for (QCheckBox* check : {chkKeepRunningInTray, chkChatTimestamps, chkNotifyPrivateMessage,
                           chkNotifyDownloadFinished, chkNotifyMention, chkDebugLog})
    column->addWidget(check);
  return group;
}

void SettingsPanes::buildFilesPane(const QString& duplicateNamesWarning) {
  vFiles = newPane(winSettings, "vFiles");
  buildSharedTable();
  cmdAdd = new QPushButton("Add…");
  cmdAdd->setObjectName("cmdAdd");
  cmdAdd->setToolTip("Share more folders");
  cmdRemove = new QPushButton("Remove");
  cmdRemove->setObjectName("cmdRemove");
  cmdRemove->setToolTip("Stop sharing the selected folders");
  cmdRemove->setEnabled(false);
  txtBytesShared = plainLabel();
  txtBytesShared->setObjectName("txtBytesShared");
  txtBytesShared->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtShareNameWarning = warningLabel("txtShareNameWarning", duplicateNamesWarning);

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
  cmdChooseDownloadFolder = new QPushButton("Choose…");
  cmdChooseDownloadFolder->setObjectName("cmdChooseDownloadFolder");
  cmdChooseCopyToFolder = new QPushButton("Choose…");
  cmdChooseCopyToFolder->setObjectName("cmdChooseCopyToFolder");
  QGroupBox* folders = new QGroupBox("Downloads");
  QFormLayout* form = new QFormLayout(folders);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  QHBoxLayout* downloadRow = new QHBoxLayout;
  downloadRow->addWidget(txtDownloadDirectory, 1);
  downloadRow->addWidget(cmdChooseDownloadFolder);
  QHBoxLayout* copyRow = new QHBoxLayout;
  copyRow->addWidget(txtCopyFilesTo, 1);
  copyRow->addWidget(cmdChooseCopyToFolder);
  form->addRow("Download to:", downloadRow);
  form->addRow("Move finished files to:", copyRow);

  QVBoxLayout* layout = paneLayout(vFiles);
  layout->addWidget(shared, 1);
  layout->addWidget(folders);
}

// The view only; the controller gives it the rows.
void SettingsPanes::buildSharedTable() {
  tbvSharedFolders = new QTableView;
  tbvSharedFolders->setObjectName("tbvSharedFolders");
  tbvSharedFolders->setMinimumHeight(170);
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
}

void SettingsPanes::buildConnectionPane() {
  vConnection = newPane(winSettings, "vConnection");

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
  stpMaxUploads->setToolTip(QString("How many users may download from you at once (%1 to %2)")
                                .arg(kMinSlots)
                                .arg(kMaxSlots));
  chkUseBandwidthCap = new QCheckBox("Limit uploads to");
  chkUseBandwidthCap->setObjectName("chkUseBandwidthCap");
  fldUploadCap = new RateField("upCap");
  fldUploadCap->setObjectName("fldUploadCap");
  fldUploadCap->setToolTip("The most all uploads send together");
  chkUseDownloadCap = new QCheckBox("Limit downloads to");
  chkUseDownloadCap->setObjectName("chkUseDownloadCap");
  fldDownloadCap = new RateField("downCap");
  fldDownloadCap->setObjectName("fldDownloadCap");
  fldDownloadCap->setToolTip("The most all downloads receive together");
  QGroupBox* uploads = new QGroupBox("Transfers");
  QFormLayout* form = new QFormLayout(uploads);
  QHBoxLayout* slotsRow = new QHBoxLayout;
  slotsRow->addWidget(stpMaxUploads);
  slotsRow->addStretch(1);
  form->addRow("Upload slots:", slotsRow);
  form->addRow(chkUseBandwidthCap, fldUploadCap);
  form->addRow(chkUseDownloadCap, fldDownloadCap);

  txtPublicHubLists = new QPlainTextEdit;
  txtPublicHubLists->setObjectName("txtPublicHubLists");
  txtPublicHubLists->setTabChangesFocus(true);
  txtPublicHubLists->setPlaceholderText("The address this program was built with");
  txtPublicHubLists->setFixedHeight(txtPublicHubLists->fontMetrics().lineSpacing() * 4);
  // As wide as the pane is, without widening the window.
  txtPublicHubLists->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QGroupBox* lists = new QGroupBox("Public hub lists");
  QVBoxLayout* listsLayout = new QVBoxLayout(lists);
  listsLayout->addWidget(txtPublicHubLists);
  listsLayout->addWidget(
      noteLabel("Web addresses of hub lists, one per line, tried in turn "
                "until one answers."));

  QVBoxLayout* layout = paneLayout(vConnection);
  layout->addWidget(mode);
  layout->addWidget(uploads);
  layout->addWidget(lists);
  layout->addStretch(1);
}

// The fixed address and ports live on a sheet of their own, as they matter
// only in active mode and to few users.
void SettingsPanes::buildAdvancedSheet(const QString& defaultItem) {
  advancedSheet = new QDialog(winSettings);
  advancedSheet->setObjectName("advancedSheet");
  advancedSheet->setWindowTitle("Advanced Network Options");
  advancedSheet->setWindowModality(Qt::WindowModal);
  cmbForcedIP = historyCombo("cmbForcedIP", defaultItem);
  cmbDownloadPort = historyCombo("cmbDownloadPort", defaultItem);
  cmbSearchPort = historyCombo("cmbSearchPort", defaultItem);
  QFormLayout* form = new QFormLayout;
  form->addRow("Address to announce:", cmbForcedIP);
  form->addRow("Port for peer connections:", cmbDownloadPort);
  form->addRow("Port for search results:", cmbSearchPort);
  advancedButtons = new QDialogButtonBox(QDialogButtonBox::Ok);
  cmdAdvancedDefaults = advancedButtons->addButton("Use Defaults", QDialogButtonBox::ResetRole);
  cmdAdvancedDefaults->setObjectName("cmdAdvancedDefaults");
  QVBoxLayout* layout = new QVBoxLayout(advancedSheet);
  layout->addLayout(form);
  layout->addWidget(
      noteLabel("\"Default\" announces the address this computer has, and "
                "listens on the ports the program picks. Ports go from 1025 to "
                "65535."));
  layout->addWidget(advancedButtons);
}

// The few protocol constants that some networks spell differently from
// ours, each with a line that says what it changes.
void SettingsPanes::buildAdvancedPane() {
  vAdvanced = newPane(winSettings, "vAdvanced");
  txtNetKeyEscape = textField("txtNetKeyEscape");
  txtNetKeyEscape->setMaxLength(3);
  txtNetKeyEscape->setValidator(new KeyEscapeValidator(txtNetKeyEscape));
  txtNetKeyEscapeWarning = warningLabel(
      "txtNetKeyEscapeWarning",
      "The key escape must be exactly three letters A to Z; the saved one was put back.");
  txtNetKeyEscapeWarning->setWordWrap(true);
  txtNetListName = textField("txtNetListName");
  txtNetLinkSchemes = textField("txtNetLinkSchemes");
  txtNetLinkSchemes->setPlaceholderText("none");
  txtNetTlsLinkSchemes = textField("txtNetTlsLinkSchemes");
  txtNetTlsLinkSchemes->setPlaceholderText("none");
  chkNetClientTag = new QCheckBox("End my description with a client tag");
  chkNetClientTag->setObjectName("chkNetClientTag");

  QGroupBox* group = new QGroupBox("Network Profile");
  QFormLayout* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow("Key escape:", txtNetKeyEscape);
  form->addRow(txtNetKeyEscapeWarning);
  form->addRow(QString(),
               noteLabel("The three letters inside the login key's escapes, as in /%VXN000%/."));
  form->addRow("File list name:", txtNetListName);
  form->addRow(QString(),
               noteLabel("The name under which the compressed file list is served and asked for."));
  form->addRow("Link schemes:", txtNetLinkSchemes);
  form->addRow(QString(), noteLabel("Further link schemes handled like vxhub links, separated "
                                    "by commas, such as abchub."));
  form->addRow("TLS link schemes:", txtNetTlsLinkSchemes);
  form->addRow(QString(), noteLabel("Further link schemes of encrypted hubs, handled like vxhubs "
                                    "links, separated by commas, such as abchubs."));
  form->addRow(chkNetClientTag);
  form->addRow(QString(), noteLabel("Names this program, its version, mode, hubs and upload "
                                    "slots at the end of your description."));

  QVBoxLayout* layout = paneLayout(vAdvanced);
  layout->addWidget(group);
  layout->addWidget(noteLabel("Most networks need none of these changed."));
  layout->addWidget(buildCertificateGroup());
  layout->addStretch(1);
}

QGroupBox* SettingsPanes::buildCertificateGroup() {
  txtKeyprint = textField("txtKeyprint");
  txtKeyprint->setReadOnly(true);
  cmdCopyKeyprint = new QPushButton("Copy");
  cmdCopyKeyprint->setObjectName("cmdCopyKeyprint");
  cmdCopyKeyprint->setToolTip("Copy the keyprint");
  QGroupBox* group = new QGroupBox("Certificate");
  QFormLayout* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  QHBoxLayout* row = new QHBoxLayout;
  row->addWidget(txtKeyprint, 1);
  row->addWidget(cmdCopyKeyprint);
  form->addRow("Keyprint:", row);
  form->addRow(QString(), noteLabel("Made at the first start and kept: encrypted connections "
                                    "show this certificate, and others know it by this print."));
  return group;
}
