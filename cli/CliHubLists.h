#pragma once

#include <string>

#include "vxLatin1.h"
#include "vxRunLoop.h"

class kovLinkedList;
class vxHubListFetch;

// The hub lists of the headless client, what the connect window is to the
// desktop program: the public list (fetched in the background, cached),
// the recent hubs and the favourites. A list is printed one hub a line;
// the last one printed is kept, so that its rows can be picked by number.
class CliHubLists {
 public:
  explicit CliHubLists(vxRunLoop* loop);
  // Abandons a running fetch; call release before the sources go.
  ~CliHubLists();
  CliHubLists(const CliHubLists&) = delete;
  CliHubLists& operator=(const CliHubLists&) = delete;

  // The list under "Public", "Recent" or "Favorite", sorted by the column
  // (0 name, 1 address, 2 description, 3 users; -1 keeps the file's
  // order, newest first for the recent hubs). A list on disk is printed
  // at once; one that has to be fetched when it arrives. False, with an
  // error line, while a fetch runs.
  bool show(const std::string& key, int column, bool ascending);
  // Drops the cache of the public list and fetches it again.
  bool refresh(int column, bool ascending);
  bool isFetching() const { return fetch != nullptr; }

  // A typed connection joins the front of the recent list (at most ten,
  // newest first) with its text encoding, and the name and description of
  // the printed list's row for that address when it has one.
  void addRecent(const std::string& address, vxTextEncoding encoding);
  // Row number (from 1) of the printed list goes to the front of the
  // favourites, with its encoding when the list is an own one (recent hubs
  // or favourites); false when there is no such row.
  bool addFavorite(int number);
  // The encoding stored with the first favourite of that address (Latin-1,
  // byte for byte), automatic when there is none.
  vxTextEncoding favoriteEncoding(const std::string& address);

  // Ends a fetch and frees the rows.
  void release();

 private:
  void listArrived(const std::string& key, char* text);
  void print();

  vxRunLoop* loop;
  vxHubListFetch* fetch = nullptr;
  kovLinkedList* shownRows = nullptr;
  std::string shownKey;
  int sortColumn = -1;
  bool sortAscending = true;
};
