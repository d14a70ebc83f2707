/*
 * Builds a file-search window, sends its queries to the hubs and shows what comes back in one tab
 * per search. userDidSearch turns the controls into a query, gives a tab a vxSearchResults for it,
 * and hands the query to the HubController. The tab is the listener of those results: a reported
 * file or source becomes a kovDatum row, which later carries the user, hub, path and hash needed
 * to download or browse. The list tabs_ and the QTabWidget share one order, so an index means the
 * same tab in both, and outside closeResultsTab the list holds at least one tab. Nearly everything
 * else acts on the tab on show. Two timers follow a search, one filling in ping times and one
 * ending the busy state, and the flag loaded keeps the setup from overwriting saved layout.
 */
#include "Searcher.h"

#include <cstring>
#include <functional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "Compositor.h"
#include "DesktopServices.h"
#include "HubController.h"
#include "ImageAndTextCell.h"
#include "NotificationCenter.h"
#include "SearchController.h"
#include "SearchResultSource.h"
#include "ShellGlobals.h"
#include "SizeField.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "resultComparitor.h"
#include "kovValues.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxSegmentMap.h"
#include "vxResultHub.h"
#include "vxSearchResult.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"

namespace {

// The kind pop-up's entries and the search type each stands for.
struct KindEntry {
  const char* title;
  int type;
};
// The pop-up gets its entries in this order and typeForKindIndex looks the type up by the pop-up's
// index, so a title and its type must stay in one entry.
const KindEntry kKinds[] = {
    {"Any File", vxSearchQuery::anyKind},      {"Application", vxSearchQuery::applicationKind},
    {"Audio", vxSearchQuery::audioKind},       {"Compressed", vxSearchQuery::compressedKind},
    {"Document", vxSearchQuery::documentKind}, {"Picture", vxSearchQuery::pictureKind},
    {"Video", vxSearchQuery::videoKind},       {"Folder", vxSearchQuery::folderKind},
    {"TTH", vxSearchQuery::tthKind},
};

// The positions carry meaning: selectedQuery takes 0 as no limit and 2 as a maximum, which leaves
// 1 as the minimum.
const char* const kSizeChoices[] = {"Any Size", "At Least", "At Most"};

// Indexed by Searcher::Column, like the widths below; both need columnCount entries in the order
// of that enum.
const char* const kColumnTitles[] = {"Name", "Size",   "Slots", "User",
                                     "Kind", "Folder", "Ping",  "Hub"};
const int kColumnWidths[] = {220, 80, 45, 85, 95, 150, 45, 200};

// More than a label: isFolderRow and iconForRow recognise a folder by this text in the size
// column.
const char kFolderSize[] = "--";

// Hands every event of the program to a function first.
class EventHook : public QObject {
 public:
  // Installed on the application, so the hook runs for objects of other windows too and has to
  // sort out its own; returning true ends the event's delivery.
  EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> hook)
      : QObject(parent), hook_(std::move(hook)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return hook_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> hook_;
};

// A pop-up that tells its owner when it is about to open.
class HubPopUp : public QComboBox {
 public:
  explicit HubPopUp(std::function<void()> aboutToOpen) : aboutToOpen_(std::move(aboutToOpen)) {}
  // The owner refills the list before the base class lays it out, so the list that opens is
  // already the current one.
  void showPopup() override {
    aboutToOpen_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> aboutToOpen_;
};

// The hub that a row's result names: its name and address, each null when
// the hub field has no address (the name of a hash result is "" and gives
// null).
struct RowHub {
  // Keeps a reference to the row's result, not a copy, so it is meant as a short-lived local while
  // the row and its result exist.
  explicit RowHub(kovDatum* row) : result(*SearchResultSource::resultOf(row)) {}
  const char* name() const {
    return hasAddress() && !result.hubName().empty() ? result.hubName().c_str() : nullptr;
  }
  const char* address() const { return hasAddress() ? result.hubAddress().c_str() : nullptr; }
  bool hasAddress() const { return !result.hubAddress().empty(); }
  const vxSearchResult& result;
};

// The text of a TTH search: the hash alone, or after "TTH:" as a hash
// result's hub field shows it.
bool hashOfSearchText(const QString& text, vxTigerTree::Hash* hash) {
  // Outer spaces go first, so that the prefix is found at the start; "tth:" in lower case is cut
  // as well. What remains must be a hash as a whole, else the result is false.
  QString typed = text.trimmed();
  if (typed.startsWith(QLatin1String(vxResultHub::hashPrefix), Qt::CaseInsensitive))
    typed = typed.mid(static_cast<qsizetype>(strlen(vxResultHub::hashPrefix)));
  QByteArray letters = typed.toLatin1();
  return hashFromBase32(letters.constData(), hash);
}

bool isHashKind(QComboBox* kinds) {
  return Searcher::typeForKindIndex(kinds->currentIndex()) == vxSearchQuery::tthKind;
}

// The path as the uploader shares it: folder, "\" and name, or the name
// alone when the result had no folder.
char* remotePathOf(kovDatum* row) {
  // Both branches return a new string that the caller frees, here through kovOwned. Folder
  // "Music\Live" and name "a.mp3" give "Music\Live\a.mp3".
  const char* folder = row->column(Searcher::folderColumn);
  const char* name = row->column(Searcher::nameColumn);
  if (folder[0] == '\0') return copyString(name);
  return concat(folder, "\\", name);
}

bool isFolderRow(kovDatum* row) { return streqv(row->column(Searcher::sizeColumn), kFolderSize); }

}  // namespace

int Searcher::typeForKindIndex(int index) {
  // A QComboBox without a current entry reports -1, which counts as any kind.
  if (index < 0 || index >= static_cast<int>(std::size(kKinds))) return vxSearchQuery::anyKind;
  return kKinds[index].type;
}

// The array below follows the Column enum, with the hash in the extra column 8. The ping column
// starts as "", which updatePingTimes reads as not yet known.
kovDatum* Searcher::newResultRow(const vxSearchResult& result) {
  std::string name = result.name();
  std::string folder = result.folder();
  kovOwned<char> sizeText(result.isFolder() ? copyString(kFolderSize) : formatBytes(result.size()));
  const char* kind = "Folder";
  if (!result.isFolder()) {
    size_t dot = name.rfind('.');
    kind = dot != std::string::npos ? vxSearchQuery::kindNameForExtension(name.c_str() + dot + 1)
                                    : "???";
  }
  std::string slotText = result.slotsText();
  const char* columns[rowColumnCount] = {
      name.c_str(),   sizeText, slotText.c_str(),          result.nick().c_str(),    kind,
      folder.c_str(), "",       result.hubField().c_str(), result.hashText().c_str()};
  kovDatum* row = new kovDatum(rowColumnCount, columns);
  // The size column holds only display text; queueFrom needs the number of bytes and reads it from
  // here.
  row->setInt64Val("size", result.size());
  // A bare pointer to the caller's result. The cast only satisfies setPtrVal; RowHub reads the
  // result as const.
  row->setPtrVal("result", const_cast<vxSearchResult*>(&result));
  return row;
}

// The order matters: the widgets must exist before the first tab, and the first tab before
// anything that updates the status line, since currentTab needs an entry in tabs_.
Searcher::Searcher(SearchController* controller, const QString& query)
    : QObject(controller), mainController(controller) {
  vxLog(vxLogLevel::debug, "initing searcher");
  buildWindow();
  addResultsTab();

  // Done while loaded is still false, so the resize this causes is not saved straight back by
  // eventFilter.
  if (hasSavedWindowFrame(kWindowPrefix)) restoreWindowFrame(winSearch, kWindowPrefix);
  loaded = true;
  setQuery(query);
  // Set before syncPingEnabled runs below, which may clear the box again.
  chkPing->setChecked(vxPrefs->getBool(vxSettings::chkPingSetting));
  chkSlots->setChecked(vxPrefs->getBool(vxSettings::chkSlotsSetting));
  fillHubPopUp();

  // The window's own searches come back to it through this notification too; that is how
  // userDidSearch gets its text into the history box. The sender is not looked at.
  NotificationCenter::defaultCenter()->addObserver(
      this, SearchController::kSearchNotification, [this](QObject*, const QVariantMap& info) {
        addHistoricalSearch(info.value(SearchController::kQueryKey).toString());
      });
  loadHistory();

  updateStatusBar();
  buildContextMenu();
  // The pop-ups were filled before their signals were connected, so nothing has set the enabled
  // state of the size controls yet.
  syncSizeEnabled();
  syncPingEnabled();
  winSearch->show();
  winSearch->raise();
  winSearch->activateWindow();
}

Searcher::~Searcher() {
  vxLog(vxLogLevel::debug, "deallocing searcher");
  NotificationCenter::defaultCenter()->removeObserver(this);
  // The hook sits on the application and calls into this object, so it has to go before the window
  // and the tabs it looks at.
  delete closeTabKeys_;
  closeTabKeys_ = nullptr;
  invalidateTimer(clkPing);
  invalidateTimer(clkStopProgressbar);
  // From here on the window's own teardown events no longer reach eventFilter.
  winSearch->removeEventFilter(this);
  // Each table source is a child of its table, so it goes with the window.
  delete winSearch;
  winSearch = nullptr;
  // Only after the window: the rows point at results held by found, and they went with their
  // tables.
  for (ResultsTab* tab : tabs_) {
    delete tab->found;
    delete tab;
  }
  tabs_.clear();
}

void Searcher::buildWindow() {
  winSearch = new QMainWindow;
  winSearch->setObjectName("winSearch");
  winSearch->setWindowTitle("Search");
  winSearch->setWindowIcon(namedImage("vexlin"));
  winSearch->resize(960, 580);
  // Lets eventFilter see the window's Close and Resize events.
  winSearch->installEventFilter(this);

  QWidget* content = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(content);
  layout->setContentsMargins(10, 10, 10, 6);
  layout->setSpacing(8);

  QHBoxLayout* searchRow = new QHBoxLayout;
  cmbMatch = new QComboBox;
  cmbMatch->setObjectName("cmbMatch");
  cmbMatch->setEditable(true);
  // Entries come only from addHistoricalSearch, which handles duplicates and order; by default an
  // editable box would add the text itself on Return.
  cmbMatch->setInsertPolicy(QComboBox::NoInsert);
  // Completing inline would turn "alpha" into a longer past search on Return.
  cmbMatch->setCompleter(nullptr);
  cmbMatch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  cmbMatch->lineEdit()->setPlaceholderText("Search for files");
  cmbMatch->lineEdit()->setClearButtonEnabled(true);
  // Return is the button's key: while a search runs it does nothing either.
  connect(cmbMatch->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    if (cmdSearch->isEnabled()) userDidSearch();
  });
  cmdSearch = new QPushButton("Search");
  cmdSearch->setObjectName("cmdSearch");
  cmdSearch->setDefault(true);
  connect(cmdSearch, &QPushButton::clicked, this, &Searcher::userDidSearch);
  stsSearching = new QProgressBar;
  stsSearching->setObjectName("stsSearching");
  // An empty range makes Qt draw a busy indicator instead of a percentage, as there is no known
  // end to a search.
  stsSearching->setRange(0, 0);
  stsSearching->setTextVisible(false);
  stsSearching->setFixedSize(60, 12);
  stsSearching->hide();
  searchRow->addWidget(cmbMatch, 1);
  searchRow->addWidget(stsSearching);
  searchRow->addWidget(cmdSearch);
  layout->addLayout(searchRow);

  vAdvanced = buildOptions();
  layout->addWidget(vAdvanced);

  // One tab per search; the bar shows once there are two.
  tabResults = new QTabWidget;
  tabResults->setObjectName("tabResults");
  tabResults->setTabsClosable(true);
  tabResults->setDocumentMode(true);
  tabResults->setTabBarAutoHide(true);
  connect(tabResults, &QTabWidget::tabCloseRequested, this, &Searcher::closeResultsTab);
  // A closing tab changes the current one while its successor is not there.
  connect(tabResults, &QTabWidget::currentChanged, this, [this] {
    if (loaded && !tabs_.isEmpty()) updateStatusBar();
  });
  // Ctrl+W is also the menus' Close, which would make the key ambiguous in
  // the window: the key is taken before the shortcuts see it.
  closeTabKeys_ = new EventHook(
      this, [this](QObject* watched, QEvent* event) { return handleCloseTabKey(watched, event); });
  // A filter on the application runs before filters on the widgets themselves, whichever widget of
  // the window has the focus.
  qApp->installEventFilter(closeTabKeys_);
  layout->addWidget(tabResults, 1);

  txtStatus = new QLabel;
  txtStatus->setObjectName("txtStatus");
  txtStatus->setTextFormat(Qt::PlainText);
  layout->addWidget(txtStatus);
  winSearch->setCentralWidget(content);
}

QWidget* Searcher::buildOptions() {
  QGroupBox* box = new QGroupBox("Options");
  box->setObjectName("vAdvanced");
  QGridLayout* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setHorizontalSpacing(8);

  // The hubs can change while the window is open, so the list is built again each time it opens.
  cmbHubs = new HubPopUp([this] { fillHubPopUp(); });
  cmbHubs->setObjectName("cmbHubs");
  cmbHubs->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cmbKind = new QComboBox;
  cmbKind->setObjectName("cmbKind");
  for (const KindEntry& kind : kKinds) cmbKind->addItem(kind.title);
  cmbSize = new QComboBox;
  cmbSize->setObjectName("cmbSize");
  for (const char* choice : kSizeChoices) cmbSize->addItem(choice);
  // Both pop-ups decide whether the size can be entered: the kind may rule it out altogether, and
  // the size choice may need no number.
  connect(cmbSize, &QComboBox::currentIndexChanged, this, &Searcher::syncSizeEnabled);
  connect(cmbKind, &QComboBox::currentIndexChanged, this, &Searcher::syncSizeEnabled);
  txtSize = new SizeField;
  txtSize->setObjectName("txtSize");
  txtSize->setMinimumWidth(120);
  chkSlots = new QCheckBox("Only users with free slots");
  chkSlots->setObjectName("chkSlots");
  // Applies to searches already shown; a later one gets the setting in userDidSearch. The blank
  // tab has no results to filter, hence the null test.
  connect(chkSlots, &QCheckBox::toggled, this, [this](bool only) {
    for (ResultsTab* tab : tabs_)
      if (tab->found != nullptr) tab->found->setFreeSlotsOnly(only);
  });
  // Has no handler: updatePingTimes reads the box at each tick, so checking it takes effect at the
  // next tick while the timer still runs.
  chkPing = new QCheckBox("Show ping times");
  chkPing->setObjectName("chkPing");

  grid->addWidget(new QLabel("Hub:"), 0, 0, Qt::AlignRight);
  grid->addWidget(cmbHubs, 0, 1);
  grid->addWidget(new QLabel("Kind:"), 0, 2, Qt::AlignRight);
  grid->addWidget(cmbKind, 0, 3);
  grid->addWidget(chkSlots, 0, 5);
  grid->addWidget(new QLabel("Size:"), 1, 0, Qt::AlignRight);
  grid->addWidget(cmbSize, 1, 1);
  grid->addWidget(txtSize, 1, 3);
  grid->addWidget(chkPing, 1, 5);
  grid->setColumnStretch(4, 1);
  return box;
}

Searcher::ResultsTab* Searcher::addResultsTab() {
  auto* tab = new ResultsTab;
  tab->view = new QTreeView;
  tab->view->setObjectName("tbvResults");
  QStringList titles;
  for (int column = 0; column < columnCount; column++) titles.append(kColumnTitles[column]);
  tab->window = this;
  tab->rows = new SearchResultSource(tab->view, titles, nickColumn);
  buildResultsTable(tab->view, tab->rows);
  // Appended here and last in the tab widget alike, which keeps the indexes equal. It comes first
  // because adding the first page emits currentChanged, whose handler needs a tab in tabs_.
  tabs_.append(tab);
  tabResults->addTab(tab->view, kBlankTabTitle);
  return tab;
}

// A tree of one level: a file that several users offer opens to show them;
// double click downloads, as in a plain table.
void Searcher::buildResultsTable(QTreeView* view, SearchResultSource* rows) {
  rows->setSorter(new resultComparitor);
  rows->sortOnHeaderClicks();
  rows->setQueuedMarkColumn(kindColumn);

  ImageAndTextCell* nameCell = new ImageAndTextCell(view);
  nameCell->setImageProvider([this](const QModelIndex& index) { return iconForRow(index); });
  view->setItemDelegateForColumn(nameColumn, nameCell);

  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setAlternatingRowColors(true);
  view->setWordWrap(false);
  // Lets Qt take one row's height for all of them instead of measuring each row, which counts with
  // long result lists.
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  view->setItemsExpandable(true);
  view->setExpandsOnDoubleClick(false);
  QHeaderView* header = view->header();
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  // Defaults first; a saved layout then overrides them.
  for (int column = 0; column < columnCount; column++)
    view->setColumnWidth(column, kColumnWidths[column]);
  header->setStretchLastSection(true);
  // Every tab starts with the layout saved last, and saves its own changes.
  if (hasSavedTableColumns(kColumnsPrefix)) restoreTableColumns(header, kColumnsPrefix);
  // Connected only after the widths above are applied, so filling in a new tab does not save
  // anything. The loaded test covers size changes while the window is still being set up.
  auto saveColumns = [this, header] {
    if (loaded) saveTableColumns(header, kColumnsPrefix);
  };
  connect(header, &QHeaderView::sectionResized, this, saveColumns);
  connect(header, &QHeaderView::sectionMoved, this, saveColumns);
  // Sends the table's key presses through eventFilter to handleResultsKey.
  view->installEventFilter(this);
  connect(view, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex&) { downloadSelectedResults(); });
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this, &Searcher::showContextMenu);
}

// Falls back to the last tab when the widget has no current page or its index lies beyond tabs_,
// so tabs_ must not be empty.
Searcher::ResultsTab* Searcher::currentTab() const {
  int index = tabResults->currentIndex();
  return index >= 0 && index < tabs_.size() ? tabs_[index] : tabs_.last();
}

SearchResultSource* Searcher::results() const { return currentTab()->rows; }
QTreeView* Searcher::resultsView() const { return currentTab()->view; }
// This and resultsViewAt need the index of an existing tab.
SearchResultSource* Searcher::resultsAt(int index) const { return tabs_.value(index)->rows; }
QTreeView* Searcher::resultsViewAt(int index) const { return tabs_.value(index)->view; }

bool Searcher::isResultsView(QObject* object) const {
  for (ResultsTab* tab : tabs_)
    if (tab->view == object) return true;
  return false;
}

Searcher::ResultsTab* Searcher::tabForNewSearch() {
  // Only a window without searches has a tab without one, and only that tab.
  if (tabs_.size() == 1 && tabs_[0]->found == nullptr) return tabs_[0];
  // Added before the oldest go: with 20 tabs the list grows to 21, and closing index 0 brings it
  // back to 20. The new tab is last, so the loop never closes it and the pointer stays good.
  ResultsTab* tab = addResultsTab();
  while (tabs_.size() > kMaxTabs) closeResultsTab(0);
  return tab;
}

void Searcher::closeResultsTab(int index) {
  if (index < 0 || index >= tabs_.size()) return;
  // Taken out of the list before removeTab, which may emit currentChanged; the handler then finds
  // a list that already matches the remaining pages.
  ResultsTab* tab = tabs_.takeAt(index);
  // QTabWidget only lets go of the page, so the table still has to be deleted here.
  tabResults->removeTab(index);
  // The rows are a child of the table.
  delete tab->view;
  // After the table, because the rows deleted with it point into these results.
  delete tab->found;
  delete tab;
  // Restores the rule that there is a current tab, on which updateStatusBar just below depends.
  if (tabs_.isEmpty()) addResultsTab();
  updateStatusBar();
}

void Searcher::buildContextMenu() {
  mnuResultsContext = new QMenu(winSearch);
  mnuResultsContext->setObjectName("mnuResultsContext");
  mnuBrowse = mnuResultsContext->addAction(kBrowseTitle, this, &Searcher::browseSelectedUsersFiles);
  mnuDownload =
      mnuResultsContext->addAction(kDownloadTitle, this, [this] { downloadSelectedResults(); });
  mnuDownloadTo =
      mnuResultsContext->addAction(kDownloadToTitle, this, [this] { downloadSelectedResultsTo(); });
  mnuDownloadTo->setObjectName("mnuDownloadTo");
  mnuRemove = mnuResultsContext->addAction(kRemoveTitle, this, &Searcher::removeSelectedResults);
  kovAssert(mnuBrowse && mnuDownload && mnuRemove);
  // The selection changes between openings, so the items are checked again each time the menu is
  // about to show.
  connect(mnuResultsContext, &QMenu::aboutToShow, this, [this] {
    for (QAction* item : mnuResultsContext->actions()) item->setEnabled(validateMenuItem(item));
  });
}

void Searcher::showContextMenu(const QPoint& where) {
  // The position is in the viewport's coordinates, below the header, so it is mapped from there
  // and not from the view.
  mnuResultsContext->popup(resultsView()->viewport()->mapToGlobal(where));
}

void Searcher::showContextMenuAtCurrentRow() {
  QTreeView* view = resultsView();
  QRect cell = view->visualRect(view->currentIndex());
  showContextMenu(cell.isValid() ? cell.center() : QPoint(0, 0));
}

// An action other than these four is refused; these four all need at least one selected row.
bool Searcher::validateMenuItem(QAction* item) {
  vxLog(vxLogLevel::debug, "Searcher is validateMenuItem:");
  if (item != mnuBrowse && item != mnuDownload && item != mnuDownloadTo && item != mnuRemove)
    return false;
  QItemSelectionModel* selection = resultsView()->selectionModel();
  return selection != nullptr && selection->hasSelection();
}

void Searcher::loadHistory() {
  // Each line goes to the front of the list, and each entry of the list to
  // the top of the box: the box shows the history oldest first.
  QStringList newestFirst;
  // Lines a, b, c become the list c, b, a; each is then inserted at the top, so the box reads a,
  // b, c. A later search d goes above them all.
  for (const QString& line : SearchController::readHistory()) newestFirst.prepend(line);
  for (const QString& line : newestFirst) addHistoricalSearch(line);
}

void Searcher::addHistoricalSearch(const QString& text) {
  if (text.isEmpty()) return;
  // Changing the items must not change what is being typed.
  QString typed = cmbMatch->currentText();
  // A repeated text moves to the top instead of appearing twice. Case counts, so "Alpha" and
  // "alpha" are separate entries.
  int existing = cmbMatch->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (existing >= 0) cmbMatch->removeItem(existing);
  cmbMatch->insertItem(0, text);
  cmbMatch->setEditText(typed);
}

void Searcher::setQuery(const QString& text) { cmbMatch->setEditText(text); }

// Keeps the chosen hub by its name, since its index may shift when the list is rebuilt. A hub that
// is gone, or the empty box at the first call, falls back to entry 0, all hubs.
void Searcher::fillHubPopUp() {
  vxLog(vxLogLevel::debug, "Gonna Pop");
  QString chosen = cmbHubs->currentText();
  QStringList names;
  if (HubController* hubs = mainController->hubController()) names = hubs->hubNames();
  cmbHubs->clear();
  cmbHubs->addItem(kAllHubs);
  for (const QString& name : names) cmbHubs->addItem(name);
  int keep = cmbHubs->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
  cmbHubs->setCurrentIndex(keep >= 0 ? keep : 0);
}

vxSearchQuery* Searcher::selectedQuery() {
  if (isHashKind(cmbKind)) {
    vxTigerTree::Hash hash;
    // The size controls are left out of a hash query, in line with syncSizeEnabled, which disables
    // them for this kind.
    return hashOfSearchText(cmbMatch->currentText(), &hash) ? new vxSearchQuery(hash) : nullptr;
  }
  WinLatinBytes text = lossyWinLatinString(cmbMatch->currentText());
  vxSearchQuery* query = new vxSearchQuery(text.get());
  int sizeChoice = cmbSize->currentIndex();
  // With "At Most" (index 2) the query is restricted and a maximum; with "At Least" (1) restricted
  // but not a maximum; with "Any Size" (0) neither, and whatever the size field still holds is
  // replaced by 0.
  query->setSizeRestricted(sizeChoice != 0);
  query->setSizeIsMaximum(sizeChoice == 2);
  query->setSize(sizeChoice > 0 ? txtSize->size() : 0);
  query->setType(typeForKindIndex(cmbKind->currentIndex()));
  return query;
}

// Checks everything that can refuse the search before touching timers, tabs or the button, so a
// refused one leaves a running search as it was. Only the two check boxes are saved on every way
// out.
void Searcher::userDidSearch() {
  QString hubTitle = cmbHubs->currentText();
  QString text = cmbMatch->currentText();
  // A text of spaces holds no word to look for.
  if (text.trimmed().isEmpty()) {
    saveChecks();
    return;
  }
  // A hash search with no hash keeps the last search and its results.
  vxSearchQuery* query = selectedQuery();
  if (query == nullptr) {
    txtStatus->setText(kNotAHashMessage);
    saveChecks();
    return;
  }
  // A new search gets the full count of ping updates again: 12 ticks of 4 s, about 48 s. The old
  // timer is stopped first so that two never run side by side.
  pingChecks = 0;
  invalidateTimer(clkPing);
  clkPing = scheduleTimer(this, kPingIntervalMs, true, [this] { updatePingTimes(); });
  invalidateTimer(clkStopProgressbar);
  // One shot after 22 s; stopAnimation then enables the search button again, which is what spaces
  // the searches out.
  clkStopProgressbar = scheduleTimer(this, kSearchAnimationMs, false, [this] { stopAnimation(); });

  ResultsTab* tab = tabForNewSearch();
  // The tab is passed as the listener, so files and sources found arrive in its fileAdded and
  // sourceAdded.
  tab->found = new vxSearchResults(query, tab);
  // The filter and the rows are in place before the query is sent, so the first result meets a
  // finished tab.
  tab->found->setFreeSlotsOnly(chkSlots->isChecked());
  tab->rows->setResults(tab->found);
  vxLog(vxLogLevel::info, "Searching for %s", query->getPattern());
  // Looked up now because tabForNewSearch may have closed older tabs and shifted the positions.
  int index = static_cast<int>(tabs_.indexOf(tab));
  // Line breaks and runs of spaces become single spaces, so a pasted text fits a tab label. The
  // tool tip keeps the text that the label cuts off.
  QString oneLine = text.simplified();
  tabResults->setTabText(
      index, tabResults->fontMetrics().elidedText(oneLine, Qt::ElideRight, kTabLabelWidth));
  tabResults->setTabToolTip(index, oneLine);
  tabResults->setCurrentIndex(index);
  updateStatusBar();

  stsSearching->show();
  if (HubController* hubs = mainController->hubController()) {
    // A null hub name stands for all hubs; an empty pop-up is treated the same way.
    if (hubTitle.isEmpty() || hubTitle == kAllHubs) {
      hubs->search(query, nullptr);
    } else {
      WinLatinBytes hub = lossyWinLatinString(hubTitle);
      hubs->search(query, hub.get());
    }
  }
  // Stays off until stopAnimation; Return in the search box checks this state too.
  cmdSearch->setEnabled(false);

  // Carries the text as typed, not the simplified label, so choosing it from the history repeats
  // the same search.
  NotificationCenter::defaultCenter()->post(SearchController::kSearchNotification, winSearch,
                                            {{SearchController::kQueryKey, text}});
  saveChecks();
}

void Searcher::saveChecks() {
  vxPrefs->setBool(vxSettings::chkPingSetting, chkPing->isChecked());
  vxPrefs->setBool(vxSettings::chkSlotsSetting, chkSlots->isChecked());
}

void Searcher::stopAnimation() {
  invalidateTimer(clkStopProgressbar);
  stsSearching->hide();
  cmdSearch->setEnabled(true);
}

// Only the rows and the note go. The tab keeps its found, so lastQuery still sees its query and
// tabForNewSearch does not take it for the blank tab.
void Searcher::clearResults() {
  ResultsTab* tab = currentTab();
  tab->note.clear();
  tab->rows->clear();
  updateStatusBar();
}

// If the newest search's tab has been closed, this is the newest one still open.
const vxSearchQuery* Searcher::lastQuery() const {
  // Tabs are in the order of their searches.
  for (qsizetype i = tabs_.size() - 1; i >= 0; i--)
    if (tabs_[i]->found != nullptr) return tabs_[i]->found->query();
  return nullptr;
}

void Searcher::ResultsTab::fileAdded(const vxSearchResults::File& file) {
  // The file's address is the key: sourceAdded passes the same one, so the further source is
  // placed with this file.
  rows->addFile(&file, newResultRow(file.first()));
  window->showAddedRow(this);
}

void Searcher::ResultsTab::sourceAdded(const vxSearchResults::File& file,
                                       const vxSearchResult& source) {
  rows->addSource(&file, newResultRow(source));
  window->showAddedRow(this);
}

void Searcher::showAddedRow(ResultsTab* tab) {
  tab->rows->refresh();
  // The status line describes only the shown tab; results for another tab are counted when that
  // tab is selected.
  if (tab == currentTab()) updateStatusBar();
}

void Searcher::updateStatusBar() {
  ResultsTab* tab = currentTab();
  // Gives "1 item", "0 items" or, with a note, "12 items — Downloading 2 files".
  int count = tab->rows->fileCount();
  QString text = QString::number(count) + (count == 1 ? " item" : " items");
  txtStatus->setText(tab->note.isEmpty() ? text : text + " \u2014 " + tab->note);
}

void Searcher::updatePingTimes() {
  vxLog(vxLogLevel::debug, "updating ping times");
  // Counted even while the box is unchecked, so the timer ends after the twelfth tick in either
  // case.
  pingChecks++;
  if (pingChecks >= kPingUpdates) invalidateTimer(clkPing);
  if (!chkPing->isChecked()) return;
  for (ResultsTab* tab : tabs_) {
    bool changed = false;
    for (kovDatum* row : tab->rows->allRows()) {
      // A time once shown is kept; later ticks only fill the gaps.
      if (row->column(pingColumn)[0] != '\0') continue;
      int64_t ms = mainController->pingTime(row->column(nickColumn));
      // No time known for this user yet; the cell stays empty and the next tick asks again.
      if (ms == -1) continue;
      row->setColumn(pingColumn, kovOwned<char>(formatInt64(ms, 10)));
      changed = true;
    }
    if (changed) tab->rows->refresh();
  }
}

// Ping times are offered in active mode only. Unchecking the box here also means that the next
// saveChecks stores it as off.
void Searcher::syncPingEnabled() {
  bool active = mainController->isActiveMode();
  if (!active) chkPing->setChecked(false);
  chkPing->setEnabled(active);
}

// A hash names one file, whatever its size.
void Searcher::syncSizeEnabled() {
  bool byHash = isHashKind(cmbKind);
  cmbSize->setEnabled(!byHash);
  // The field needs a number only when a limit is chosen; index 0 is "Any Size".
  txtSize->setEnabled(!byHash && cmbSize->currentIndex() != 0);
}

void Searcher::browse(kovDatum* row) {
  HubController* hubs = mainController->hubController();
  if (hubs == nullptr) return;
  RowHub hub(row);
  hubs->requestConnectionTo(row->column(nickColumn), hub.name(), hub.address(), true);
}

// The download starts from the callback, so it uses the tab and selection of that moment. An empty
// folder name starts nothing. The encoded path is a temporary that lives until the call returns,
// long enough for the pointer passed.
void Searcher::downloadSelectedResultsTo() {
  QString start = QFile::decodeName(kovOwned<char>(downloadFolderPath()).get());
  chooseWritableFolder(winSearch, "Download To", start, [this](const QString& folder) {
    if (!folder.isEmpty()) downloadSelectedResults(QFile::encodeName(folder).constData());
  });
}

// A file of several sources is fetched once, by its hash: a file row from
// up to four of its sources at once, into one local file; a source chosen
// alone from that user.
void Searcher::downloadSelectedResults(const char* localFolder) {
  ResultsTab* tab = currentTab();
  SearchResultSource* dsMatches = tab->rows;
  // Hashes already handled in this call. When a file and one of its sources are both selected, the
  // first row met is queued and the other skipped.
  QSet<QByteArray> queuedHashes;
  int requested = 0;
  bool marked = false;
  for (kovDatum* row : dsMatches->selectedRows()) {
    // A folder has no single file to fetch, so its user's list is opened instead; it does not
    // count as requested.
    if (isFolderRow(row)) {
      browse(row);
      continue;
    }
    vxPeerManager* peers = mainController->peers();
    if (peers == nullptr) {
      vxLog(vxLogLevel::warning, "No peer manager to download %s", row->column(nameColumn));
      continue;
    }
    const char* hash = row->column(hashColumn);
    // Rows without a hash cannot be recognised as the same file, so each of them is queued.
    if (hash[0] != '\0') {
      if (queuedHashes.contains(hash)) continue;
      queuedHashes.insert(hash);
    }
    kovOwned<char> remotePath(remotePathOf(row));
    // Null without a chosen folder. A single-source download passes that null on; one from several
    // sources needs a real path and sets it below.
    kovOwned<char> local(localFolder != nullptr ? localPathIn(localFolder, remotePath) : nullptr);
    requested++;
    kovLinkedList* sources = hash[0] != '\0' ? dsMatches->sourcesOf(row) : nullptr;
    if (sources == nullptr) {
      queueFrom(peers, row, local.get());
    } else {
      // The sources name the file differently; its local path ties them.
      if (local.get() == nullptr)
        local.reset(localPathIn(kovOwned<char>(downloadFolderPath()), remotePath));
      int queued = 0;
      for (void* source : kovValues(sources)) {
        // The old value is compared before the increment: with a limit of four, sources 0 to 3 are
        // queued and the fifth ends the loop.
        if (queued++ == vxSegmentMap::kMaxSources) break;
        queueFrom(peers, static_cast<kovDatum*>(source), local.get());
      }
    }
    // Asks the queue instead of assuming success; a negative priority means it holds no such file,
    // and the row stays unmarked.
    if (peers->getQueue()->priorityOf(row->column(nickColumn), remotePath) >= 0) {
      dsMatches->markQueued(row);
      marked = true;
    }
  }
  if (marked) dsMatches->refresh();
  // With only folders selected the earlier note stays. Otherwise files are counted, not sources:
  // one file from four users reads "Downloading 1 file".
  if (requested == 0) return;
  tab->note = QString("Downloading %1 %2").arg(requested).arg(requested == 1 ? "file" : "files");
  updateStatusBar();
}

// Builds the remote path from its own row, since each user may share the file under another folder
// and name; only localPath is common to the sources. An empty hash is passed as null.
void Searcher::queueFrom(vxPeerManager* peers, kovDatum* row, const char* localPath) {
  RowHub hub(row);
  kovOwned<char> remotePath(remotePathOf(row));
  const char* hash = row->column(hashColumn);
  peers->queueDownload(remotePath, row->column(nickColumn), row->int64Val("size"), localPath,
                       hub.name(), hub.address(), hash[0] != '\0' ? hash : nullptr);
}

// Asks each user once: five selected files of one nick lead to one request, with the hub taken
// from the first of those rows.
void Searcher::browseSelectedUsersFiles() {
  QSet<QByteArray> asked;
  for (kovDatum* row : results()->selectedRows()) {
    const char* nick = row->column(nickColumn);
    if (asked.contains(nick)) continue;
    asked.insert(nick);
    browse(row);
  }
}

void Searcher::removeSelectedResults() {
  results()->deleteSelectedItems();
  updateStatusBar();
}

QPixmap Searcher::iconForRow(const QModelIndex& index) {
  QString name = index.data().toString();
  bool folder = index.siblingAtColumn(sizeColumn).data().toString() == kFolderSize;
  qsizetype dot = name.lastIndexOf('.');
  // "Song.MP3" gives the key "mp3", "README" gives "." and a folder gives "". Lower case lets
  // "MP3" and "mp3" share one icon.
  QString key = folder ? QString() : (dot >= 0 ? name.mid(dot + 1).toLower() : QString("."));
  // The first file of an extension decides the icon for later ones, which spares looking it up and
  // drawing it at every repaint.
  auto cached = icons_.constFind(key);
  if (cached != icons_.constEnd()) return cached.value();
  QIcon icon;
  if (folder) {
    icon = fileIcon("FOLDER");
  } else {
    WinLatinBytes bytes = lossyWinLatinString(name);
    icon = iconForFileName(bytes.get());
  }
  // The badge goes on top: the file's icon shows wherever the badge is clear.
  QImage drawn = Compositor::overlayImage(imageAt16(fileIcon("EMPTY")), imageAt16(icon));
  QPixmap pixmap = QPixmap::fromImage(drawn);
  icons_.insert(key, pixmap);
  return pixmap;
}

// The controller is told last, once the frame is saved and no timer can fire into the closing
// window.
void Searcher::windowShouldClose() {
  saveWindowFrame(winSearch, kWindowPrefix);
  invalidateTimer(clkPing);
  invalidateTimer(clkStopProgressbar);
  mainController->closedSearchWindow(this);
}

// Serves the window and the results tables. Window events are only observed and go on as usual; a
// table's key press stops here when handleResultsKey has used it.
bool Searcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winSearch) {
    if (event->type() == QEvent::Close) windowShouldClose();
    if (event->type() == QEvent::Resize && loaded) saveWindowFrame(winSearch, kWindowPrefix);
  } else if (event->type() == QEvent::KeyPress && isResultsView(watched)) {
    if (handleResultsKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QObject::eventFilter(watched, event);
}

// With one tab left, Ctrl+W stays the menus' Close and closes the window.
bool Searcher::handleCloseTabKey(QObject* watched, QEvent* event) {
  // Runs for every event in the program, so the cheap test of the type comes first. It also
  // ensures that the cast to QKeyEvent below is valid.
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Leaves keys of other windows and dialogs alone, and objects that are not widgets.
  if (widget == nullptr || widget->window() != winSearch || tabs_.size() < 2) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!key->matches(QKeySequence::Close)) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken as a key press of the focus widget, which comes here next.
    event->accept();
    return true;
  }
  closeResultsTab(tabResults->currentIndex());
  return true;
}

// Returning true keeps the key from the table's own handling; false lets it through, as for the
// arrow keys.
bool Searcher::handleResultsKey(QKeyEvent* key) {
  if (isDeleteKey(key)) {
    removeSelectedResults();
    return true;
  }
  // Enter on the number pad arrives with KeypadModifier and counts as plain; Ctrl+Return does not.
  bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
  if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    downloadSelectedResults();
    return true;
  }
  bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
  if (menuKey || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
    showContextMenuAtCurrentRow();
    return true;
  }
  return false;
}
