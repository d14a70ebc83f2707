#pragma once

#include <cstdint>

#include "kovSocket.h"
#include "vxDownloadSide.h"
#include "vxHasher.h"
#include "vxPeerHandshake.h"
#include "vxUploadSide.h"

class kovAddress;
class kovTlsContext;
class kovBuffer;
struct kovFile;
class vxMessage;
class vxPeerManager;
class vxQueue;
class vxQueuedFile;
class vxUser;

// Milliseconds of a monotonic clock, used for the counts that are stated in
// 15 ms ticks (idle nudges and idle death, the reconnect round): they follow
// elapsed periods, so extra polls between ticks never shorten them. Tests
// may install their own clock; null restores the system's.
using vxPeerClock = int64_t (*)();
void setPeerClock(vxPeerClock clock);
int64_t peerClockMs();
constexpr int kPeerTickMs = 15;

// Counts whole 15 ms periods between polls, carrying the remainder.
class vxTickCounter {
 public:
  vxTickCounter();
  // The number of whole periods since the previous call (or construction).
  int elapsedTicks();
  // Forgets the time since the previous call.
  void restart();

 private:
  int64_t last;
};

// One TCP connection to another client: the handshake ("$MyNick", "$Lock",
// "$Key", "$Direction"), then files and file lists moving in the
// downloader's direction, one after another. Made and polled by the peer
// manager, which deletes it once it is dead.
//
// The connection owns the socket, reads its messages and file bytes, and
// keeps the time limits; its jobs are parts of their own:
// vxPeerHandshake until the roles are settled, then vxUploadSide or
// vxDownloadSide (whose vxHashedDownload checks leaves and shares a file's
// ranges with other sources).
//
// Our lock begins with "EXTENDEDPROTOCOL". A peer whose lock does too gets
// our "$Supports" before our "$Direction" and "$Key"; with one that supports
// ADCGet, files and the XML list move by "$ADCGET"/"$ADCSND", and lists and
// small files are served on a mini-slot. Every other peer gets the plain
// "$Get"/"$Send" exchange, in which "files.xml.bz2" names the XML list of a
// peer with XmlBZList.
class vxPeerConnection : public kovEventRaiser, public kovSocket::kovSocketEH {
 public:
  enum StateBits : int32_t {
    UPLOADER = 0x02,
    SENDING = 0x04,
    RECIEVER = 0x08,
    RECEIVING = 0x10,
    LIST_TRANSFER = 0x20,
    IDLE = 0x40,
  };

  // Features a peer announces in "$Supports".
  enum PeerFeature : int32_t {
    MiniSlots = 0x01,
    XmlBZList = 0x02,
    ADCGet = 0x04,
    TTHL = 0x08,
    TTHF = 0x10,
  };

  // The prefix of an extended lock.
  static constexpr char kExtendedLock[] = "EXTENDEDPROTOCOL";
  // Files shorter than this, and file lists, need no upload slot from a peer
  // that fetches with "$ADCGET".
  static constexpr int64_t kMiniSlotBytes = 64 * 1024;

  // Bytes an upload step reads and queues under an upload cap.
  static constexpr int kChunkSize = 20240;
  // A partial file is resumed this many bytes before its end.
  static constexpr int kResumeOverlap = 20480;
  // Idle ticks after which a stalled downloader nudges with "$Send" (every
  // multiple), and after which the connection gives up.
  static constexpr int kNudgeTicks = 1000;
  static constexpr int kIdleDeathTicks = 20000;
  // An outgoing connect not completed by then is abandoned (the manager then
  // leaves the address alone for a while), and a handshake not finished by
  // then (from the accept or the completed connect) ends the connection.
  static constexpr int64_t kConnectTimeoutMs = 15 * 1000;
  static constexpr int64_t kHandshakeTimeoutMs = 30 * 1000;
  // An uploader asked for nothing this long, after the handshake or its last
  // answer, ends the connection: the peer that won the direction draw has
  // nothing to fetch.
  static constexpr int64_t kIdleUploaderMs = 60 * 1000;
  // The most a received file list may be as it travels (compressed).
  static constexpr int64_t kMaxListBytes = int64_t{256} * 1024 * 1024;
  // A peer that sends this many blocks that do not match a file's leaves
  // is given up for that file.
  static constexpr int kMaxBadBlocks = 3;
  // The most leaf data taken from a peer ("tthl"), whatever the file's size.
  static constexpr int64_t kMaxLeafBytes = 4 * 1024 * 1024;
  // The reason a file is held after the peer's "$Error" without a text.
  static constexpr char kNotAvailableReason[] = "File not available";

  // How long an incoming connection that may be TLS waits for the peer's
  // first bytes (a ClientHello, or a plain peer's "$MyNick") before it
  // takes the peer for a plain one that waits for us to speak first.
  static constexpr int64_t kFirstBytesWaitMs = 2000;

  // Incoming: adopts the accepted descriptor. Without a TLS context it
  // sends the opening messages at once; with one, the peer's first bytes
  // tell a TLS client (we start TLS as server) from a plain one, and
  // tlsOnly refuses a plain one.
  vxPeerConnection(vxPeerManager* manager, int descriptor, const vxUser* own,
                   kovTlsContext* tls = nullptr, bool tlsOnly = false);
  // Outgoing: starts connecting (and TLS as client, with a context); the
  // opening messages follow on connect, inside TLS.
  vxPeerConnection(vxPeerManager* manager, const kovAddress& address, const vxUser* own,
                   kovTlsContext* tls = nullptr);
  ~vxPeerConnection() override;
  vxPeerConnection(const vxPeerConnection&) = delete;
  vxPeerConnection& operator=(const vxPeerConnection&) = delete;

  int raiseEvent() override;
  // Called instead of raiseEvent when the upload cap skips this connection
  // for a tick: skipped ticks do not count as idle.
  void skipPoll();

  void dataReceived(kovSocket* socket, const char* data, int length) override;
  void connectionRequest(kovSocket* listener, int descriptor) override;
  void dataSent(kovSocket* socket, int sent, int stillQueued) override;
  void connected(kovSocket* socket) override;
  void closed(kovSocket* socket) override;
  void socketError(kovSocket* socket, int code, const char* message) override;

  // Download steps: take the next file for the peer and ask for it; and the
  // end of a file or list.
  void initiateTransfer();
  void recieveComplete();
  // The browser of this peer's list closed.
  void fileListClosed();
  // The hash of the local file that the connection asked the manager for
  // (hashForConnection): of the kept part before resuming, or of the
  // received file before completing it.
  void hashReady(vxHasher::Result& result);
  // Ends the download; with requeue the file goes back to the queue, else it
  // is dropped. kill must be true.
  void cancel(bool requeue, bool kill);
  void shutDown();

  vxUser* getUser() { return peerUser; }
  vxQueuedFile* getCurrentFile() { return currentFile; }
  int64_t getSize() const { return curTransfer.size; }
  int64_t getPosition() const { return curTransfer.position; }
  int getBps();
  // A transfer row's status (vxTransferRow.h): 0 negotiating, else the
  // direction with the idle bit while nothing moves.
  int getStatus() const;
  bool isDead() const { return dead; }
  // Whether the connection runs over TLS with its handshake done, and the
  // peer's keyprint then ("" before, or for a peer without a certificate).
  bool isEncrypted() const;
  const char* peerKeyprint() const;
  bool isOutgoing() const { return outgoing; }
  // An outgoing connection whose connect has not completed yet.
  bool isConnecting() const { return outgoing && !reachedPeer && !dead; }
  // Whether the roles are settled (the handshake is over).
  bool finishedHandshake() const { return (state & (UPLOADER | RECIEVER)) != 0; }
  // The address an outgoing connection was opened to; null for an incoming
  // one.
  const kovAddress* getTarget() const { return target; }
  int32_t getState() const { return state; }
  // The PeerFeature bits of the peer's "$Supports" (0 before or without).
  int32_t getPeerFeatures() const { return handshake.peerFeatures(); }
  // Whether this connection takes one of the upload slots: only as the
  // uploader once it holds a slot (a plain peer from the end of the
  // handshake on, an ADCGet peer from its first request that needs one). A
  // connection that still shakes hands holds none, so that silent ones
  // cannot keep real downloaders out.
  bool usesUploadSlot() const;

  // For the run loop: the socket's descriptor and whether it wants to write.
  int descriptor() const;
  bool wantsWrite() const;
  // The download cap's share of the next poll: the most its socket reads
  // then; and the bytes it has received.
  void limitReceiving(int bytes);
  int64_t bytesReceived() const;
  // Whether the 15 ms tick has nothing to do here: settled, nothing moving,
  // nothing to write and nothing to ask for now. Its socket and its next
  // deadline (msUntilDeadline, from now) wake it instead.
  bool isResting() const;
  int64_t msUntilDeadline() const;

 private:
  friend class vxPeerHandshake;
  friend class vxUploadSide;
  friend class vxDownloadSide;
  friend class vxHashedDownload;

  // The file or list moving now, in either direction.
  struct Transfer {
    kovFile* fp = nullptr;
    int64_t startTime = 0;
    int64_t startPosition = 0;
    int64_t position = 0;
    int64_t size = 0;
    // Clock reading when the transfer began, for pacing under a cap.
    int64_t startMs = 0;
  };

  void init(vxPeerManager* manager, const vxUser* own, bool isOutgoing);
  void sendMessage(vxMessage* message);
  void sendCommand(int32_t type);
  void sendCommand(int32_t type, const char* arg0);
  void sendCommand(int32_t type, const char* arg0, const char* arg1);
  void sendNumber(int32_t type, int64_t value);
  void processBuffer();
  void handleMessage(vxMessage* message);
  void handlePeerError(const char* text);
  void giveBack();
  void abort(const char* reason);
  void closeFile();
  void idleStep(int periods);
  void deadlineStep();
  void abandonConnect(const char* reason);
  void takeFirstBytes(const char* data, int length);
  void tlsEstablished(kovSocket* socket) override;

  kovBuffer* inBuffer = nullptr;
  kovSocket* socket = nullptr;
  vxUser* ownUser = nullptr;
  vxUser* peerUser = nullptr;
  vxQueue* queue = nullptr;
  vxPeerManager* manager = nullptr;
  // The file on its way: a queued download (it belongs to the queue's
  // in-progress list), or the upload's own row.
  vxQueuedFile* currentFile = nullptr;
  bool dead = false;
  int32_t state = 0;
  int32_t idleTicks = 0;
  bool outgoing = false;
  Transfer curTransfer;
  vxTickCounter tickCounter;
  // Outgoing: where to, and whether the connect completed. The clock reading
  // when the connect or the handshake began, for their time limits.
  kovAddress* target = nullptr;
  bool reachedPeer = false;
  int64_t phaseStartMs = 0;
  bool handedForRemoval = false;
  // Incoming with a TLS context: the peer's first bytes are not in yet.
  kovTlsContext* tlsContext = nullptr;
  bool awaitingFirstBytes = false;
  bool refusesPlain = false;
  // The connection's jobs, each with its own state: the opening until the
  // roles are settled, then one of the two sides.
  vxPeerHandshake handshake{*this};
  vxUploadSide uploadSide{*this};
  vxDownloadSide downloadSide{*this};
};
