#include "kovTlsContext.h"

#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "vxLog.h"

namespace {

// Self-signed certificates are the norm, and a peer without one is taken
// too: whether the other side is the one expected is the caller's keyprint
// check, made once the handshake is done.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

const char* kovTlsTakeErrors(char* text, int size, const char* fallback) {
  text[0] = '\0';
  int used = 0;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    char unnamed[32];
    if (reason == nullptr) {
      snprintf(unnamed, sizeof unnamed, "error %d", ERR_GET_REASON(code));
      reason = unnamed;
    }
    // A reason repeated by the layers above it says nothing new.
    if (strstr(text, reason) != nullptr) continue;
    int wrote = snprintf(text + used, size - used, "%s%s", used > 0 ? "; " : "", reason);
    if (wrote < 0 || wrote >= size - used) break;
    used += wrote;
  }
  if (text[0] == '\0') snprintf(text, size, "%s", fallback);
  return text;
}

kovTlsContext::kovTlsContext(const char* certificatePem, const char* keyPem) : context(nullptr) {
  SSL_CTX* made = SSL_CTX_new(TLS_method());
  if (made == nullptr) {
    char reason[256];
    vxLog(vxLogLevel::error, "Could not set up TLS: %s",
          kovTlsTakeErrors(reason, sizeof reason, "no reason"));
    return;
  }
  context = made;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_ENABLE_KTLS | SSL_OP_NO_TICKET);
  // A record written in part is finished from the same queued bytes, which
  // may have moved in between; and one written record is progress.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Connections are never resumed: no tickets to send after the handshake.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, acceptAnyCertificate);
  if (certificatePem == nullptr && keyPem == nullptr) return;
  if (certificatePem == nullptr || keyPem == nullptr || !useIdentity(certificatePem, keyPem)) {
    SSL_CTX_free(context);
    context = nullptr;
  }
}

kovTlsContext::~kovTlsContext() { SSL_CTX_free(context); }

void kovTlsContext::setKernelTls(bool on) {
  if (context == nullptr) return;
  if (on) {
    SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
  } else {
    SSL_CTX_clear_options(context, SSL_OP_ENABLE_KTLS);
  }
}

bool kovTlsContext::useIdentity(const char* certificatePem, const char* keyPem) {
  BIO* certificateText = BIO_new_mem_buf(certificatePem, -1);
  BIO* keyText = BIO_new_mem_buf(keyPem, -1);
  X509* certificate = certificateText != nullptr
                          ? PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr)
                          : nullptr;
  EVP_PKEY* key =
      keyText != nullptr ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
  bool used = certificate != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context, certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  if (!used) {
    char reason[256];
    vxLog(vxLogLevel::error, "Could not use the certificate for TLS: %s",
          kovTlsTakeErrors(reason, sizeof reason, "unreadable"));
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  BIO_free(certificateText);
  BIO_free(keyText);
  return used;
}
