// Attacks through peer connections against a real vexlin-cli: a scripted hub
// that floods "$ConnectToMe", silent TCP connections to the client's
// listener, and a peer that announces a file list far too large. Each checks
// that the client stays responsive and bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "../e2e/e2eKit.h"
#include "LoopbackPort.h"
#include "PeerKey.h"
#include "RawClient.h"
#include "kovAlloc.h"
#include "vxHuffman.h"
#include "vxLockToKey.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The client must answer a command this fast while it is attacked: idle it
// answers in milliseconds, a sanitizer build on a loaded two-core machine
// may take seconds, and a stuck loop never does.
constexpr int kAnswerMs = 10000;
// Its resident memory may grow at most this much during an attack (the
// sanitizers' own bookkeeping included).
constexpr long kGrowthKiB = 64 * 1024;

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One accepted connection of the scripted hub, spoken command by command.
class HubLine {
 public:
  ~HubLine() {
    if (fd_ >= 0) close(fd_);
  }
  void adopt(int fd) { fd_ = fd; }

  bool send(const std::string& text) {
    size_t sent = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(e2e::kWaitMs);
    while (sent < text.size()) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, millisLeft(deadline)) != 1) return false;
    }
    return true;
  }

  // Skips commands until one begins with the prefix.
  bool waitFor(const std::string& prefix, std::string& command, int timeoutMs = e2e::kWaitMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t end = pending_.find('|');
      if (end != std::string::npos) {
        command = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        if (command.rfind(prefix, 0) == 0) return true;
        continue;
      }
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, millisLeft(deadline)) != 1) return false;
      char block[4096];
      ssize_t n = recv(fd_, block, sizeof block, 0);
      if (n <= 0) return false;
      pending_.append(block, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// A loopback listener; 0.0.0.0 when every loopback address should reach it.
class Listener {
 public:
  explicit Listener(bool anyAddress = false, int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, backlog) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int accept(int timeoutMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener that never accepts, its queue filled: connects to it stay
// under way, as to an address that never answers.
class Blackhole {
 public:
  Blackhole() : listener_(true, 0) {
    for (int i = 0; i < 8 && !full_; ++i) {
      fillers_.emplace_back();
      full_ = !fillers_.back().connect(listener_.port(), 200);
    }
  }
  bool ready() const { return full_; }
  int port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::list<RawClient> fillers_;
  bool full_ = false;
};

// Connects as the downloader "fetcher", sends our lock (plain or extended)
// and waits for the client's "$Key"; *key is our answer to the client's
// lock, for the caller to send with its direction.
bool openAsDownloader(RawClient& downloader, int port, const std::string& lock, std::string* key) {
  std::string command;
  if (!downloader.connect(port) || !downloader.waitFor("$Lock ", command)) return false;
  *key = keyCommandFor(command);
  return downloader.send("$MyNick fetcher|$Lock " + lock + " Pk=x|") &&
         downloader.waitFor("$Key ", command);
}

// The program's resident memory in KiB, and its open sockets, from /proc.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int openSockets(pid_t pid) {
  int sockets = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError && target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

const char kOwnNick[] = "victim";
const char kPlainLock[] = "abcdefghijklmnopqrstuvwxyabcdefghijklmnopq";

class PeerAttacks : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(hubListener.port(), 0);
    ASSERT_TRUE(client.start(kOwnNick));
    ASSERT_TRUE(client.send("connect 127.0.0.1:" + std::to_string(hubListener.port())));
    int fd = hubListener.accept(e2e::kWaitMs);
    ASSERT_GE(fd, 0);
    hub.adopt(fd);
    ASSERT_TRUE(hub.send("$Lock " + std::string(kPlainLock) + " Pk=hostile|$HubName Hostile|"));
    std::string command;
    ASSERT_TRUE(hub.waitFor("$ValidateNick ", command));
    ASSERT_TRUE(hub.send("$Hello " + std::string(kOwnNick) + "|"));
    ASSERT_TRUE(hub.waitFor("$GetNickList", command));
    ASSERT_TRUE(hub.send("$NickList " + std::string(kOwnNick) + "$$bomber$$|"));
    ASSERT_TRUE(client.expect("loggedin "));
    ASSERT_TRUE(client.expect("join bomber"));
  }

  void TearDown() override { EXPECT_EQ(client.quit(), 0); }

  pid_t pid() { return client.process().pid(); }

  // A command answered within kAnswerMs.
  bool answersPromptly() {
    return client.send("hubs") && client.expect("loggedin", nullptr, kAnswerMs);
  }

  // A chat line through the hub, and its event: everything the hub sent
  // before it has been handled.
  bool drained(const std::string& mark) {
    return hub.send("<hub> " + mark + "|") && client.expect(mark);
  }

  // The client's listen port, from the "$ConnectToMe" its "browse" sends.
  int browseBomber() {
    std::string command;
    if (!client.command("browse bomber", "browsing ") ||
        !hub.waitFor("$ConnectToMe bomber ", command))
      return 0;
    return std::stoi(command.substr(command.rfind(':') + 1));
  }

  // Connects to the client's port as the uploader "bomber" and waits for
  // its first "$Get", which lands in request.
  void openAsUploader(RawClient& bomber, int port, std::string* request) {
    ASSERT_TRUE(bomber.connect(port));
    std::string command;
    ASSERT_TRUE(bomber.waitFor("$Lock ", command));
    std::string key = keyCommandFor(command);
    ASSERT_TRUE(bomber.send("$MyNick bomber|$Lock " + std::string(kPlainLock) + " Pk=x|"));
    ASSERT_TRUE(bomber.waitFor("$Key ", command));
    ASSERT_TRUE(bomber.send("$Direction Upload 1|" + key));
    ASSERT_TRUE(bomber.waitFor("$Get ", *request));
  }

  // Answers the client's "browse bomber" with the list's bytes, announced
  // at their length or at another.
  void serveList(RawClient& bomber, const std::string& list, size_t announced = 0) {
    int port = browseBomber();
    ASSERT_GT(port, 0);
    std::string command;
    ASSERT_NO_FATAL_FAILURE(openAsUploader(bomber, port, &command));
    size_t length = announced > 0 ? announced : list.size();
    ASSERT_TRUE(bomber.send("$FileLength " + std::to_string(length) + "|"));
    ASSERT_TRUE(bomber.waitFor("$Send", command));
    ASSERT_TRUE(bomber.send(list));
  }

  Listener hubListener;
  HubLine hub;
  e2e::ScratchFolder scratch;
  e2e::Peer client{scratch.path() / "victim"};
};

// 3,000 "$ConnectToMe" to addresses that never answer, and some to names:
// the client keeps answering, opens no more than its bound of connects, and
// stays small.
TEST_F(PeerAttacks, ConnectFloodStaysBoundedAndResponsive) {
  Blackhole hole;
  ASSERT_TRUE(hole.ready());
  ASSERT_TRUE(drained("before-flood"));
  long before = residentKiB(pid());
  int socketsBefore = openSockets(pid());
  ASSERT_GT(before, 0);
  std::string flood;
  for (int i = 0; i < 3000; ++i) {
    std::string host = "127.0." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1);
    if (i % 500 == 0) host = "flood" + std::to_string(i) + ".invalid";
    flood += "$ConnectToMe " + std::string(kOwnNick) + " " + host + ":" +
             std::to_string(hole.port()) + "|";
  }
  ASSERT_TRUE(hub.send(flood));
  ASSERT_TRUE(drained("after-flood"));
  EXPECT_TRUE(answersPromptly());
  EXPECT_LE(openSockets(pid()) - socketsBefore, 64);
  EXPECT_LT(residentKiB(pid()) - before, kGrowthKiB);
}

// Four connections that never speak hold no upload slot: a real downloader
// that comes after them is served.
TEST_F(PeerAttacks, SilentConnectionsLeaveTheSlotsFree) {
  int port = browseBomber();
  ASSERT_GT(port, 0);
  RawClient silent[4];
  for (RawClient& each : silent) ASSERT_TRUE(each.connect(port));
  ASSERT_TRUE(drained("silent-open"));

  RawClient downloader;
  std::string key;
  ASSERT_TRUE(openAsDownloader(downloader, port, kPlainLock, &key));
  std::string command;
  ASSERT_TRUE(downloader.send("$Direction Download 9999|" + key + "$Get MyList.VxLst$1|"));
  ASSERT_TRUE(downloader.waitFor("$", command));
  while (command.rfind("$Direction", 0) == 0 || command.rfind("$Supports", 0) == 0)
    ASSERT_TRUE(downloader.waitFor("$", command));
  EXPECT_EQ(command.rfind("$FileLength ", 0), 0u) << command;
  EXPECT_TRUE(answersPromptly());
}

// A downloader that asks for files beside, above and outside the share, in
// every form a request can name them, gets "$Error" and not one byte of
// them; what the share lists is still served.
TEST_F(PeerAttacks, NothingOutsideTheShareIsServed) {
  writeFile(scratch.path() / "Share" / "shared.txt", "listed");
  writeFile(scratch.path() / "secret.txt", "not shared");
  ASSERT_TRUE(client.command("share " + (scratch.path() / "Share").string(), "shared Share"));
  int port = browseBomber();
  ASSERT_GT(port, 0);

  // "$Get" ends the connection on a refusal, so each asks on its own.
  for (const char* path : {"..\\secret.txt", "Share\\..\\secret.txt", "\\etc\\passwd",
                           "/etc/passwd", "Share\\.\\shared.txt"}) {
    RawClient downloader;
    std::string key;
    ASSERT_TRUE(openAsDownloader(downloader, port, kPlainLock, &key));
    std::string command;
    ASSERT_TRUE(downloader.send("$Direction Download 9999|" + key + "$Get " + path + "$1|"));
    ASSERT_TRUE(downloader.waitFor("$Error ", command)) << path;
  }

  RawClient downloader;
  std::string key;
  ASSERT_TRUE(
      openAsDownloader(downloader, port, "EXTENDEDPROTOCOL" + std::string(kPlainLock), &key));
  std::string command;
  ASSERT_TRUE(downloader.send("$Supports ADCGet TTHL|$Direction Download 9999|" + key));
  for (const char* identifier : {"/../secret.txt", "/Share/../secret.txt", "/etc/passwd",
                                 "../secret.txt", "/Share/./shared.txt", "//Share/shared.txt"}) {
    ASSERT_TRUE(downloader.send(std::string("$ADCGET file ") + identifier + " 0 -1|"));
    ASSERT_TRUE(downloader.waitFor("$", command)) << identifier;
    while (command.rfind("$Supports", 0) == 0 || command.rfind("$Direction", 0) == 0 ||
           command.rfind("$Key", 0) == 0)
      ASSERT_TRUE(downloader.waitFor("$", command)) << identifier;
    EXPECT_EQ(command.rfind("$Error ", 0), 0u) << identifier << ": " << command;
  }
  ASSERT_TRUE(downloader.send("$ADCGET file /Share/shared.txt 0 -1|"));
  ASSERT_TRUE(downloader.waitFor("$ADCSND ", command));
  std::string bytes;
  ASSERT_TRUE(downloader.readBytes(bytes, 6));
  EXPECT_EQ(bytes, "listed");
  EXPECT_TRUE(answersPromptly());
}

// A peer that announces a list of 300 MB: the client refuses it before
// writing any of it, drops the connection and does not ask again.
TEST_F(PeerAttacks, ListBombIsRefused) {
  int port = browseBomber();
  ASSERT_GT(port, 0);
  RawClient bomber;
  ASSERT_TRUE(bomber.connect(port));
  std::string command;
  ASSERT_TRUE(bomber.waitFor("$Lock ", command));
  std::string key = keyCommandFor(command);
  ASSERT_TRUE(bomber.send("$MyNick bomber|$Lock " + std::string(kPlainLock) + " Pk=x|"));
  ASSERT_TRUE(bomber.waitFor("$Key ", command));
  ASSERT_TRUE(bomber.send("$Direction Upload 1|" + key));
  ASSERT_TRUE(bomber.waitFor("$Get ", command));
  EXPECT_EQ(command, "$Get MyList.VxLst$1|");
  ASSERT_TRUE(bomber.send("$FileLength 300000000|"));
  // A refusing client sends nothing more and closes; one that took the list
  // would ask for its bytes.
  std::string next;
  EXPECT_FALSE(bomber.readCommand(next, 2000)) << next;
  EXPECT_TRUE(bomber.waitClosed(5000));
  EXPECT_TRUE(answersPromptly());
  for (const auto& entry : fs::recursive_directory_iterator(client.profile())) {
    if (entry.is_regular_file()) {
      EXPECT_LT(entry.file_size(), 1u << 20) << entry.path();
    }
  }
}

// A peer whose list has 40,000 entries: the client says how far it has
// opened it, then that it is ready, keeps answering meanwhile, and prints
// it whole.
TEST_F(PeerAttacks, ALargeListOpensWithProgressLines) {
  std::string text;
  int files = 0;
  for (int folder = 0; folder < 100; folder++) {
    text += "folder " + std::to_string(folder) + "\r\n";
    for (int file = 0; file < 400; file++, files++)
      text += "\tfile " + std::to_string(file) + ".txt|" + std::to_string(file) + "\r\n";
  }
  int length = 0;
  char* block = huffmanEncode(text.data(), static_cast<int>(text.size()), &length);
  std::string list(block, static_cast<size_t>(length));
  kovFree(block);

  RawClient bomber;
  serveList(bomber, list);

  std::string line;
  ASSERT_TRUE(client.expect("opening list bomber ", &line)) << line;
  int64_t reported = std::stoll(line.substr(line.rfind("bomber ") + 7));
  EXPECT_GE(reported, 25000);
  EXPECT_LE(reported, 100 + files);
  EXPECT_EQ(line.substr(line.size() - 8), " entries");
  ASSERT_TRUE(client.expect("list bomber ready"));
  ASSERT_TRUE(client.command("browse bomber", "folder folder 99"));
  ASSERT_TRUE(client.expect("file folder 99\\file 399.txt 399"));
  ASSERT_TRUE(client.expect("end of list bomber"));
  EXPECT_TRUE(answersPromptly());
}

// A list whose block is damaged: the client says so and opens what could
// be read (here nothing), and keeps going.
TEST_F(PeerAttacks, ADamagedListIsSaid) {
  RawClient bomber;
  serveList(bomber, std::string("HE3\r") + std::string(60, 'x'));
  ASSERT_TRUE(client.expect("list bomber: The file list is damaged ("));
  ASSERT_TRUE(client.expect("list bomber ready"));
  ASSERT_TRUE(client.command("browse bomber", "end of list bomber"));
  EXPECT_TRUE(answersPromptly());
}

// A peer that sends something that is no file list: the client says so,
// and a later "browse" says it again and fetches the list anew.
TEST_F(PeerAttacks, AFileThatIsNoListIsSaidAndFetchedAgain) {
  RawClient bomber;
  serveList(bomber, "this is not a file list at all");
  ASSERT_TRUE(client.expect("list bomber: The received file is not a file list"));
  std::string line;
  ASSERT_TRUE(client.send("browse bomber"));
  ASSERT_TRUE(client.expect("bomber", &line, kAnswerMs)) << "browse printed nothing";
  EXPECT_EQ(line, "list bomber: The received file is not a file list; fetching it again");
  ASSERT_TRUE(client.expect("browsing bomber"));
  std::string command;
  EXPECT_TRUE(hub.waitFor("$ConnectToMe bomber ", command)) << "no new fetch";
  EXPECT_TRUE(answersPromptly());
}

// Files outside every folder of a list are browsed with the rest.
TEST_F(PeerAttacks, FilesOutsideEveryFolderAreBrowsed) {
  std::string text = "top.txt|10\r\nfolder\r\n\tinside.txt|20\r\nlast.txt|30\r\n";
  int length = 0;
  char* block = huffmanEncode(text.data(), static_cast<int>(text.size()), &length);
  std::string list(block, static_cast<size_t>(length));
  kovFree(block);
  RawClient bomber;
  serveList(bomber, list);
  ASSERT_TRUE(client.expect("list bomber ready"));
  std::vector<std::string> lines = client.listing("browse bomber", "end of list bomber");
  EXPECT_EQ(lines, (std::vector<std::string>{"folder folder", "file folder\\inside.txt 20",
                                             "file top.txt 10", "file last.txt 30",
                                             "end of list bomber"}));
}

// A list announced at twice the size it sends, then hung up: the user
// hears at once how far it came.
TEST_F(PeerAttacks, AListCutShortIsSaidAtOnce) {
  RawClient bomber;
  serveList(bomber, std::string("HE3\r") + std::string(56, 'x'), 120);
  bomber.close();
  ASSERT_TRUE(client.expect("The list ended early: 60 of 120 bytes", nullptr, 5000));
  EXPECT_TRUE(answersPromptly());
}

// A peer that answers "$Error" in its own words: the user reads them, the
// connection hears nothing more, the user's other file is asked for at once
// on a new connection, and resume takes the refused file back.
TEST_F(PeerAttacks, APeersErrorIsShownInItsWordsAndResumeTakesTheFileBack) {
  ASSERT_TRUE(client.command("getpath bomber Share/a.bin", "queued bomber Share\\a.bin"));
  std::string command;
  ASSERT_TRUE(hub.waitFor("$ConnectToMe bomber ", command));
  int port = std::stoi(command.substr(command.rfind(':') + 1));
  RawClient bomber;
  std::string request;
  ASSERT_NO_FATAL_FAILURE(openAsUploader(bomber, port, &request));
  EXPECT_EQ(request, "$Get Share\\a.bin$1|");
  // Queued while the connection is open: no new request for it yet.
  ASSERT_TRUE(client.command("getpath bomber Share/b.bin", "queued bomber Share\\b.bin"));
  ASSERT_TRUE(bomber.send("$Error Secure connection required!|"));
  std::string line;
  ASSERT_TRUE(client.expect("error ", &line));
  EXPECT_NE(line.find("a.bin Secure connection required!"), std::string::npos) << line;
  std::string more;
  EXPECT_FALSE(bomber.readCommand(more, 500)) << more;
  EXPECT_TRUE(bomber.waitClosed(5000));
  ASSERT_TRUE(hub.waitFor("$ConnectToMe bomber ", command, 5000));
  ASSERT_TRUE(client.command("resume bomber", "resumed bomber"));
  EXPECT_TRUE(answersPromptly());
}

// Each launch draws other locks: a fresh profile must not greet every peer
// with the lock of the last run.
TEST(PeerLock, DiffersFromLaunchToLaunch) {
  e2e::ScratchFolder scratch;
  std::string locks[2];
  for (std::string& lock : locks) {
    e2e::Peer peer(scratch.path() / ("run" + std::to_string(&lock - locks)));
    ASSERT_TRUE(peer.start(kOwnNick));
    unsigned short port = LoopbackPort().port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(peer.command("set port " + std::to_string(port), "set port"));
    RawClient visitor;
    ASSERT_TRUE(visitor.connect(port));
    ASSERT_TRUE(visitor.waitFor("$Lock ", lock));
    EXPECT_EQ(peer.quit(), 0);
  }
  EXPECT_NE(locks[0], locks[1]);
}

}  // namespace
