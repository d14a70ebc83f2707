/*
 * Turns the text client's requests into hub sessions, searches, received lists and queued
 * downloads, and prints what happens as single lines through CliOutput. After start() the object
 * is both the glue and the queue's listener, so the core calls back into it, while a repeating
 * timer polls the state of transfers and hashing. Sessions, list trees, mirrored queue rows and
 * the latest search results belong to this object, and closeWindows() detaches the callbacks
 * before freeing them. The core is reached through the launch object and the global peerManager.
 */
#include "CliClient.h"

#include <initializer_list>
#include <strings.h>

#include "CliHubSession.h"
#include "CliOutput.h"
#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "kovValues.h"
#include "vxFileLister.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxQueuedFile.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxShareHashes.h"
#include "vxTransferRow.h"
#include "vxURL.h"
#include "vxUser.h"

namespace {

// Changes to the queue reach queueFile this soon, so that a crash loses
// little; the 120 s timer of the launch stays as the backstop.
const int kQueueSaveDelayMs = 1000;
const int kProgressMs = 1000;

// A null pointer for %s is undefined in printf-style formatting, so null arguments are replaced
// before they are logged.
const char* orNone(const char* text) { return text != nullptr ? text : "(null)"; }

// The texts one after another, each ended by a line feed (which no text
// of a row holds).
std::string transferKey(std::initializer_list<const char*> texts) {
  // The separator keeps neighbouring texts apart: without it "ab" and "c" would give the same key
  // as "a" and "bc".
  std::string key;
  for (const char* text : texts) key.append(text).push_back('\n');
  return key;
}

// Rows are matched by content, not by pointer, because the mirror and the queue's callbacks hold
// different row objects for one entry.
bool sameQueueEntry(kovDatum* a, kovDatum* b) {
  return std::string(rowUser(a)) == rowUser(b) && std::string(rowRemotePath(a)) == rowRemotePath(b);
}

}  // namespace

CliClient::CliClient(vxRunLoop* runLoop)
    : loop(runLoop), launch(runLoop, this), hubListView(runLoop) {}

CliClient::~CliClient() {
  // Does nothing after an explicit shutDown(), which has cleared the flag.
  if (started) shutDown();
}

void CliClient::start() {
  // Set before launch(), so that a folder walk begun during the launch can already be reported.
  setFileListProgress(
      [this](int64_t filesListed, const char* folder) { reportListing(filesListed, folder); });
  launch.launch();
  started = true;
  setGlue(this);
  peerManager->getQueue()->setListener(this);
  progressTimer = loop->repeatingTimer(kProgressMs, [this] {
    reportTransfers();
    reportHashing();
  });
}

// "listing N PATH": the files listed so far and the folder being walked.
void CliClient::reportListing(int64_t filesListed, const char* folder) {
  // A null folder carries no progress: it closes the throttle and prints nothing.
  if (folder == nullptr) {
    listingThrottle.finish();
    return;
  }
  if (listingThrottle.due())
    CliOutput::line("listing " + std::to_string(filesListed) + " " + CliOutput::shownPath(folder));
}

void CliClient::shutDown() {
  if (!started) return;
  // Cleared before the launch is shut down, so a second call, the destructor's included, returns
  // at once.
  started = false;
  launch.shutDown();
}

// Only ends the run loop; nothing is freed until shutDown().
void CliClient::quit() { loop->stop(0); }

// Hub sessions.

CliHubSession* CliClient::openHub(const vxHubAddress& address, vxTextEncoding encoding) {
  ensureNick();
  CliHubSession* session = new CliHubSession(this, launch.core().hubSessions());
  CliHubSession* before = currentHub();
  // A number is kept instead of a pointer, because the earlier session may be closed before this
  // one fails; hubNumbered() then finds nothing rather than a dangling pointer. 0 stands for no
  // earlier session.
  session->previousCurrent = before != nullptr ? before->number() : 0;
  session->hub()->setTextEncoding(encoding);
  sessions.push_back(session);
  chosen = session;
  // Comes last, so that a failure reported from within connect() already finds the session listed,
  // chosen and with its predecessor noted.
  session->connect(address);
  return session;
}

void CliClient::ensureNick() {
  if (launch.ensureNick()) CliOutput::line("set nick " + CliOutput::shown(mySelf->getNick()));
}

bool CliClient::openLinkOrAddress(const std::string& text, vxTextEncoding encoding) {
  vxHubAddress address;
  // Text without a link scheme is taken as a plain hub address; anything else must parse as a link
  // that names a hub, or false is returned with nothing queued and no session opened.
  if (linkSchemeLength(text.c_str()) == 0) {
    if (!vxHubAddress::parse(text.c_str(), &address)) return false;
    openHub(address, encoding);
    return true;
  }
  vxURL* link = parseLink(text.c_str());
  bool isLink = link != nullptr && vxHubAddress::fromLink(*link, &address);
  if (isLink) {
    // The link's files are queued before the hub is opened, so they are already waiting when its
    // login completes.
    queueRequest([&] { queueLinkRequests(link, peerManager); });
    openHub(address, encoding);
  }
  delete link;
  return isLink;
}

void CliClient::closeHub(CliHubSession* session) {
  for (size_t i = 0; i < sessions.size(); i++) {
    if (sessions[i] != session) continue;
    sessions.erase(sessions.begin() + static_cast<long>(i));
    break;
  }
  // Both shortcuts are cleared before the delete, since either may point at this session and would
  // be used by later commands.
  if (chosen == session) chosen = nullptr;
  if (passwordSession == session) passwordSession = nullptr;
  delete session;
}

// Without a choice, the newest session that is not a failed connection.
CliHubSession* CliClient::currentHub() {
  // An explicit choice wins even if its connection has failed; connectFailed() is what moves the
  // choice away.
  if (chosen != nullptr) return chosen;
  for (auto each = sessions.rbegin(); each != sessions.rend(); ++each) {
    if (!(*each)->failedToConnect()) return *each;
  }
  return nullptr;
}

void CliClient::connectFailed(CliHubSession* session) {
  // A failure in the background leaves the user's current choice alone.
  if (chosen != session) return;
  CliHubSession* previous = hubNumbered(session->previousCurrent);
  // If session 2 was opened while 1 was current, its failure brings 1 back and prints "using 1".
  // If 1 has been closed meanwhile, the choice becomes null and currentHub() falls back to its own
  // search.
  chosen = previous != session ? previous : nullptr;
  if (chosen != nullptr) CliOutput::line("using " + std::to_string(chosen->number()));
}

CliHubSession* CliClient::hubNumbered(int number) {
  for (CliHubSession* session : sessions) {
    if (session->number() == number) return session;
  }
  return nullptr;
}

CliHubSession* CliClient::hubWithUser(const char* nick) {
  for (CliHubSession* session : sessions) {
    if (session->hub()->isConnected() && session->hub()->isOnline(nick)) return session;
  }
  return nullptr;
}

CliHubSession* CliClient::sessionWaitingForPassword() {
  // The remembered session counts only while it still waits, so a pointer left from an answered
  // request has no effect.
  if (passwordSession != nullptr && passwordSession->waitsForPassword()) return passwordSession;
  return nullptr;
}

void CliClient::myInfoDidChange() {
  for (CliHubSession* session : sessions) session->myInfoDidChange();
}

// Searching.

int CliClient::search(vxSearchQuery* query) {
  // Only the latest search is kept, so result numbers refer to it alone. The new collector is in
  // place before the query is sent, ready for the first answer.
  delete found;
  found = new vxSearchResults(query, this);
  int sent = 0;
  for (CliHubSession* session : sessions) {
    if (!session->hub()->isConnected()) continue;
    session->hub()->search(query);
    sent++;
  }
  // 0 tells the caller that no session was connected and the query went nowhere.
  return sent;
}

void CliClient::fileAdded(const vxSearchResults::File& file) {
  CliOutput::line(resultLine(file.number(), file.first()));
}

void CliClient::sourceAdded(const vxSearchResults::File& file, const vxSearchResult& source) {
  CliOutput::line(sourceLine(file.number(), source));
}

std::string CliClient::resultLine(int number, const vxSearchResult& result) {
  // The number is what ties later "source" lines to this result. A folder shows "--" in place of a
  // size, which sets it apart from an empty file's 0.
  return "result " + std::to_string(number) + " " + CliOutput::shown(result.nick()) + " " +
         CliOutput::shown(result.path()) + " " +
         (result.isFolder() ? std::string("--") : std::to_string(result.size())) + " " +
         result.slotsText() + " " + CliOutput::shown(result.hubField());
}

std::string CliClient::sourceLine(int number, const vxSearchResult& source) {
  return "source " + std::to_string(number) + " " + CliOutput::shown(source.nick()) + " " +
         source.slotsText() + " " + CliOutput::shown(source.hubField());
}

// The glue: connection requests go to the first connected session that
// matches the preferred hub and lists the nick. With none, a preferred
// address that no session uses yet gets a session of its own, whose login
// then asks for the connection (the download check after the nick list).
void CliClient::requestConnectionTo(const char* nick, const char* preferedHubName,
                                    const char* preferedHubAddress) {
  vxLog(vxLogLevel::debug, "requestConnectionTo:%s preferedHubName: %s preferedHubAddress: %s",
        nick, orNone(preferedHubName), orNone(preferedHubAddress));
  // Newest session first, unlike hubWithUser(), which starts with the oldest.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    CliHubSession* session = *it;
    if (!session->hub()->isConnected() || !hubMatches(session, preferedHubName, preferedHubAddress))
      continue;
    if (session->hub()->isOnline(nick)) {
      vxLog(vxLogLevel::debug, "Found Match");
      session->hub()->requestConnection(nick);
      vxLog(vxLogLevel::debug, "Done");
      return;
    }
  }
  vxLog(vxLogLevel::debug, "Done");
  if (preferedHubAddress == nullptr || preferedHubAddress[0] == '\0') return;
  vxHubAddress wanted = vxHubAddress::fromHubText(preferedHubAddress);
  for (CliHubSession* session : sessions) {
    // Sessions that are still connecting count too; otherwise repeated requests for one nick would
    // open the same hub again and again.
    if (session->address().sameHub(wanted)) return;
  }
  // This also makes the new session the current one, as any openHub() does; connectFailed() undoes
  // that if the hub can't be reached.
  openHub(wanted);
}

// A name that does not match is not the last word when there is an address:
// current clients put a hash where the hub's name goes.
bool CliClient::hubMatches(CliHubSession* session, const char* hubName, const char* hubAddress) {
  // With neither name nor address every session matches. A name alone must be equal; with an
  // address, the address decides whether or not the name fits, so a matching name does not rescue
  // a different address.
  bool hasAddress = hubAddress != nullptr && hubAddress[0] != '\0';
  if (hubName != nullptr && hubName[0] != '\0' && session->name() != hubName) {
    vxLog(vxLogLevel::debug, "%s didn't match %s", hubName, session->name().c_str());
    if (!hasAddress) return false;
  }
  if (!hasAddress) return true;
  // Both sides go through kovAddress with the same default port, so that a text without a port can
  // equal one that spells that port out.
  kovAddress wanted(hubAddress, vxHubAddress::kDefaultPort);
  kovAddress actual(kovOwned<char>(session->hub()->remoteAddress(true)),
                    vxHubAddress::kDefaultPort);
  bool same = std::string(wanted.toString()) == actual.toString();
  if (!same) vxLog(vxLogLevel::debug, "%s didn't match %s", wanted.toString(), actual.toString());
  return same;
}

// Received lists.

// The core reports only lists large enough to take a while, so the first
// report is shown at once; later ones at most once a second.
void CliClient::fileListProgress(const char* nick, int64_t entries) {
  auto [throttle, first] = openingThrottles.try_emplace(nick, kListingProgressMs);
  // due() stands on the left so that it runs for the first report as well; with the operands
  // swapped, the throttle would never see that report.
  if (throttle->second.due() || first)
    CliOutput::line("opening list " + CliOutput::shown(nick) + " " + std::to_string(entries) +
                    " entries");
}

void CliClient::fileListProblem(const char* nick, const char* problem) {
  // Dropping the throttle lets the next list from this nick show its first report at once.
  openingThrottles.erase(nick);
  listFailures[nick] = problem;
  CliOutput::line("list " + CliOutput::shown(nick) + ": " + CliOutput::shown(problem));
}

void CliClient::openFileBrowser(kovTree* root, const char* nick) {
  std::string key = nick;
  openingThrottles.erase(key);
  listFailures.erase(key);
  // The tree now belongs to the lists map. An older list of the same nick is freed here, which
  // invalidates pointers that listOf() gave out for it.
  auto old = lists.find(key);
  if (old != lists.end()) {
    old->second->deleteAllData();
    delete old->second;
  }
  lists[key] = root;
  CliOutput::line("list " + CliOutput::shown(nick) + " ready (browse " + CliOutput::shown(nick) +
                  " prints it)");
}

// Hands out a failure once and forgets it; an empty string means there is none.
std::string CliClient::takeListFailure(const std::string& nick) {
  auto found = listFailures.find(nick);
  if (found == listFailures.end()) return "";
  std::string failure = found->second;
  listFailures.erase(found);
  return failure;
}

kovTree* CliClient::listOf(const std::string& nick) {
  // The caller only borrows the tree: closeList(), or a newer list from the same nick, frees it.
  auto found = lists.find(nick);
  return found != lists.end() ? found->second : nullptr;
}

void CliClient::closeList(const std::string& nick) {
  auto found = lists.find(nick);
  if (found == lists.end()) return;
  found->second->deleteAllData();
  delete found->second;
  lists.erase(found);
  // The peer manager is told only on this path, not when a newer list replaces the tree or at
  // shutdown.
  peerManager->fileListClosed(nick.c_str());
}

void CliClient::releaseLists() {
  for (auto& entry : lists) {
    entry.second->deleteAllData();
    delete entry.second;
  }
  lists.clear();
}

// The queue's mirror.

void CliClient::queueRequest(const std::function<void()>& request) {
  // The flag is up just while request() runs, so fileAdded() prints "queued" for rows added during
  // the call and stays silent for rows that arrive at other times.
  announcingQueued = true;
  request();
  announcingQueued = false;
}

void CliClient::fileAdded(kovDatum* row) {
  // The callback owns the row it is given. A completed one is printed and freed; any other lives
  // on in the mirror until fileRemoved() or releaseQueueMirror().
  if (rowStatus(row) == kRowStatusCompleted) {
    CliOutput::line("done " + CliOutput::shownPath(rowLocalPath(row)));
    deleteTransferRow(row);
  } else {
    if (announcingQueued)
      CliOutput::line("queued " + CliOutput::shown(rowUser(row)) + " " +
                      CliOutput::shown(rowRemotePath(row)));
    queueMirror.push_back(row);
  }
  scheduleQueueSave();
}

void CliClient::fileRemoved(kovDatum* row) {
  for (size_t i = 0; i < queueMirror.size(); i++) {
    // Two rows have to go: the mirror's own and the one passed in. The latter is freed after the
    // loop because each comparison reads it.
    if (!sameQueueEntry(queueMirror[i], row)) continue;
    deleteTransferRow(queueMirror[i]);
    queueMirror.erase(queueMirror.begin() + static_cast<long>(i));
    break;
  }
  deleteTransferRow(row);
  scheduleQueueSave();
}

// The mirror keeps the row from fileAdded(), so only its user and remote path, which identify the
// entry, should be relied on.
void CliClient::fileChanged(kovDatum* row) { deleteTransferRow(row); }

void CliClient::downloadFailed(const char* localPath, const char* reason) {
  CliOutput::line("error " + CliOutput::shownPath(localPath) + " " + CliOutput::shown(reason));
}

void CliClient::scheduleQueueSave() {
  // A pending timer takes in later changes and is not pushed back by them: changes at 0, 300 and
  // 900 ms lead to one save at about 1000 ms.
  if (queueSaveTimer || shutingDown) return;
  queueSaveTimer = loop->oneShotTimer(kQueueSaveDelayMs, [this] {
    queueSaveTimer.release();  // fired: there is nothing left to cancel
    if (peerManager != nullptr) peerManager->getQueue()->save(queueFile);
  });
}

// Transfers.

std::string CliClient::transferLine(kovDatum* row) {
  int status = rowStatus(row);
  std::string user = CliOutput::shown(rowUser(row));
  // A message is a whole status value, the others are bits, so the order matters: idle is tested
  // before live, and a row with both counts as idle.
  if (status == kRowStatusMessage)
    return "transfer message " + user + " " + CliOutput::shown(rowMessage(row));
  // No direction yet: still shaking hands.
  if (status & kRowStatusIdle) return "transfer idle " + user;
  if ((status & kRowStatusLive) == 0) return "transfer connecting " + user;
  bool upload = (status & kRowStatusUpload) != 0;
  int64_t size = rowSize(row);
  int64_t position = rowPosition(row);
  // A size of 0 or less gives 100 and avoids dividing by zero. 512 of 2048 gives 25; 3000 of 2000
  // gives 150, which the next line cuts to 100.
  int64_t percent = size > 0 ? position * 100 / size : 100;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  kovOwned<char> rate(formatByteRate(rowBps(row)));
  // Uploads name the local file, downloads the path at the other user. A non-empty keyprint adds
  // "tls".
  return std::string("transfer ") + (upload ? "upload " : "download ") + user + " " +
         std::to_string(percent) + "% " + std::to_string(position) + "/" + std::to_string(size) +
         " " + rate.get() + " " +
         (upload ? CliOutput::shownPath(rowLocalPath(row)) : CliOutput::shown(rowRemotePath(row))) +
         (rowKeyprint(row)[0] != '\0' ? " tls" : "");
}

// A transfer is reported when it starts and each second it moved; a message
// (a refused connection) once.
void CliClient::reportTransfers() {
  // Both collections are built anew on each tick and swapped in at the end. What is no longer
  // listed is thereby forgotten, so a transfer that ends and starts again is announced again.
  std::map<std::string, int64_t> positions;
  std::set<std::string> messages;
  kovLinkedList* rows = peerManager->transferRows();
  for (void* value : kovValues(rows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    int status = rowStatus(row);
    std::string key = transferKey({rowUser(row), rowRemotePath(row), rowLocalPath(row)});
    if (status == kRowStatusMessage) {
      // Snapshot rows are copies, which carry no "DeathDate".
      int64_t death = row->hasInt64Val("DeathDate") ? row->int64Val("DeathDate") : 0;
      std::string deathDate = std::to_string(death);
      // The text and date join the key, so a new message for the same transfer is printed. Without
      // a date 0 is used, and an equal text counts as already reported while it stays listed.
      key = transferKey({key.c_str(), rowMessage(row), deathDate.c_str()});
      if (reportedMessages.count(key) == 0) CliOutput::line(transferLine(row));
      // Inserted even when nothing was printed; otherwise the swap would forget the message and
      // the next tick would print it again.
      messages.insert(key);
    } else if ((status & kRowStatusLive) != 0 && (status & kRowStatusIdle) == 0) {
      int64_t position = rowPosition(row);
      auto before = reportedPositions.find(key);
      // A position of 4096 on two ticks running prints once; moving on to 8192 prints again.
      if (before == reportedPositions.end() || before->second != position)
        CliOutput::line(transferLine(row));
      positions[key] = position;
    }
    // The list is a snapshot owned here: each row is freed after its last use, then the list
    // itself.
    deleteTransferRow(row);
  }
  delete rows;
  reportedPositions.swap(positions);
  reportedMessages.swap(messages);
}

// Each second while the share is hashed, and "hashed" once a round is done
// (also a round too short to be seen under way).
void CliClient::reportHashing() {
  vxShareHashes* hashes = launch.shareHashes();
  if (hashes == nullptr) return;
  if (hashes->hashing()) {
    CliOutput::line(vxShareHashes::progressLine(hashes->progress()));
  } else if (hashes->filesDone() != reportedHashed) {
    // With 120 files done at the end of a round, "hashed" is printed once and 120 remembered; a
    // later round ending at 125 prints it again. The upload benchmark waits for this line before
    // it measures, so its wording matters.
    reportedHashed = hashes->filesDone();
    CliOutput::line("hashed");
  }
}

void CliClient::releaseQueueMirror() {
  for (kovDatum* row : queueMirror) deleteTransferRow(row);
  queueMirror.clear();
}

// Shutdown: everything the sessions and mirrors hold goes before the core.
void CliClient::closeWindows() {
  // The glue and the listener are detached first, so that nothing freed below is reached through a
  // callback from the core.
  setGlue(nullptr);
  peerManager->getQueue()->setListener(nullptr);
  // Both timers' callbacks capture this object and must not fire once its contents are gone.
  queueSaveTimer.cancel();
  progressTimer.cancel();
  hubListView.release();
  releaseQueueMirror();
  // closeHub() would erase from the vector during this loop, so the sessions are deleted directly
  // and the pointers to them cleared afterwards.
  for (CliHubSession* session : sessions) delete session;
  sessions.clear();
  chosen = nullptr;
  passwordSession = nullptr;
  releaseLists();
  delete found;
  // Null again, so that a later delete of it does nothing.
  found = nullptr;
}
