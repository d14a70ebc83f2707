#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "vxLatin1.h"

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
  // Why the last load gave no rows (see whyEmpty), or null.
  char* emptyReason = nullptr;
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

// The public list's addresses, separated by single spaces: the setting
// "NetPublicHubLists" when it has any, else the environment variable
// VEXLIN_PUBLIC_HUB_LIST_URL when set, else the address compiled in. Each
// gets kPublicHubListPath appended unless it ends so already or its path
// names a file (its last part has a "."). Null when there is none: no
// public list. A new text.
char* publicHubListURL();

// The addresses of a setting or of publicHubListURL: separated by line
// breaks, spaces, tabs or commas, empty ones dropped.
std::vector<std::string> hubListAddresses(const char* text);

// Fetches the addresses (as publicHubListURL gives them) in turn until one
// answers with a 2xx and its body, on any thread: it uses no allocator
// block. When every one fails, the error says, for each, the address and
// why, joined by "; ".
vxHttpResult fetchFirstAnswering(const std::string& urls, const std::atomic<bool>* cancel);

// Points "Public" at publicHubListURL again, after the setting changed; a
// cache fetched from other addresses is deleted, so the next opening
// fetches from the new ones. True when the addresses changed.
bool followPublicHubListSetting();

// Why the source's last load gave no rows: no address set, the server gave
// an empty list, the list could not be read, or every address failed and
// why. Null when the last load had text. The source's own text.
const char* whyEmpty(const vxHubListSource* source);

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

// The last field of a row that this client made (a favourite, a recent hub)
// holds the hub's text encoding as the person chose it: empty for none
// (automatic), as in every file written before there was a choice, else
// "utf-8" or "windows-1252". Rows of the public list keep that field as
// published, so only the own lists' rows are read so.
constexpr int kHubRowEncodingField = kHubRowFields - 1;
// Automatic unless the field names an encoding.
vxTextEncoding hubRowEncoding(const kovDatum* row);
void setHubRowEncoding(kovDatum* row, vxTextEncoding encoding);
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
