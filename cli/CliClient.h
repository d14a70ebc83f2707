#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliHubLists.h"
#include "vxGlue.h"
#include "vxLatin1.h"
#include "vxLaunch.h"
#include "vxProgressThrottle.h"
#include "vxQueue.h"
#include "vxRunLoop.h"
#include "vxSearchResults.h"

class CliHubSession;
class vxHubAddress;
class kovDatum;
class kovTree;
class vxMessage;
class vxSearchQuery;

// The state of the headless client and its answers to the core: the hub
// sessions, the last search and its results, the received file lists, and
// a mirror of the download queue. It fills in the launch sequence's hooks,
// answers the glue (connection requests, received lists), listens to the
// queue and prints the merged results of its last search.
class CliClient : public vxLaunchHooks,
                  public vxGlue,
                  public vxQueue::EventHandler,
                  public vxSearchResults::Listener {
 public:
  explicit CliClient(vxRunLoop* loop);
  ~CliClient() override;
  CliClient(const CliClient&) = delete;
  CliClient& operator=(const CliClient&) = delete;

  // Runs the launch and installs the client's answers; shutDown undoes both
  // and runs the shutdown sequence.
  void start();
  void shutDown();
  // Ends the run loop; the program then shuts down.
  void quit();

  vxLaunch* launcher() { return &launch; }
  CliHubLists* hubLists() { return &hubListView; }
  vxRunLoop* runLoop() { return loop; }

  // Hub sessions, numbered from 1 in the order they were opened; the core
  // owns each session, and the CliHubSession opened here presents it.
  CliHubSession* openHub(const vxHubAddress& address,
                         vxTextEncoding encoding = vxTextEncoding::automatic);
  // A vxhub link (the hub is opened, its user and file queued) or a plain
  // address, speaking the hub's text encoding. False for a text that is
  // neither.
  bool openLinkOrAddress(const std::string& text,
                         vxTextEncoding encoding = vxTextEncoding::automatic);
  void closeHub(CliHubSession* session);
  const std::vector<CliHubSession*>& hubs() const { return sessions; }
  // The session that commands address: the one chosen last, else the
  // newest; null when there is none.
  CliHubSession* currentHub();
  void useHub(CliHubSession* session) { chosen = session; }
  // A session that never reached its hub failed to connect: it stops being
  // the current one, and the session that was current before it is again
  // ("using N").
  void connectFailed(CliHubSession* session);
  CliHubSession* hubNumbered(int number);
  // The first logged-in session that lists the nick, or null.
  CliHubSession* hubWithUser(const char* nick);
  void passwordWanted(CliHubSession* session) { passwordSession = session; }
  CliHubSession* sessionWaitingForPassword();

  // Searching: the query is sent to every connected hub and kept, so that
  // results (through a hub or over UDP) are matched against it; the
  // results of the search before are forgotten.
  int search(vxSearchQuery* query);
  // The last search's files; null before the first search.
  const vxSearchResults* results() const { return found; }
  // The line that shows a file by its first source, "result N ...".
  static std::string resultLine(int number, const vxSearchResult& result);
  // The line that shows another source of file number n.
  static std::string sourceLine(int number, const vxSearchResult& source);

  // Received file lists, kept until closed or replaced.
  kovTree* listOf(const std::string& nick);
  void closeList(const std::string& nick);
  // Why the last file the user sent opened no list, forgotten as it is
  // taken; empty when it did open or nothing came.
  std::string takeListFailure(const std::string& nick);

  // Runs a request of the user's that queues files; each file it adds is
  // said once, as "queued NICK REMOTEPATH". The queue also re-adds files on
  // its own (a download given back, a priority change): those stay quiet.
  void queueRequest(const std::function<void()>& request);

  // The queue's files that wait (not in progress), as transfer rows.
  const std::vector<kovDatum*>& queuedRows() const { return queueMirror; }

  // The line that shows a row of the peer manager's snapshot:
  // "transfer download bob 25% 1048576/4194304 512.0 KB/sec Share\big.bin",
  // "transfer idle bob", "transfer message bob No Free Slots".
  static std::string transferLine(kovDatum* row);

  // vxLaunchHooks.
  void myInfoDidChange() override;
  void closeWindows() override;

  // vxGlue.
  void requestConnectionTo(const char* nick, const char* preferedHubName,
                           const char* preferedHubAddress) override;
  void openFileBrowser(kovTree* root, const char* nick) override;
  // "opening list NICK N entries": the first report of a list, then at
  // most one a second.
  void fileListProgress(const char* nick, int64_t entries) override;
  // "list NICK: PROBLEM".
  void fileListProblem(const char* nick, const char* problem) override;

  // vxQueue::EventHandler.
  void fileAdded(kovDatum* row) override;
  void fileRemoved(kovDatum* row) override;
  void fileChanged(kovDatum* row) override;
  void downloadFailed(const char* localPath, const char* reason) override;

  // vxSearchResults::Listener: a line for each new file and source.
  void fileAdded(const vxSearchResults::File& file) override;
  void sourceAdded(const vxSearchResults::File& file, const vxSearchResult& source) override;

 private:
  static constexpr int kListingProgressMs = 1000;
  void ensureNick();
  void scheduleQueueSave();
  void reportTransfers();
  void reportHashing();
  void reportListing(int64_t filesListed, const char* folder);
  void releaseLists();
  void releaseQueueMirror();
  bool hubMatches(CliHubSession* session, const char* hubName, const char* hubAddress);

  vxRunLoop* loop;
  vxLaunch launch;
  std::vector<CliHubSession*> sessions;
  CliHubSession* chosen = nullptr;
  CliHubSession* passwordSession = nullptr;
  vxSearchResults* found = nullptr;
  std::map<std::string, kovTree*> lists;
  // Why the last file a user sent gave no list ("is not a file list"),
  // until a list of theirs opens.
  std::map<std::string, std::string> listFailures;
  std::vector<kovDatum*> queueMirror;
  bool announcingQueued = false;
  vxRunLoop::TimerHandle queueSaveTimer;
  // Once a second, as the transfers window refreshes: a line for each
  // transfer that moved and for each new message.
  vxRunLoop::TimerHandle progressTimer;
  std::map<std::string, int64_t> reportedPositions;
  std::set<std::string> reportedMessages;
  // The share hashes' filesDone() when "hashed" was last said.
  int64_t reportedHashed = 0;
  // A build of the own list that takes longer than a second says once a
  // second how far it got.
  vxProgressThrottle listingThrottle{kListingProgressMs};
  // The same for each received list being opened.
  std::map<std::string, vxProgressThrottle> openingThrottles;
  CliHubLists hubListView;
  bool started = false;
};
