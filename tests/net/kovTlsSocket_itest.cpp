// The socket's TLS mode against peers that are not ours: Python's ssl
// module and the openssl command line tools, each in a process of its own.

#include "kovSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovTlsContext.h"
#include "kovTlsSession.h"
#include "vxCertificate.h"

namespace {

using Clock = std::chrono::steady_clock;

// A TLS peer for one connection: "server CERT KEY" echoes what it receives
// and says which server name the client asked for; "client PORT COUNT"
// sends COUNT bytes, reads as many back and says the SHA-256 of the
// server's certificate. Neither checks the other's certificate.
const char kPeerScript[] = R"(
import hashlib, socket, ssl, sys
def pattern(count):
    return bytes(i % 251 for i in range(count))
if sys.argv[1] == "server":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    names = []
    context.sni_callback = lambda sock, name, ctx: names.append(name)
    listener = socket.create_server(("127.0.0.1", 0))
    print("port", listener.getsockname()[1], flush=True)
    listener.settimeout(20)
    raw, _ = listener.accept()
    raw.settimeout(20)
    conn = context.wrap_socket(raw, server_side=True)
    print("sni", names[0] if names else "-", flush=True)
    total = 0
    while True:
        data = conn.recv(1 << 20)
        if not data:
            break
        total += len(data)
        conn.sendall(data)
    print("received", total, flush=True)
else:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    count = int(sys.argv[3])
    raw = socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=20)
    conn = context.wrap_socket(raw, server_hostname="peer.test")
    print("version", conn.version(), flush=True)
    data = pattern(count)
    conn.sendall(data)
    back = bytearray()
    while len(back) < count:
        piece = conn.recv(1 << 20)
        if not piece:
            break
        back += piece
    same = "same" if bytes(back) == data else "different"
    print("echoed", len(back), same, hashlib.sha256(conn.getpeercert(True)).hexdigest(), flush=True)
)";

// Byte i is i % 251, the same rule as pattern() in the peer script. As 251 does not divide a power
// of two, buffer-sized blocks differ: byte 256 is 5, not 0, so a block that is lost, repeated or
// swapped shows up in the comparison.
std::string pattern(int count) {
  std::string bytes(count, '\0');
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The output of a shell command; "" when it fails.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  // fgets takes at most 511 characters at a time and keeps the newline, so a longer line arrives
  // in pieces that the append joins again.
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) output += line;
  // A non-zero exit status discards whatever was read, so callers get the whole output of a
  // command that succeeded or an empty string.
  if (pclose(pipe) != 0) return "";
  return output;
}

// Takes digits with or without colons between the pairs. A single digit left at the end is
// dropped, and text that is not hex makes std::stoi throw.
std::vector<unsigned char> bytesOfHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Stepping back one turns the loop's step of two into one, just past the colon. For "AB:CD", i
    // goes 0 (AB), 2 (colon), 3 (CD), and then 5 ends the loop.
    if (hex[i] == ':')
      --i;
    else
      bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string keyprintOfDigestHex(const std::string& hex) {
  std::vector<unsigned char> digest = bytesOfHex(hex);
  // The text returned here cannot equal a real keyprint, so the caller's comparison fails and its
  // message shows the input.
  if (digest.size() != 32) return "bad digest " + hex;
  char text[kKeyprintLength + 1];
  keyprintOfDigest(digest.data(), text);
  return text;
}

// What `openssl x509 -fingerprint -sha256` says of a PEM file, as a keyprint.
std::string opensslKeyprint(const std::string& pemPath) {
  // openssl prints a label, an equals sign and the digest as pairs split by colons. What follows
  // the sign is the digest; a failed command gives empty output and so ends at "no fingerprint".
  std::string out = commandOutput("openssl x509 -noout -fingerprint -sha256 -in " + pemPath);
  size_t equals = out.find('=');
  if (equals == std::string::npos) return "no fingerprint";
  std::string hex = out.substr(equals + 1);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::string plain;
  for (char c : hex)
    if (c != ':') plain += c;
  return keyprintOfDigestHex(plain);
}

// Serves as handler for connecting, listening and accepted sockets alike. All sockets that share
// one recorder add to the same received and errors, so a test that must tell the two ends apart
// gives each its own. The three hooks are optional and run after the event has been recorded.
struct Recorder : kovSocket::kovSocketEH {
  std::vector<std::string> errors;
  std::string received;
  bool secured = false;
  std::vector<kovSocket*> accepted;
  std::function<void(kovSocket*, const char*, int)> onData;
  std::function<void(kovSocket*)> onAccepted;
  std::function<void(kovSocket*)> onSecured;

  ~Recorder() override {
    // Accepted sockets belong to the recorder, so pointers taken from accepted are good only as
    // long as it lives.
    for (kovSocket* s : accepted) delete s;
  }
  void dataReceived(kovSocket* socket, const char* data, int length) override {
    // Appended before the hook runs, so onData sees its own piece already in received and may
    // clear it.
    received.append(data, length);
    if (onData) onData(socket, data, length);
  }
  void connectionRequest(kovSocket*, int descriptor) override {
    // The new socket takes the accepted descriptor and reports to this same recorder. It is stored
    // first, so it has an owner before the hook can start TLS on it.
    accepted.push_back(new kovSocket(this, descriptor));
    if (onAccepted) onAccepted(accepted.back());
  }
  void dataSent(kovSocket*, int, int) override {}
  void connected(kovSocket*) override {}
  void closed(kovSocket*) override {}
  void socketError(kovSocket*, int code, const char* message) override {
    // Recorded as code, space, message, which is the form the tests match, down to the position of
    // the first space.
    errors.push_back(std::to_string(code) + " " + message);
  }
  void tlsEstablished(kovSocket* socket) override {
    secured = true;
    if (onSecured) onSecured(socket);
  }
};

// Polls the sockets (and any that the recorder accepts) until done() holds,
// for at most 20 s.
bool pollUntil(std::vector<kovSocket*> sockets, Recorder* recorder,
               const std::function<bool()>& done) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // These go first, so a connection that a listener accepts here gets its own first poll in the
    // same round. A listener has to be in this list: accepting while the loop below runs would
    // grow the vector being walked.
    for (kovSocket* s : sockets) s->raiseEvent();
    if (recorder != nullptr)
      for (kovSocket* s : recorder->accepted) s->raiseEvent();
    if (done()) return true;
    // A short sleep leaves processor time to the peer process between rounds.
    usleep(100);
  }
  // Asked once more because a condition that also reads the peer's output can turn true during the
  // last sleep.
  return done();
}

// A blocking plain TCP connection to a local port.
int connectPlain(unsigned short port) {
  // The caller closes the descriptor. The kernel completes the connection from the listener's
  // backlog, so this blocking connect returns although the listener, on the same thread, has not
  // been polled yet.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When socket() fails, fd is already -1 and falls through to the return, so both kinds of
  // failure look the same to the caller.
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each test gets its own folder, and with it a new certificate and a TLS context made from that
// pair.
class TlsSocketTest : public LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ours.reset(vxCertificate::loadOrCreate((scratch.path() + "/").c_str()));
    // A fatal failure in SetUp keeps the test body from running, so the tests use ours and context
    // without checking them.
    ASSERT_NE(ours, nullptr);
    context = std::make_unique<kovTlsContext>(ours->certificatePem(), ours->keyPem());
    ASSERT_TRUE(context->isValid());
  }

  // A listener whose connections start TLS as server: at once, or, with
  // detect, once their first bytes show a ClientHello (handed back in).
  void listen(bool detect) {
    // Port 0 lets the system pick a free port, which localPort() then tells; peers can be started
    // only after that.
    ASSERT_EQ(listener.bind(0), 0);
    ASSERT_EQ(listener.listen(), 0);
    port = listener.localPort();
    recorder.onAccepted = [this, detect](kovSocket* accepted) {
      // timeoutMs is read when a connection is accepted, not when listen() is called, so a test
      // has to change it before it polls.
      accepted->setTlsHandshakeTimeout(timeoutMs);
      if (!detect) accepted->startTlsServer(context.get());
    };
    recorder.onData = [this, detect](kovSocket* socket, const char* data, int length) {
      // Plain bytes are expected only with detect; otherwise TLS was started on accepting and data
      // arrives here decrypted.
      if (!socket->isTls()) {
        ASSERT_TRUE(detect);
        ASSERT_TRUE(looksLikeTlsClientHello(reinterpret_cast<const unsigned char*>(data), length));
        // The recorder has already stored the ClientHello as data. Without this, received would
        // begin with handshake bytes.
        recorder.received.clear();
        // These bytes are gone from the descriptor, so the handshake can only get them by being
        // given them here. The return keeps them from being echoed.
        socket->startTlsServer(context.get(), data, length);
        return;
      }
      socket->send(data, length);  // echo
    };
  }

  // Makes a self-signed pair and returns the certificate's path; the key lies beside it as
  // NAME.key, which callers spell out themselves. The key is left without a passphrase, so the
  // peer can load it without asking.
  std::string peerCertificate(const char* name) {
    std::string certificate = scratch.at(std::string(name) + ".pem");
    std::string key = scratch.at(std::string(name) + ".key");
    std::string made = commandOutput(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=peer -keyout " +
        key + " -out " + certificate + " 2>&1 && echo made");
    EXPECT_NE(made.find("made"), std::string::npos) << made;
    return certificate;
  }

  // The order matters, as members are destroyed from the last to the first: the listener goes
  // before the recorder it reports to, and the recorder deletes its accepted sockets before the
  // context they started TLS with.
  ScratchFolder scratch{"tls"};
  std::unique_ptr<vxCertificate> ours;
  std::unique_ptr<kovTlsContext> context;
  Recorder recorder;
  kovSocket listener{&recorder, -1};
  unsigned short port = 0;
  int timeoutMs = kovTlsSession::kHandshakeTimeoutMs;
};

// More than a record each way, so that partial reads and writes happen.
constexpr int kRoundTripBytes = 3 * 1024 * 1024 + 17;

TEST_F(TlsSocketTest, ClientRoundTripsThroughAnIndependentServer) {
  std::string peerPem = peerCertificate("peer");
  ChildProcess peer;
  ASSERT_TRUE(peer.start("/usr/bin/python3",
                         {"-c", kPeerScript, "server", peerPem, scratch.at("peer.key")}));
  std::string line;
  // The script prints this line once its listener is open, so the connect below cannot come too
  // early. substr(5) skips "port ".
  ASSERT_TRUE(peer.waitForLine("port ", line, 20000));
  unsigned short peerPort = static_cast<unsigned short>(std::stoi(line.substr(5)));

  kovSocket client(&recorder, -1);
  ASSERT_EQ(client.connect("127.0.0.1", peerPort), 0);
  // Told while connecting: the handshake follows the connect.
  ASSERT_EQ(client.startTlsClient(context.get(), "peer.test"), 0);
  std::string sent = pattern(kRoundTripBytes);
  // Sending starts from the handshake's own event, so no data is offered before the connection is
  // secured. The hook refers to sent, which therefore has to outlive the polling.
  recorder.onSecured = [&](kovSocket* socket) {
    EXPECT_EQ(socket->send(sent.data(), static_cast<int>(sent.size())), 0);
  };
  // An error ends the wait as well, so a failed handshake is reported at once and not after 20 s.
  ASSERT_TRUE(pollUntil({&client}, nullptr, [&] {
    return recorder.received.size() >= sent.size() || !recorder.errors.empty();
  }));
  // What follows the << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  EXPECT_TRUE(recorder.secured);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 3 MB.
  EXPECT_TRUE(recorder.received == sent);
  ASSERT_TRUE(client.isSecured());
  EXPECT_EQ(client.tlsSession()->peerKeyprint(), opensslKeyprint(peerPem));
  std::string peerDer = scratch.at("peer.der");
  // peerCertificate() is compared with the DER form that openssl writes, byte for byte.
  commandOutput("openssl x509 -outform DER -in " + peerPem + " -out " + peerDer);
  const std::vector<unsigned char>& der = client.tlsSession()->peerCertificate();
  EXPECT_EQ(std::string(der.begin(), der.end()), readFile(peerDer));
  EXPECT_NE(log().find("TLS established: TLSv1.3"), std::string::npos);

  // The server reads until the connection ends and only then prints its total, so the close has to
  // come before the wait for "received".
  client.close();
  ASSERT_TRUE(peer.waitForLine("sni ", line, 20000));
  EXPECT_EQ(line, "sni peer.test");
  ASSERT_TRUE(peer.waitForLine("received ", line, 20000));
  EXPECT_EQ(line, "received " + std::to_string(kRoundTripBytes));
  EXPECT_EQ(peer.waitExit(20000), 0);
}

// The server role, started on the accepted descriptor at once, or after the
// listener read the first bytes itself and handed them back in.
class TlsServerTest : public TlsSocketTest, public testing::WithParamInterface<bool> {};

TEST_P(TlsServerTest, ServerRoundTripsWithAnIndependentClient) {
  listen(GetParam());
  ChildProcess peer;
  ASSERT_TRUE(peer.start("/usr/bin/python3", {"-c", kPeerScript, "client", std::to_string(port),
                                              std::to_string(kRoundTripBytes)}));
  std::string line;
  bool echoed = false;
  ASSERT_TRUE(pollUntil({&listener}, &recorder, [&] {
    // A timeout of 0 keeps the poll from blocking, since the client gets its echo only while our
    // sockets are polled. The "version" line comes first and is passed over; once "echoed" is
    // found reading stops, so line keeps that text for the checks below.
    if (!echoed && peer.readLine(line, 0) && line.rfind("echoed ", 0) == 0) echoed = true;
    return echoed || !recorder.errors.empty();
  }));
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  std::string ourKeyprint = opensslKeyprint(scratch.at(vxCertificate::kCertificateFileName));
  EXPECT_EQ(ours->keyprint(), ourKeyprint);
  // The line reads "echoed 3145745 same DIGEST". The last space splits off the digest, which is
  // checked by itself.
  ASSERT_EQ(line.substr(0, line.rfind(' ')), "echoed " + std::to_string(kRoundTripBytes) + " same");
  // The client hashed the certificate it was shown, so this ties the one used in the handshake to
  // the file on disk.
  EXPECT_EQ(keyprintOfDigestHex(line.substr(line.rfind(' ') + 1)), ourKeyprint);
  ASSERT_EQ(recorder.accepted.size(), 1u);
  EXPECT_TRUE(recorder.accepted[0]->isSecured());
  // The client showed no certificate, and that is accepted.
  EXPECT_STREQ(recorder.accepted[0]->tlsSession()->peerKeyprint(), "");
  EXPECT_EQ(peer.waitExit(20000), 0);
}

// Bool() runs the test with detect false and then true.
INSTANTIATE_TEST_SUITE_P(StartedAtOnceOrAfterDetection, TlsServerTest, testing::Bool());

// Both ends ours: each sees the other's certificate, so the accepting side
// can check a keyprint as well as the connecting one.
TEST_F(TlsSocketTest, BothEndsSeeTheOthersCertificate) {
  listen(false);
  ScratchFolder otherFolder("tls-other");
  std::unique_ptr<vxCertificate> theirs(
      vxCertificate::loadOrCreate((otherFolder.path() + "/").c_str()));
  ASSERT_NE(theirs, nullptr);
  // With equal keyprints the checks below could not tell whose certificate each end had seen.
  ASSERT_STRNE(theirs->keyprint(), ours->keyprint());
  kovTlsContext theirContext(theirs->certificatePem(), theirs->keyPem());
  Recorder clientRecorder;
  kovSocket client(&clientRecorder, -1);
  ASSERT_EQ(client.connect("127.0.0.1", port), 0);
  ASSERT_EQ(client.startTlsClient(&theirContext, "127.0.0.1"), 0);
  clientRecorder.onSecured = [](kovSocket* socket) { socket->send("$MyNick hello|"); };
  ASSERT_TRUE(pollUntil({&client, &listener}, &recorder, [&] {
    // 14 is the length of "$MyNick hello|", which the accepting side echoes.
    return clientRecorder.received.size() == 14 || !clientRecorder.errors.empty() ||
           !recorder.errors.empty();
  }));
  ASSERT_TRUE(clientRecorder.errors.empty()) << clientRecorder.errors[0];
  ASSERT_TRUE(recorder.errors.empty()) << recorder.errors[0];
  EXPECT_EQ(clientRecorder.received, "$MyNick hello|");
  EXPECT_STREQ(client.tlsSession()->peerKeyprint(), ours->keyprint());
  ASSERT_EQ(recorder.accepted.size(), 1u);
  EXPECT_STREQ(recorder.accepted[0]->tlsSession()->peerKeyprint(), theirs->keyprint());
  // Without kernel TLS the file path says so, and the caller sends by copy.
  const kovTlsSession* session = client.tlsSession();
  EXPECT_STREQ(client.sendFilePath(), session->kernelSend() ? "kernel TLS" : "");
  if (!session->kernelSend()) {
    // Cleared so that EINVAL below can only come from this call. Whether the kernel does TLS
    // depends on the machine, and the test passes either way.
    errno = 0;
    EXPECT_EQ(client.sendFile(0, 0, 10), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

// What a bad or silent client does to the server: a clear error, the socket
// closed, never a hang.
struct BadClient {
  const char* name;
  std::string bytes;  // sent, then the connection is closed (unless silent)
  bool silent;
  // Text that the reported error has to contain.
  const char* reason;
};

class TlsBadClientTest : public TlsSocketTest, public testing::WithParamInterface<BadClient> {};

TEST_P(TlsBadClientTest, IsAClearErrorAndAClosedSocket) {
  const BadClient& bad = GetParam();
  // Set before any polling, so the accepted socket gets it; the silent client has to wait out this
  // time.
  timeoutMs = 300;
  listen(false);
  int fd = connectPlain(port);
  ASSERT_GE(fd, 0);
  if (!bad.silent) {
    ASSERT_EQ(write(fd, bad.bytes.data(), bad.bytes.size()),
              static_cast<ssize_t>(bad.bytes.size()));
    // Closes only the sending half: the server reads the bytes and then the end of the stream,
    // which is what cuts the hello short.
    shutdown(fd, SHUT_WR);
  }
  ASSERT_TRUE(pollUntil({&listener}, &recorder, [&] { return !recorder.errors.empty(); }));
  close(fd);
  // Both searches must give the same position, so the phrase starts at the first space and only
  // the code stands before it. In "71 TLS handshake failed: ..." both are 2.
  EXPECT_EQ(recorder.errors[0].find(" TLS handshake failed: "), recorder.errors[0].find(' '))
      << recorder.errors[0];
  EXPECT_NE(recorder.errors[0].find(bad.reason), std::string::npos) << recorder.errors[0];
  // The recorder still owns the socket object after the error, so its state can be read here.
  EXPECT_EQ(recorder.accepted[0]->getState(), kovSocket::UNCONNECTED);
  EXPECT_FALSE(recorder.accepted[0]->isTls());
}

// The hello holds zero bytes, so its length of 14 is given explicitly; a plain C string would end
// at the first zero. Its record header announces 0xc8, or 200 bytes, and only 9 follow the 5
// header bytes. The last argument makes each case's name part of the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsBadClientTest,
    testing::Values(BadClient{"PlainProtocol", "$MyNick someone|$Lock EXTENDEDPROTOCOLabc Pk=x|",
                              false, "wrong version number"},
                    // A ClientHello's first bytes, and then the end.
                    BadClient{
                        "TruncatedHello",
                        std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03\x01\x02\x03", 14),
                        false, "unexpected eof"},
                    BadClient{"Silent", "", true, "timed out"}),
    [](const testing::TestParamInfo<BadClient>& info) { return std::string(info.param.name); });

// A hub of the older protocol that does not speak TLS: it greets with its
// lock, and the client says why it cannot go on.
TEST_F(TlsSocketTest, ClientToAPlainHubIsAClearError) {
  // Bound by hand and not through listen(), because the accepted socket has to stay plain and
  // speak first.
  ASSERT_EQ(listener.bind(0), 0);
  ASSERT_EQ(listener.listen(), 0);
  recorder.onAccepted = [](kovSocket* accepted) {
    accepted->send("$Lock EXTENDEDPROTOCOLabcdefgh Pk=plainhub|$HubName Plain|");
  };
  Recorder clientRecorder;
  kovSocket client(&clientRecorder, -1);
  ASSERT_EQ(client.connect("127.0.0.1", listener.localPort()), 0);
  ASSERT_EQ(client.startTlsClient(context.get(), "localhost"), 0);
  ASSERT_TRUE(
      pollUntil({&client, &listener}, &recorder, [&] { return !clientRecorder.errors.empty(); }));
  // Two recorders keep this error apart from anything the hub's side reports when the client drops
  // the connection.
  EXPECT_EQ(clientRecorder.errors[0],
            std::to_string(EPROTO) + " TLS handshake failed: wrong version number");
  EXPECT_EQ(client.getState(), kovSocket::UNCONNECTED);
  EXPECT_FALSE(clientRecorder.secured);
}

// Security level 0 lets openssl offer TLS 1.1 at all, so that the refusal comes from our server
// and not from the tool.
TEST_F(TlsSocketTest, RefusesTls11) {
  listen(false);
  ChildProcess peer;
  ASSERT_TRUE(peer.start("/usr/bin/openssl",
                         {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1",
                          "-cipher", "DEFAULT@SECLEVEL=0"},
                         {}, true));
  ASSERT_TRUE(pollUntil({&listener}, &recorder, [&] { return !recorder.errors.empty(); }));
  EXPECT_NE(recorder.errors[0].find("TLS handshake failed: unsupported protocol"),
            std::string::npos)
      << recorder.errors[0];
  // s_client reads its standard input, so it is closed before the wait; the exit status then shows
  // that the client's side failed too.
  peer.closeStdin();
  EXPECT_NE(peer.waitExit(20000), 0);
}

TEST(TlsClientHello, IsToldByItsFirstBytes) {
  const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc};
  // Every beginning of a hello counts, even its first byte alone, so a short first read can still
  // be recognised.
  for (int length = 1; length <= static_cast<int>(sizeof hello); ++length)
    EXPECT_TRUE(looksLikeTlsClientHello(hello, length)) << length;
  struct Case {
    std::string bytes;
    bool hello;
  };
  // Rows with zero bytes state their length. The record rows go wrong at different places: the
  // version's first or second byte, the length, the handshake type, or the record type.
  const Case cases[] = {
      {"", false},
      {"$MyNick x|", false},
      {"$Lock ", false},
      {std::string("\x16\x02", 2), false},                  // not version 3
      {std::string("\x16\x03\x09", 3), false},              // no such minor version
      {std::string("\x16\x03\x03\x00\x00", 5), false},      // an empty record
      {std::string("\x16\x03\x03\x00\x40\x02", 6), false},  // a ServerHello
      {std::string("\x17\x03\x03\x00\x40\x01", 6), false},  // application data
  };
  for (const Case& each : cases)
    EXPECT_EQ(looksLikeTlsClientHello(reinterpret_cast<const unsigned char*>(each.bytes.data()),
                                      static_cast<int>(each.bytes.size())),
              each.hello)
        << testing::PrintToString(each.bytes);
}

}  // namespace
