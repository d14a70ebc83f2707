#pragma once

#include <cstdint>

class kovDatum;
class kovHashTable;
class kovLinkedList;
struct vxHttpResult;

// Where one of the connect window's hub lists lives: a local file (the
// recent and the favourite hubs), or a web address whose document is cached
// in a local file (the public list).
//
// All three files share one format: Latin-1 text, one hub per row, rows
// ended by "\r\n", nine fields per row separated by "|": name, address,
// description, number of users, and five further fields kept as read.
class vxHubListSource {
 public:
  enum Type : int32_t { LOCAL = 1, REMOTE = 2 };

  // A list kept only in hubListsDir + fileName; type must be LOCAL.
  vxHubListSource(int32_t type, const char* fileName);
  // A list fetched from url (null: no address is configured, so only an
  // existing cache is read) and cached in hubListsDir + cacheName; type must
  // not be LOCAL.
  vxHubListSource(int32_t type, const char* url, const char* cacheName);
  ~vxHubListSource();
  vxHubListSource(const vxHubListSource&) = delete;
  vxHubListSource& operator=(const vxHubListSource&) = delete;

  int32_t type;
  char* path;
  char* url;
};

// The three sources under "Public", "Recent" and "Favorite", in that order;
// null outside createHubListSources and releaseHubListSources.
extern kovHashTable* hubListSources;

// The cache file of the public list, inside hubListsDir.
constexpr const char* kPublicHubListCache = "kovPublicHubs.config";
// Appended to the configured public list address.
constexpr const char* kPublicHubListPath = "/PublicHubList.config";
// A row of a hub list has exactly this many fields.
constexpr int kHubRowFields = 9;

// Builds hubListSources; the folder table must be built.
void createHubListSources();
// Deletes the sources and the table.
void releaseHubListSources();

// The public list's address: the environment variable
// VEXLIN_PUBLIC_HUB_LIST_URL when set, else the address compiled in, with
// kPublicHubListPath appended (unless it ends so already). Null when the
// setting is empty: no public list. A new text.
char* publicHubListURL();

// Whether loadList has to go to the web: a remote source with an address
// and no cache file yet.
bool needsFetch(const vxHubListSource* source);

// The list's text, ready for parseRows with "\r\n", "|" and nine fields;
// NUL bytes come back as "_". A local or cached list is read from its file
// (missing: empty text). A remote list without a cache is fetched, blocking
// until the server answers; the desktop and headless programs use
// vxHubListFetch instead, which fetches on a worker thread. A new text.
char* loadList(vxHubListSource* source);

// The second half of loadList for a finished fetch, on the caller's thread:
// a body that arrived is converted to Latin-1 and becomes the new cache
// file; a failure or an empty body gives an empty text and writes no cache.
// Either way a new text, NULs replaced, is returned.
char* acceptFetchedList(vxHubListSource* source, const vxHttpResult& result);

// The text of a fetched document in Latin-1: kept byte for byte when the
// content type names Latin-1 (or its Windows superset) or the bytes are not
// valid UTF-8; decoded from UTF-8 otherwise, with "?" for characters beyond
// Latin-1. *length receives the new length. A new text.
char* latin1FromDocument(const char* data, int64_t size, const char* contentType, int64_t* length);

// Replaces the source's file with the rows, each joined with "|" and ended
// by "\r\n", atomically. A "|" or a line break inside a field would split
// the row when it is read back, so each is written as "_". True when the
// new file is in place.
bool saveSource(vxHubListSource* source, kovLinkedList* rows);

// The source's file path; the source's own text.
const char* listPath(const vxHubListSource* source);

// Deletes the cache of "Public" so that the next load fetches it again.
// True when a cache file was deleted.
bool refreshPublic();

// Rows of hub lists (kovDatum of nine fields, owned by whoever holds the
// list).

// A new row for the hub at the address: "???", the address, the address,
// then six empty fields; but when `shown` (may be null) has a row whose
// address is byte for byte the same, the first such row's name, address,
// description and users, then five empty fields.
kovDatum* hubRowForAddress(const char* address, kovLinkedList* shown);
// A new row with the first four fields of the row and five empty ones.
kovDatum* copyHubRow(kovDatum* row);
// Deletes every row and the list.
void freeHubRows(kovLinkedList* rows);

// The recent-list rule for a connection to the hub of `row` (taken over):
// the first row with the same address leaves the list and is deleted, the
// list is cut to nine rows (the others deleted), the row goes to the front,
// so the list holds at most ten hubs, newest first. The list is then saved
// to `recent` when that is not null.
void addRecentHub(kovLinkedList* recentRows, kovDatum* row, vxHubListSource* recent);

// Puts copies of the selected rows (first selected first) in front of the
// favourite rows, without checking for duplicates, and saves the list to
// `favorite` when that is not null.
void addFavoriteHubs(kovLinkedList* favoriteRows, kovLinkedList* selected,
                     vxHubListSource* favorite);
