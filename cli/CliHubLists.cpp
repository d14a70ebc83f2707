/*
 * Lists from disk and lists from the network share one path: show either loads the text at once or
 * starts a fetch, and both end in listArrived, which replaces shownRows, sorts them and prints
 * them. addFavorite and addRecent read shownRows too, so their results depend on what was shown
 * last. Both load the stored list afresh, change that copy and free its rows again.
 */
#include "CliHubLists.h"

#include <cctype>

#include "CliOutput.h"
#include "hubComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovValues.h"
#include "vxHubListFetch.h"
#include "vxHubListSource.h"

namespace {

vxHubListSource* sourceNamed(const std::string& key) {
  if (hubListSources == nullptr) return nullptr;
  return static_cast<vxHubListSource*>(hubListSources->get(key.c_str()));
}

std::string lowerCase(std::string text) {
  // tolower needs a value in the range of unsigned char; a Latin-1 byte such as 0xE9 may be
  // negative as a plain char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// An empty field reads as "-", so that no line ends in a space.
std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

kovLinkedList* rowsOf(const char* text) { return parseRows(text, "\r\n", "|", kHubRowFields); }

}  // namespace

CliHubLists::CliHubLists(vxRunLoop* runLoop) : loop(runLoop) {}

CliHubLists::~CliHubLists() { release(); }

// Leaves every pointer null, so the destructor can run it again after an explicit call.
void CliHubLists::release() {
  delete fetch;
  fetch = nullptr;
  freeHubRows(shownRows);
  shownRows = nullptr;
  shownKey.clear();
}

bool CliHubLists::show(const std::string& key, int column, bool ascending) {
  vxHubListSource* source = sourceNamed(key);
  if (source == nullptr) return false;
  if (fetch != nullptr) {
    CliOutput::line("error the public hub list is still being fetched");
    return false;
  }
  // Kept in members because a fetched list arrives after show has returned. They are set only past
  // the busy check, so a refused call does not change the order of the list still on its way.
  sortColumn = column;
  sortAscending = ascending;
  if (!needsFetch(source)) {
    listArrived(key, loadList(source));
    return true;
  }
  CliOutput::line("fetching " + CliOutput::shown(source->url));
  fetch = new vxHubListFetch(source, loop, [this, key](char* text) {
    delete fetch;
    fetch = nullptr;
    listArrived(key, text);
  });
  return true;
}

bool CliHubLists::refresh(int column, bool ascending) {
  if (fetch != nullptr) {
    CliOutput::line("error the public hub list is still being fetched");
    return false;
  }
  // The busy check above has to come first: show makes the same check, but by then the cache would
  // already be dropped.
  refreshPublic();
  return show("Public", column, ascending);
}

// Takes over text and frees it once it is parsed.
void CliHubLists::listArrived(const std::string& key, char* text) {
  freeHubRows(shownRows);
  shownRows = rowsOf(text);
  kovFree(text);
  shownKey = key;
  if (sortColumn >= 0) {
    hubComparitor order(sortColumn, sortAscending);
    // Sorting reorders shownRows itself, so the numbers print gives out match the positions
    // addFavorite looks up.
    shownRows->sort(&order);
  }
  print();
  // The rows and their count are already printed here: an empty public list gives "hublist public
  // 0" first and the explanation after it.
  vxHubListSource* source = sourceNamed(key);
  // A failed fetch writes no cache, so the list would be fetched again.
  if (source == nullptr || source->type == vxHubListSource::LOCAL || shownRows->length() > 0 ||
      whyEmpty(source) == nullptr)
    return;
  std::string why = CliOutput::shown(whyEmpty(source));
  if (source->url == nullptr)
    CliOutput::line("note no public hub list address is set (set hublist ADDRESS...)");
  else if (needsFetch(source))
    CliOutput::line("error could not fetch the public hub list: " + why);
  else
    CliOutput::line("note the public hub list is empty: " + why);
}

void CliHubLists::print() {
  int number = 0;
  for (void* value : kovValues(shownRows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    std::string line = "hubrow " + std::to_string(++number);
    // Four columns are shown; a hub without a description reads "hubrow 1 Name | address | - |
    // 12".
    for (int i = 0; i < 4; i++)
      line += (i == 0 ? " " : " | ") + orDash(CliOutput::shown(row->column(i)));
    CliOutput::line(line);
  }
  CliOutput::line("hublist " + lowerCase(shownKey) + " " + std::to_string(number));
}

void CliHubLists::addRecent(const std::string& address, vxTextEncoding encoding) {
  vxHubListSource* recent = sourceNamed("Recent");
  if (recent == nullptr) return;
  kovLinkedList* recentRows = rowsOf(kovOwned<char>(loadList(recent)));
  kovDatum* row = hubRowForAddress(address.c_str(), shownRows);
  setHubRowEncoding(row, encoding);
  addRecentHub(recentRows, row, recent);
  freeHubRows(recentRows);
}

vxTextEncoding CliHubLists::favoriteEncoding(const std::string& address) {
  vxHubListSource* favorite = sourceNamed("Favorite");
  if (favorite == nullptr) return vxTextEncoding::automatic;
  kovLinkedList* rows = rowsOf(kovOwned<char>(loadList(favorite)));
  vxTextEncoding encoding = vxTextEncoding::automatic;
  for (void* each : kovValues(rows)) {
    auto* row = static_cast<kovDatum*>(each);
    // An exact comparison, so another letter case does not match; the first match ends the search.
    if (address != row->column(1)) continue;
    encoding = hubRowEncoding(row);
    break;
  }
  freeHubRows(rows);
  return encoding;
}

bool CliHubLists::addFavorite(int number) {
  vxHubListSource* favorite = sourceNamed("Favorite");
  if (favorite == nullptr || shownRows == nullptr || number < 1 || number > shownRows->length())
    return false;
  kovLinkedList picked;
  // Printed numbers start at 1 and positions at 0: of five rows, 1 to 5 are accepted, and 5 picks
  // position 4.
  picked.append(shownRows->get(number - 1));
  kovLinkedList* favoriteRows = rowsOf(kovOwned<char>(loadList(favorite)));
  addFavoriteHubs(favoriteRows, &picked, nullptr);
  // A public list's last field is the list's own, not an encoding.
  if (shownKey == "Recent" || shownKey == "Favorite")
    setHubRowEncoding(static_cast<kovDatum*>(favoriteRows->get(0)),
                      hubRowEncoding(static_cast<kovDatum*>(picked.get(0))));
  saveSource(favorite, favoriteRows);
  freeHubRows(favoriteRows);
  return true;
}
