/*
 * Runs a chat hub on the loopback address in one thread, around a ppoll loop over the listener and
 * the clients. A round accepts newcomers, reads and handles commands, flushes the queues and
 * erases dead clients last; handlers just queue text and set the flags dead and closeWhenFlushed,
 * so pointers to clients hold for the whole round. nicks_ points into clients_, and leave must
 * take a client out of it before the client is destroyed. start must succeed before run. With the
 * newer protocol adc_ handles the commands, while the sockets and the loop stay here.
 */
#include "TestHub.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "HubKey.h"

namespace {

constexpr long long kLingerMs = 2000;

long long steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

constexpr size_t kLockLength = 48;
constexpr const char* kLockPk = "VexlinTestHub";
constexpr const char* kExtendedPrefix = "EXTENDEDPROTOCOL";
constexpr const char* kHubFeatures = "$Supports NoGetINFO NoHello UserIP2|";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The text from `from` up to the next space (or the end).
std::string wordAt(const std::string& text, size_t from) {
  // substr throws when it starts beyond the end, so a command that is too short yields an empty
  // word here. Two spaces in a row also give an empty word.
  if (from >= text.size()) return std::string();
  size_t space = text.find(' ', from);
  return text.substr(from, space == std::string::npos ? std::string::npos : space - from);
}

bool isValidNick(const std::string& nick) {
  if (nick.empty() || nick.size() > 64) return false;
  for (char ch : nick) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test below, so
    // nicks with non-ASCII letters need the cast.
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 || ch == ' ' || ch == '$' || ch == '|' || ch == '<' || ch == '>') return false;
  }
  return true;
}

std::string fakeNick(int index) {
  char nick[32];
  snprintf(nick, sizeof nick, "fake%05d", index);
  return nick;
}

// Room for one descriptor per user of a big test hub.
void raiseDescriptorLimit() {
  struct rlimit limit;
  // Failure here is no reason to stop: the hub then runs with the limit it was given.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) perror("setrlimit");
}

}  // namespace

TestHub::TestHub(HubOptions options) : options_(std::move(options)) {
  if (options_.protocol == HubOptions::Protocol::Newer) {
    adc_ = std::make_unique<AdcHub>(options_, clients_);
    return;
  }
  for (int i = 1; i <= options_.fakeUsers; ++i) {
    std::string nick = fakeNick(i);
    fakeNicks_.push_back(nick);
    // The shared size runs from 0 to 6 GiB: user 9 has 9 % 7 = 2, so 2147483648 bytes. The LL
    // keeps the product out of int, which 2 GiB already overflows. The literal may go on after
    // \x01 because "$" is no hex digit.
    fakeInfo_[nick] = "$MyINFO $ALL " + nick + " listed only$ $DSL\x01$fake@example.invalid$" +
                      std::to_string(1073741824LL * (i % 7)) + "$|";
  }
}

TestHub::~TestHub() {
  // Clients go first, so their TLS sessions are freed and their descriptors closed before the
  // listener and the context are given up.
  clients_.clear();
  if (listener_ >= 0) close(listener_);
  SSL_CTX_free(tls_);
}

namespace {

// The server side of --tls: TLS 1.2 or later, the certificate and key of
// the files, no client certificate asked for.
SSL_CTX* serverTls(const std::string& certificate, const std::string& key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // The chain stops at the first step that fails, so the error read below belongs to that step.
  // The last check finds a certificate and key that do not match now, not at the first handshake.
  bool ready = context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_check_private_key(context) == 1;
  if (ready) return context;
  char reason[256] = "no reason";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  fprintf(stderr, "vexlin-testhub: cannot use %s and %s for TLS: %s\n", certificate.c_str(),
          key.c_str(), reason);
  SSL_CTX_free(context);
  return nullptr;
}

}  // namespace

bool TestHub::start() {
  raiseDescriptorLimit();
  // Loaded before the socket is opened, so unusable files end the start before the port is taken.
  // A later failure may leave listener_ open for the destructor to close.
  if (!options_.tlsCertificate.empty()) {
    tls_ = serverTls(options_.tlsCertificate, options_.tlsKey);
    if (tls_ == nullptr) return false;
  }
  // acceptAll calls accept until it reports EAGAIN; on a blocking listener that last call would
  // stop the whole hub.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    perror("socket");
    return false;
  }
  int yes = 1;
  // Lets a restarted hub bind its port while connections of the previous run are still in
  // TIME_WAIT.
  if (setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) perror("setsockopt");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options_.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    perror("bind");
    return false;
  }
  if (listen(listener_, 512) != 0) {
    perror("listen");
    return false;
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel picks the port at bind, so the real number has to be asked for before
  // it is printed.
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("getsockname");
    return false;
  }
  printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
  // stdout is buffered in blocks when it is a pipe, and a program waiting for this line would not
  // see it without the flush.
  fflush(stdout);
  return true;
}

// ppoll installs waitMask just for the time of the wait. A stop signal that the caller keeps
// blocked otherwise arrives there and shows as EINTR, so it cannot slip in between the test of
// stop and the sleep.
int TestHub::run(volatile sig_atomic_t& stop, const sigset_t& waitMask) {
  std::vector<pollfd> fds;
  std::vector<HubClient*> polled;
  while (!stop) {
    // The listener takes slot 0, so polled[i] belongs to fds[i + 1].
    fds.assign(1, pollfd{listener_, POLLIN, 0});
    polled.clear();
    for (auto& client : clients_) {
      // A closing client with output left is not read, and asking for POLLIN would wake the loop
      // for bytes nobody takes. Once it lingers, it is read again to drain them.
      short events = client->closeWhenFlushed && client->lingerUntilMs == 0 ? 0 : POLLIN;
      if (client->wantsWritable()) events |= POLLOUT;
      fds.push_back(pollfd{client->fd(), events, 0});
      polled.push_back(client.get());
    }
    bool lingering = std::any_of(clients_.begin(), clients_.end(),
                                 [](const auto& client) { return client->lingerUntilMs != 0; });
    // A linger deadline passes without any socket event, so the wait is cut to 0.1 s while
    // somebody lingers; otherwise it has no limit.
    timespec lingerWait{0, 100 * 1000 * 1000};
    int ready = ppoll(fds.data(), fds.size(), lingering ? &lingerWait : nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("ppoll");
      return 1;
    }
    // Newcomers are appended to clients_ but are not in polled, so they are first read in the next
    // round. Growth of the vector moves the unique_ptrs and leaves the clients where they are.
    if (fds[0].revents & POLLIN) acceptAll();
    for (size_t i = 0; i < polled.size(); ++i) {
      HubClient& client = *polled[i];
      if (client.dead) continue;
      if (client.lingerUntilMs != 0) {
        linger(client, (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
        continue;
      }
      // Tested again after the poll because a command handled earlier in this round may have
      // kicked this client.
      if (client.closeWhenFlushed) continue;
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) serve(client);
    }
    // Runs after all the handlers, so what they queued for any client is tried at once, without
    // waiting for POLLOUT.
    flushAll();
    removeDead();
  }
  note("stopping");
  return 0;
}

void TestHub::acceptAll() {
  for (;;) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED concerns one peer that gave up before it was accepted; the next in the queue
      // may be fine.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) perror("accept");
      return;
    }
    char host[INET_ADDRSTRLEN] = "?";
    if (inet_ntop(AF_INET, &address.sin_addr, host, sizeof host) == nullptr) perror("inet_ntop");
    auto client = std::make_unique<HubClient>(
        fd, std::string(host) + ":" + std::to_string(ntohs(address.sin_port)), tls_);
    if (options_.verbose) note("connection from " + client->peer());
    if (adc_) {
      // The client speaks first.
      client->setCommandEnd('\n', HubClient::kMaxPendingLine);
      clients_.push_back(std::move(client));
      continue;
    }
    // The prefix is part of the stored lock because the client's key is worked out over the whole
    // of it.
    client->lock = (options_.extended ? std::string(kExtendedPrefix) : std::string()) +
                   hubRandomLock(kLockLength);
    client->queue("$Lock " + client->lock + " Pk=" + kLockPk + "|");
    if (options_.floodWithoutPipe > 0) {
      // The flood takes the place of $HubName: after the "|" of the lock the client gets one
      // command that does not end.
      client->queueFlood(options_.floodWithoutPipe);
    } else {
      client->queue("$HubName " + options_.name + "|");
    }
    clients_.push_back(std::move(client));
  }
}

void TestHub::serve(HubClient& client) {
  HubClient::ReadResult result = client.receive();
  std::string command;
  // Commands already received are handled before the read result is acted on, so a client that
  // sends and closes at once is still heard. The flags are tested each time because a command can
  // end its own connection.
  while (!client.dead && !client.closeWhenFlushed && client.nextCommand(command)) {
    handle(client, command);
  }
  switch (result) {
    case HubClient::ReadResult::Ok:
      break;
    case HubClient::ReadResult::Closed:
      drop(client, "closed by the client");
      break;
    case HubClient::ReadResult::Failed:
      drop(client, "receive failed");
      break;
    case HubClient::ReadResult::Overflow:
      drop(client,
           ("more than " + std::to_string(client.maxPending()) + " bytes in one command").c_str());
      break;
  }
}

void TestHub::flushAll() {
  for (auto& client : clients_) {
    if (client->dead) continue;
    // Overflow is judged after the attempt to send, on what the socket would not take. A drop in
    // this loop queues $Quit for clients already passed; those go out in a later round.
    if (client->hasOutput() && !client->flush()) {
      drop(*client, "send failed");
    } else if (client->outputOverflowed()) {
      drop(*client, "reads too slowly");
    } else if (client->closeWhenFlushed && !client->hasOutput() && client->lingerUntilMs == 0) {
      // The closing alert has to be written before SHUT_WR, after which nothing more can be sent.
      // The test for a zero lingerUntilMs makes this happen once per client.
      client->endTls();
      if (shutdown(client->fd(), SHUT_WR) == 0)
        client->lingerUntilMs = steadyMilliseconds() + kLingerMs;
      else
        client->dead = true;
    }
  }
}

void TestHub::linger(HubClient& client, bool readable) {
  if (readable) {
    char drained[4096];
    // Reads the socket directly even under TLS, since the bytes are thrown away and need no
    // decoding. One read per round is enough: poll reports what is left again.
    ssize_t got = recv(client.fd(), drained, sizeof drained, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      client.dead = true;
      return;
    }
  }
  // Also reached after a successful read, so a client that keeps sending cannot put off its end.
  if (steadyMilliseconds() >= client.lingerUntilMs) client.dead = true;
}

void TestHub::removeDead() {
  // In the older protocol no entry of nicks_ points at these clients any more: drop, kickOut,
  // forceMove and a failed password call leave, and the other ways here have no nick registered.
  std::erase_if(clients_, [](const std::unique_ptr<HubClient>& client) { return client->dead; });
}

void TestHub::handle(HubClient& client, const std::string& command) {
  if (adc_) {
    adc_->handle(client, command);
    return;
  }
  if (command.empty()) return;  // the keep-alive
  switch (client.state) {
    case HubClient::State::AwaitKey:
      handleKey(client, command);
      break;
    case HubClient::State::AwaitNick:
      if (startsWith(command, "$ValidateNick ")) {
        // 14 is the length of "$ValidateNick " with its space; the other numbers given to substr,
        // wordAt and find are prefix lengths too and must change with the prefix.
        handleValidateNick(client, command.substr(14));
      } else {
        // Only logged: the client stays connected and may still send its nick. A wrong step before
        // the key drops it instead.
        reject(client, "a command before the nick");
      }
      break;
    case HubClient::State::AwaitPass:
      if (startsWith(command, "$MyPass ")) {
        handlePassword(client, command.substr(8));
      } else {
        reject(client, "a command before the password");
      }
      break;
    case HubClient::State::LoggedIn:
      handleLoggedIn(client, command);
      break;
  }
}

// "$Supports A B C": remembered for the rest of the connection.
void TestHub::handleSupports(HubClient& client, const std::string& command) {
  client.features.clear();
  // For "$Supports A B" the words start at 10 and 12, and 14 lies past the end. A doubled space
  // gives an empty word, which is skipped by moving on one byte.
  for (size_t at = 10; at < command.size();) {
    std::string feature = wordAt(command, at);
    if (!feature.empty()) client.features.insert(feature);
    at += feature.size() + 1;
  }
  if (options_.verbose) note("features of " + client.peer() + ": " + command.substr(10));
  client.queue(kHubFeatures);
}

void TestHub::handleKey(HubClient& client, const std::string& command) {
  // The state stays AwaitKey, so $Supports does not replace the key; it has to come before it, as
  // later states do not accept it.
  if (startsWith(command, "$Supports ")) {
    handleSupports(client, command);
    return;
  }
  if (!startsWith(command, "$Key ")) {
    drop(client, "no $Key");
    return;
  }
  // Compares from after "$Key " to the end of the command, so extra bytes behind a correct key
  // make it wrong.
  if (command.compare(5, std::string::npos,
                      hubLockToKey(client.lock, kHandshakeConstant, options_.keyEscape)) != 0) {
    drop(client, "wrong key");
    return;
  }
  client.state = HubClient::State::AwaitNick;
}

void TestHub::handleValidateNick(HubClient& client, const std::string& nick) {
  // Answered at the nick, after a correct key. With both options set, $HubIsFull wins. No nick is
  // registered yet, so leave is not needed.
  if (!options_.redirect.empty() || options_.full) {
    client.queue(options_.full ? std::string("$HubIsFull|")
                               : "$ForceMove " + options_.redirect + "|");
    client.closeWhenFlushed = true;
    return;
  }
  if (options_.refuseAllNicks || !isValidNick(nick) || nickInUse(nick)) {
    if (options_.verbose) note("refused the nick " + nick);
    // The state does not change, so the client may try another nick on the same connection.
    client.queue("$ValidateDenide " + nick + "|");
    return;
  }
  client.nick = nick;
  // Taken before the password is given, so a second client cannot claim the nick meanwhile.
  // loggedIn hides the holder from relays until its login is complete.
  nicks_[nick] = &client;
  if (options_.passwords.count(nick) != 0) {
    client.state = HubClient::State::AwaitPass;
    client.queue("$GetPass|");
    return;
  }
  logIn(client);
}

void TestHub::handlePassword(HubClient& client, const std::string& password) {
  // The password itself never reaches the log.
  auto registered = options_.passwords.find(client.nick);
  if (registered == options_.passwords.end() || password != registered->second) {
    note("refused the password of " + client.nick + " at " + client.peer());
    client.queue("$BadPass|");
    // Frees the nick for another try. The state is still AwaitPass, so nobody is sent a $Quit for
    // a user they never saw; $BadPass is already queued and is still flushed.
    leave(client);
    client.closeWhenFlushed = true;
    return;
  }
  logIn(client);
}

void TestHub::logIn(HubClient& client) {
  // Set before the loop below, which passes over clients that are not logged in and would
  // otherwise leave out the newcomer's own $Hello.
  client.state = HubClient::State::LoggedIn;
  client.isOperator = options_.operators.count(client.nick) != 0;
  if (options_.verbose) note(client.nick + " logged in from " + client.peer());
  if (client.supports("UserIP2"))
    client.queue("$UserIP " + client.nick + " " + client.peer().substr(0, client.peer().find(':')) +
                 "|");
  // A NoHello client learns of the others by their $MyINFO; the newcomer
  // itself always gets its $Hello, which ends its login.
  for (auto& other : clients_) {
    if (other->dead || other->closeWhenFlushed || other->state != HubClient::State::LoggedIn)
      continue;
    if (other.get() == &client || !other->supports("NoHello"))
      other->queue("$Hello " + client.nick + "|");
  }
  if (client.isOperator) client.queue("$LogedIn " + client.nick + "|");
  // Comes last, so the victim's queue holds its whole login before the kick line.
  if (client.nick == options_.kick) kickOut(client, options_.name, options_.kickTo);
}

void TestHub::handleLoggedIn(HubClient& client, const std::string& command) {
  // The relays below compare the nick inside a command with client.nick wherever the command
  // carries the sender's, so users cannot speak for each other.
  if (command[0] == '<') {
    relayChat(client, command);
  } else if (command == "$GetNickList") {
    sendNickList(client);
  } else if (startsWith(command, "$GetINFO ")) {
    if (client.supports("NoGetINFO")) {
      reject(client, "a $GetINFO from a NoGetINFO client");
    } else {
      sendInfo(client, command);
    }
  } else if (startsWith(command, "$MyINFO ")) {
    relayMyInfo(client, command);
  } else if (startsWith(command, "$To: ")) {
    relayPrivate(client, command);
  } else if (startsWith(command, "$Search ")) {
    relaySearch(client, command);
  } else if (startsWith(command, "$SR ")) {
    relayResult(client, command);
  } else if (startsWith(command, "$ConnectToMe ")) {
    relayConnectToMe(client, command);
  } else if (startsWith(command, "$RevConnectToMe ")) {
    relayRevConnectToMe(client, command);
  } else if (startsWith(command, "$Kick ")) {
    kick(client, command);
  } else if (startsWith(command, "$OpForceMove $Who:")) {
    forceMove(client, command);
  } else if (options_.verbose && !startsWith(command, "$Version ")) {
    note("ignored " + wordAt(command, 0) + " from " + client.nick);
  }
}

void TestHub::sendNickList(HubClient& client) {
  std::string nicks = "$NickList ";
  std::string ops = "$OpList ";
  for (const std::string& nick : fakeNicks_) nicks += nick + "$$";
  for (auto& other : clients_) {
    // A kicked client that is still flushing is left out as well, because leave has set its state
    // back to AwaitKey. The asking client is listed itself.
    if (other->dead || other->state != HubClient::State::LoggedIn) continue;
    nicks += other->nick + "$$";
    if (other->isOperator) ops += other->nick + "$$";
  }
  client.queue(nicks + "|");
  client.queue(ops + "|");
  // A NoGetINFO client asks for nobody's info: it gets everyone's now.
  if (!client.supports("NoGetINFO")) return;
  for (const std::string& nick : fakeNicks_) client.queue(fakeInfo_[nick]);
  for (auto& other : clients_) {
    if (other->dead || other->state != HubClient::State::LoggedIn || other.get() == &client)
      continue;
    if (!other->myInfo.empty()) client.queue(other->myInfo);
  }
}

void TestHub::sendInfo(HubClient& client, const std::string& command) {
  std::string nick = wordAt(command, 9);
  // An unknown nick, or a user who has sent no $MyINFO yet, gets no answer.
  auto fake = fakeInfo_.find(nick);
  if (fake != fakeInfo_.end()) {
    client.queue(fake->second);
  } else if (HubClient* other = loggedIn(nick); other != nullptr && !other->myInfo.empty()) {
    client.queue(other->myInfo);
  }
}

void TestHub::relayMyInfo(HubClient& client, const std::string& command) {
  if (!startsWith(command, "$MyINFO $ALL ") || wordAt(command, 13) != client.nick) {
    reject(client, "a $MyINFO for someone else");
    return;
  }
  // Kept with its "|" so that sendNickList and sendInfo can queue it unchanged for those who come
  // later.
  client.myInfo = command + "|";
  if (options_.verbose) note("relay $MyINFO from " + client.nick);
  broadcast(client.myInfo);
}

void TestHub::relayChat(HubClient& client, const std::string& command) {
  // The closing ">" is part of the test: without it "ann" could write as "<anna>".
  if (!startsWith(command, "<" + client.nick + ">")) {
    reject(client, "chat under another nick");
    return;
  }
  if (options_.verbose) note("relay chat from " + client.nick);
  broadcast(command + "|");
}

void TestHub::relayPrivate(HubClient& client, const std::string& command) {
  // $To: <recipient> From: <sender> $<line>
  size_t from = command.find(" From: ", 5);
  // A missing " From: " is passed on as npos, so one test covers both. In "$To: bob From: ann
  // $<ann> hi" from is 8 and line is 18: the recipient is the 3 bytes at 5, the sender the 3 at
  // 15, and the chat line starts at 20.
  size_t line = from == std::string::npos ? from : command.find(" $", from + 7);
  if (line == std::string::npos) {
    reject(client, "a malformed $To:");
    return;
  }
  std::string recipient = command.substr(5, from - 5);
  std::string sender = command.substr(from + 7, line - from - 7);
  if (sender != client.nick ||
      !startsWith(std::string_view(command).substr(line + 2), "<" + client.nick + ">")) {
    reject(client, "a private message under another nick");
    return;
  }
  deliver(client, recipient, command + "|", "$To:");
}

void TestHub::relaySearch(HubClient& client, const std::string& command) {
  std::string address = wordAt(command, 8);
  // Only the "Hub:" form names a user that can be compared; other addresses are relayed as they
  // came.
  if (startsWith(address, "Hub:") && address.substr(4) != client.nick) {
    reject(client, "a search for someone else");
    return;
  }
  if (options_.verbose) note("relay $Search from " + client.nick);
  broadcast(command + "|");
}

void TestHub::relayResult(HubClient& client, const std::string& command) {
  // The searcher's nick follows the last 0x05; the hub part before it
  // needs one of its own.
  size_t target = command.rfind('\x05');
  // target == 0 is ruled out before target - 1 is used, which would wrap round and search the
  // whole text.
  if (wordAt(command, 4) != client.nick || target == std::string::npos || target == 0 ||
      command.rfind('\x05', target - 1) == std::string::npos) {
    reject(client, "a malformed $SR");
    return;
  }
  // The searcher's nick and the 0x05 before it are cut off: "$SR ann file<05>hub<05>bob" reaches
  // bob as "$SR ann file<05>hub|".
  deliver(client, command.substr(target + 1), command.substr(0, target) + "|", "$SR");
}

void TestHub::relayConnectToMe(HubClient& client, const std::string& command) {
  // The command holds the recipient but no sender's nick, so there is nothing to compare with
  // client.nick.
  deliver(client, wordAt(command, 13), command + "|", "$ConnectToMe");
}

void TestHub::relayRevConnectToMe(HubClient& client, const std::string& command) {
  std::string requester = wordAt(command, 16);
  if (requester != client.nick) {
    reject(client, "a $RevConnectToMe for someone else");
    return;
  }
  // The recipient follows the requester and one space: for "ann" it starts at 16 + 3 + 1 = 20.
  deliver(client, wordAt(command, 16 + requester.size() + 1), command + "|", "$RevConnectToMe");
}

void TestHub::kick(HubClient& client, const std::string& command) {
  if (!client.isOperator) {
    reject(client, "$Kick from a user who is no operator");
    return;
  }
  // nicks_ also holds clients at the password step, so these can be kicked too; fake users are not
  // in it and the command is ignored.
  auto victim = nicks_.find(command.substr(6));
  if (victim == nicks_.end()) return;
  kickOut(*victim->second, client.nick, "");
}

void TestHub::kickOut(HubClient& victim, const std::string& by, const std::string& moveTo) {
  if (victim.dead || victim.closeWhenFlushed) return;
  note(by + " kicks " + victim.nick);
  // The order matters: the line is sent while the victim is still logged in, so it reads it too;
  // leave then resets its state and tells the others, and closeWhenFlushed comes last because
  // broadcast passes over closing clients.
  broadcast("<" + options_.name + "> " + victim.nick + " was kicked by " + by + "|");
  if (!moveTo.empty()) victim.queue("$ForceMove " + moveTo + "|");
  leave(victim);
  victim.closeWhenFlushed = true;
}

void TestHub::forceMove(HubClient& client, const std::string& command) {
  // $OpForceMove $Who:<nick>$Where:<address>$Msg:<reason>
  if (!client.isOperator) {
    reject(client, "$OpForceMove from a user who is no operator");
    return;
  }
  size_t where = command.find("$Where:", 18);
  // For "$OpForceMove $Who:bob$Where:h:1$Msg:x" where is 21 and message 31, so the nick is the 3
  // bytes at 18 and the address the 31 - 21 - 7 = 3 at 28. The reason must be there but is not
  // passed on.
  size_t message = where == std::string::npos ? where : command.find("$Msg:", where + 7);
  if (message == std::string::npos) {
    reject(client, "a malformed $OpForceMove");
    return;
  }
  auto victim = nicks_.find(command.substr(18, where - 18));
  if (victim == nicks_.end()) return;
  HubClient& moved = *victim->second;
  note(client.nick + " moves " + moved.nick);
  moved.queue("$ForceMove " + command.substr(where + 7, message - where - 7) + "|");
  leave(moved);
  moved.closeWhenFlushed = true;
}

bool TestHub::nickInUse(const std::string& nick) const {
  return nicks_.count(nick) != 0 || fakeInfo_.count(nick) != 0;
}

HubClient* TestHub::loggedIn(const std::string& nick) const {
  auto found = nicks_.find(nick);
  // A nick held at the password step counts as absent here, though nickInUse reports it as taken.
  if (found == nicks_.end() || found->second->state != HubClient::State::LoggedIn) return nullptr;
  return found->second;
}

void TestHub::broadcast(std::string_view text) {
  for (auto& client : clients_) {
    if (client->dead || client->closeWhenFlushed) continue;
    if (client->state == HubClient::State::LoggedIn) client->queue(text);
  }
}

void TestHub::deliver(HubClient& from, const std::string& to, const std::string& text,
                      const char* what) {
  HubClient* recipient = loggedIn(to);
  if (recipient == nullptr) {
    if (options_.verbose)
      note(std::string("no user ") + to + " for " + what + " from " + from.nick);
    return;
  }
  if (options_.verbose) note(std::string("relay ") + what + " from " + from.nick + " to " + to);
  recipient->queue(text);
}

void TestHub::leave(HubClient& client) {
  if (adc_) {
    adc_->leave(client);
    return;
  }
  // Read before the state is reset, since it decides whether the others get a $Quit. The reset
  // also means that a second leave for the same client sends none.
  bool wasLoggedIn = client.state == HubClient::State::LoggedIn;
  auto held = nicks_.find(client.nick);
  // A kicked client keeps its nick string while it flushes and may be dropped later, when a
  // newcomer can already hold that nick; comparing the pointer keeps the newcomer's entry.
  if (held != nicks_.end() && held->second == &client) nicks_.erase(held);
  client.state = HubClient::State::AwaitKey;
  if (wasLoggedIn) broadcast("$Quit " + client.nick + "|");
}

void TestHub::drop(HubClient& client, const char* reason) {
  if (client.dead) return;
  // Set before leave, so the $Quit broadcast passes over this client and a repeated drop returns
  // at once. Output still queued is lost, as flushAll skips dead clients.
  client.dead = true;
  std::string who = client.nick.empty() ? client.peer() : client.nick + " at " + client.peer();
  note("dropped " + who + ": " + reason);
  leave(client);
}

void TestHub::reject(HubClient& client, const char* what) {
  note("ignored " + std::string(what) + " from " +
       (client.nick.empty() ? client.peer() : client.nick));
}

void TestHub::note(const std::string& line) const {
  fprintf(stderr, "testhub: %s\n", line.c_str());
}
