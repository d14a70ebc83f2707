#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "LinkedListSubMenu.h"
#include "ToolbarItem.h"
#include "vxHubAddress.h"
#include "vxLatin1.h"

class LinkedListTableSource;
class Toolbar;
class ToolbarDataSource;
class QAction;
class QComboBox;
class QItemSelectionModel;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QTableView;
class WindowController;
class kovHashTable;
class kovLinkedList;
class vxHubListFetch;
class vxHubListSource;
class vxRunLoop;

// The connect window: one of the hub lists (public, favourite, recent, or a
// filtered view of the list shown) in a table, an address field and a
// connect button, and the "Recent Hubs" submenu of the Go menu. The lists
// are the core's (vxHubListSource); connecting goes through the main
// controller to the hubs window.
class ConnectController : public QObject, public ToolbarTarget, public LinkedListSubMenuSource {
  Q_OBJECT

 public:
  using ConnectHandler = std::function<void(const vxHubAddress& address, vxTextEncoding encoding)>;

  static constexpr char kToolbarIdentifier[] = "vxConnectToolBar";
  static constexpr char kWindowFrameName[] = "connectWindowSize";
  static constexpr char kColumnPrefix[] = "tlbHubs";
  static constexpr char kRecentHubsTitle[] = "Recent Hubs";
  static constexpr char kRefreshTitle[] = "Refresh";
  // The names of the lists, as hubListSources and tableDataSources key them.
  static constexpr char kPublic[] = "Public";
  static constexpr char kFavorite[] = "Favorite";
  static constexpr char kRecent[] = "Recent";
  static constexpr char kFiltered[] = "filtered";

  // Connecting asks the main controller (connectToHub), and the public list
  // is fetched on its run loop. hubListSources must exist; the recent list
  // is shown first.
  explicit ConnectController(WindowController* controller);
  // The same window for a program without a main controller: connecting
  // calls the handler with the address typed or chosen, read once
  // (vxHubAddress::parse), and the hub's text encoding. The run loop is the
  // program's, not owned; it must outlive the window.
  ConnectController(ConnectHandler connectToHub, vxRunLoop* runLoop);
  ~ConnectController() override;

  // Clears the table's selection and brings the window to the front.
  void show();
  QMainWindow* getWindow() const { return winConnect; }

  // The toolbar's list items, "connect" and "addToFavorites".
  void itemClicked(ToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override;
  // "Refresh" is enabled while the public list is shown.
  bool validateMenuItem(const QString& title);

  // Shows the list of that name ("Public", "Favorite", "Recent").
  void showList(const char* name);
  // Connects to the address in the address field with the encoding chosen,
  // records both in the recent list, closes the window and empties the
  // field (the encoding goes back to Windows-1252).
  void Connect();
  // Puts copies of the selected rows at the top of the favourites, with the
  // encoding chosen, and shows them.
  void addToFavorites();
  // The encoding choice: it follows the selected row of the favourites or
  // the recent hubs; chosen while favourites are selected, it is stored
  // with them.
  vxTextEncoding chosenEncoding() const;
  void chooseEncoding(vxTextEncoding encoding);
  // Keeps the rows of the list shown (the list behind the filtered view,
  // when that is shown) whose name or description holds every word of the
  // text, ignoring case; they become the filtered view. An empty text shows
  // that list whole again.
  void filter(const QString& text);
  // Fetches the public list anew and shows it.
  void refreshContent();
  // Removes the selected rows of the list shown and saves the list.
  void deleteSelectedRows();

  // The "Recent Hubs" submenu, for the Go menu.
  LinkedListSubMenu* recentHubsMenu() const { return mnuRecentHubs; }
  kovLinkedList* getMenuList(LinkedListSubMenu* menu) override;
  void menuItemClicked(QAction* item) override;

  // The window's parts, for the main controller and the tests.
  QTableView* hubTable() const { return tlbHubs; }
  QLineEdit* addressField() const { return txtConnect; }
  QPushButton* connectButton() const { return cmdConnect; }
  QComboBox* encodingChoice() const { return cmbEncoding; }
  QLabel* statusLine() const { return txtStatus; }
  // An encrypted hub's keyprint for the address typed (hidden for a plain
  // one).
  QLabel* keyprintLine() const { return txtKeyprint; }
  QLineEdit* filterField() const;
  Toolbar* toolbar() const { return tlbConnect; }
  ToolbarDataSource* toolbarSource() const { return dsToolbar; }
  QMenu* tableMenu() const { return mnuTable; }
  LinkedListTableSource* shownSource() const { return currentDataSource; }
  // The name of the list shown, "filtered" for the filtered view.
  const char* shownListName() const { return currentName_; }
  // The table source of a list, or null before it was first shown.
  LinkedListTableSource* tableSource(const char* name);
  // Whether the public list is being fetched from the web.
  bool isFetchingPublicList() const { return publicFetch_ != nullptr; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void awakeFromNib();
  void buildWindow();
  void buildToolbar();
  void buildTable();
  void buildRecentHubsMenu();
  LinkedListTableSource* createTableSource(const char* name);
  void switchTableSource(LinkedListTableSource* source, const char* name);
  void saveSource(vxHubListSource* source, LinkedListTableSource* rows);
  void updateStatusbar();
  void startPublicFetch(LinkedListTableSource* source);
  void publicListArrived(char* text);
  void replaceRows(LinkedListTableSource* source, kovLinkedList* rows);
  kovLinkedList* rowsInSelectionOrder();
  void selectionDidChange();
  void doubleClicked(const QModelIndex& index);
  // Whether the rows shown are the own lists' (favourites, recent hubs, or
  // a filtered view of one), whose last field is the encoding.
  bool rowsHoldEncoding() const;
  void encodingChosen();
  vxTextEncoding recentEncoding(const QString& address);
  void showKeyprintOf(const QString& text);
  void restoreColumns();
  void saveColumns();
  void filterDidBeginEditing();
  void filterDidEndEditing();

  QLabel* txtStatus;
  QLabel* txtKeyprint = nullptr;
  ConnectHandler connectToHub_;
  QTableView* tlbHubs;
  QLineEdit* txtConnect;
  QMainWindow* winConnect;
  QPushButton* cmdConnect;
  QComboBox* cmbEncoding;
  ToolbarItem* btRecent = nullptr;
  ToolbarItem* btFavorite = nullptr;
  ToolbarItem* btPublic = nullptr;
  ToolbarDataSource* dsToolbar = nullptr;
  Toolbar* tlbConnect = nullptr;
  kovHashTable* tableDataSources;
  LinkedListTableSource* currentDataSource = nullptr;
  vxHubListSource* currentHubListSource = nullptr;
  bool loaded = false;

  const char* currentName_ = "";
  kovHashTable* buttonSet;
  LinkedListSubMenu* mnuRecentHubs = nullptr;
  QMenu* mnuTable = nullptr;
  QAction* mnuRefresh = nullptr;
  vxRunLoop* runLoop_;
  vxHubListFetch* publicFetch_ = nullptr;
  QItemSelectionModel* selection_ = nullptr;
  bool restoringColumns_ = false;
  bool filterEditing_ = false;
  // The list the filtered view was made from.
  const char* filterBase_ = nullptr;
};
