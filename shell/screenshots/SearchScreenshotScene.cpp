#include "SearchScreenshotScene.h"

#include <QCheckBox>

#include "SearchController.h"
#include "SearchResultSource.h"
#include "Searcher.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxMessage.h"

namespace {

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
};

const char kSampleHub[] = "Screenshot Hub (127.0.0.1:4111)";

}  // namespace

void stageSearchScreenshotScene(SearchController* searches, Searcher* window) {
  window->setQuery("holiday");
  window->userDidSearch();
  window->pingCheckBox()->setChecked(window->pingCheckBox()->isEnabled());
  for (const SampleResult& sample : kResults) {
    const char* args[] = {sample.nick, sample.path, sample.size, sample.slotText, kSampleHub};
    vxMessage result(vxMessage::SearchResult, 5, args);
    searches->mapBackSearchResult(&result);
  }
  kovLinkedList* rows = window->results()->getLinkedList();
  for (int i = 0; i < rows->length() && i < static_cast<int>(std::size(kResults)); i++)
    static_cast<kovDatum*>(rows->get(i))->setColumn(Searcher::pingColumn, kResults[i].ping);
  window->results()->refresh();
}
