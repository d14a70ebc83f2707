/*
 * Runs a TLS session through OpenSSL over a descriptor that stays the caller's to close. The
 * constructor attaches the descriptor and picks the role; handshake() is then called again and
 * again until it returns ok, after which read, write and sendFile carry the data. When OpenSSL
 * does not succeed, these four pass its answer to outcome(), which records in lastWant what to
 * wait for, or in failureText and failureErrno why it ended. A constructor that fails leaves ssl
 * null, and the other methods test for that before they use it.
 */
#include "kovTlsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kovAlloc.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "vxCertificate.h"

namespace {

// A filter that first serves bytes read from the descriptor before the
// session began, then reads through to the socket below it. Every control
// goes to the socket, so that kernel TLS and the descriptor work through
// it as they do on the socket itself.
struct AlreadyRead {
  std::string bytes;
  // Index of the next byte to serve; it never passes bytes.size(), and once equal to it reads go
  // to the socket.
  size_t at = 0;
};

// One call serves stored bytes or socket bytes, never both. With 11 bytes stored and size 5, calls
// give 5, 5 and 1, and the fourth reads the socket.
int alreadyReadRead(BIO* bio, char* out, int size) {
  AlreadyRead* state = static_cast<AlreadyRead*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (state->at < state->bytes.size()) {
    size_t left = state->bytes.size() - state->at;
    int given = left < static_cast<size_t>(size) ? static_cast<int>(left) : size;
    memcpy(out, state->bytes.data() + state->at, given);
    state->at += given;
    return given;
  }
  BIO* next = BIO_next(bio);
  if (next == nullptr) return 0;
  int got = BIO_read(next, out, size);
  // The session looks at the retry flags of this BIO, not of the socket below. Without the copy, a
  // socket that would block would look like a broken connection instead of a wait.
  BIO_copy_next_retry(bio);
  return got;
}

int alreadyReadWrite(BIO* bio, const char* data, int length) {
  BIO* next = BIO_next(bio);
  if (next == nullptr) return 0;
  BIO_clear_retry_flags(bio);
  int wrote = BIO_write(next, data, length);
  BIO_copy_next_retry(bio);
  return wrote;
}

long alreadyReadControl(BIO* bio, int command, long number, void* pointer) {
  AlreadyRead* state = static_cast<AlreadyRead*>(BIO_get_data(bio));
  BIO* next = BIO_next(bio);
  long below = next != nullptr ? BIO_ctrl(next, command, number, pointer) : 0;
  // Stored bytes count as pending too: with 300 stored and 100 served, 200 are added to what the
  // socket reports.
  if (command == BIO_CTRL_PENDING)
    return below + static_cast<long>(state->bytes.size() - state->at);
  return below;
}

// The state belongs to the BIO from here on and is deleted in alreadyReadDestroy, so freeing the
// BIO is enough.
int alreadyReadCreate(BIO* bio) {
  BIO_set_data(bio, new AlreadyRead);
  BIO_set_init(bio, 1);
  return 1;
}

int alreadyReadDestroy(BIO* bio) {
  delete static_cast<AlreadyRead*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* alreadyReadMethod() {
  // Built on the first call and shared by later sessions; it is not freed, since live BIOs point
  // to it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "already read");
    BIO_meth_set_read(made, alreadyReadRead);
    BIO_meth_set_write(made, alreadyReadWrite);
    BIO_meth_set_ctrl(made, alreadyReadControl);
    BIO_meth_set_create(made, alreadyReadCreate);
    BIO_meth_set_destroy(made, alreadyReadDestroy);
    return made;
  }();
  return method;
}

// The session reads through the filter and writes to the socket directly,
// which is where kernel TLS takes over the send path.
bool attachWithAlreadyRead(SSL* ssl, int descriptor, const char* bytes, int length) {
  BIO* filter = BIO_new(alreadyReadMethod());
  // BIO_NOCLOSE keeps the descriptor open when the session frees its BIOs.
  BIO* reading = BIO_new_socket(descriptor, BIO_NOCLOSE);
  BIO* writing = BIO_new_socket(descriptor, BIO_NOCLOSE);
  if (filter == nullptr || reading == nullptr || writing == nullptr) {
    BIO_free(filter);
    BIO_free(reading);
    BIO_free(writing);
    return false;
  }
  // The bytes are copied, so the caller's buffer need not outlive the call.
  static_cast<AlreadyRead*>(BIO_get_data(filter))->bytes.assign(bytes, length);
  // SSL_set_bio takes ownership of both chains, so SSL_free releases them later. BIO_push returns
  // the filter, which becomes the head of the read chain.
  SSL_set_bio(ssl, BIO_push(filter, reading), writing);
  return true;
}

bool isNumericAddress(const char* host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host, &v4) == 1 || inet_pton(AF_INET6, host, &v6) == 1;
}

}  // namespace

// lastWant starts with what the role needs first: a client has to write its ClientHello, a server
// has to wait for one.
kovTlsSession::kovTlsSession(kovTlsContext* context, int descriptor, kovTlsRole role,
                             const char* serverName, const char* alreadyRead, int alreadyReadLength)
    : ssl(nullptr),
      lastWant(role == kovTlsRole::client ? kovTlsIo::wantWrite : kovTlsIo::wantRead) {
  kovAssert(context != nullptr && context->isValid());
  ERR_clear_error();
  ssl = SSL_new(context->handle());
  bool attached = false;
  if (ssl != nullptr) {
    attached = alreadyReadLength > 0
                   ? attachWithAlreadyRead(ssl, descriptor, alreadyRead, alreadyReadLength)
                   : SSL_set_fd(ssl, descriptor) == 1;
  }
  if (!attached) {
    char reason[256];
    failureText = kovTlsTakeErrors(reason, sizeof reason, "could not start a session");
    failureErrno = ENOMEM;
    SSL_free(ssl);
    ssl = nullptr;
    return;
  }
  if (role == kovTlsRole::server) {
    SSL_set_accept_state(ssl);
    return;
  }
  SSL_set_connect_state(ssl);
  // SNI names a host; an address is never sent as one.
  if (serverName != nullptr && serverName[0] != '\0' && !isNumericAddress(serverName))
    SSL_set_tlsext_host_name(ssl, serverName);
}

kovTlsSession::~kovTlsSession() { SSL_free(ssl); }

void kovTlsSession::startClock(int timeoutMs) { deadlineMs = monotonicMilliseconds() + timeoutMs; }

bool kovTlsSession::isOverdue() const {
  return !established && deadlineMs >= 0 && monotonicMilliseconds() >= deadlineMs;
}

// -1 means no deadline applies, so a missed one gives 0 instead of a negative number. With a start
// at 5000 and a timeout of 10000, the result is 3000 at 12000 and 0 at 16000.
int64_t kovTlsSession::msUntilDeadline() const {
  if (established || deadlineMs < 0) return -1;
  int64_t left = deadlineMs - monotonicMilliseconds();
  return left > 0 ? left : 0;
}

// Sorts out SSL's answer: a wait, a clean end, or a failure with its reason.
kovTlsIo kovTlsSession::outcome(int result, const char* during) {
  int error = SSL_get_error(ssl, result);
  // Copied at once, because later calls may overwrite errno.
  int systemError = errno;
  switch (error) {
    case SSL_ERROR_WANT_READ:
      lastWant = kovTlsIo::wantRead;
      return lastWant;
    case SSL_ERROR_WANT_WRITE:
      lastWant = kovTlsIo::wantWrite;
      return lastWant;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      failureText = "the peer ended the session";
      failureErrno = 0;
      return kovTlsIo::closed;
    case SSL_ERROR_SYSCALL: {
      char reason[256];
      const char* fallback = systemError != 0 ? strerror(systemError) : "the connection was closed";
      failureText = kovTlsTakeErrors(reason, sizeof reason, fallback);
      failureErrno = systemError != 0 ? systemError : 0;
      // errno was zeroed before the call, so 0 here means the stream ended without a system error.
      // After the handshake that counts as a close; during it, as a failure.
      if (systemError == 0 && established) return kovTlsIo::closed;
      return kovTlsIo::failed;
    }
    default: {
      char reason[256];
      failureText = kovTlsTakeErrors(reason, sizeof reason, during);
      failureErrno = EPROTO;
      return kovTlsIo::failed;
    }
  }
}

kovTlsIo kovTlsSession::handshake() {
  if (ssl == nullptr) return kovTlsIo::failed;
  if (established) return kovTlsIo::ok;
  // SSL_get_error also looks at this thread's error queue, so an entry left by another session
  // could turn a plain wait into a failure.
  ERR_clear_error();
  errno = 0;
  int result = SSL_do_handshake(ssl);
  if (result != 1) return outcome(result, "the handshake broke off");
  established = true;
  lastWant = kovTlsIo::ok;
  readPeerCertificate();
  return kovTlsIo::ok;
}

void kovTlsSession::readPeerCertificate() {
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (certificate == nullptr) return;
  // The first i2d_X509 call only measures. The second writes and advances the pointer it is given,
  // hence the separate variable.
  int length = i2d_X509(certificate, nullptr);
  if (length > 0) {
    peerDer.resize(length);
    unsigned char* at = peerDer.data();
    i2d_X509(certificate, &at);
    char keyprint[kKeyprintLength + 1];
    keyprintOfCertificate(peerDer.data(), length, keyprint);
    peerKeyprintText = keyprint;
  }
  // SSL_get1_peer_certificate hands over a reference of its own, which must be released here.
  X509_free(certificate);
}

kovTlsIo kovTlsSession::read(char* buffer, int size, int* count) {
  *count = 0;
  if (ssl == nullptr) return kovTlsIo::failed;
  ERR_clear_error();
  errno = 0;
  size_t got = 0;
  if (SSL_read_ex(ssl, buffer, static_cast<size_t>(size), &got) == 1) {
    *count = static_cast<int>(got);
    lastWant = kovTlsIo::ok;
    return kovTlsIo::ok;
  }
  return outcome(0, "could not read");
}

// The count may be less than length, as the context allows partial writes: of 40000 bytes, one
// call may take a single record of 16384, leaving 23616 for the next. After a wait, the same bytes
// must be offered again.
kovTlsIo kovTlsSession::write(const char* data, int length, int* count) {
  *count = 0;
  if (ssl == nullptr) return kovTlsIo::failed;
  ERR_clear_error();
  errno = 0;
  size_t wrote = 0;
  if (SSL_write_ex(ssl, data, static_cast<size_t>(length), &wrote) == 1) {
    *count = static_cast<int>(wrote);
    lastWant = kovTlsIo::ok;
    return kovTlsIo::ok;
  }
  return outcome(0, "could not write");
}

// Translates the session's answers into those of sendfile(2): either wait becomes EAGAIN, and an
// end without an error number becomes EPIPE.
ssize_t kovTlsSession::sendFile(int fileDescriptor, off_t offset, size_t length) {
  if (ssl == nullptr || !established || !kernelSend()) {
    errno = EINVAL;
    return -1;
  }
  ERR_clear_error();
  errno = 0;
  ossl_ssize_t sent = SSL_sendfile(ssl, fileDescriptor, offset, length, 0);
  if (sent >= 0) {
    lastWant = kovTlsIo::ok;
    return sent;
  }
  kovTlsIo step = outcome(static_cast<int>(sent), "could not send the file");
  if (step == kovTlsIo::wantWrite || step == kovTlsIo::wantRead) {
    errno = EAGAIN;
  } else {
    errno = failureErrno != 0 ? failureErrno : EPIPE;
  }
  return -1;
}

void kovTlsSession::shutdown() {
  if (ssl == nullptr || !established || shutDown) return;
  // Set before the attempt, so the closing alert is tried once even if it fails.
  shutDown = true;
  ERR_clear_error();
  // Half of the closing exchange is enough: the descriptor closes next.
  if (SSL_shutdown(ssl) < 0) ERR_clear_error();
}

// Counts decrypted bytes of a record read in part. The descriptor does not turn readable for them,
// so a loop that watches it alone would leave them lying.
bool kovTlsSession::hasBufferedInput() const { return ssl != nullptr && SSL_pending(ssl) > 0; }

const char* kovTlsSession::protocolVersion() const {
  return ssl != nullptr ? SSL_get_version(ssl) : "";
}

const char* kovTlsSession::cipherName() const {
  return ssl != nullptr ? SSL_get_cipher_name(ssl) : "";
}

bool kovTlsSession::kernelSend() const {
  return ssl != nullptr && BIO_get_ktls_send(SSL_get_wbio(ssl)) != 0;
}

bool kovTlsSession::kernelReceive() const {
  return ssl != nullptr && BIO_get_ktls_recv(SSL_get_rbio(ssl)) != 0;
}

// Judges a prefix: a test applies only once its byte is there, so a lone 0x16 passes and more
// bytes can still turn the answer to false.
bool looksLikeTlsClientHello(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length < 1 || bytes[0] != 0x16) return false;
  // The record's version is 3.x (3.1 from most clients, 3.3 at most).
  if (length >= 2 && bytes[1] != 0x03) return false;
  if (length >= 3 && bytes[2] > 0x04) return false;
  // The record's length: a ClientHello is never empty and fits a record.
  if (length >= 5) {
    // The length is big-endian: 0x02 0x00 is 512 and passes, while 0x00 0x03 is 3, too short for
    // the four-byte handshake header.
    int recordLength = (bytes[3] << 8) | bytes[4];
    if (recordLength < 4 || recordLength > 16384 + 2048) return false;
  }
  return length < 6 || bytes[5] == 0x01;
}
