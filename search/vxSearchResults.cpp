/*
 * Collects the results of each running search, grouped into files with one or more sources.
 * Constructing a search registers it in a shared list, deliver offers an incoming result to the
 * searches in that list, and destruction takes it out again. A result that passes the filters
 * either starts a new file or joins the one with the same key. The file list, the key map and the
 * set of known sources describe the same content, so additions and removals must update them
 * together.
 */
#include "vxSearchResults.h"

#include <algorithm>

#include "kovAlloc.h"
#include "vxLog.h"
#include "vxSearchQuery.h"

namespace {

// The searches under way, in order of construction.
std::vector<vxSearchResults*>& searchesUnderWay() {
  static std::vector<vxSearchResults*> searches;
  return searches;
}

}  // namespace

vxSearchResults::vxSearchResults(vxSearchQuery* query, Listener* listener)
    : query_(query), listener_(listener) {
  kovAssert(query != NULL);
  searchesUnderWay().push_back(this);
}

vxSearchResults::~vxSearchResults() {
  std::vector<vxSearchResults*>& searches = searchesUnderWay();
  // The constructor put this entry in, so find succeeds; erasing the end iterator would be
  // undefined.
  searches.erase(std::find(searches.begin(), searches.end(), this));
  // The search owns the query it was given.
  delete query_;
}

// By index: a listener may end a search, though none starts one here.
void vxSearchResults::deliver(const vxSearchResult& result) {
  std::vector<vxSearchResults*>& searches = searchesUnderWay();
  for (size_t i = 0; i < searches.size(); i++) searches[i]->offer(result);
}

// A hash names one file: its sources keep the sizes they gave, and the
// file's hash tree decides between them once it is fetched, so that a
// wrong size cannot split or poison the file. Without a hash, the same name
// and size (in any folder) are taken for the same file.
std::string vxSearchResults::fileKeyOf(const vxSearchResult& result) {
  if (result.hasHash()) return "H" + result.hashText();
  std::string key = result.isFolder() ? "D" : "F";
  key += result.name();
  // The NUL keeps name and size apart: without it, "a1" with size 0 and "a" with size 10 would
  // both give "Fa10".
  key.push_back('\0');
  key += std::to_string(result.size());
  return key;
}

// The path is not part of the key, so a second copy of a file from the same nick and hub field
// counts as the same source.
std::string vxSearchResults::sourceKeyOf(const std::string& fileKey, const vxSearchResult& result) {
  std::string key = fileKey;
  key.push_back('\0');
  key += result.nick();
  key.push_back('\0');
  key += result.hubField();
  return key;
}

void vxSearchResults::offer(const vxSearchResult& result) {
  if (freeSlotsOnly_ && result.freeSlots() == 0) return;
  if (!query_->matches(result)) return;
  std::string key = fileKeyOf(result);
  auto listed = fileByKey_.find(key);
  // Looked up before the limit on files is tested, so files already listed still gain sources when
  // the list is full.
  if (listed != fileByKey_.end()) {
    addSource(listed->second, result);
    return;
  }
  if (files_.size() >= static_cast<size_t>(vxSearchQuery::maxStoredResults)) {
    if (!capped_)
      vxLog(vxLogLevel::info, "Search results past %d are dropped",
            vxSearchQuery::maxStoredResults);
    capped_ = true;
    return;
  }
  addFile(key, result);
}

void vxSearchResults::addFile(const std::string& key, const vxSearchResult& result) {
  auto file = std::make_unique<File>();
  file->key_ = key;
  file->number_ = ++filesNumbered_;
  file->sources_.push_back(std::make_unique<vxSearchResult>(result));
  knownSources_.insert(sourceKeyOf(key, result));
  // The File lives on the heap, so this pointer in the map stays valid when files_ grows or the
  // unique_ptr moves.
  File* added = file.get();
  fileByKey_.emplace(key, added);
  files_.push_back(std::move(file));
  // Called last, when the file can already be found through the list and the map.
  if (listener_ != nullptr) listener_->fileAdded(*added);
}

void vxSearchResults::addSource(File* file, const vxSearchResult& result) {
  if (file->sourceCount() >= vxSearchQuery::maxSourcesPerResult) {
    if (!file->full_)
      vxLog(vxLogLevel::info, "Sources of result %d past %d are dropped", file->number_,
            vxSearchQuery::maxSourcesPerResult);
    file->full_ = true;
    return;
  }
  // insert reports false for a source already known, which is then ignored without telling the
  // listener.
  if (!knownSources_.insert(sourceKeyOf(file->key_, result)).second) return;
  file->sources_.push_back(std::make_unique<vxSearchResult>(result));
  if (listener_ != nullptr) listener_->sourceAdded(*file, *file->sources_.back());
}

void vxSearchResults::removeFile(const File* file) {
  auto found =
      std::find_if(files_.begin(), files_.end(),
                   [file](const std::unique_ptr<File>& each) { return each.get() == file; });
  if (found == files_.end()) return;
  // The keys are built from the file's own data, so both indexes are cleaned before the erase from
  // files_ destroys it.
  for (const auto& source : file->sources_) knownSources_.erase(sourceKeyOf(file->key_, *source));
  fileByKey_.erase(file->key_);
  files_.erase(found);
}

void vxSearchResults::removeSource(const File* file, const vxSearchResult* source) {
  // Taking the last source removes the whole file, so no file stays listed without a source.
  if (file->sourceCount() == 1 && &file->first() == source) {
    removeFile(file);
    return;
  }
  auto found =
      std::find_if(files_.begin(), files_.end(),
                   [file](const std::unique_ptr<File>& each) { return each.get() == file; });
  if (found == files_.end()) return;
  std::vector<std::unique_ptr<vxSearchResult>>& sources = (*found)->sources_;
  auto place = std::find_if(
      sources.begin(), sources.end(),
      [source](const std::unique_ptr<vxSearchResult>& each) { return each.get() == source; });
  if (place == sources.end()) return;
  // Must precede the erase below, which destroys the source that the key is read from.
  knownSources_.erase(sourceKeyOf(file->key_, *source));
  sources.erase(place);
  (*found)->full_ = false;
}

void vxSearchResults::clear() {
  // filesNumbered_ is left alone, so files added later continue the numbering.
  files_.clear();
  fileByKey_.clear();
  knownSources_.clear();
  capped_ = false;
}
