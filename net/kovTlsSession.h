#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

class kovTlsContext;
struct ssl_st;

enum class kovTlsRole { client, server };

// What one step of a session came to: done (ok), it must wait until the
// descriptor is readable or writable, the peer ended the session cleanly,
// or it failed (failure() says why).
enum class kovTlsIo { ok, wantRead, wantWrite, closed, failed };

// One TLS session over a non-blocking descriptor that someone else owns
// (kovSocket): the handshake in steps, then reads and writes that never
// block, and what the peer showed of itself. Nothing here waits.
class kovTlsSession {
 public:
  // The time a handshake may take before the socket drops it.
  static constexpr int kHandshakeTimeoutMs = 15000;

  // serverName is sent as SNI by a client (null or an address: none).
  // alreadyRead holds bytes of the descriptor that were read before the
  // session began (a listener's look at a ClientHello); they are read first.
  kovTlsSession(kovTlsContext* context, int descriptor, kovTlsRole role, const char* serverName,
                const char* alreadyRead, int alreadyReadLength);
  ~kovTlsSession();
  kovTlsSession(const kovTlsSession&) = delete;
  kovTlsSession& operator=(const kovTlsSession&) = delete;

  // The handshake's clock starts now (when the TCP connection is there).
  void startClock(int timeoutMs);
  bool isOverdue() const;
  int64_t msUntilDeadline() const;

  // One step of the handshake; ok once it is done (the peer's certificate
  // is then read).
  kovTlsIo handshake();
  bool isEstablished() const { return established; }

  // Plain bytes; *count is what was read or written when the result is ok.
  kovTlsIo read(char* buffer, int size, int* count);
  kovTlsIo write(const char* data, int length, int* count);
  // Like sendfile(2): the bytes sent, or -1 with errno set: EAGAIN when the
  // socket would block, EINVAL when the send path is not kernel TLS (then
  // the caller reads the file and writes it).
  ssize_t sendFile(int fileDescriptor, off_t offset, size_t length);
  // Sends our close_notify once, without waiting for the peer's.
  void shutdown();

  // The loop should wake this session when the descriptor is writable.
  bool wantsWrite() const { return lastWant == kovTlsIo::wantWrite; }
  // Plain bytes that a read would return without touching the descriptor.
  bool hasBufferedInput() const;

  // Why the last step failed, and the errno value that stands for it
  // (EPROTO for a TLS failure).
  const char* failure() const { return failureText.c_str(); }
  int failureCode() const { return failureErrno; }

  // After the handshake: the peer's certificate as DER (empty when it showed
  // none) and its keyprint ("SHA256/..."; empty without a certificate).
  const std::vector<unsigned char>& peerCertificate() const { return peerDer; }
  const char* peerKeyprint() const { return peerKeyprintText.c_str(); }
  // "TLSv1.3" and the cipher's name.
  const char* protocolVersion() const;
  const char* cipherName() const;
  // Whether the kernel encrypts what we send (and what we receive).
  bool kernelSend() const;
  bool kernelReceive() const;

 private:
  kovTlsIo outcome(int result, const char* during);
  void readPeerCertificate();

  ssl_st* ssl;
  bool established = false;
  bool shutDown = false;
  kovTlsIo lastWant;
  int64_t deadlineMs = -1;
  std::string failureText;
  int failureErrno = 0;
  std::vector<unsigned char> peerDer;
  std::string peerKeyprintText;
};

// Whether the bytes could begin a TLS record that carries a ClientHello:
// handshake record (0x16), version 3.x, and, as far as there are bytes, a
// ClientHello (type 1) in it. False for no bytes. A listener that speaks
// both tells an encrypted client by its first bytes with this.
bool looksLikeTlsClientHello(const unsigned char* bytes, int length);
