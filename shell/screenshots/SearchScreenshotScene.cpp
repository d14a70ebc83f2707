/*
 * Runs two searches in the given window and feeds each with sample answers, built as hub messages
 * and passed through the normal parser and delivery. Order matters: an answer is delivered after
 * the search it belongs to has started, and the earlier search is stopped before the next begins.
 * Round-trip times are not part of the messages, so they are written into the finished rows
 * afterwards.
 */
#include "SearchScreenshotScene.h"

#include <cstring>

#include <QCheckBox>
#include <QMainWindow>
#include <QTreeView>

#include "SearchController.h"
#include "SearchResultSource.h"
#include "Searcher.h"
#include "kovDatum.h"
#include "vxMessage.h"
#include "vxSearchResult.h"
#include "vxSearchResults.h"

namespace {

// One answer as text, because the message takes its arguments as strings. ping stays out of the
// message and is read through pingOf.
struct SampleResult {
  const char* nick;
  const char* path;
  const char* size;  // "" for a folder
  const char* slotText;
  const char* ping;  // "" while unknown
};

const SampleResult kResults[] = {
    {"marcel", "Music\\Live 1994\\holiday in spain.mp3", "5340160", "2/3", "18"},
    {"ingrid", "Shared\\Video\\holiday 2003.avi", "734003200", "1/4", "42"},
    {"ingrid", "Shared\\Pictures\\holiday beach.jpg", "1843200", "1/4", "42"},
    {"tobias", "Archive\\holiday photos.zip", "48234496", "0/2", ""},
    {"marcel", "Music\\holiday", "", "2/3", "18"},
    {"noor", "Docs\\holiday packing list.txt", "2150", "5/5", "7"},
    {"noor", "Docs\\Travel\\holiday budget.doc", "88064", "5/5", "7"},
    // Two more users offer the first song: its row opens to show all three.
    {"tobias", "Mp3\\holiday in spain.mp3", "5340160", "0/2", ""},
    {"noor", "Music\\Favourites\\holiday in spain.mp3", "5340160", "5/5", "7"},
};

// The first entry for a nick decides, so entries of one user must carry the same ping: both of
// marcel's say 18. An unlisted nick counts as unknown.
const char* pingOf(const char* nick) {
  for (const SampleResult& sample : kResults)
    if (strcmp(sample.nick, nick) == 0) return sample.ping;
  return "";
}

// The answers to the search before.
const SampleResult kEarlierResults[] = {
    {"ingrid", "Shared\\Pictures\\beach at dusk.jpg", "2457600", "1/4", "42"},
    {"marcel", "Music\\Beach Boys\\surfin.mp3", "3145728", "2/3", "18"},
};

// Sent as the last argument of each sample answer.
const char kSampleHub[] = "Screenshot Hub (127.0.0.1:4111)";

// The argument order is what the parser reads by position: nick, path, size, slots, hub. An answer
// the parser rejects is dropped without a word.
void deliver(const SampleResult& sample) {
  const char* args[] = {sample.nick, sample.path, sample.size, sample.slotText, kSampleHub};
  vxMessage message(vxMessage::SearchResult, 5, args);
  vxSearchResult result;
  if (vxSearchResult::parse(&message, &result)) vxSearchResults::deliver(result);
}

}  // namespace

// An earlier search keeps its tab beside the shown one.
void stageSearchScreenshotScene(SearchController* searches, Searcher* window) {
  window->setQuery("beach");
  window->userDidSearch();
  for (const SampleResult& sample : kEarlierResults) deliver(sample);
  window->stopAnimation();
  window->setQuery("holiday");
  window->userDidSearch();
  // Ticks the box if it can be used, and leaves it clear otherwise.
  window->pingCheckBox()->setChecked(window->pingCheckBox()->isEnabled());
  for (const SampleResult& sample : kResults) deliver(sample);
  // Taken after the second search has started and its answers are in, so the rows are those for
  // "holiday".
  SearchResultSource* rows = window->results();
  for (kovDatum* row : rows->allRows())
    row->setColumn(Searcher::pingColumn, pingOf(row->column(Searcher::nickColumn)));
  // The columns were set on the rows directly, so the source is told to refresh before the view is
  // worked on.
  rows->refresh();
  QTreeView* table = window->resultsView();
  // Rows without further sources have nothing to open. "holiday in spain.mp3" is the intended one:
  // marcel, tobias and noor offer it at the same size, 5340160.
  for (kovDatum* row : rows->allRows())
    if (rows->sourcesOf(row) != nullptr) table->expand(rows->indexOf(row));
}
