#pragma once

struct ssl_ctx_st;

// The TLS settings that every encrypted connection shares, for either role:
// TLS 1.2 and 1.3 only, no compression, no renegotiation, the system's
// ciphers, and kernel TLS where the kernel offers it. Peers' certificates
// are self-signed as a rule, so no chain and no host name is checked here:
// the caller compares the peer's keyprint (kovTlsSession). As server it
// asks for the client's certificate but takes a client without one.
class kovTlsContext {
 public:
  // Our certificate and its key as PEM texts; both null for a context that
  // can only be a client without a certificate. isValid() is false, with a
  // log line, when they do not load or do not belong together.
  kovTlsContext(const char* certificatePem, const char* keyPem);
  ~kovTlsContext();
  kovTlsContext(const kovTlsContext&) = delete;
  kovTlsContext& operator=(const kovTlsContext&) = delete;

  bool isValid() const { return context != nullptr; }
  // Kernel TLS is asked for by default; off, every record goes through
  // SSL_write (for a comparison).
  void setKernelTls(bool on);
  ssl_ctx_st* handle() const { return context; }

 private:
  bool useIdentity(const char* certificatePem, const char* keyPem);

  ssl_ctx_st* context;
};

// OpenSSL's reasons for the failures queued on this thread, oldest first,
// joined by "; " (the queue is emptied); `fallback` when there is none.
const char* kovTlsTakeErrors(char* text, int size, const char* fallback);
