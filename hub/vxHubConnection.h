#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "kovEventRaiser.h"
#include "kovSocket.h"
#include "vxHubCounts.h"
#include "vxKickWatch.h"
#include "vxRunLoop.h"
#include "vxLatin1.h"

class kovAddress;
class kovBuffer;
class kovTlsContext;
class vxMessage;
class vxNameLookup;
class vxPeerManager;
class vxSearchQuery;
class vxUser;
class vxUserTable;

// The client's side of one connection to one hub: the login, the table of
// the users the hub reports, public chat and private messages, searches, the
// connection requests that start every transfer, and the operator commands.
// The owner (a hub tab) has it polled on demand (pollOnDemand), or calls
// raiseEvent every kPollMs; every event is raised synchronously from within
// raiseEvent. A command sent between polls is written at once; the ones sent
// within a poll go out together in its send phase.
//
// There is no logged-in state of its own: the login is the sequence of
// reactions to the hub's commands, and every operation that sends something
// does nothing unless isConnected().
//
// A hub whose lock begins with "EXTENDEDPROTOCOL" is told our features
// before our key, and its own "$Supports" is remembered for the connection.
//
// Settings read and written (vxPrefs): "ActiveMode", "haveForcedPasive",
// "DownloadIP", "NetClientTag", "vxMaxUploads", "Follow hub redirects", and
// "NetKeyEscape" through
// the key.
class vxHubConnection : public kovEventRaiser, public kovSocket::kovSocketEH {
 public:
  // The events of a hub connection. Texts, tables, users and messages passed
  // in belong to the hub connection and are valid during the call. A handler
  // may call the hub connection's operations but must not delete it.
  class vxHubConnectionEH {
   public:
    // The TCP connection to the hub is up.
    virtual void connected() = 0;
    // The connection was dropped and the users table emptied.
    virtual void disconnected() = 0;
    virtual void learnedName(const char* hubName) = 0;
    // Users were added or removed.
    virtual void nickListUpdate(vxUserTable* users) = 0;
    // A user's "$MyINFO" arrived, or our own information changed.
    virtual void nameUpdate(vxUser* user) = 0;
    virtual void chatMessage(vxMessage* message) = 0;
    virtual void privateMessage(vxMessage* message) = 0;
    // The hub asked for a password; the answer goes to enteredPassword, a
    // cancel to disconnect. hubName is "" when the hub has not named itself.
    virtual void getPass(const char* hubName) = 0;
    virtual void gainedOpStatus() = 0;
    // A line the hub connection has to tell the person in the chat: a
    // notice of the hub ("$HubIsFull", "$BadPass"), a refused nick that we
    // retry with another, or a redirect followed or refused.
    virtual void hubNotice(const char* text) = 0;
    // The connection was dropped while we were an operator.
    virtual void lostOpStatus() = 0;
    // An encrypted hub's TLS handshake is done and its certificate has this
    // keyprint: null to go on (connected follows), else the reason to
    // refuse it with (valid until the next call), which drops the
    // connection for good (wasCertificateRefused).
    virtual const char* checkHubKeyprint(const char* keyprint) { return nullptr; }

   protected:
    // Never deleted through this interface.
    ~vxHubConnectionEH() = default;
  };

  // The version we announce after the hub has accepted our nick.
  static constexpr char clientVersion[] = "1.0091";
  // A hub that refuses this many nicks in a row (each one a digit longer
  // than the one before) is not going to take any: we disconnect.
  static constexpr int maxNickRefusals = 10;
  // The lock prefix of a hub that negotiates features.
  static constexpr char extendedProtocolPrefix[] = "EXTENDEDPROTOCOL";
  // What we tell such a hub, in this order.
  static constexpr char ownFeatures[] = "NoGetINFO NoHello UserIP2 TTHSearch";
  // The version in our client tag.
  static constexpr char clientTagVersion[] = "0.1";

  // The hub features that change what we send or expect.
  enum HubFeature : uint32_t {
    // Users' infos come unasked: we send no "$GetINFO".
    featureNoGetINFO = 1,
    // Users arrive as "$MyINFO" without "$Hello".
    featureNoHello = 2,
    // "$UserIP" tells addresses, ours included.
    featureUserIP2 = 4,
  };

  // The most bytes waiting to go to the hub: a hub that lets more pile up
  // does not read, and is dropped.
  static constexpr int64_t kSendLimit = 8 * 1024 * 1024;
  // A login that has not reached our "$Hello" by then is dropped.
  static constexpr int kLoginTimeoutMs = 60 * 1000;
  // A TCP connect that is still pending by then is dropped as "Timed out"
  // (the system would keep trying for about two minutes).
  static constexpr int kConnectTimeoutMs = 30 * 1000;
  // A hub that has sent nothing by then is dropped: a hub of our protocol
  // speaks first, with its lock, while one of the newer protocol waits for
  // the client and at last closes the connection.
  static constexpr int kSilentHubTimeoutMs = 10 * 1000;
  static constexpr char kSilentHubReason[] =
      "The hub sent nothing; is this a hub of the newer protocol?";
  // What an owner that reconnects by itself tells after a kick.
  static constexpr char kKickedNotice[] = "Kicked from the hub; not reconnecting.";

  // The owner's cadence, the same in every program: raiseEvent at most every
  // kPollMs (pollOnDemand), checkForDownloads every kDownloadCheckMs, both on
  // the program's run loop.
  static constexpr int kPollMs = 100;
  static constexpr int kDownloadCheckMs = 150 * 1000;
  // A poll dispatches received commands for at most this long; the rest
  // waits in the receive buffer, and the owner polls again at once while
  // hasPendingCommands(), so that the login to a hub of many thousand users
  // never holds the program's loop for long.
  // While commands wait, a poll reads no more from the hub.
  static constexpr int kDispatchSliceMs = 20;

  // The own user is copied; its nick is the nick we log in with. The peer
  // manager is not owned and may be null (then we are passive and start no
  // transfers).
  vxHubConnection(vxHubConnectionEH* handler, const vxUser* ownUser, vxPeerManager* peers);
  // Closes the socket without any event.
  ~vxHubConnection() override;
  vxHubConnection(const vxHubConnection&) = delete;
  vxHubConnection& operator=(const vxHubConnection&) = delete;

  // Sends the keep-alive now and then, dispatches what waits from the last
  // poll, then polls the socket.
  int raiseEvent() override;
  // The last poll left complete commands undispatched: poll again soon.
  bool hasPendingCommands() const { return pendingCommands && isConnected(); }

  void dataReceived(kovSocket* socket, const char* data, int length) override;
  void connectionRequest(kovSocket* listener, int descriptor) override;
  void dataSent(kovSocket* socket, int sent, int stillQueued) override;
  void connected(kovSocket* socket) override;
  void closed(kovSocket* socket) override;
  void socketError(kovSocket* socket, int code, const char* message) override;
  void tlsEstablished(kovSocket* socket) override;

  // With a run loop, a hub given by name is looked up off the loop's thread
  // and the connection starts when the address is known; a name that cannot
  // be found drops the connection with the reason. Without one (the
  // default), the name is resolved on the spot. The loop is not owned.
  void setRunLoop(vxRunLoop* runLoop) { loop = runLoop; }

  // Has the run loop (setRunLoop first) call poll, the owner's poll that
  // calls raiseEvent, only when there is something to do: when the socket is
  // ready for what the connection waits for (reading while connected,
  // writing while a connect is under way or bytes wait to go), when the
  // login deadline passes and when a keep-alive is due. Two polls are never
  // less than kPollMs apart: what arrives meanwhile waits for the next one,
  // so that an owner still gathers a poll's changes. An idle connection
  // costs no wake-up at all. The keep-alive keeps the spread of one draw per
  // kPollMs. An empty poll stops this; the owner then polls at its cadence.
  void pollOnDemand(std::function<void()> poll);
  // The hub's text encoding as the person chose it (automatic unless set).
  // With UTF-8, every command but "$Lock" and "$Key" is converted as it is
  // read and written, so that the core and the handler only ever see
  // Windows-1252 bytes. Automatic is Windows-1252 until the hub's own text
  // shows otherwise: the first of its "$HubName" and its first
  // kEncodingDetectionLines chat and private lines that holds a byte above
  // 0x7F decides, UTF-8 when all of it is valid UTF-8 (said once with
  // kUtf8DetectedNotice), else Windows-1252 for good. A redirect to another
  // hub starts over; a reconnect keeps what was learnt.
  void setTextEncoding(vxTextEncoding encoding);
  // The encoding in use: never automatic.
  vxTextEncoding getTextEncoding() const { return textEncoding; }
  static constexpr int kEncodingDetectionLines = 50;
  static constexpr char kUtf8DetectedNotice[] = "This hub's text is UTF-8; showing it as UTF-8.";

  // Disconnects first when the socket is not unconnected. With tls, the
  // ClientHello goes out as soon as the TCP connection is up (the hub's
  // "$Lock" comes inside TLS), and the hub counts as reached (connected)
  // once the handshake is done and its keyprint taken (checkHubKeyprint);
  // the silence deadline counts from then.
  void connect(const kovAddress& address);
  void connect(const char* host, unsigned short port, bool tls = false);
  // Closes the socket, empties the users table and raises lostOpStatus (when
  // we were an operator) and disconnected.
  void disconnect();
  bool isConnected() const;

  // Dotted quad, with ":" and the port when withPort; a new text. Only
  // while connected.
  char* remoteAddress(bool withPort);
  char* localAddress(bool withPort);

  // Takes ownership of the message; logs and drops it when not connected.
  virtual void sendMessage(vxMessage* message);
  virtual void sendChat(const char* text);
  virtual void sendPrivateMessage(const char* recipient, const char* text);
  void sendGetInfo(const char* nick);
  // "$ConnectToMe" with our address in active mode, "$RevConnectToMe" in
  // passive mode.
  // Waits up to kInfoWaitMs (with a run loop) for a user's "$MyINFO".
  void requestConnection(const char* nick);
  // Queues the user's file list and asks for a connection.
  void browseUsersFiles(const char* nick);
  void kickUser(const char* nick);
  void redirectUser(const char* nick, const char* hubAddress, const char* reason);
  // Sends "$MyPass"; the password is never logged.
  virtual void enteredPassword(const char* password);
  // Copies the user's info (not the nick) into our own user, announces it
  // when logged in (our "$Hello" has come) and raises nameUpdate with our
  // own user.
  virtual void myInfoDidChange(const vxUser* user);
  void search(vxSearchQuery* query);
  // "Hub:" and our nick in passive mode, our transfer address, ":" and the
  // search port in active mode; a new text. Only while connected.
  char* ownSearchAddress();
  bool isOnline(const char* nick);
  // Asks every user of this hub with queued downloads, not paused and not
  // connected yet, for a connection.
  void checkForDownloads();
  // A clone that the caller owns.
  vxUser* getOwnUser() const;

  // Our nick on this hub (it grows a digit with each refusal).
  const char* getNick() const;
  // Whether the hub's "$Supports" on this connection named the feature.
  bool hubSupports(HubFeature feature) const { return (hubFeatures & feature) != 0; }
  // Our address as the hub's "$UserIP" told it on this connection, or null.
  const char* getReportedAddress() const { return reportedAddress; }
  // Why we dropped the connection ourselves (a socket error, a hub that does
  // not read, a login that took too long), or null after a disconnect that
  // was asked for. Valid during the disconnected event only.
  const char* getDropReason() const { return dropReason; }
  // A hub's "$ForceMove" is followed at most once per this many ms; a second
  // one sooner is a redirect loop and is refused.
  static constexpr int64_t kRedirectIntervalMs = 30 * 1000;
  // Whether the last "$ForceMove" was refused as a redirect loop; cleared by
  // the next followed redirect. An owner that reconnects by itself does not
  // after a loop.
  bool redirectLoopSeen() const { return redirectLoop; }
  // The address of a redirect being followed, or null: set during the
  // disconnected event that leaves for it, so that the owner can tell that
  // drop from one to reconnect after, and learn where we went ("host:port",
  // or "vxhubs://host:port" with the "/?kp=" it named for an encrypted hub).
  const char* getRedirectTarget() const { return redirectTarget; }
  // For tests: a shorter login deadline than kLoginTimeoutMs.
  void setLoginTimeoutMs(int milliseconds) { loginTimeoutMs = milliseconds; }
  // For tests: a shorter connect deadline than kConnectTimeoutMs.
  void setConnectTimeoutMs(int milliseconds) { connectTimeoutMs = milliseconds; }
  // For tests: a shorter wait for the hub's first bytes than
  // kSilentHubTimeoutMs.
  void setSilenceTimeoutMs(int milliseconds) { silenceTimeoutMs = milliseconds; }
  // Whether the last drop was ours after the hub had sent nothing for
  // kSilentHubTimeoutMs; cleared by the next connect.
  bool wasSilent() const { return silent; }
  // Whether an owner that reconnects by itself may try again after the drop
  // that is being reported: not after a kick, a redirect loop or a hub that
  // sent nothing, which would only do the same again.
  bool mayReconnectAfterDrop() const {
    return !kicked && !redirectLoop && !silent && !certificateRefused;
  }
  // Whether the last drop refused the hub's certificate (checkHubKeyprint);
  // cleared by the next connect.
  bool wasCertificateRefused() const { return certificateRefused; }
  // The keyprint of the encrypted hub's certificate on this connection, or
  // "" (plain, or before the handshake).
  const char* hubKeyprint() const;
  // Whether the last connect spoke TLS from the first byte.
  bool usesTls() const { return useTls; }
  // Whether the last drop was a kick: the hub closed the connection within
  // vxKickWatch::kWindowMs of a chat or private line saying that our nick
  // was kicked. Set during the disconnected event; cleared by the next
  // connect. An owner that reconnects by itself does not after a kick.
  bool wasKicked() const { return kicked; }
  // The nick to log in with from the next connect on (a new nick setting);
  // the current connection keeps the one it logged in with.
  void useNick(const char* nick);
  // The last "$HubName", or null.
  const char* getHubName() const { return hubName; }
  // The hub's users by nick, owned by the hub connection.
  vxUserTable* getUsers() { return users; }
  bool isOperator() const { return operatorFlag != 0; }
  // Whether transfers are offered in active mode (the peer manager listens).
  bool isActiveMode() const;

  // The private-address check of a new connection: from a "192.168." address
  // with active mode on, switch every connection to passive mode, once per
  // settings store. Public so that it can be tried with any address.
  void forcePassiveIfPrivate(const char* localAddress);

 private:
  // The newer protocol's connection reuses the socket, the polling and the
  // drop and redirect paths, and reads its own lines.
  friend class vxAdcHubConnection;
  void dispatch(vxMessage* message);
  // The message as the core reads it: a UTF-8 hub's converted into a new
  // message (the given one deleted), any other returned as it is.
  vxMessage* inCoreEncoding(vxMessage* message);
  // Automatic encoding: what the hub's message tells of its encoding.
  void learnEncodingFrom(const vxMessage* message);
  // Reads and dispatches buffered commands until the poll's slice is over.
  virtual void dispatchReceived();
  // The bytes of a keep-alive.
  virtual const char* keepAliveBytes() const { return "|"; }
  void answerLock(vxMessage* message);
  void retryRefusedNick();
  void handleHello(vxMessage* message);
  // A "$NickList" is worked through over as many polls as its slices take
  // (the connection owns the message meanwhile); the commands after it wait.
  void takeNickList(vxMessage* message);
  void continueNickList();
  void handleMyInfo(vxMessage* message);
  void handleQuit(vxMessage* message);
  void handleLoggedIn(vxMessage* message);
  void handleConnectToMe(vxMessage* message);
  void handleRevConnectToMe(vxMessage* message);
  void handleHubName(vxMessage* message);
  void handleSearch(vxMessage* message);
  void handleSupports(vxMessage* message);
  void handleUserIP(vxMessage* message);
  void handleForceMove(vxMessage* message);
  void handleBadPass();
  void notice(const char* text);
  // Moves this connection to its current status in vxHubCounts.
  void updateHubStatus();
  // "<Vexlin V:0.1,M:A,H:1/0/0,S:3>"; a new text.
  char* clientTag();
  void sendCommand(int32_t type, int32_t argc, const char* const* argv);
  void sendMyInfo();
  // Adds a placeholder user unless the nick is known; true when added.
  bool addUserIfNew(const char* nick);
  void deleteAllUsers();
  void dropReceivedBytes();
  // Logs the reason, keeps it for the disconnected event and disconnects.
  void dropConnection(const char* reason);
  void lookUpAndConnect(const char* host, unsigned short port);
  // The client context of encrypted hubs, made at the first use.
  kovTlsContext* tlsClientContext();
  // Starts the TCP connect and its deadline.
  void connectSocket(const char* host, unsigned short port);
  // Our address for transfers: "DownloadIP"; when that setting is
  // "Default", the address the hub reported, else the socket's local
  // address. A new text.
  char* transferAddress();
  static char* withOptionalPort(char* address, unsigned short port, bool withPort);
  // Polling on demand: the watch, the login deadline and the keep-alive
  // follow the connection's state after everything that may change it.
  void syncPolling();
  void syncSocketWatch();
  void syncTimers();
  // Connected, and nothing has come from the hub yet; and that for longer
  // than the silence deadline.
  bool waitsForFirstBytes() const;
  bool hubIsSilent() const;
  void socketReady();
  // The next poll, kPollMs after the last one.
  void pollAtNextTurn();
  void pollNow();
  void keepAliveDue();

  int32_t operatorFlag = 0;
  char* hubName = nullptr;
  vxUser* ownUser;
  vxUserTable* users;
  vxHubConnectionEH* eventHandler;
  kovBuffer* receiveBuffer;
  kovSocket* socket;
  vxPeerManager* peerManager;
  // Refusals of our nick since the connection started.
  int32_t nickRefusals = 0;
  // The hub has said "$Hello" with our nick on this connection: before that
  // our "$MyINFO" must not go out (the one that follows "$Hello" carries any
  // change made meanwhile).
  bool helloReceived = false;
  // We answered the hub's "$GetPass" on this connection.
  bool passwordSent = false;
  // HubFeature bits of the hub's "$Supports".
  uint32_t hubFeatures = 0;
  char* reportedAddress = nullptr;
  char* dropReason = nullptr;
  vxRunLoop* loop = nullptr;
  // The look-up of the hub's name, while one runs.
  vxNameLookup* lookup = nullptr;
  // When the current connect started (monotonic ms), 0 when there is none.
  int64_t loginStartedMs = 0;
  int loginTimeoutMs = kLoginTimeoutMs;
  // When the pending TCP connect started (monotonic ms), 0 when none is.
  int64_t connectStartedMs = 0;
  int connectTimeoutMs = kConnectTimeoutMs;
  // When the TCP connection came up (monotonic ms), 0 before; and whether
  // the hub has sent a byte on it since.
  int64_t connectedAtMs = 0;
  bool heardFromHub = false;
  int silenceTimeoutMs = kSilentHubTimeoutMs;
  bool silent = false;
  // The connection is to go over TLS, the name the hub goes by (SNI), and
  // whether its certificate was refused.
  bool useTls = false;
  std::string tlsServerName;
  bool certificateRefused = false;
  kovTlsContext* tlsContext = nullptr;
  // Polls when the TLS handshake's time is up.
  vxRunLoop::TimerHandle tlsTimer;
  vxKickWatch kickWatch;
  bool kicked = false;
  // When we last followed a "$ForceMove" (monotonic ms), 0 before the first.
  int64_t lastRedirectMs = 0;
  bool redirectLoop = false;
  // When the current poll's dispatch slice ends (monotonic ms).
  int64_t sliceEndsMs = 0;
  bool pendingCommands = false;
  // The "$NickList" being worked through, the next nick to take from it and
  // the number of users before it came.
  vxMessage* nickListInProgress = nullptr;
  int nickListNext = 0;
  int nickListBefore = 0;
  // Users asked for a connection before their "$MyINFO" told whether they
  // take TLS: the request goes out when it arrives, or after
  // kInfoWaitMs with what is known by then.
  static constexpr int kInfoWaitMs = 2000;
  std::set<std::string> awaitingInfo;
  vxRunLoop::TimerHandle infoWaitTimer;
  void sendConnectionRequest(const char* nick);
  void requestAwaitedConnections();
  char* redirectTarget = nullptr;
  vxHubCounts::Status hubStatus = vxHubCounts::notLoggedIn;
  // The owner's poll while polling on demand, else empty.
  std::function<void()> onDemandPoll;
  vxRunLoop::WatchHandle socketWatch;
  int watchedDescriptor = -1;
  int watchedEvents = 0;
  // The next poll when the socket became ready too soon after the last.
  vxRunLoop::TimerHandle cadenceTimer;
  vxRunLoop::TimerHandle loginTimer;
  vxRunLoop::TimerHandle connectTimer;
  vxRunLoop::TimerHandle silenceTimer;
  vxRunLoop::TimerHandle keepAliveTimer;
  // When raiseEvent last ran (monotonic ms).
  int64_t lastPollMs = 0;
  // Within raiseEvent: commands sent meanwhile wait for its send phase.
  bool insidePoll = false;
  vxTextEncoding textEncoding = vxTextEncoding::windows1252;
  bool encodingChosen = false;
  // The chat and private lines that may still show the hub's encoding; 0
  // once it is decided (or chosen).
  int encodingLinesLeft = kEncodingDetectionLines;
};
