#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vxSearchResult.h"

class vxSearchQuery;

// The results of one search under way, merged: one file per content hash,
// whose sources keep the sizes they gave (per name and size for results
// without a hash, files and folders apart), each with the users who offer
// it. Every search under way
// is registered from construction to destruction, and deliver hands each
// result that arrives to each of them; a search keeps what its query
// matches. Both programs show these files: the desktop a tab per search,
// the CLI its last search.
class vxSearchResults {
 public:
  // One file and its sources: the first result that named it, then the
  // others in order of arrival (the desktop removes some).
  class File {
   public:
    // From 1, in order of arrival; a removed file's number is not reused.
    int number() const { return number_; }
    const vxSearchResult& first() const { return *sources_.front(); }
    int sourceCount() const { return static_cast<int>(sources_.size()); }
    const vxSearchResult& source(int index) const { return *sources_[index]; }

   private:
    friend class vxSearchResults;
    std::string key_;
    int number_ = 0;
    // The sources reached vxSearchQuery::maxSourcesPerResult (logged once).
    bool full_ = false;
    std::vector<std::unique_ptr<vxSearchResult>> sources_;
  };

  // Told of each change that a result makes; the file and source stay valid
  // until they are removed or the search goes.
  class Listener {
   public:
    virtual void fileAdded(const File& file) = 0;
    virtual void sourceAdded(const File& file, const vxSearchResult& source) = 0;
    virtual ~Listener() = default;
  };

  // Takes the query; the listener (not owned) may be null.
  vxSearchResults(vxSearchQuery* query, Listener* listener);
  ~vxSearchResults();
  vxSearchResults(const vxSearchResults&) = delete;
  vxSearchResults& operator=(const vxSearchResults&) = delete;

  // Offers the result to every search under way.
  static void deliver(const vxSearchResult& result);
  // Keeps the result if the query matches it: a new file, or a new source
  // of the file it names. Anyone can answer under any nick as often as they
  // like, so a source the file has (the same nick and hub field), a source
  // past vxSearchQuery::maxSourcesPerResult and a file past
  // vxSearchQuery::maxStoredResults are dropped, each found in constant
  // time (the caps logged once).
  void offer(const vxSearchResult& result);

  const vxSearchQuery* query() const { return query_; }
  // Drops the results of users with no free slot from now on.
  void setFreeSlotsOnly(bool only) { freeSlotsOnly_ = only; }
  // The files in order of arrival.
  int fileCount() const { return static_cast<int>(files_.size()); }
  const File& file(int index) const { return *files_[index]; }
  // Each makes room for another file or source; the source goes from its
  // file, and a file left with none goes too.
  void removeFile(const File* file);
  void removeSource(const File* file, const vxSearchResult* source);
  void clear();

 private:
  static std::string fileKeyOf(const vxSearchResult& result);
  static std::string sourceKeyOf(const std::string& fileKey, const vxSearchResult& result);
  void addFile(const std::string& key, const vxSearchResult& result);
  void addSource(File* file, const vxSearchResult& result);

  vxSearchQuery* query_;
  Listener* listener_;
  bool freeSlotsOnly_ = false;
  // The files reached vxSearchQuery::maxStoredResults (logged once).
  bool capped_ = false;
  int filesNumbered_ = 0;
  std::vector<std::unique_ptr<File>> files_;
  std::unordered_map<std::string, File*> fileByKey_;
  // sourceKeyOf every source of every file.
  std::unordered_set<std::string> knownSources_;
};
