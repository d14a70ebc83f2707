/*
 * Each TLS copy is a pair of processes: tlsCopy listens, forks, and the child runs sendFile while
 * the parent receives. Both sides are single-threaded loops that call raiseEvent on a kovSocket
 * and then wait in poll; the work happens in the callbacks of Sender and Receiver. The child
 * reports back through its exit status alone, which carries both success and the send path used.
 * The source, the target and the certificates live in one scratch folder that must exist before
 * the fork.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchSupport.h"
#include "kovSocket.h"
#include "kovTlsContext.h"
#include "vxCertificate.h"

// A file (1 GiB, or VEXLIN_TLS_BENCH_MB) through our TLS layer over
// loopback: a child process sends it on a kovSocket speaking TLS as client,
// this process receives it on the accepted kovSocket speaking TLS as server
// and writes it to a file. The sender goes by SSL_sendfile when the kernel
// encrypts (kernel TLS), else it reads the file in pieces and queues them;
// the run says which path ran ("kernel_tls" 1 or 0). Set against the plain
// copy of benchSupport.h (sendfile, recv into 1 MiB, write), measured in
// the same round; "ratio" is the plain copy's time over ours.
//
//   bash scripts/bench tls

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPieceBytes = 256 * 1024;
// The queue is refilled once less than 256 KiB waits, and topUp then adds pieces until at least 1
// MiB does, so the socket does not run dry between two dataSent calls.
constexpr int kQueueLow = kPieceBytes;
constexpr int kQueueHigh = 4 * kPieceBytes;
constexpr size_t kSendfilePiece = 1 << 20;

struct Scratch {
  std::string folder;
  std::string source;
  int64_t bytes = 0;

  Scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    char pattern[512];
    snprintf(pattern, sizeof pattern, "%s/vexlin-tls-bench-XXXXXX", base.c_str());
    if (mkdtemp(pattern) == nullptr) abort();
    folder = pattern;
    source = folder + "/source.bin";
    bytes = benchsupport::fileBytesFrom("VEXLIN_TLS_BENCH_MB");
    int out = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(1 << 20);
    // The low byte of i * 131 alone would repeat every 256 bytes; the shifted term changes every
    // 512, so i = 0 gives 0 and i = 512 gives 1.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    // Only whole 1 MiB blocks are written, so the file matches bytes when bytes is a multiple of 1
    // MiB; the benchmark compares the received count with bytes.
    for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size()))
      if (write(out, block.data(), block.size()) != static_cast<ssize_t>(block.size())) abort();
    close(out);
  }
  ~Scratch() {
    std::string command = "rm -rf '" + folder + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder.c_str());
  }
};

// Built on the first call, which the benchmark makes before any fork, so the child inherits the
// same folder instead of making its own.
Scratch& scratch() {
  static Scratch made;
  return made;
}

// Waits until the socket can move, or 100 ms.
void waitFor(kovSocket* socket) {
  // POLLOUT is asked for only while output is pending: an idle socket is nearly always writable,
  // and poll would return at once and spin.
  pollfd watch = {socket->descriptor(),
                  static_cast<short>(POLLIN | (socket->wantsWrite() ? POLLOUT : 0)), 0};
  if (poll(&watch, 1, 100) < 0 && errno != EINTR) perror("poll");
}

// The sending side, in the child: connects, starts TLS and sends the file.
struct Sender : kovSocket::kovSocketEH {
  int file = -1;
  int64_t size = 0;
  int64_t position = 0;
  bool secured = false;
  bool failed = false;

  void topUp(kovSocket* socket) {
    static std::vector<char> piece(kPieceBytes);
    while (position < size && socket->queuedBytes() < kQueueHigh) {
      int64_t left = size - position;
      int wanted = left < kPieceBytes ? static_cast<int>(left) : kPieceBytes;
      // pread takes its offset from position, the one record of progress shared with sendDirect.
      // Reading nothing before size is reached counts as failure.
      ssize_t got = pread(file, piece.data(), wanted, position);
      if (got <= 0) {
        failed = true;
        return;
      }
      socket->send(piece.data(), static_cast<int>(got));
      position += got;
    }
  }
  // False when the socket cannot take the file directly.
  bool sendDirect(kovSocket* socket) {
    while (position < size) {
      size_t left = static_cast<size_t>(size - position);
      ssize_t sent =
          socket->sendFile(file, position, left < kSendfilePiece ? left : kSendfilePiece);
      // A partial send just moves position on, so a later fallback to topUp resumes at the first
      // unsent byte.
      if (sent > 0) {
        position += sent;
        continue;
      }
      // A full socket is no refusal: true keeps the direct path, and sendFile tries again after
      // waitFor.
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) return false;
      failed = true;
      return true;
    }
    return true;
  }
  void dataReceived(kovSocket*, const char*, int) override {}
  void connectionRequest(kovSocket*, int descriptor) override { close(descriptor); }
  void dataSent(kovSocket* socket, int, int stillQueued) override {
    if (stillQueued < kQueueLow) topUp(socket);
  }
  void connected(kovSocket*) override {}
  void closed(kovSocket*) override {}
  void socketError(kovSocket*, int code, const char* message) override {
    fprintf(stderr, "sender: %d %s\n", code, message);
    failed = true;
  }
  void tlsEstablished(kovSocket*) override { secured = true; }
};

// Exit codes: 3 for the source file, 4 for connecting or starting TLS, 5 for a failed transfer, 10
// for a finished direct send, 0 for a finished queued one.
[[noreturn]] void sendFile(unsigned short port, const char* source, bool kernelTls) {
  std::unique_ptr<vxCertificate> certificate(
      vxCertificate::loadOrCreate((scratch().folder + "/sender-").c_str()));
  kovTlsContext context(certificate->certificatePem(), certificate->keyPem());
  context.setKernelTls(kernelTls);
  Sender sender;
  sender.file = open(source, O_RDONLY);
  struct stat status;
  if (sender.file < 0 || fstat(sender.file, &status) != 0) _exit(3);
  sender.size = status.st_size;
  kovSocket socket(&sender, -1);
  if (socket.connect("127.0.0.1", port) != 0 || socket.startTlsClient(&context, nullptr) != 0)
    _exit(4);
  // Once sendDirect refuses, this stays false for the rest of the run, and topUp takes over in the
  // same pass.
  bool direct = true;
  while (!sender.failed) {
    socket.raiseEvent();
    if (sender.secured && socket.isSecured()) {
      if (direct) direct = sender.sendDirect(&socket);
      if (!direct) sender.topUp(&socket);
      // Reaching the end of the file is not enough, since pieces handed to send may still wait in
      // the socket's queue.
      if (sender.position == sender.size && !socket.hasQueuedBytes()) break;
    }
    waitFor(&socket);
  }
  socket.close();
  // _exit skips static destructors; a normal exit would run the child's copy of ~Scratch and
  // delete the folder the parent is still using.
  _exit(sender.failed ? 5 : (direct ? 10 : 0));
}

// The receiving side: takes the one connection, starts TLS and writes what
// arrives into the target file until the sender closes.
struct Receiver : kovSocket::kovSocketEH {
  // Borrowed; it must be set before the first connection request and outlive the accepted socket.
  kovTlsContext* context = nullptr;
  std::unique_ptr<kovSocket> accepted;
  int out = -1;
  int64_t received = 0;
  // Set by socketError alone, whatever the cause, so the byte count is what tells a whole transfer
  // from a broken one.
  bool ended = false;

  void dataReceived(kovSocket*, const char* data, int length) override {
    // write may take less than asked: of 16384 bytes it may take 10000, and the next round writes
    // the remaining 6384.
    for (int written = 0; written < length;) {
      ssize_t n = write(out, data + written, static_cast<size_t>(length - written));
      if (n <= 0) abort();
      written += static_cast<int>(n);
    }
    received += length;
  }
  void connectionRequest(kovSocket*, int descriptor) override {
    accepted = std::make_unique<kovSocket>(this, descriptor);
    // TLS starts before tlsCopy first calls raiseEvent on this socket.
    accepted->startTlsServer(context);
  }
  void dataSent(kovSocket*, int, int) override {}
  void connected(kovSocket*) override {}
  void closed(kovSocket*) override {}
  void socketError(kovSocket*, int, const char*) override { ended = true; }
};

struct TlsRun {
  double seconds = 0;
  int64_t received = 0;
  bool kernelPath = false;
};

TlsRun tlsCopy(const char* source, const char* target, bool kernelTls) {
  // Kept across runs and obtained before the clock starts; the child's own certificate, context
  // and handshake fall inside the measured time.
  static std::unique_ptr<vxCertificate> certificate(
      vxCertificate::loadOrCreate((scratch().folder + "/receiver-").c_str()));
  kovTlsContext context(certificate->certificatePem(), certificate->keyPem());
  context.setKernelTls(kernelTls);
  Receiver receiver;
  receiver.context = &context;
  receiver.out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  kovSocket listener(&receiver, -1);
  // Listening before the fork lets the child connect at once, and port 0 leaves the choice to the
  // system, so localPort is read afterwards.
  if (receiver.out < 0 || listener.bind(0) != 0 || listener.listen() != 0) abort();
  unsigned short port = listener.localPort();
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) sendFile(port, source, kernelTls);
  auto deadline = start + std::chrono::minutes(5);
  while (!receiver.accepted && Clock::now() < deadline) {
    listener.raiseEvent();
    waitFor(&listener);
  }
  while (receiver.accepted && !receiver.ended && Clock::now() < deadline) {
    receiver.accepted->raiseEvent();
    // Checking ended again avoids a last wait of up to 100 ms that would count as copy time.
    if (!receiver.ended) waitFor(receiver.accepted.get());
  }
  if (close(receiver.out) != 0) abort();
  TlsRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.received = receiver.received;
  int status = 0;
  waitpid(child, &status, 0);
  // Reaps the child and accepts only the two success codes.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 10)) abort();
  run.kernelPath = WEXITSTATUS(status) == 10;
  return run;
}

void BM_TlsVersusPlainCopy(benchmark::State& state) {
  bool kernelTls = state.range(0) != 0;
  Scratch& files = scratch();
  std::string target = files.folder + "/target.bin";
  std::vector<double> tlsSeconds;
  std::vector<double> plainSeconds;
  bool kernelPath = false;
  for (auto _ : state) {
    TlsRun run = tlsCopy(files.source.c_str(), target.c_str(), kernelTls);
    if (run.received != files.bytes) {
      state.SkipWithError("the TLS copy lost bytes");
      return;
    }
    kernelPath = run.kernelPath;
    int64_t received = 0;
    double plain =
        benchsupport::sendfileCopySeconds(files.source.c_str(), target.c_str(), &received);
    tlsSeconds.push_back(run.seconds);
    plainSeconds.push_back(plain);
    // Only the TLS copy is reported as iteration time; the plain copy shows up in the counters
    // alone.
    state.SetIterationTime(run.seconds);
  }
  double mib = static_cast<double>(files.bytes) / (1024.0 * 1024.0);
  state.counters["MiB"] = mib;
  // For example, 1024 MiB with a median of 0.5 s gives 2048.
  state.counters["tls_MiBps"] = mib / benchsupport::median(tlsSeconds);
  state.counters["plain_MiBps"] = mib / benchsupport::median(plainSeconds);
  state.counters["ratio"] = benchsupport::medianRatio(plainSeconds, tlsSeconds);
  state.counters["kernel_tls"] = kernelPath ? 1 : 0;
  state.SetLabel(kernelPath ? "send path: kernel TLS (SSL_sendfile)"
                            : (kernelTls ? "send path: SSL_write (kernel TLS not offered)"
                                         : "send path: SSL_write (kernel TLS off)"));
}

}  // namespace

// Argument 1 asks for kernel TLS and may still fall back to queued pieces, which the label shows;
// argument 0 turns it off.
BENCHMARK(BM_TlsVersusPlainCopy)
    ->ArgName("ktls")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
