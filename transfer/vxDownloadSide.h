#pragma once

#include <cstdint>
#include <string>

#include "kovOwned.h"
#include "vxHashedDownload.h"
#include "vxHasher.h"

class vxMessage;
class vxPeerConnection;

// The downloader's half of a peer connection: it takes the peer's files
// from the queue one after another and asks for each ("$GetListLen" and
// "$Get" of a plain peer, "$ADCGET" of an ADCGet peer, the XML list of a
// peer with XmlBZList), takes the answer ("$ListLen", "$FileLength",
// "$ADCSND", "$MaxedOut", "$Error") and receives the bytes into the file,
// resuming a partial one. A file by hash from a peer with leaves is
// checked by its vxHashedDownload. A received list opens in the browser,
// and the connection stays while it is open.
class vxDownloadSide {
 public:
  // What a requested hash of the local file is for.
  enum class HashWait { none, keptPart, wholeFile, keptSegments };

  explicit vxDownloadSide(vxPeerConnection& connection);
  vxDownloadSide(const vxDownloadSide&) = delete;
  vxDownloadSide& operator=(const vxDownloadSide&) = delete;

  // The draw made us the downloader.
  void settle();
  // A poll: a range waited for, or a file queued since the last one.
  void poll();
  void handleMessage(vxMessage* message);
  // "$Error": true when it ended the file on its way (then it is held with
  // the peer's text); otherwise the connection decides.
  bool failOnPeerError(const char* text);

  void initiateTransfer();
  void recieveComplete();
  void fileListClosed();
  void hashReady(vxHasher::Result& result);
  void awaitHash(HashWait wait) { hashWait = wait; }

  // File bytes from the socket's block (the number used) or from the
  // connection's buffer.
  int writeDirect(const char* data, int length);
  void writeReceived();
  // A list cut short by the connection's end: true when it was one.
  bool listEndedEarly();

  // Whether a stalled request is nudged with "$Send" (a plain one).
  bool nudgesStall() const;
  // Settled as the downloader: whether nothing is to be done until the
  // peer answers or the queue changes.
  bool isResting() const;

  // Steps the hashed download takes too.
  void requestByAdc(int32_t kind, const char* identifier, int64_t start, int64_t bytes = -1);
  void requestFileData();
  void failDownload(const std::string& reason, bool hold);
  std::string completionProblem();
  void finishDownload(int bps);
  void moveToNextFile();
  vxHashedDownload& hashed() { return checked; }

  // The name a cached list takes when the old one cannot be deleted: "(2)"
  // before the file name's last ".", or appended without one. A new text.
  static char* secondName(const char* path);

 private:
  bool takeNextFile();
  void handleListLen(vxMessage* message);
  void requestCurrentFile();
  void requestXmlList();
  void handleFileLength(vxMessage* message);
  void handleAdcSnd(vxMessage* message);
  void beginReceiving(int64_t size, bool askForData);
  void handleMaxedOut();
  void refuseList();
  int takeFileBytes(const char* data, int length);
  bool writeAll(const char* data, int length);
  void pieceEnded();
  void writeFailed(int code);
  void completeFile();
  void completeAfterHashing(vxHasher::Result& result);
  bool listStillDeferred();

  vxPeerConnection& link;
  vxHashedDownload checked;
  bool fileListOpen = false;
  // The answers we wait for, so that unasked-for messages change nothing.
  bool awaitingListLength = false;
  bool awaitingFileLength = false;
  bool awaitingAdcAnswer = false;
  // The identifier of our last "$ADCGET", which its answer must name; null
  // while the last request was a plain one (then a stall is nudged with
  // "$Send").
  kovOwned<char> requestedIdentifier;
  // The queue's file count when a list request was put back because the
  // list is still open; -1 when none waits.
  int deferredAtCount = -1;
  HashWait hashWait = HashWait::none;
  int completionBps = 0;
};
