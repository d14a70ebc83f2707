/*
 * Shows one user's file list as a table, an outline or columns, and queues what is picked for
 * download. The three views share one TreeDataSource, so a filter or a sort applies to all of
 * them, and its getView() tells which one is in use. Toolbar, menus and the saved preference
 * switch views through the same button, whose delegate is this window. The files of a folder are
 * loaded when it is opened or downloaded. Size and column changes are saved only after the
 * constructor has set loaded and before a close sets closing.
 */
#include "FileBrowserWindow.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QColumnView>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "DesktopServices.h"
#include "ImageAndTextCell.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WinLatinStrings.h"
#include "fileComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxQueuedFile.h"
#include "vxReceivedFileList.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kButtonBuckets = 16;
constexpr int kBrowserColumnWidth = 172;
constexpr int kBrowserColumns = 12;
constexpr int kSizeColumnWidth = 100;
constexpr char kBack[] = "back";
constexpr char kDownload[] = "download";

// The toolbar's buttons in their default order.
struct ToolbarButton {
  // Also the key in buttonSet and the text itemClicked compares, so a button is known by this
  // string and not by its label.
  const char* identifier;
  const char* label;
};
const ToolbarButton kToolbarButtons[] = {
    {kBack, "Back"},
    {ToolbarDataSource::kViewSwitch, "viewSwitch"},
    {kDownload, "Download"},
};

// The menu items this window takes, by the titles the menus give them.
const char kBackTitle[] = "Back";
// This title selects the outline view, not the table. validateMenuItem compares titles exactly, so
// a different spelling in the menu leaves the item disabled.
const char kAsListTitle[] = "as List";
const char kAsTableTitle[] = "as Table";
const char kAsColumnsTitle[] = "as Columns";

// The cast is unchecked: each node shown here must carry a kovDatum as its data.
kovDatum* rowOf(kovTree* node) { return static_cast<kovDatum*>(node->getData()); }

QPixmap iconOf(const QModelIndex& index) {
  return index.data(TreeDataSource::kIconRole).value<QPixmap>();
}

ImageAndTextCell* newNameCell(QObject* parent) {
  ImageAndTextCell* cell = new ImageAndTextCell(parent);
  // The cell gets its picture through the model's icon role, so it needs no knowledge of nodes or
  // of the view it paints in.
  cell->setImageProvider(iconOf);
  return cell;
}

// A column browser cell: the image and the name, and an arrow for a
// folder, which opens a column of its own.
class BrowserCell : public ImageAndTextCell {
 public:
  explicit BrowserCell(QObject* parent) : ImageAndTextCell(parent) { setImageProvider(iconOf); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!index.model()->hasChildren(index)) {
      ImageAndTextCell::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem cell(option);
    // The name gives up 14 pixels on the right for the arrow. In a cell spanning 0 to 171 the name
    // ends at 157 and the arrow takes 159 to 168.
    cell.rect.setRight(option.rect.right() - kArrowWidth);
    // The base class is handed the narrowed rectangle, so without this fill the strip under the
    // arrow would lack the selection colour.
    if (option.state & QStyle::State_Selected)
      painter->fillRect(option.rect, option.palette.highlight());
    ImageAndTextCell::paint(painter, cell, index);
    QStyleOption arrow(option);
    arrow.rect = QRect(option.rect.right() - kArrowWidth + 2, option.rect.top(), kArrowWidth - 4,
                       option.rect.height());
    QWidget* widget = const_cast<QWidget*>(option.widget);
    // An option may come without a widget; the application's style then draws the arrow.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, painter, widget);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Files get the extra width too, although only folders show an arrow.
    return ImageAndTextCell::sizeHint(option, index) + QSize(kArrowWidth, 0);
  }

 private:
  static constexpr int kArrowWidth = 14;
};

// A scrolled view inside the page that the window shows as its content.
QWidget* enclosingViewOf(QAbstractItemView* view) {
  QWidget* page = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the view a child of the page, so the view is deleted with it.
  layout->addWidget(view);
  return page;
}

void configureSelection(QAbstractItemView* view) {
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Whole rows are selected, so a click on the size picks the file as well. With the extended mode
  // several rows can be picked, which downloadSelection handles one by one.
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

}  // namespace

FileBrowserWindow::FileBrowserWindow(kovTree* root, const char* nick, vxPeerManager* peers)
    : peers(peers) {
  kovAssert(root != NULL && nick != NULL);
  // The copy is needed before buildWindow, which puts it in the title, and lasts until the
  // destructor, since downloads and the close report use it.
  remoteUser = copyString(nick);
  dsFiles = new TreeDataSource(root, this);
  buildWindow();
  buildViews();
  // The saved size replaces the default from buildWindow. Size and columns are restored before
  // loaded is set, so restoring them does not write them back.
  if (hasSavedWindowFrame(kWindowPrefix)) restoreWindowSize(winFiles, kWindowPrefix);
  restoreColumns(tbvFiles->horizontalHeader(), kTablePrefix);
  restoreColumns(otvFiles->header(), kOutlinePrefix);
  winFiles->show();
  winFiles->raise();
  winFiles->activateWindow();
  buildToolbar();
  dsFiles->setSorter(new fileComparitor);
  int favourite = vxPrefs->getInt(vxSettings::favFileViewSetting);
  // Picks the first view by way of the button, so buildToolbar must have run. The number comes
  // from the preference that viewButtonWasClicked stores, and that method asserts its range.
  viewButton()->proformClick(favourite);
  winFiles->installEventFilter(this);
  loaded = true;
}

FileBrowserWindow::~FileBrowserWindow() {
  vxLog(vxLogLevel::debug, "deallocing FileBrowser");
  // Without the filter, events sent while the window is torn down no longer reach
  // windowShouldClose or the size saving.
  winFiles->removeEventFilter(this);
  // This object was given both the toolbar, a child of the window, and buttonSet, so it goes
  // before either of them.
  delete dsActions;
  dsActions = nullptr;
  // The views go before the tree they show.
  delete winFiles;
  winFiles = nullptr;
  delete dsFiles;
  dsFiles = nullptr;
  delete buttonSet;
  buttonSet = nullptr;
  kovFree(remoteUser);
  remoteUser = nullptr;
}

// Building the window.

void FileBrowserWindow::buildWindow() {
  winFiles = new QMainWindow;
  winFiles->setObjectName(kWindowPrefix);
  winFiles->setWindowTitle(stringWithWindows1252(remoteUser) + "'s Files");
  winFiles->setWindowIcon(namedImage("vexlin"));
  winFiles->resize(640, 440);
  winFiles->setMinimumSize(320, 200);
  content = new QStackedWidget;
  // The filter field above the views narrows whichever view is shown.
  txtFilter = new QLineEdit;
  txtFilter->setObjectName("txtFileFilter");
  txtFilter->setPlaceholderText("Filter names");
  txtFilter->setClearButtonEnabled(true);
  // The filter works on the shared model, not on a view, so the text stays in force when the view
  // is switched.
  QObject::connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (dsFiles != nullptr) dsFiles->setFilterInBackground(text);
  });
  QWidget* central = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(txtFilter);
  layout->addWidget(content, 1);
  winFiles->setCentralWidget(central);
}

// No timeout is given, so the note stays until another message replaces it or it is cleared.
// note() reads the same message back.
void FileBrowserWindow::showNote(const QString& text) { winFiles->statusBar()->showMessage(text); }

QString FileBrowserWindow::note() const { return winFiles->statusBar()->currentMessage(); }

void FileBrowserWindow::buildViews() {
  tbvFiles = new QTableView;
  tbvFiles->setObjectName(kTablePrefix);
  tbvFiles->setModel(dsFiles);
  configureSelection(tbvFiles);
  tbvFiles->setShowGrid(false);
  tbvFiles->setAlternatingRowColors(true);
  tbvFiles->setWordWrap(false);
  tbvFiles->verticalHeader()->hide();
  tbvFiles->verticalHeader()->setDefaultSectionSize(tbvFiles->fontMetrics().height() + 6);
  // A view does not take ownership of its delegate; the parent passed here is what gets the cell
  // deleted.
  tbvFiles->setItemDelegateForColumn(0, newNameCell(tbvFiles));
  setUpHeader(tbvFiles->horizontalHeader(), kTablePrefix);

  otvFiles = new QTreeView;
  otvFiles->setObjectName(kOutlinePrefix);
  otvFiles->setModel(dsFiles);
  configureSelection(otvFiles);
  // Lets the outline measure one row and use its height for all, which matters in long lists. It
  // holds only while the rows really are equally high.
  otvFiles->setUniformRowHeights(true);
  otvFiles->setAlternatingRowColors(true);
  otvFiles->setItemDelegateForColumn(0, newNameCell(otvFiles));
  setUpHeader(otvFiles->header(), kOutlinePrefix);

  clvFiles = new QColumnView;
  clvFiles->setObjectName("clvFiles");
  clvFiles->setModel(dsFiles);
  configureSelection(clvFiles);
  clvFiles->setItemDelegate(new BrowserCell(clvFiles));
  // Widths are set in advance for 12 columns of 172 pixels; Qt keeps those not yet in use for
  // columns opened later. Deeper levels get Qt's own width.
  clvFiles->setColumnWidths(QList<int>(kBrowserColumns, kBrowserColumnWidth));
  preview = new QLabel;
  preview->setObjectName("filePreview");
  // File names come from another user; as plain text, a name with tags in it is shown literally
  // and not rendered as markup.
  preview->setTextFormat(Qt::PlainText);
  preview->setAlignment(Qt::AlignCenter);
  preview->setWordWrap(true);
  preview->setMargin(12);
  clvFiles->setPreviewWidget(preview);
  QObject::connect(clvFiles, &QColumnView::updatePreviewWidget, this,
                   [this](const QModelIndex& index) { showFilePreview(index); });

  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(tbvFiles), static_cast<QAbstractItemView*>(otvFiles),
        static_cast<QAbstractItemView*>(clvFiles)}) {
    // The view is captured so that doubleClicked can tell which one sent the signal, as the three
    // share one handler and one model.
    QObject::connect(view, &QAbstractItemView::doubleClicked, this,
                     [this, view](const QModelIndex& index) { doubleClicked(view, index); });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, this,
                     [this, view](const QPoint& at) {
                       std::unique_ptr<QMenu> menu(contextMenu());
                       // For a scrolling view the reported point is relative to the viewport, not
                       // to the frame or header, so the viewport has to do the mapping.
                       menu->exec(view->viewport()->mapToGlobal(at));
                     });
  }
  stbvFiles = enclosingViewOf(tbvFiles);
  sotvFiles = enclosingViewOf(otvFiles);
  sclvFiles = enclosingViewOf(clvFiles);
  content->addWidget(stbvFiles);
  content->addWidget(sotvFiles);
  content->addWidget(sclvFiles);
}

// Header clicks sort the whole tree by the column; resized or moved
// columns are saved once the window is up.
void FileBrowserWindow::setUpHeader(QHeaderView* header, const char* prefix) {
  header->setSectionsClickable(true);
  header->setSectionsMovable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  // The name takes whatever width the size leaves.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Interactive);
  header->resizeSection(1, kSizeColumnWidth);
  QObject::connect(header, &QHeaderView::sectionClicked, this, [this, header](int logical) {
    QVariant identifier = dsFiles->headerData(logical, Qt::Horizontal, kColumnIdentifierRole);
    // The column is identified by the model's own identifier, not by its position, so sorting
    // still works after columns were moved.
    dsFiles->sortByColumn(identifier.toInt());
    // The direction is read only after sorting, because the sorter holds the one now in force.
    // Both headers then get the same arrow, since they show the same sorted tree.
    Qt::SortOrder order =
        dsFiles->sorter()->isAscending() ? Qt::AscendingOrder : Qt::DescendingOrder;
    for (QHeaderView* each : {tbvFiles->horizontalHeader(), otvFiles->header()})
      each->setSortIndicator(logical, order);
  });
  auto save = [this, header, prefix] {
    // Building and restoring also resize sections; without this check those steps would overwrite
    // the saved layout.
    if (loaded && !closing) saveTableColumns(header, prefix);
  };
  QObject::connect(header, &QHeaderView::sectionResized, this, save);
  QObject::connect(header, &QHeaderView::sectionMoved, this, save);
}

void FileBrowserWindow::restoreColumns(QHeaderView* header, const char* prefix) {
  if (hasSavedTableColumns(prefix)) restoreTableColumns(header, prefix);
}

void FileBrowserWindow::buildToolbar() {
  buttonSet = new kovHashTable(kButtonBuckets);
  // The table takes non-const values, hence the cast. The labels are string literals, so they must
  // not be written to or freed through it.
  for (const ToolbarButton& button : kToolbarButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  tlbActions = new Toolbar(kToolbarIdentifier, winFiles);
  tlbActions->setObjectName(kToolbarIdentifier);
  tlbActions->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tlbActions->setAllowsUserCustomization(true);
  winFiles->addToolBar(tlbActions);
  dsActions = new ToolbarDataSource(buttonSet, tlbActions);
  dsActions->setTarget(this);
  if (ToolbarItem* download = dsActions->getButton(kDownload))
    download->setToolTip("Download selected files");
  if (ToolbarItem* back = dsActions->getButton(kBack)) back->setToolTip("Back");
  ViewSelectionButton* button = viewButton();
  kovAssert(button != NULL);
  // Each segment is given its own number, which keeps segment numbers and view constants the same.
  // viewButtonWasClicked relies on that when it indexes its arrays.
  for (int segment = kTableView; segment <= kColumnView; segment++)
    button->setButtons(segment, segment);
  button->setDelegate(this);
}

ViewSelectionButton* FileBrowserWindow::viewButton() const {
  // Gives null before the toolbar exists, or when the item holds some other widget. The view
  // commands use the result unchecked, so they may run only after buildToolbar.
  ToolbarItem* item =
      dsActions != nullptr ? dsActions->getButton(ToolbarDataSource::kViewSwitch) : nullptr;
  return item != nullptr ? qobject_cast<ViewSelectionButton*>(item->view()) : nullptr;
}

void FileBrowserWindow::showFilePreview(const QModelIndex& index) {
  kovTree* node = dsFiles->nodeAt(index);
  // An index without a node, such as an invalid one, empties the preview so that it does not keep
  // showing the previous file.
  if (node == nullptr) {
    preview->clear();
    return;
  }
  kovDatum* row = rowOf(node);
  // Shows the name, a blank line and the second column. A row with one column gets an empty text
  // there, as reading column 1 would go past its end.
  preview->setText(stringWithWinLatinString(row->column(0)) + "\n\n" +
                   stringWithWinLatinString(row->argc() > 1 ? row->column(1) : ""));
}

// Views.

void FileBrowserWindow::viewButtonWasClicked(int segment, const QVariant&) {
  kovAssert(segment >= kTableView && segment <= kColumnView);
  // The constructor reads this setting, so the next window opens in the view chosen last.
  vxPrefs->setInt(vxSettings::favFileViewSetting, segment);
  // Both arrays are indexed by the segment, so their order must follow the constants for table,
  // outline and columns.
  QAbstractItemView* views[] = {tbvFiles, otvFiles, clvFiles};
  QWidget* pages[] = {stbvFiles, sotvFiles, sclvFiles};
  // The model has to know the view in use: doubleClicked ignores the others.
  dsFiles->setView(views[segment]);
  content->setCurrentWidget(pages[segment]);
  views[segment]->setFocus();
}

void FileBrowserWindow::viewAsTable() { viewButton()->proformClick(kTableView); }

// The menu's list is the outline. Going through the button, rather than calling
// viewButtonWasClicked directly, lets the toolbar follow a choice made in the menu.
void FileBrowserWindow::viewAsList() { viewButton()->proformClick(kOutlineView); }

void FileBrowserWindow::viewAsColumns() { viewButton()->proformClick(kColumnView); }

void FileBrowserWindow::vxMoveBack() { dsFiles->ascend(); }

void FileBrowserWindow::treeDataSourceWillExpandNode(TreeDataSource*, kovTree* node) {
  // The folder's files must be there before the outline shows its children, so they are loaded
  // just ahead of the expansion.
  loadFolderFiles(node);
}

// Clicks.

void FileBrowserWindow::doubleClicked(QAbstractItemView* view, const QModelIndex& index) {
  if (view != dsFiles->getView()) return;
  kovTree* node = dsFiles->nodeAt(index);
  if (node == nullptr) return;
  if (!isFolderNode(node)) {
    // A null folder means the usual download folder.
    queueFile(node, nullptr);
    return;
  }
  // The outline opens a folder by itself and the browser shows it in a
  // column; only the table enters it.
  if (view == tbvFiles) {
    // Loading comes first, so that the table does not enter a folder whose files are still absent.
    // vxMoveBack is the way up again.
    loadFolderFiles(node);
    dsFiles->descendTo(index.row());
  }
}

void FileBrowserWindow::queueFile(kovTree* node, const char* localFolder) {
  kovTree* parent = node->getParent();
  vxLog(vxLogLevel::debug, "Parent Node is %s", parent != nullptr ? parent->getName() : "(none)");
  const char* path = node->getPath('\\');
  vxLog(vxLogLevel::debug, "File Node is %s", path);
  // Leaves before queueNamesOf hands out any text that would have to be released.
  if (peers == nullptr) {
    vxLog(vxLogLevel::warning, "No peer manager to queue %s", path);
    return;
  }
  char* remotePath = nullptr;
  char* localName = nullptr;
  queueNamesOf(node, &remotePath, &localName);
  kovDatum* row = rowOf(node);
  // A row that carries no size is queued with 0.
  int64_t size = row->hasInt64Val("size") ? row->int64Val("size") : 0;
  kovOwned<char> remote(remotePath);
  kovOwned<char> name(localName);
  kovOwned<char> folder(localFolder != nullptr ? folderWithSlash(localFolder)
                                               : downloadFolderPath());
  // Folder and name are joined as they are, so the folder must bring its own separator: "/tmp/in/"
  // and "a.txt" give "/tmp/in/a.txt".
  kovOwned<char> localPath(concat(folder.get(), name.get()));
  peers->queueDownload(remote, remoteUser, size, localPath.get(), nullptr, nullptr,
                       listedHashOf(node));
}

void FileBrowserWindow::downloadSelection(const char* localFolder) {
  kovLinkedList* nodes = dsFiles->selectedNodes();
  while (nodes->length() > 0) {
    // Nodes are taken off the front until the list is empty. The list itself is deleted below, but
    // the nodes still belong to the tree.
    kovTree* node = static_cast<kovTree*>(nodes->removeAt(0));
    if (!isFolderNode(node)) {
      queueFile(node, localFolder);
      continue;
    }
    // The whole subtree is loaded first, because queueFolder gets only the node and folders never
    // opened may not have their files yet.
    loadAllFiles(node);
    if (peers != nullptr) {
      // Without a chosen folder this holds null, and queueFolder receives null in place of a path.
      kovOwned<char> into(
          localFolder != nullptr ? localFolderIn(localFolder, rowOf(node)->column(0)) : nullptr);
      peers->queueFolder(node, remoteUser, into.get());
    } else {
      vxLog(vxLogLevel::warning, "No peer manager to queue %s", node->getPath('\\'));
    }
  }
  delete nodes;
}

void FileBrowserWindow::downloadSelectionTo() {
  QString start = lastDownloadFolder;
  // The temporary owner lives to the end of the statement, long enough for decodeName to make its
  // own QString from the path.
  if (start.isEmpty()) start = QFile::decodeName(kovOwned<char>(downloadFolderPath()).get());
  chooseWritableFolder(winFiles, "Download To", start, [this](const QString& folder) {
    // An empty answer means no folder was chosen; the remembered one stays as it was.
    if (folder.isEmpty()) return;
    lastDownloadFolder = folder;
    // The selection is read here, after the choice, and not when the dialog opens. The encoded
    // bytes last until downloadSelection returns, so it must not keep the pointer.
    downloadSelection(QFile::encodeName(folder).constData());
  });
}

QMenu* FileBrowserWindow::contextMenu() {
  QMenu* menu = new QMenu(winFiles);
  menu->setObjectName("mnuFilesContext");
  kovLinkedList* nodes = dsFiles->selectedNodes();
  // Only the count is needed now; the actions read the selection afresh when triggered. The menu
  // is built anew for each request, so its enabled state fits the current selection, and the
  // caller deletes it.
  bool any = nodes->length() > 0;
  delete nodes;
  QAction* download = menu->addAction("Download", this, [this] { downloadSelection(); });
  download->setObjectName("mnuDownload");
  QAction* downloadTo =
      menu->addAction("Download To\u2026", this, [this] { downloadSelectionTo(); });
  downloadTo->setObjectName("mnuDownloadTo");
  download->setEnabled(any);
  downloadTo->setEnabled(any);
  return menu;
}

// Toolbar and menus.

void FileBrowserWindow::itemClicked(ToolbarItem* sender) {
  const QString& identifier = sender->itemIdentifier();
  // The view switch is not handled here, since it reports to viewButtonWasClicked as its delegate.
  if (identifier == kBack) vxMoveBack();
  if (identifier == kDownload) downloadSelection();
}

bool FileBrowserWindow::validateMenuItem(const QString& title) {
  bool enabled = title == kBackTitle || title == kAsListTitle || title == kAsTableTitle ||
                 title == kAsColumnsTitle;
  auto last = validated_.constFind(title);
  // Menus may ask again and again, so a title is logged only at its first request or when the
  // answer changes. A second "Back" with the same answer logs nothing.
  if (last == validated_.constEnd() || last.value() != enabled) {
    // Titles may hold characters outside Latin-1, such as the ellipsis, on which the strict
    // conversion would assert. In the log it appears as "?".
    WinLatinBytes shown = lossyWinLatinString(title);
    vxLog(vxLogLevel::debug, "Validating %s", shown.get());
    validated_.insert(title, enabled);
  }
  return enabled;
}

bool FileBrowserWindow::respondsToMenuAction(MenuAction action) {
  switch (action) {
    case MenuAction::viewAsList:
      return validateMenuItem(kAsListTitle);
    case MenuAction::viewAsTable:
      return validateMenuItem(kAsTableTitle);
    case MenuAction::viewAsColumns:
      return validateMenuItem(kAsColumnsTitle);
    case MenuAction::vxMoveBack:
      return validateMenuItem(kBackTitle);
    default:
      // The toolbar items go to the window's toolbar.
      return false;
  }
}

// The cases must match those in respondsToMenuAction: an action accepted there but absent here
// would be enabled and do nothing.
void FileBrowserWindow::performMenuAction(MenuAction action) {
  switch (action) {
    case MenuAction::viewAsList:
      viewAsList();
      break;
    case MenuAction::viewAsTable:
      viewAsTable();
      break;
    case MenuAction::viewAsColumns:
      viewAsColumns();
      break;
    case MenuAction::vxMoveBack:
      vxMoveBack();
      break;
    default:
      break;
  }
}

// Window.

void FileBrowserWindow::windowShouldClose() {
  if (closing) return;
  // Set before anything else, so that a repeated close does no work twice and later resizes are
  // not saved.
  closing = true;
  saveToolbar(tlbActions);
  if (peers != nullptr) peers->fileListClosed(remoteUser);
  // Comes last because the receiver schedules this object for deletion; the toolbar and remoteUser
  // are needed before that.
  emit closed(this);
}

bool FileBrowserWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winFiles) {
    if (event->type() == QEvent::Resize && loaded && !closing)
      saveWindowSize(winFiles, kWindowPrefix);
    if (event->type() == QEvent::Close) windowShouldClose();
  }
  // The events are only observed: the base class returns false, so the window still handles its
  // own resize and close.
  return QObject::eventFilter(watched, event);
}
