/*
 * Runs the hubs window: a start page and one tab per hub, with a toolbar, a status line, sheets
 * and prompts around them. An open hub is held both in the tab widget, as a HubView, and in the
 * hubs list, as a HubTab; connect adds to both and closeSelectedTab takes it from both. Menu and
 * toolbar commands act on the tab shown, which visibleHubConnection finds. Sheets and prompts are
 * answered after the call that opened them has returned, so their subject waits in a field or a
 * callback. Other windows are reached through host_, which may be null.
 */
#include "HubController.h"

#include <cstdio>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "HubTab.h"
#include "HubView.h"
#include "NotificationCenter.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WinLatinStrings.h"
#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFileLister.h"
#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxHubListSource.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"
#include "vxShareHashes.h"
#include "vxUser.h"

namespace {

constexpr int kButtonBuckets = 64;
constexpr char kStartPage[] = "qrc:/start.html";
constexpr char kNoPublicHubListNote[] =
    "<h3>No public hub list yet</h3>"
    "<p>No address for the public hub list is set. Open <i>Preferences</i>, choose "
    "<i>Network</i> and type the web address of a hub list under <i>Public hub lists</i> "
    "(several may be given, one per line); the <i>Connect</i> window then lists its hubs.</p>";
constexpr char kDocumentChangedNotification[] = "HTMLDocumentChangedNotification";

// The main toolbar's buttons in their default order: identifier, label,
// tooltip.
struct ToolbarButton {
  const char* identifier;
  const char* label;
  const char* tooltip;
};
// The identifiers are matched again in validateToolbarItem, which answers false for one it does
// not know, and in itemClicked. A new button needs a branch in both, unless its view does the
// work, as the search field does.
const ToolbarButton kToolbarButtons[] = {
    {"connect", "Connect", "Connect to a new hub"},
    {"transfers", "Transfers", "View transferring, waiting, and completed files"},
    {"settings", "Preferences", "Open preferences"},
    {"help", "Help", "Read the Vexlin help pages"},
    {"browse", "Browse", "Browse the selected user's files"},
    {"privateMessage", "Private Message", "Privately converse with the selected user"},
    {"activeSearch", "Search", "Search the hubs you're connected to for files"},
    {"reconnect", "Reconnect", "Connect this hub again"},
};

// Tab labels read "&" as a shortcut marker; names from the network are
// shown as they are.
QString literalTabText(const QString& text) {
  // "R&D" becomes "R&&D", which the tab bar shows as "R&D"; unescaped, it would show "RD" with a
  // shortcut on the D.
  QString escaped = text;
  return escaped.replace('&', "&&");
}

// Passing null for a %s is undefined, so optional texts go through here before they are logged.
const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

HubController::HubController(HubControllerHost* host, const vxUser* ownUser,
                             vxHubSessions* sessions, vxRunLoop* runLoop, QObject* parent)
    : QObject(parent),
      host_(host),
      ownUser_(ownUser),
      hubSessions_(sessions),
      runLoop_(runLoop),
      buttonSet(new kovHashTable(kButtonBuckets)),
      hubs(new kovLinkedList),
      knownNick(ownUser->getNick()) {
  kovAssert(ownUser != NULL && sessions != NULL && runLoop != NULL);
  // Comes first, because the steps below add tabs to tbsHubConnections or take winVexlin as their
  // parent.
  buildWindow();
  buildStartPage();
  buildToolbar();
  hashingTimer = runLoop_->repeatingTimer(1000, [this] { showHashingProgress(); });
  setFileListProgress([this](int64_t filesListed, const char* folder) {
    showListingProgress(filesListed, folder, monotonicMilliseconds());
  });
  buildPasswordSheet();
  buildRedirectSheet();
  buildOperatorMenu();
  buildTabMenu();
  // A first launch keeps the window's own size instead of the store's
  // generic default, which is made for small panels.
  if (hasSavedWindowFrame(kWindowPrefix)) restoreWindowFrame(winVexlin, kWindowPrefix);
  winVexlin->installEventFilter(this);
  // Connected only now, since adding the start page already changes the current tab, and
  // selectedTabChanged needs the toolbar made after it. The call below makes up for that first
  // change.
  QObject::connect(tbsHubConnections, &QTabWidget::currentChanged, this,
                   [this] { selectedTabChanged(); });
  selectedTabChanged();
}

HubController::~HubController() {
  // The progress callback and the notification observer both hold this, so they are taken back
  // before anything they use is deleted.
  setFileListProgress(nullptr);
  NotificationCenter::defaultCenter()->removeObserver(this);
  kovAssert(hubs != NULL);
  // The tab controllers go before their views: each user list lives in its
  // view.
  kovLinkedList::Enumerator* walk = hubs->enumerator();
  while (walk->hasNext()) delete static_cast<HubTab*>(walk->next());
  delete walk;
  delete hubs;
  hubs = nullptr;
  if (redirUser != nullptr) kovFree(redirUser);
  redirUser = nullptr;
  // Deleting the window can still send it events; they must not reach eventFilter while the
  // controller is being taken down.
  winVexlin->removeEventFilter(this);
  delete dsToolbar;
  // The toolbar, tabs, sheets and menus are children of the window and go with it, so they are not
  // deleted one by one.
  delete winVexlin;
  delete buttonSet;
}

// Building the window.

void HubController::buildWindow() {
  winVexlin = new QMainWindow;
  winVexlin->setObjectName("winVexlin");
  winVexlin->setWindowTitle("Vexlin");
  winVexlin->setWindowIcon(namedImage("vexlin"));
  winVexlin->resize(880, 600);
  winVexlin->setMinimumSize(420, 260);

  tbsHubConnections = new QTabWidget;
  tbsHubConnections->setObjectName("tbsHubConnections");
  tbsHubConnections->setDocumentMode(true);
  tbsHubConnections->setUsesScrollButtons(true);
  tbsHubConnections->setElideMode(Qt::ElideRight);

  cmdCloseActiveHub = new QToolButton;
  cmdCloseActiveHub->setObjectName("cmdCloseActiveHub");
  cmdCloseActiveHub->setAutoRaise(true);
  cmdCloseActiveHub->setToolTip("Close this hub");
  QObject::connect(cmdCloseActiveHub, &QToolButton::clicked, this, [this] { closeSelectedTab(); });
  tbsHubConnections->setCornerWidget(cmdCloseActiveHub, Qt::TopRightCorner);
  winVexlin->setCentralWidget(tbsHubConnections);

  txtStatus = new QLabel;
  txtStatus->setObjectName("txtStatus");
  // Folder names are shown here, and one that holds markup must show its characters.
  txtStatus->setTextFormat(Qt::PlainText);
  winVexlin->statusBar()->addWidget(txtStatus, 1);

  barHashing = new QProgressBar;
  barHashing->setObjectName("barHashing");
  // Thousandths, the scale showHashingProgress computes its value in.
  barHashing->setRange(0, 1000);
  barHashing->setTextVisible(true);
  barHashing->setMaximumWidth(320);
  barHashing->hide();
  winVexlin->statusBar()->addPermanentWidget(barHashing);
}

void HubController::showHashingProgress() {
  vxShareHashes* hashes = vxShareHashes::current();
  // Runs once a second from hashingTimer, so the bar goes away within about a second after hashing
  // ends.
  if (hashes == nullptr || !hashes->hashing()) {
    barHashing->hide();
    return;
  }
  vxShareHashes::Progress progress = hashes->progress();
  QString line = QString::fromStdString(vxShareHashes::progressLine(progress));
  // Multiplied before dividing, as the integer quotient alone would stay 0 until the end: 300 of
  // 800 bytes gives 300000 / 800 = 375, or 37.5 percent. A total of 0 shows an empty bar instead
  // of dividing by it.
  int done = progress.bytesTotal > 0
                 ? static_cast<int>(progress.bytesDone * 1000 / progress.bytesTotal)
                 : 0;
  barHashing->setValue(done);
  barHashing->setFormat(line);
  barHashing->setToolTip(line);
  barHashing->show();
}

// Without an address the connect window's public list stays empty, so the
// page says where to set one.
void HubController::noteMissingPublicHubList() {
  // The address comes as a string this function has to free; null means that none is set.
  char* address = publicHubListURL();
  if (address != nullptr) {
    kovFree(address);
    return;
  }
  txtBrowser->append(kNoPublicHubListNote);
}

void HubController::buildStartPage() {
  txtBrowser = new QTextBrowser;
  txtBrowser->setObjectName("txtBrowser");
  // Our own bundled page: rich text with images, relative references from
  // its resource folder, links opened in the user's browser.
  txtBrowser->setOpenExternalLinks(true);
  // Loading replaces the whole document, so the note about a missing hub list has to be appended
  // after it, here and again after each reload.
  txtBrowser->setSource(QUrl(kStartPage));
  noteMissingPublicHubList();
  tbsHubConnections->addTab(txtBrowser, "Start");
  NotificationCenter::defaultCenter()->addObserver(
      this, kDocumentChangedNotification, [this](QObject*, const QVariantMap&) {
        vxLog(vxLogLevel::debug, "Refreshing HTMLView (NSTextView)");
        txtBrowser->reload();
        noteMissingPublicHubList();
      });
}

void HubController::buildToolbar() {
  // The table's values are string literals with their const cast away, so nothing may write to
  // them or free them.
  for (const ToolbarButton& button : kToolbarButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  tlbMain = new Toolbar(kToolbarIdentifier, winVexlin);
  tlbMain->setObjectName(kToolbarIdentifier);
  winVexlin->addToolBar(tlbMain);
  dsToolbar = new ToolbarDataSource(buttonSet, tlbMain);
  dsToolbar->setTarget(this);
  for (const ToolbarButton& button : kToolbarButtons) {
    ToolbarItem* item = dsToolbar->getButton(button.identifier);
    if (item == nullptr) continue;
    item->setLabel(button.label);
    item->setPaletteLabel(button.label);
    item->setToolTip(button.tooltip);
    if (item->view() != nullptr) item->view()->setToolTip(button.tooltip);
  }
  // With no hub open there is neither a selected user nor a hub to search, so these start
  // disabled; later validateToolbarItem decides.
  const char* startDisabled[] = {"browse", ToolbarDataSource::kPrivateMessage,
                                 ToolbarDataSource::kActiveSearch};
  for (const char* identifier : startDisabled) {
    if (ToolbarItem* item = dsToolbar->getButton(identifier)) {
      item->setEnabled(false);
      if (item->view() != nullptr) item->view()->setEnabled(false);
    }
  }
  ToolbarItem* search = dsToolbar->getButton(ToolbarDataSource::kActiveSearch);
  if (search != nullptr) {
    // The search runs on Return in the item's own field, which is why itemClicked has no branch
    // for it.
    search->setTarget(this);
    if (QLineEdit* field = qobject_cast<QLineEdit*>(search->view())) {
      field->setPlaceholderText("Search");
      QObject::connect(field, &QLineEdit::returnPressed, this,
                       [this] { startSearchFromToolbar(); });
    }
  }
}

void HubController::buildPasswordSheet() {
  pnlPassword = new QDialog(winVexlin);
  pnlPassword->setObjectName("pnlPassword");
  pnlPassword->setWindowTitle("Password");
  pnlPassword->setWindowModality(Qt::WindowModal);
  txtPswdPassword = new QLineEdit;
  txtPswdPassword->setObjectName("txtPswdPassword");
  txtPswdPassword->setEchoMode(QLineEdit::Password);
  QLabel* prompt = new QLabel("This hub asks for a password:");
  QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QVBoxLayout* layout = new QVBoxLayout(pnlPassword);
  layout->addWidget(prompt);
  layout->addWidget(txtPswdPassword);
  layout->addWidget(buttons);
  // The sheet is opened with open, which does not wait, so the answer comes back through these
  // signals. Escape and closing the sheet count as rejected and end in passwordCancelled.
  QObject::connect(buttons, &QDialogButtonBox::accepted, pnlPassword, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, pnlPassword, &QDialog::reject);
  QObject::connect(pnlPassword, &QDialog::accepted, this, [this] { passwordOK(); });
  QObject::connect(pnlPassword, &QDialog::rejected, this, [this] { passwordCancelled(); });
}

void HubController::buildRedirectSheet() {
  pnlRedir = new QDialog(winVexlin);
  pnlRedir->setObjectName("pnlRedir");
  pnlRedir->setWindowTitle("Redirect");
  pnlRedir->setWindowModality(Qt::WindowModal);
  txtRedirAddress = new QLineEdit;
  txtRedirAddress->setObjectName("txtRedirAddress");
  txtRedirReason = new QLineEdit;
  txtRedirReason->setObjectName("txtRedirReason");
  QFormLayout* form = new QFormLayout;
  form->addRow("Hub address:", txtRedirAddress);
  form->addRow("Reason:", txtRedirReason);
  QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QVBoxLayout* layout = new QVBoxLayout(pnlRedir);
  layout->addLayout(form);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, pnlRedir, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, pnlRedir, &QDialog::reject);
  // Both answers end in cleanUpFromRedirect, which lets the next redirect open the sheet again.
  QObject::connect(pnlRedir, &QDialog::accepted, this, [this] { finishedRedirect(); });
  QObject::connect(pnlRedir, &QDialog::rejected, this, [this] { canceledRedirect(); });
}

void HubController::buildOperatorMenu() {
  mnuOp = new QMenu(winVexlin);
  mnuOp->setObjectName("mnuOp");
  QAction* kick = mnuOp->addAction(kKickTitle);
  QAction* redirect = mnuOp->addAction(kRedirectTitle);
  QObject::connect(kick, &QAction::triggered, this, [this] { kickSelectedUser(); });
  QObject::connect(redirect, &QAction::triggered, this, [this] { redirectSelectedUser(); });
  // The selected user may change between two openings, so the items are checked each time the menu
  // is about to show.
  QObject::connect(mnuOp, &QMenu::aboutToShow, this, [this] {
    for (QAction* action : mnuOp->actions()) action->setEnabled(validateMenuItem(action->text()));
  });
}

// A right click on a hub tab shows it and offers to connect it again.
void HubController::buildTabMenu() {
  mnuTab = new QMenu(winVexlin);
  mnuTab->setObjectName("mnuTab");
  QAction* reconnect = mnuTab->addAction("Reconnect");
  reconnect->setObjectName("actReconnect");
  QObject::connect(reconnect, &QAction::triggered, this, [this] { reconnectSelectedTab(); });
  QTabBar* bar = tbsHubConnections->tabBar();
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(bar, &QWidget::customContextMenuRequested, this, [this, bar](const QPoint& at) {
    int index = bar->tabAt(at);
    // A click beside the tabs gives -1, and the start page is no HubView; neither gets the menu.
    if (index < 0 || qobject_cast<HubView*>(tbsHubConnections->widget(index)) == nullptr) return;
    // The menu's action works on the tab shown, so the clicked tab has to become that one first.
    tbsHubConnections->setCurrentIndex(index);
    mnuTab->popup(bar->mapToGlobal(at));
  });
}

// Asked for by the person, so with the nick of now.
void HubController::reconnectSelectedTab() {
  if (HubTab* tab = visibleHubConnection()) tab->reconnectWithNick(ownUser_->getNick());
}

// Tabs.

HubTab* HubController::connect(const vxHubAddress& address) {
  QString shown = stringWithWinLatinString(address.text().c_str());
  HubView* view = new HubView;
  tbsHubConnections->addTab(view, literalTabText(shown));
  HubTab* tab = new HubTab(view, ownUser_, hubSessions_, this);
  // Newest first, while the tab bar has the newest last. A search for the first match in hubs,
  // such as requestConnectionTo, therefore prefers the hub opened last.
  hubs->addFirst(tab);
  tbsHubConnections->setCurrentIndex(tbsHubConnections->count() - 1);
  // By now the tab is in hubs and is the one shown, so a status change reported while connecting
  // can already reach the status line.
  tab->connect(address);
  // Has to follow addFirst: relabelTabs walks hubs, and a tab not yet in it would get no label.
  setTitle(shown, tab);
  setTabToolTip(shown, tab);
  return tab;
}

void HubController::closeSelectedTab() {
  HubView* view = qobject_cast<HubView*>(tbsHubConnections->currentWidget());
  // The start page has no HubTab and so cannot be closed.
  if (view == nullptr || view->hubTab() == nullptr) return;
  HubTab* tab = view->hubTab();
  kovAssert(hubs != NULL);
  // Taken out before shutDown, so that a lookup made while the connection ends no longer finds
  // this tab.
  hubs->remove(tab);
  // A password sheet still up for this tab has lost its purpose; with the requester cleared, no
  // answer can go to the deleted tab.
  if (passwordRequester_ == tab) {
    passwordRequester_ = nullptr;
    pnlPassword->hide();
  }
  tab->shutDown();
  // The tab goes before its view, because its user list lives in the view.
  delete tab;
  tbsHubConnections->removeTab(tbsHubConnections->indexOf(view));
  // removeTab only takes the page out of the tab widget and does not delete it.
  delete view;
  // If two tabs shared this hub, the one left no longer needs its nick in the label.
  relabelTabs();
}

void HubController::show() {
  winVexlin->show();
  winVexlin->raise();
  winVexlin->activateWindow();
}

HubTab* HubController::visibleHubConnection() {
  HubView* view = qobject_cast<HubView*>(tbsHubConnections->currentWidget());
  return view != nullptr ? view->hubTab() : nullptr;
}

// Gives a copy of the list, newest tab first, so a loop over it is not upset when hubs changes.
// The tabs are borrowed, and each pointer holds only while its tab stays open.
QList<HubTab*> HubController::hubTabs() {
  QList<HubTab*> tabs;
  for (kovLinkedList::Node* node = hubs->firstNode(); node != hubs->sentinel(); node = node->next)
    tabs.append(static_cast<HubTab*>(node->value));
  return tabs;
}

int HubController::numberOfConnectedHubs() {
  int connected = 0;
  for (HubTab* tab : hubTabs())
    if (tab->isConnected()) connected++;
  return connected;
}

QStringList HubController::hubNames() {
  QStringList names;
  for (HubTab* tab : hubTabs())
    if (tab->isConnected()) names.append(stringWithWinLatinString(tab->name()));
  return names;
}

// Zero is serialOf's answer for a hub it does not find, so no tab may have 0 as its serial.
bool HubController::isValidHub(vxHubConnection* hub) { return serialOf(hub) != 0; }

// Lets a holder that outlives a connection, such as a private conversation, keep the serial and
// ask for the connection when needed; null once its tab is closed.
vxHubConnection* HubController::hubConnectionWithSerial(quint64 serial) {
  for (HubTab* tab : hubTabs())
    if (tab->serial() == serial) return tab->dHubConnection();
  return nullptr;
}

// The pointer is only compared and never followed, so a connection that is already gone may be
// asked about.
quint64 HubController::serialOf(vxHubConnection* hub) {
  if (hub == nullptr) return 0;
  for (HubTab* tab : hubTabs())
    if (tab->dHubConnection() == hub) return tab->serial();
  return 0;
}

// Looked up each time, because the indexes shift when an earlier tab is closed. Gives -1 for a tab
// that is not in the tab widget.
int HubController::tabIndexOf(HubTab* connection) {
  for (int i = 0; i < tbsHubConnections->count(); i++) {
    HubView* view = qobject_cast<HubView*>(tbsHubConnections->widget(i));
    if (view != nullptr && view->hubTab() == connection) return i;
  }
  return -1;
}

void HubController::setTitle(const QString& title, HubTab* connection) {
  int index = tabIndexOf(connection);
  if (index < 0) return;
  // The bare title is kept as the tab's data and the label is derived from it. If relabelTabs
  // started from the label, each run would add another nick and double every "&" again.
  tbsHubConnections->tabBar()->setTabData(index, title);
  relabelTabs();
}

void HubController::setTabToolTip(const QString& text, HubTab* connection) {
  int index = tabIndexOf(connection);
  if (index >= 0) tbsHubConnections->setTabToolTip(index, text);
}

// Adds the nick where two or more open tabs lead to the same hub: two tabs titled "Harbour" with
// the nicks ann and ann1 read "Harbour (ann)" and "Harbour (ann1)". Each tab is compared with all
// the others, since one opening or closing changes the labels of the rest.
void HubController::relabelTabs() {
  QList<HubTab*> tabs = hubTabs();
  for (HubTab* tab : tabs) {
    int index = tabIndexOf(tab);
    if (index < 0) continue;
    bool shared = false;
    for (HubTab* other : tabs)
      shared = shared || (other != tab && other->address().sameHub(tab->address()));
    QString title = tbsHubConnections->tabBar()->tabData(index).toString();
    if (shared) title += " (" + stringWithWinLatinString(tab->nick()) + ")";
    QString label = literalTabText(title);
    // Runs on each status change, so the tab bar is left alone unless a label really differs.
    if (tbsHubConnections->tabText(index) != label) tbsHubConnections->setTabText(index, label);
  }
}

// A refused nick grows a digit during the login, which a shared hub's
// labels show.
void HubController::statusDidChange(HubTab* connection) {
  relabelTabs();
  if (connection != nullptr && connection == visibleHubConnection())
    txtStatus->setText(connection->statusString());
}

void HubController::showListingProgress(int64_t filesListed, const char* folder, int64_t nowMs) {
  // A null folder marks the end of a build. The tab's own status comes back only if progress had
  // replaced it, which has to be asked before finish ends the round.
  if (folder == nullptr) {
    if (listingThrottle.shown()) selectedTabChanged();
    listingThrottle.finish();
    return;
  }
  if (!listingThrottle.due(nowMs)) return;
  // The folder name is filled in last, so a "%1" or "%2" inside it is not taken for a place to
  // fill.
  txtStatus->setText(tr("Building the file list: %1 files, in %2")
                         .arg(filesListed)
                         .arg(QString::fromUtf8(folder)));
  // Only the line itself: handling events here could start another build
  // inside this one.
  txtStatus->repaint();
}

// Brings what depends on the tab shown up to date. On the start page the status line is empty and
// the close button disabled, and validateMenuItem reads that button's state for the close tab
// item.
void HubController::selectedTabChanged() {
  HubTab* visible = visibleHubConnection();
  txtStatus->setText(visible != nullptr ? visible->statusString() : QString());
  cmdCloseActiveHub->setEnabled(visible != nullptr);
  updateCloseButtonImage();
  tlbMain->validateVisibleItems();
}

void HubController::updateCloseButtonImage() {
  showCloseTabImage(cmdCloseActiveHub, winVexlin->isActiveWindow());
}

bool HubController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winVexlin) {
    switch (event->type()) {
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        updateCloseButtonImage();
        break;
      // The layout is stored when the window is closed, while its size and toolbar are still as
      // the person left them. The event then goes on as usual.
      case QEvent::Close:
        saveToolbar(tlbMain);
        saveWindowFrame(winVexlin, kWindowPrefix);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Requests from other windows and the core.

void HubController::search(vxSearchQuery* query, const char* hubName) {
  // Without a name each open tab searches; with one, only the first tab of that name does. A name
  // that no tab has starts nothing.
  for (HubTab* tab : hubTabs()) {
    if (hubName == nullptr) {
      tab->search(query);
    } else if (streqv(tab->name(), hubName)) {
      tab->search(query);
      return;
    }
  }
}

void HubController::requestConnection(const char* nick) {
  // Asks on every hub where the nick is online, unlike requestConnectionTo, which stops at the
  // first that fits.
  for (HubTab* tab : hubTabs())
    if (tab->isOnline(nick)) tab->requestConnection(nick);
}

void HubController::requestConnectionTo(const char* nick, const char* preferedHubName,
                                        const char* preferedHubAddress, bool browse) {
  kovAssert(nick != NULL);
  vxLog(vxLogLevel::debug, "requestConnectionTo:%s preferedHubName: %s preferedHubAddress: %s",
        nick, orNull(preferedHubName), orNull(preferedHubAddress));
  // Takes the first connected hub that passes the checks and has the nick online. A name that does
  // not match rules a hub out only when no address is given; a given address must match even if
  // the name did. With neither, being online is enough. If no hub fits, nothing is asked.
  for (HubTab* tab : hubTabs()) {
    if (!tab->isConnected()) continue;
    // A result of a current client names a hash instead of the hub, so a
    // name that does not match leaves the choice to the address.
    if (preferedHubName != nullptr && !streqv(preferedHubName, tab->name())) {
      vxLog(vxLogLevel::debug, "%s didn't match %s", preferedHubName, tab->name());
      if (preferedHubAddress == nullptr) continue;
    }
    if (preferedHubAddress != nullptr) {
      // Both sides are read with the same default port, so an address written without a port is
      // compared on equal terms with one that names it.
      kovAddress wanted(preferedHubAddress, vxHubAddress::kDefaultPort);
      char* remote = tab->remoteAddress();
      kovAddress actual(remote != nullptr ? remote : "", vxHubAddress::kDefaultPort);
      if (remote != nullptr) kovFree(remote);
      if (!streqv(wanted.toString(), actual.toString())) {
        vxLog(vxLogLevel::debug, "%s didn't match %s", wanted.toString(), actual.toString());
        continue;
      }
    }
    if (tab->isOnline(nick)) {
      vxLog(vxLogLevel::debug, "Found Match");
      if (browse)
        tab->browseUsersFiles(nick);
      else
        tab->requestConnection(nick);
      break;
    }
  }
  vxLog(vxLogLevel::debug, "Done");
}

void HubController::myInfoDidChange() {
  // Every tab hears of each change, but only a new nick leads to the question below.
  for (HubTab* tab : hubTabs()) tab->myInfoDidChange(ownUser_);
  if (knownNick == ownUser_->getNick()) return;
  // Stored before asking, so that after a No a later change of some other setting does not raise
  // the question again.
  knownNick = ownUser_->getNick();
  if (numberOfConnectedHubs() > 0) askToReconnectWithNewNick();
}

// Window-modal and answered later, so that the settings window that
// changed the nick is not held up; a second change while the question is
// up asks nothing more, and Yes takes the nick of then.
void HubController::askToReconnectWithNewNick() {
  if (winVexlin->findChild<QMessageBox*>(kNickPromptName) != nullptr) return;
  QMessageBox* prompt = new QMessageBox(QMessageBox::Question, "New Nick", kNickPromptText,
                                        QMessageBox::Yes | QMessageBox::No, winVexlin);
  prompt->setObjectName(kNickPromptName);
  prompt->setInformativeText("The open hub tabs keep their nick until they connect again.");
  prompt->setDefaultButton(QMessageBox::Yes);
  prompt->setWindowModality(Qt::WindowModal);
  QObject::connect(prompt, &QMessageBox::finished, this, [this, prompt](int) {
    // deleteLater keeps the prompt as a child of the window until the event loop runs. Without its
    // name it is no longer found, so a nick changed right after the answer can ask anew.
    prompt->setObjectName(QString());
    prompt->deleteLater();
    // Anything but Yes, closing the prompt included, leaves the tabs as they are.
    if (prompt->standardButton(prompt->clickedButton()) != QMessageBox::Yes) return;
    // The nick is read when the answer comes, and a hub that lost its connection meanwhile is
    // skipped.
    for (HubTab* tab : hubTabs())
      if (tab->isConnected()) tab->reconnectWithNick(ownUser_->getNick());
  });
  prompt->open();
}

// Window-modal and answered later, like the nick question; a tab closed
// meanwhile is left alone.
void HubController::askToAcceptKeyprint(HubTab* tab, const char* remembered,
                                        const char* offered) {
  QString name = QString(kKeyprintPromptName);
  // One question per tab: a prompt already up for this tab is enough, while another tab gets its
  // own.
  for (QMessageBox* open : winVexlin->findChildren<QMessageBox*>(name))
    if (open->property("tab").value<QObject*>() == tab) return;
  QMessageBox* prompt = new QMessageBox(QMessageBox::Warning, "Changed Certificate",
                                        kKeyprintPromptText, QMessageBox::NoButton, winVexlin);
  prompt->setObjectName(name);
  prompt->setProperty("tab", QVariant::fromValue<QObject*>(tab));
  prompt->setInformativeText(
      "Remembered: " + QString::fromLatin1(remembered) + "\nNow: " + QString::fromLatin1(offered) +
      "\n\nAccept it only if you know that the hub has a new certificate; otherwise someone may "
      "stand between you and the hub.");
  QPushButton* accept = prompt->addButton("Accept", QMessageBox::AcceptRole);
  accept->setObjectName("cmdAcceptKeyprint");
  QPushButton* refuse = prompt->addButton("Refuse", QMessageBox::RejectRole);
  refuse->setObjectName("cmdRefuseKeyprint");
  // Return must not accept a changed certificate by accident, so the default is to refuse.
  prompt->setDefaultButton(refuse);
  prompt->setWindowModality(Qt::WindowModal);
  QPointer<HubTab> target(tab);
  QObject::connect(prompt, &QMessageBox::finished, this, [this, prompt, accept, target](int) {
    prompt->setObjectName(QString());
    prompt->deleteLater();
    // The QPointer turns null when the tab is deleted; the look into hubTabs also leaves out one
    // already taken from hubs but not yet deleted.
    if (prompt->clickedButton() != accept || target.isNull() || !hubTabs().contains(target)) return;
    target->acceptChangedKeyprint();
  });
  show();
  prompt->open();
}

// The password sheet. Neither the password nor its length is logged.

void HubController::getPassword(HubTab* requester) {
  bool wasShowing = pnlPassword->isVisible();
  passwordRequester_ = requester;
  show();
  if (wasShowing) return;
  txtPswdPassword->clear();
  // Returns at once; the requester waits in passwordRequester_ until passwordOK or
  // passwordCancelled takes it.
  pnlPassword->open();
  txtPswdPassword->setFocus();
}

void HubController::passwordOK() {
  vxLog(vxLogLevel::debug, "Pressed OK");
  WinLatinBytes password = lossyWinLatinString(txtPswdPassword->text());
  // Emptied at once, so that the password does not stay in the hidden field.
  txtPswdPassword->clear();
  HubTab* requester = passwordRequester_;
  // Cleared before the tab is called: should the call lead to another getPassword, clearing
  // afterwards would wipe out the new requester.
  passwordRequester_ = nullptr;
  if (requester != nullptr) requester->enteredPassword(password);
}

void HubController::passwordCancelled() {
  vxLog(vxLogLevel::debug, "Pressed Cancel");
  txtPswdPassword->clear();
  HubTab* requester = passwordRequester_;
  passwordRequester_ = nullptr;
  // Null tells the tab that the question was cancelled.
  if (requester != nullptr) requester->enteredPassword(nullptr);
}

// The redirect sheet.

void HubController::runRedirectSheet(HubTab* m, const char* user) {
  kovAssert(m && user);
  // redirUser also marks the sheet as taken: until cleanUpFromRedirect frees it, a further request
  // is dropped and the first keeps its user.
  if (redirUser != nullptr) return;
  redirHub = m;
  // Copied, because the sheet is answered long after the caller's string may be gone.
  redirUser = copyString(user);
  // Only the reason is emptied; the address typed last time stays for the next redirect.
  txtRedirReason->clear();
  show();
  pnlRedir->open();
  txtRedirAddress->setFocus();
}

void HubController::finishedRedirect() {
  // The tab may have been closed while the sheet was up.
  if (redirHub != nullptr && redirUser != nullptr) {
    WinLatinBytes address = lossyWinLatinString(txtRedirAddress->text());
    WinLatinBytes reason = lossyWinLatinString(txtRedirReason->text());
    redirHub->redirectUser(redirUser, address, reason);
  }
  cleanUpFromRedirect();
}

void HubController::canceledRedirect() { cleanUpFromRedirect(); }

void HubController::cleanUpFromRedirect() {
  // Runs after either answer. If redirUser were left set, runRedirectSheet would turn away every
  // later request.
  if (redirUser != nullptr) kovFree(redirUser);
  redirUser = nullptr;
  redirHub = nullptr;
  pnlRedir->hide();
}

// Menu items and toolbar.

void HubController::kickSelectedUser() {
  if (HubTab* tab = visibleHubConnection()) tab->kickSelectedUser();
}

void HubController::redirectSelectedUser() {
  if (HubTab* tab = visibleHubConnection()) tab->redirectSelectedUser();
}

void HubController::browseSelectedUsersFiles() {
  if (HubTab* tab = visibleHubConnection()) tab->browseSelectedUsersFiles();
}

void HubController::privateMessageSelectedUser() {
  HubTab* tab = visibleHubConnection();
  if (tab == nullptr) return;
  // selectedUser hands over a string to be freed, or null when no user is selected, so it is
  // released after the host has had it.
  char* nick = tab->selectedUser();
  if (nick == nullptr) return;
  if (host_ != nullptr) host_->privateMessage(nullptr, nick, tab->dHubConnection());
  kovFree(nick);
}

namespace {

bool hasSelectedUser(HubTab* tab) {
  if (tab == nullptr) return false;
  // Asks for the nick only to learn whether there is one, and still has to free it.
  char* nick = tab->selectedUser();
  if (nick == nullptr) return false;
  kovFree(nick);
  return true;
}

}  // namespace

bool HubController::validateMenuItem(const QString& title) {
  // The button's state is kept by selectedTabChanged, so the menu item and the button agree.
  if (title == kCloseTabTitle) return cmdCloseActiveHub->isEnabled();
  if (title == kKickTitle || title == kRedirectTitle)
    return hasSelectedUser(visibleHubConnection());
  return false;
}

void HubController::runToolbarCustomizationPalette() { tlbMain->runCustomizationPalette(); }

void HubController::toggleToolbarShown() { tlbMain->toggleShown(); }

void HubController::itemClicked(ToolbarItem* sender) {
  const QString& identifier = sender->itemIdentifier();
  if (identifier == "connect") {
    if (host_ != nullptr) host_->showConnect();
  } else if (identifier == "transfers") {
    if (host_ != nullptr) host_->showTransfers();
  } else if (identifier == "settings") {
    if (host_ != nullptr) host_->showSettings();
  } else if (identifier == "help") {
    if (host_ != nullptr) host_->showHelp();
  } else if (identifier == "browse") {
    browseSelectedUsersFiles();
  } else if (identifier == ToolbarDataSource::kPrivateMessage) {
    privateMessageSelectedUser();
  } else if (identifier == "reconnect") {
    reconnectSelectedTab();
  }
}

bool HubController::validateToolbarItem(ToolbarItem* item) {
  const QString& identifier = item->itemIdentifier();
  if (identifier == "connect" || identifier == "transfers" || identifier == "settings" ||
      identifier == "help")
    return true;
  if (identifier == "browse" || identifier == ToolbarDataSource::kPrivateMessage)
    return hasSelectedUser(visibleHubConnection());
  // Searching needs at least one connected hub, whichever tab is shown. Reconnecting needs just a
  // hub tab, connected or not, so a dropped hub can be taken up again.
  if (identifier == ToolbarDataSource::kActiveSearch) return numberOfConnectedHubs() > 0;
  if (identifier == "reconnect") return visibleHubConnection() != nullptr;
  return false;
}

void HubController::startSearchFromToolbar() {
  ToolbarItem* item = dsToolbar->getButton(ToolbarDataSource::kActiveSearch);
  QLineEdit* field = item != nullptr ? qobject_cast<QLineEdit*>(item->view()) : nullptr;
  // An empty field starts no search. The text is left in the field afterwards, so it can be
  // changed and sent again.
  if (field == nullptr || field->text().isEmpty() || host_ == nullptr) return;
  host_->newSearchWindow(field->text());
}
