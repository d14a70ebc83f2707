/*
 * Builds and runs the window that lists hubs, lets the user choose or type an address and hands
 * that address on for connecting. A list's table source is made on first showing and kept by name
 * in tableDataSources; showList finds or makes it, and switchTableSource puts it in the view and
 * moves currentDataSource, currentName_ and selection_ together. Selecting a row fills the address
 * field and encoding box, and Connect reads both back, so the mouse, keyboard and menu routes end
 * there. The public list may arrive later through publicFetch_, and filtering shows copies in its
 * own source.
 */
#include "ConnectController.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "DesktopServices.h"
#include "LinkedListTableSource.h"
#include "SceneHooks.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WinLatinStrings.h"
#include "WindowController.h"
#include "datumnComparitor.h"
#include "hubComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxHubKeyprints.h"
#include "vxHubListFetch.h"
#include "vxHubListSource.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kBuckets = 64;
constexpr int kNameColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kDescriptionColumn = 2;
constexpr int kUsersColumn = 3;
// A row with this name has no real name to show; getMenuList puts the address in its place.
constexpr char kUnnamedHub[] = "???";

// The toolbar's items in their default order: identifier, label, tooltip.
struct ToolbarButton {
  const char* identifier;
  const char* label;
  const char* tooltip;
};
// The identifiers are matched as strings in itemClicked and validateToolbarItem, so a changed one
// must change there too. The order here is also the default order on the toolbar.
const ToolbarButton kToolbarButtons[] = {
    {"public", "Public", "View public hubs"},
    {"favorite", "Favorite", "View favorite hubs"},
    {"recent", "Recent", "View recently visited hubs"},
    {"connect", "Connect", "Connect to selected hub"},
    {"addToFavorites", "Add", "Add selected hubs to favorites"},
    {"activeSearch", "Filter", "Filter displayed hubs"},
};
// Where the separator goes in the default order: after the three lists.
constexpr int kSeparatorPosition = 3;

struct Column {
  int identifier;
  const char* title;
  int width;  // before the user has sized the columns
};
// A column's place here must equal its identifier, because restoreColumns uses the index as the
// header section. The widths add up to 200 + 170 + 280 + 64 = 714, which fits the window's first
// width of 760.
const Column kColumns[] = {
    {kNameColumn, "Name", 200},
    {kAddressColumn, "Address", 170},
    {kDescriptionColumn, "Description", 280},
    {kUsersColumn, "Users", 64},
};

// The table sources want a sorter that picks its column; the hub lists
// sort with the core's hubComparitor.
class HubRowSorter : public LinkedListSorter {
 public:
  int compare(void* a, void* b) override { return order_.compare(a, b); }
  void selectColumn(int column) override { order_.selectColumn(column); }
  bool isAscending() override { return order_.isAscending(); }

 private:
  hubComparitor order_;
};

// The lists' names as constants, so that the name of the list shown can be
// kept as a plain pointer.
const char* listName(const char* name) {
  for (const char* known : {ConnectController::kPublic, ConnectController::kFavorite,
                            ConnectController::kRecent, ConnectController::kFiltered})
    if (streqv(known, name)) return known;
  // The result is not null even for an unknown name: if the assert lets it pass, it counts as the
  // filtered list.
  kovAssert(!"an unknown hub list name");
  return ConnectController::kFiltered;
}

// Each word must occur in the name or the description, though not all in the same one: "jazz
// music" finds a hub named "Jazz Hall" described as "Music and talk". Both columns are read
// without asking argc(), so the rows must have them.
bool rowMatches(kovDatum* row, const QList<QByteArray>& words) {
  const char* name = row->column(kNameColumn);
  const char* description = row->column(kDescriptionColumn);
  for (const QByteArray& word : words) {
    if (findCaseless(name, word.constData()) == nullptr &&
        findCaseless(description, word.constData()) == nullptr)
      return false;
  }
  return true;
}

// The list itself survives, emptied, so that a table source holding it can be given new rows.
// Pointers to the old rows kept elsewhere are dead afterwards.
void deleteRows(kovLinkedList* rows) {
  for (void* row : kovValues(rows)) delete static_cast<kovDatum*>(row);
  rows->clear();
}

}  // namespace

ConnectController::ConnectController(WindowController* controller)
    : ConnectController(
          [controller](const vxHubAddress& address, vxTextEncoding encoding) {
            kovAssert(controller != NULL);
            controller->connectToHub(address, encoding);
          },
          controller->getRunLoop()) {
  // The delegated constructor has finished by now, so the hook gets a complete window with the
  // recent list already showing.
  if (sceneHooks.connectWindowMade != nullptr) sceneHooks.connectWindowMade(this);
}

// buildWindow must come first: awakeFromNib hangs the menu, toolbar and sources on the widgets it
// makes. Both hash tables are needed by then too, buttonSet for the toolbar and tableDataSources
// for the first list shown.
ConnectController::ConnectController(ConnectHandler connectToHub, vxRunLoop* runLoop)
    : connectToHub_(std::move(connectToHub)),
      tableDataSources(new kovHashTable(kBuckets)),
      buttonSet(new kovHashTable(kBuckets)),
      runLoop_(runLoop) {
  kovAssert(hubListSources != NULL && runLoop != NULL);
  buildWindow();
  awakeFromNib();
}

// Callbacks into this object from the table, its header and the selection are cut first, since
// taking the window apart can still raise events and signals. The rest goes from user to used: the
// fetch before the sources it would fill, dsToolbar before the buttonSet it was built on.
ConnectController::~ConnectController() {
  vxLog(vxLogLevel::debug, "dealloc - Connect controller");
  winConnect->removeEventFilter(this);
  tlbHubs->removeEventFilter(this);
  if (selection_ != nullptr) QObject::disconnect(selection_, nullptr, this, nullptr);
  QObject::disconnect(tlbHubs->horizontalHeader(), nullptr, this, nullptr);
  mnuRecentHubs->setDataSource(nullptr);
  delete mnuRecentHubs;
  delete publicFetch_;
  publicFetch_ = nullptr;
  // The view lets go of the sources before they go.
  tlbHubs->setModel(nullptr);
  // A view does not delete its old selection model when it is given another model, so this one is
  // deleted by hand.
  delete selection_;
  selection_ = nullptr;
  for (void* source : kovValues(tableDataSources))
    delete static_cast<LinkedListTableSource*>(source);
  delete tableDataSources;
  currentDataSource = nullptr;
  delete dsToolbar;
  delete winConnect;
  delete buttonSet;
}

// Building the window.

void ConnectController::buildWindow() {
  winConnect = new QMainWindow;
  winConnect->setObjectName("winConnect");
  winConnect->setWindowTitle("Connect to Hub");
  winConnect->setWindowIcon(namedImage("connect"));
  winConnect->resize(760, 460);
  winConnect->setMinimumSize(420, 240);

  tlbHubs = new QTableView;
  tlbHubs->setObjectName("tlbHubs");

  QLabel* prompt = new QLabel("Hub address:");
  txtConnect = new QLineEdit;
  txtConnect->setObjectName("txtConnect");
  txtConnect->setPlaceholderText("host or host:port; vxhubs://host for an encrypted hub");
  txtConnect->setClearButtonEnabled(true);
  prompt->setBuddy(txtConnect);
  cmdConnect = new QPushButton("Connect");
  cmdConnect->setObjectName("cmdConnect");
  cmdConnect->setToolTip("Connect to the hub at this address");
  cmdConnect->setEnabled(false);

  cmbEncoding = new QComboBox;
  cmbEncoding->setObjectName("cmbEncoding");
  // Each entry carries the encoding's name as its data. chosenEncoding reads the choice back from
  // that name and chooseEncoding finds the entry by it, so the visible titles can change freely.
  cmbEncoding->addItem("Automatic", textEncodingName(vxTextEncoding::automatic));
  cmbEncoding->addItem("UTF-8", textEncodingName(vxTextEncoding::utf8));
  cmbEncoding->addItem("Windows-1252", textEncodingName(vxTextEncoding::windows1252));
  cmbEncoding->setToolTip(
      "The text encoding of the hub's chat, nicks and descriptions; Automatic reads "
      "Windows-1252 until the hub's own text shows UTF-8");
  QLabel* encodingPrompt = new QLabel("Encoding:");
  encodingPrompt->setBuddy(cmbEncoding);

  QHBoxLayout* addressRow = new QHBoxLayout;
  addressRow->addWidget(prompt);
  addressRow->addWidget(txtConnect, 1);
  addressRow->addWidget(encodingPrompt);
  addressRow->addWidget(cmbEncoding);
  addressRow->addWidget(cmdConnect);

  QWidget* central = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->addWidget(tlbHubs, 1);
  layout->addLayout(addressRow);
  winConnect->setCentralWidget(central);

  txtStatus = new QLabel;
  txtStatus->setObjectName("txtStatus");
  // The status line repeats a mistyped address and the reason for an empty list; as plain text,
  // any tags in them are shown and not interpreted.
  txtStatus->setTextFormat(Qt::PlainText);
  winConnect->statusBar()->addWidget(txtStatus, 1);
  txtKeyprint = new QLabel;
  txtKeyprint->setObjectName("txtKeyprint");
  txtKeyprint->setTextFormat(Qt::PlainText);
  txtKeyprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  txtKeyprint->hide();
  winConnect->statusBar()->addPermanentWidget(txtKeyprint);

  QObject::connect(cmdConnect, &QPushButton::clicked, this, [this] { Connect(); });
  QObject::connect(txtConnect, &QLineEdit::returnPressed, this, [this] { Connect(); });
  // activated is sent for the user's own choice and not for setCurrentIndex, so chooseEncoding can
  // follow the selection without writing anything to the favourites.
  QObject::connect(cmbEncoding, &QComboBox::activated, this, [this] { encodingChosen(); });
  QObject::connect(txtConnect, &QLineEdit::textChanged, this, [this](const QString& text) {
    cmdConnect->setEnabled(!text.trimmed().isEmpty());
    showKeyprintOf(text);
    // The toolbar is made only later, in buildToolbar, hence the test. Its connect item depends on
    // this text and has to be validated again after each change.
    if (tlbConnect != nullptr) tlbConnect->validateVisibleItems();
  });
}

// The certificate an encrypted hub must show: the address's own keyprint,
// else the one remembered from an earlier visit.
void ConnectController::showKeyprintOf(const QString& text) {
  WinLatinBytes typed = lossyWinLatinString(text.trimmed());
  vxHubAddress hub;
  // This runs on each keystroke, so half-typed addresses are normal and simply hide the label.
  // isTls() is asked only once parse has filled in the hub.
  if (!vxHubAddress::parse(typed, &hub) || !hub.isTls()) {
    txtKeyprint->clear();
    txtKeyprint->hide();
    return;
  }
  std::string remembered = vxHubKeyprints::remembered(hub);
  if (!hub.keyprint().empty())
    txtKeyprint->setText("Keyprint: " + QString::fromLatin1(hub.keyprint().c_str()));
  else if (!remembered.empty())
    txtKeyprint->setText("Keyprint (seen before): " + QString::fromLatin1(remembered.c_str()));
  else
    txtKeyprint->setText("Keyprint: not known yet; the first one seen is kept");
  txtKeyprint->show();
}

// Showing the recent list comes last because switchTableSource needs the finished table and
// toolbar. It also creates the Recent source, which Connect asserts and the submenu reads, so it
// cannot be left out even if another list were to be shown first. The saved frame is restored
// before the event filter starts watching the window.
void ConnectController::awakeFromNib() {
  mnuTable = new QMenu(tlbHubs);
  mnuTable->setObjectName("mnuHubTable");
  mnuRefresh = mnuTable->addAction(kRefreshTitle);
  QObject::connect(mnuRefresh, &QAction::triggered, this, [this] { refreshContent(); });
  buildToolbar();
  buildTable();
  if (hasSavedWindowFrame(kWindowFrameName)) restoreWindowFrame(winConnect, kWindowFrameName);
  winConnect->installEventFilter(this);
  buildRecentHubsMenu();
  loaded = true;
  itemClicked(btRecent);
}

void ConnectController::buildToolbar() {
  for (const ToolbarButton& button : kToolbarButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  // Asked before the toolbar exists, so that nothing the toolbar does under the same identifier
  // can affect the answer. Without a saved layout the default order is set below.
  bool savedLayout = vxPrefs != nullptr && vxPrefs->getString(kToolbarIdentifier, "")[0] != '\0';
  tlbConnect = new Toolbar(kToolbarIdentifier, winConnect);
  tlbConnect->setObjectName(kToolbarIdentifier);
  tlbConnect->setAllowsUserCustomization(true);
  winConnect->addToolBar(tlbConnect);
  dsToolbar = new ToolbarDataSource(buttonSet, tlbConnect);
  dsToolbar->setTarget(this);
  if (!savedLayout) {
    QStringList order;
    for (const ToolbarButton& button : kToolbarButtons) order.append(button.identifier);
    // Inserting at position 3 gives public, favorite, recent, separator, connect, addToFavorites,
    // activeSearch.
    order.insert(kSeparatorPosition, Toolbar::kSeparatorItem);
    tlbConnect->setItemIdentifiers(order);
  }
  for (const ToolbarButton& button : kToolbarButtons) {
    ToolbarItem* item = dsToolbar->getButton(button.identifier);
    if (item == nullptr) continue;
    item->setToolTip(button.tooltip);
    if (item->view() != nullptr) item->view()->setToolTip(button.tooltip);
  }
  btPublic = dsToolbar->getButton("public");
  btFavorite = dsToolbar->getButton("favorite");
  btRecent = dsToolbar->getButton("recent");
  ToolbarItem* search = dsToolbar->getButton(ToolbarDataSource::kActiveSearch);
  // The loop above skips items it cannot get, but these four are used directly later, so they must
  // exist whatever layout was restored.
  kovAssert(btPublic != NULL && btFavorite != NULL && btRecent != NULL && search != NULL);
  search->setTarget(this);
  QLineEdit* field = filterField();
  field->setPlaceholderText("Filter");
  // textEdited comes from typing alone, while textChanged also reports changes made by code. The
  // first therefore marks the start of editing and the second drives the filter.
  QObject::connect(field, &QLineEdit::textEdited, this, [this] { filterDidBeginEditing(); });
  QObject::connect(field, &QLineEdit::editingFinished, this, [this] { filterDidEndEditing(); });
  // The view follows the text as it is typed; clearing it (the clear
  // button too) brings back the whole list.
  QObject::connect(field, &QLineEdit::textChanged, this,
                   [this](const QString& text) { filter(text); });
  cmdConnect->setDefault(true);
}

void ConnectController::buildTable() {
  tlbHubs->setSelectionBehavior(QAbstractItemView::SelectRows);
  tlbHubs->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The triggers apply to the whole table, but an editor opens only on cells the model calls
  // editable, which createTableSource grants to the favourites' name column alone.
  tlbHubs->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  tlbHubs->setAlternatingRowColors(true);
  tlbHubs->setWordWrap(false);
  tlbHubs->setShowGrid(false);
  tlbHubs->verticalHeader()->hide();
  tlbHubs->verticalHeader()->setDefaultSectionSize(tlbHubs->fontMetrics().height() + 6);
  QHeaderView* header = tlbHubs->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tlbHubs->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(tlbHubs, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Decided at the moment the menu opens, since the list shown may have changed since the last
    // time.
    mnuRefresh->setEnabled(validateMenuItem(kRefreshTitle));
    mnuTable->popup(tlbHubs->viewport()->mapToGlobal(at));
  });
  QObject::connect(tlbHubs, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex& index) { doubleClicked(index); });
  QObject::connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    if (currentDataSource == nullptr) return;
    // The section is the logical index, so it still means the same column after the user has moved
    // columns about. The direction is read back only after sorting, because a second click on the
    // same column flips it: the first click on Users shows ascending, the next descending.
    currentDataSource->sortByColumn(section);
    QHeaderView* heading = tlbHubs->horizontalHeader();
    heading->setSortIndicatorShown(true);
    heading->setSortIndicator(
        section, currentDataSource->sortIsAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  QObject::connect(header, &QHeaderView::sectionResized, this, [this] { saveColumns(); });
  QObject::connect(header, &QHeaderView::sectionMoved, this, [this] { saveColumns(); });
  tlbHubs->installEventFilter(this);
}

void ConnectController::buildRecentHubsMenu() {
  mnuRecentHubs = new LinkedListSubMenu(kRecentHubsTitle);
  mnuRecentHubs->setObjectName("mnuRecentHubs");
  // The submenu asks this object for its entries through getMenuList and reports a choice to
  // menuItemClicked. The destructor takes the link away before deleting the menu.
  mnuRecentHubs->setDataSource(this);
  // Runs after the submenu has rebuilt itself.
  QObject::connect(mnuRecentHubs, &QMenu::aboutToShow, this, [this] {
    if (mnuRecentHubs->isEmpty()) mnuRecentHubs->addAction("No Recent Hubs")->setEnabled(false);
  });
}

QLineEdit* ConnectController::filterField() const {
  ToolbarItem* item = dsToolbar->getButton(ToolbarDataSource::kActiveSearch);
  return item != nullptr ? qobject_cast<QLineEdit*>(item->view()) : nullptr;
}

// The table's sources.

LinkedListTableSource* ConnectController::tableSource(const char* name) {
  // Null means the list has not been shown yet, or that refreshContent has just dropped it.
  // Nothing is created here; showList and filter do that when they need it.
  if (!tableDataSources->contains(name)) return nullptr;
  return static_cast<LinkedListTableSource*>(tableDataSources->get(name));
}

// Builds the source for a list and registers it under its name. There are three ways to start: a
// list that can be loaded is parsed at once, one that needs fetching starts empty and is filled by
// publicListArrived, and a name without a hub list source starts empty for the caller to fill. The
// view already shows the new source on return, but currentDataSource still points at the old one
// until switchTableSource runs.
LinkedListTableSource* ConnectController::createTableSource(const char* name) {
  vxLog(vxLogLevel::debug, "Creating New Table Data Source");
  vxHubListSource* source = nullptr;
  if (hubListSources->contains(name))
    source = static_cast<vxHubListSource*>(hubListSources->get(name));
  bool fetch = source != nullptr && needsFetch(source);
  kovLinkedList* rows = nullptr;
  if (source != nullptr && !fetch) {
    kovOwned<char> text(loadList(source));
    rows = parseRows(text, "\r\n", "|", kHubRowFields);
  } else {
    rows = new kovLinkedList;
  }
  restoringColumns_ = true;
  LinkedListTableSource* tableSource = new LinkedListTableSource(rows, tlbHubs);
  // The new source is the view's model from here on; its selection is the
  // one to follow.
  QItemSelectionModel* previous = selection_;
  if (previous != nullptr && previous != tlbHubs->selectionModel()) {
    QObject::disconnect(previous, nullptr, this, nullptr);
    delete previous;
    // Left null on purpose: switchTableSource sees that the view's selection model differs from
    // this and connects to the new one.
    selection_ = nullptr;
  }
  QList<int> identifiers;
  QStringList titles;
  for (const Column& column : kColumns) {
    identifiers.append(column.identifier);
    titles.append(column.title);
  }
  tableSource->setColumns(identifiers, titles);
  // Every source gets a sorter of its own, so sorting one list leaves the column and direction of
  // the others alone.
  tableSource->setSorter(new HubRowSorter);
  // Only a favourite's name is the user's own to change, and a new name is
  // saved at once.
  if (streqv(name, kFavorite)) {
    tableSource->setColumnEditable(kNameColumn, true);
    QObject::connect(tableSource, &QAbstractItemModel::dataChanged, this, [this, tableSource] {
      saveSource(static_cast<vxHubListSource*>(hubListSources->get(kFavorite)), tableSource);
    });
  }
  restoringColumns_ = false;
  tableDataSources->put(name, tableSource);
  // The source has to be registered first, as publicListArrived looks it up by name and throws the
  // rows away when it finds none.
  if (fetch) startPublicFetch(tableSource);
  return tableSource;
}

// Makes the source the current list; it also serves to show the same source again with changed
// rows, as filter does while the user types. In that case the model and the selection model stay
// and only the selection, columns and status are renewed.
void ConnectController::switchTableSource(LinkedListTableSource* source, const char* name) {
  kovAssert(source != NULL);
  // Setting a model and restoring widths both make the header report resized sections. The flag
  // keeps saveColumns from storing those as if the user had made them.
  restoringColumns_ = true;
  if (tlbHubs->model() != source) tlbHubs->setModel(source);
  QItemSelectionModel* now = tlbHubs->selectionModel();
  if (now != selection_) {
    if (selection_ != nullptr) {
      QObject::disconnect(selection_, nullptr, this, nullptr);
      // Each new model brings a new selection model, and the view leaves the old one alive.
      // selection_ must be the view's present one, or later selections would go unnoticed.
      delete selection_;
    }
    selection_ = now;
    QObject::connect(selection_, &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionDidChange(); });
  }
  currentDataSource = source;
  currentName_ = listName(name);
  currentHubListSource = hubListSources->contains(name)
                             ? static_cast<vxHubListSource*>(hubListSources->get(name))
                             : nullptr;
  // The arrow belonged to the list shown before; the next click on a heading brings it back.
  tlbHubs->horizontalHeader()->setSortIndicatorShown(false);
  restoreColumns();
  restoringColumns_ = false;
  // The change this reports has no selected rows, which selectionDidChange ignores, so an address
  // in the field survives switching lists.
  selection_->clearSelection();
  source->refresh();
  updateStatusbar();
  tlbConnect->validateVisibleItems();
}

void ConnectController::showList(const char* name) {
  LinkedListTableSource* source = tableSource(name);
  if (source == nullptr) source = createTableSource(name);
  switchTableSource(source, name);
}

// Takes over rows: its datums move into the list the source already holds, then the emptied holder
// is deleted. The old datums are deleted, so nobody may keep pointers to them across this call. A
// source that is not showing is not refreshed here, as switchTableSource does that when its turn
// comes.
void ConnectController::replaceRows(LinkedListTableSource* source, kovLinkedList* rows) {
  kovLinkedList* list = source->getLinkedList();
  deleteRows(list);
  list->appendAll(rows);
  delete rows;
  if (source == currentDataSource) source->refresh();
}

void ConnectController::saveSource(vxHubListSource* source, LinkedListTableSource* rows) {
  // A list with nowhere to be stored is quietly passed over, so callers can hand in
  // currentHubListSource without testing it.
  if (source == nullptr || rows == nullptr) return;
  ::saveSource(source, rows->getLinkedList());
}

// The public list arrives from the web without stopping the window.

void ConnectController::startPublicFetch(LinkedListTableSource* source) {
  // One fetch at a time: publicListArrived and refreshContent both clear publicFetch_, and the
  // latter does so before showList can get here again.
  kovAssert(publicFetch_ == nullptr);
  auto* publicSource = static_cast<vxHubListSource*>(hubListSources->get(kPublic));
  publicFetch_ =
      new vxHubListFetch(publicSource, runLoop_, [this](char* text) { publicListArrived(text); });
}

void ConnectController::publicListArrived(char* text) {
  kovLinkedList* rows = parseRows(text, "\r\n", "|", kHubRowFields);
  kovFree(text);
  delete publicFetch_;
  // Must be null before updateStatusbar below, which says the list is being fetched for as long as
  // this is set.
  publicFetch_ = nullptr;
  LinkedListTableSource* source = tableSource(kPublic);
  if (source == nullptr) {
    // No source is left to take the rows over, so they are freed here.
    freeHubRows(rows);
    return;
  }
  replaceRows(source, rows);
  if (source == currentDataSource) updateStatusbar();
}

// Drops the Public source together with any running fetch and builds both anew. The fetch goes
// first, since startPublicFetch asserts that there is none, and the view, currentDataSource and
// selection_ let go of the old source before it is deleted. Until showList sets it again
// currentDataSource may be null, which the handlers for headings, columns and selection test for.
void ConnectController::refreshContent() {
  kovAssert(hubListSources->contains("Public"));
  delete publicFetch_;
  publicFetch_ = nullptr;
  if (LinkedListTableSource* old = tableSource(kPublic)) {
    tableDataSources->remove(kPublic);
    if (tlbHubs->model() == old) {
      restoringColumns_ = true;
      tlbHubs->setModel(nullptr);
      restoringColumns_ = false;
    }
    if (currentDataSource == old) currentDataSource = nullptr;
    // The selection goes while its model is still there.
    if (selection_ != nullptr && selection_->model() == old) {
      QObject::disconnect(selection_, nullptr, this, nullptr);
      delete selection_;
      selection_ = nullptr;
    }
    delete old;
  }
  refreshPublic();
  showList(kPublic);
}

// The status line.

void ConnectController::updateStatusbar() {
  if (currentDataSource == nullptr) {
    txtStatus->clear();
    return;
  }
  // Comes before the count, because the rows are still empty while fetching and would read as no
  // hubs at all.
  if (publicFetch_ != nullptr && streqv(currentName_, kPublic)) {
    txtStatus->setText("Fetching the public hub list…");
    return;
  }
  kovLinkedList* rows = currentDataSource->getLinkedList();
  int64_t users = 0;
  for (void* each : kovValues(rows)) {
    auto* row = static_cast<kovDatum*>(each);
    // A row too short to have a user count still counts as a hub but adds no users. Two rows, one
    // with 5 users and one without the column, give "2 hubs containing 5 users".
    if (row->argc() > kUsersColumn) users += parseInt64(row->column(kUsersColumn), 10);
  }
  int hubs = rows->length();
  auto* publicSource = static_cast<vxHubListSource*>(hubListSources->get(kPublic));
  if (hubs == 0 && streqv(currentName_, kPublic) && publicSource != nullptr &&
      whyEmpty(publicSource) != nullptr) {
    txtStatus->setText(QString("No hubs: ") + stringWithWinLatinString(whyEmpty(publicSource)));
    return;
  }
  txtStatus->setText(QString::number(hubs) +
                     (hubs == 1 ? " hub containing " : " hubs containing ") +
                     QString::number(users) + (users == 1 ? " user" : " users"));
}

// Choosing and connecting.

void ConnectController::selectionDidChange() {
  if (selection_ == nullptr || currentDataSource == nullptr) return;
  QModelIndexList rows = selection_->selectedRows();
  // Clearing the selection leaves the address and encoding as they are, so text the user typed is
  // not lost.
  if (rows.isEmpty()) return;
  // The row the user clicked last, when it is among the selected.
  int row = rows.first().row();
  QModelIndex current = selection_->currentIndex();
  // The current row need not be selected: a Ctrl-click that takes row 5 out of the selection
  // leaves it current. The first selected row is used then.
  if (current.isValid() && selection_->isRowSelected(current.row())) row = current.row();
  const char* address = currentDataSource->getCellForRow(row, kAddressColumn);
  if (address != nullptr) txtConnect->setText(stringWithWinLatinString(address));
  auto* datum = static_cast<kovDatum*>(currentDataSource->getLinkedList()->get(row));
  // Rows of other lists hold no encoding, so choosing one sets the box back to Automatic and does
  // not keep the choice made for an earlier hub.
  chooseEncoding(rowsHoldEncoding() && datum != nullptr ? hubRowEncoding(datum)
                                                        : vxTextEncoding::automatic);
}

// A filtered view answers for the list it was made from: with Filtered showing, a filterBase_ of
// Favorite gives true and one of Public gives false.
bool ConnectController::rowsHoldEncoding() const {
  const char* list = streqv(currentName_, kFiltered) ? filterBase_ : currentName_;
  return list != nullptr && (streqv(list, kFavorite) || streqv(list, kRecent));
}

vxTextEncoding ConnectController::chosenEncoding() const {
  vxTextEncoding encoding = vxTextEncoding::automatic;
  readTextEncoding(cmbEncoding->currentData().toByteArray().constData(), &encoding);
  return encoding;
}

void ConnectController::chooseEncoding(vxTextEncoding encoding) {
  // The name must be one that buildWindow added, otherwise findData gives -1 and the box shows no
  // choice at all.
  cmbEncoding->setCurrentIndex(cmbEncoding->findData(textEncodingName(encoding)));
}

// The person's choice, stored at once with the selected favourites.
void ConnectController::encodingChosen() {
  // Only the favourites themselves are changed on the spot. A filtered view of them holds copies,
  // and for the other lists the choice counts when Connect or addToFavorites reads it.
  if (!streqv(currentName_, kFavorite) || currentDataSource == nullptr) return;
  kovLinkedList* selected = rowsInSelectionOrder();
  for (void* row : kovValues(selected))
    setHubRowEncoding(static_cast<kovDatum*>(row), chosenEncoding());
  if (selected->length() > 0)
    saveSource(static_cast<vxHubListSource*>(hubListSources->get(kFavorite)), currentDataSource);
  // Only the holder goes; the rows in it still belong to the table source.
  delete selected;
}

// A choice from the submenu selects no row in the table, so the encoding is looked up by address
// here. The text must match exactly, and the first matching row decides.
vxTextEncoding ConnectController::recentEncoding(const QString& address) {
  WinLatinBytes wanted = lossyWinLatinString(address);
  LinkedListTableSource* recent = tableSource(kRecent);
  if (recent == nullptr) return vxTextEncoding::automatic;
  for (void* each : kovValues(recent->getLinkedList())) {
    auto* row = static_cast<kovDatum*>(each);
    if (streqv(row->column(kAddressColumn), wanted)) return hubRowEncoding(row);
  }
  return vxTextEncoding::automatic;
}

void ConnectController::doubleClicked(const QModelIndex& index) {
  // A double click on a favourite's name renames it instead.
  if (!index.isValid() || (index.flags() & Qt::ItemIsEditable)) return;
  const char* address = currentDataSource->getCellForRow(index.row(), kAddressColumn);
  // Selecting the row has usually filled the field already, but the user may have typed over it
  // since, and Connect goes by the field.
  if (address != nullptr) txtConnect->setText(stringWithWinLatinString(address));
  Connect();
}

// Takes the address from the field and not from the selection, whichever way it was called. Text
// that is empty or cannot be parsed ends here with the window still open; otherwise the hub is
// passed to the handler and added to the recent hubs, and the window closes and is reset for its
// next use.
void ConnectController::Connect() {
  kovAssert(currentDataSource != NULL && tableDataSources->contains("Recent"));
  WinLatinBytes address = lossyWinLatinString(txtConnect->text().trimmed());
  // Nothing to connect to (the button is disabled then, Return is not).
  if (address.get()[0] == '\0') return;
  vxHubAddress hub;
  if (!vxHubAddress::parse(address, &hub)) {
    // The text stays in the field to be put right.
    txtStatus->setText("Not a hub address: " + stringWithWinLatinString(address));
    return;
  }
  // The row is looked up by the parsed hub's own text and not by what was typed.
  std::string shown = hub.text();
  kovDatum* row = hubRowForAddress(shown.c_str(), currentDataSource->getLinkedList());
  vxTextEncoding encoding = chosenEncoding();
  setHubRowEncoding(row, encoding);
  if (connectToHub_) connectToHub_(hub, encoding);
  LinkedListTableSource* recent = tableSource(kRecent);
  addRecentHub(recent->getLinkedList(), row,
               static_cast<vxHubListSource*>(hubListSources->get(kRecent)));
  winConnect->close();
  if (selection_ != nullptr) selection_->clearSelection();
  // The list on screen may be the recent one, which has just changed, so the refresh and the count
  // must follow addRecentHub.
  currentDataSource->refresh();
  updateStatusbar();
  txtConnect->clear();
  // Otherwise the encoding chosen for this hub would carry over to the next address typed.
  chooseEncoding(vxTextEncoding::automatic);
}

// The rows in the order they were selected: a click, then each further
// click or range in turn.
kovLinkedList* ConnectController::rowsInSelectionOrder() {
  // The caller deletes the list but not the rows, which are borrowed from the current source. It
  // is empty, never null, when nothing is selected.
  kovLinkedList* rows = new kovLinkedList;
  if (selection_ == nullptr || currentDataSource == nullptr) return rows;
  QSet<int> taken;
  for (const QItemSelectionRange& range : selection_->selection()) {
    for (int row = range.top(); row <= range.bottom(); row++) {
      // Ranges can cover the same row twice, which must be taken once. Ranges 4 to 4, then 1 to 3,
      // give rows 4, 1, 2, 3. The length test keeps out rows the list no longer has.
      if (taken.contains(row) || row >= currentDataSource->getLinkedList()->length()) continue;
      taken.insert(row);
      rows->append(currentDataSource->getLinkedList()->get(row));
    }
  }
  return rows;
}

// The selection and the encoding are read before showList, which clears the selection and may
// delete its model. After that call currentDataSource is the favourites' source.
void ConnectController::addToFavorites() {
  // The rows stay the shown list's, which lives on behind the favourites.
  kovLinkedList* selected = rowsInSelectionOrder();
  vxTextEncoding encoding = chosenEncoding();
  showList(kFavorite);
  auto* favorites = static_cast<vxHubListSource*>(hubListSources->get(kFavorite));
  kovLinkedList* rows = currentDataSource->getLinkedList();
  addFavoriteHubs(rows, selected, nullptr);
  // Counts on addFavoriteHubs having put the selected hubs at the top: with two selected, rows 0
  // and 1 get the encoding and the older favourites keep theirs.
  for (int i = 0; i < selected->length(); i++)
    setHubRowEncoding(static_cast<kovDatum*>(rows->get(i)), encoding);
  ::saveSource(favorites, rows);
  delete selected;
  currentDataSource->refresh();
  updateStatusbar();
}

void ConnectController::deleteSelectedRows() {
  // While a cell is being edited, deleting concerns its text and not the rows.
  if (currentDataSource == nullptr || currentDataSource->isEditingCell()) return;
  currentDataSource->deleteSelectedItems();
  updateStatusbar();
  // Saved after the rows are gone, as the whole list is written each time.
  saveSource(currentHubListSource, currentDataSource);
}

void ConnectController::filter(const QString& text) {
  kovAssert(currentDataSource != NULL);
  // Filtering always starts from the whole list and not from the last matches. With Recent
  // showing, typing "a" switches to Filtered and keeps Recent as the base; going on to "ab", or
  // back to "a", searches Recent again.
  const char* base = streqv(currentName_, kFiltered) ? filterBase_ : currentName_;
  LinkedListTableSource* whole = base != nullptr ? tableSource(base) : nullptr;
  if (whole == nullptr) return;
  filterBase_ = base;
  if (text.isEmpty()) {
    if (whole != currentDataSource) switchTableSource(whole, base);
    return;
  }
  QList<QByteArray> words;
  for (const QString& word : text.split(' ', Qt::KeepEmptyParts)) {
    WinLatinBytes bytes = lossyWinLatinString(word);
    words.append(QByteArray(bytes.get()));
  }
  kovLinkedList* matches = new kovLinkedList;
  bool keepEncoding = rowsHoldEncoding();
  for (void* each : kovValues(whole->getLinkedList())) {
    auto* row = static_cast<kovDatum*>(each);
    if (!rowMatches(row, words)) continue;
    // replaceRows deletes the filtered rows at the next change of text, so they must be copies;
    // sharing them would destroy the base list's own rows.
    kovDatum* copy = copyHubRow(row);
    if (keepEncoding) setHubRowEncoding(copy, hubRowEncoding(row));
    matches->append(copy);
  }
  LinkedListTableSource* filtered = tableSource(kFiltered);
  if (filtered == nullptr) filtered = createTableSource(kFiltered);
  // Filled before it is switched to, so that the refresh and the status count see the new matches.
  replaceRows(filtered, matches);
  switchTableSource(filtered, kFiltered);
}

void ConnectController::filterDidBeginEditing() {
  // textEdited comes with every keystroke; only the first one of an edit has anything to do.
  if (filterEditing_) return;
  filterEditing_ = true;
  vxLog(vxLogLevel::debug, "Did begin");
  // Return in the filter field filters; the connect button gives up Return
  // meanwhile.
  cmdConnect->setDefault(false);
}

void ConnectController::filterDidEndEditing() {
  // editingFinished also comes when the field loses focus without having been typed in, and then
  // there is nothing to undo.
  if (!filterEditing_) return;
  filterEditing_ = false;
  vxLog(vxLogLevel::debug, "Did end");
  cmdConnect->setDefault(true);
}

// Columns.

void ConnectController::restoreColumns() {
  // One saved layout serves all the lists, so a width set in one is found again in the others. The
  // defaults apply until a layout has been saved.
  if (hasSavedTableColumns(kColumnPrefix)) {
    restoreTableColumns(tlbHubs, kColumnPrefix);
    return;
  }
  QHeaderView* header = tlbHubs->horizontalHeader();
  for (int i = 0; i < header->count() && i < static_cast<int>(std::size(kColumns)); i++)
    header->resizeSection(i, kColumns[i].width);
}

void ConnectController::saveColumns() {
  // The last test matters while sources change hands: the view can already show a new model when
  // currentDataSource is still the old one, and its widths at that moment are not the user's.
  if (restoringColumns_ || currentDataSource == nullptr || tlbHubs->model() != currentDataSource)
    return;
  saveTableColumns(tlbHubs, kColumnPrefix);
}

// The "Recent Hubs" submenu.

kovLinkedList* ConnectController::getMenuList(LinkedListSubMenu* menu) {
  kovLinkedList* entries = new kovLinkedList;
  LinkedListTableSource* recent = tableSource(kRecent);
  if (recent == nullptr) return entries;
  for (void* each : kovValues(recent->getLinkedList())) {
    auto* row = static_cast<kovDatum*>(each);
    const char* address = row->column(kAddressColumn);
    const char* name = row->column(kNameColumn);
    entries->append(new kovDatum(streqv(name, kUnnamedHub) ? address : name, address));
  }
  return entries;
}

void ConnectController::menuItemClicked(QAction* item) {
  txtConnect->setText(item->data().toString());
  // The field and the box must both be set before Connect, which reads them and then clears them.
  chooseEncoding(recentEncoding(item->data().toString()));
  Connect();
}

// Toolbar, menus, keys.

void ConnectController::itemClicked(ToolbarItem* sender) {
  // The filter item has no branch below, because its field drives filter through its own signals.
  if (sender == nullptr) return;
  const QString& identifier = sender->itemIdentifier();
  if (identifier == "public") {
    showList(kPublic);
  } else if (identifier == "favorite") {
    showList(kFavorite);
  } else if (identifier == "recent") {
    showList(kRecent);
  } else if (identifier == "connect") {
    Connect();
  } else if (identifier == "addToFavorites") {
    addToFavorites();
  }
}

bool ConnectController::validateToolbarItem(ToolbarItem* item) {
  const QString& identifier = item->itemIdentifier();
  // The same rule as for cmdConnect, so the toolbar item and the button are enabled together.
  if (identifier == "connect") return !txtConnect->text().trimmed().isEmpty();
  if (identifier == "addToFavorites") return !streqv(currentName_, kFavorite);
  return true;
}

bool ConnectController::validateMenuItem(const QString& title) {
  // Only the Public list itself can be refreshed from the menu; a filtered view of it has another
  // name and leaves the entry disabled.
  if (title == kRefreshTitle) return loaded && streqv(currentName_, kPublic);
  return false;
}

void ConnectController::show() {
  // The window opens with no row selected. An address left in the field stays, since
  // selectionDidChange ignores an empty selection.
  if (selection_ != nullptr) selection_->clearSelection();
  winConnect->show();
  winConnect->raise();
  winConnect->activateWindow();
}

bool ConnectController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tlbHubs && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (currentDataSource != nullptr && !currentDataSource->isEditingCell()) {
      if (isReturnKey(key)) {
        Connect();
        // The key is used up here, so the table does not act on it as well.
        return true;
      }
      if (isDeleteKey(key)) {
        deleteSelectedRows();
        return true;
      }
    }
  }
  if (watched == winConnect && event->type() == QEvent::Close) {
    // The close itself is not stopped. The window is only hidden, and show brings the same one
    // back, so this is where its layout is stored, also when Connect closes it.
    saveToolbar(tlbConnect);
    saveWindowFrame(winConnect, kWindowFrameName);
  }
  return QObject::eventFilter(watched, event);
}
