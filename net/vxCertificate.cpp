/*
 * Keeps a self-signed certificate and its key as two PEM files in a folder, and derives the
 * keyprint from the certificate's SHA-256. loadOrCreate() reads the files and passes them to
 * adopt(), which takes a pair only when both parse and belong together. Failing that, makePair()
 * generates a new pair, which goes through adopt() as well before it is written. The object's
 * fields are therefore filled in one place, whether the pair was read or made.
 */
#include "vxCertificate.h"

#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovTlsContext.h"
#include "vxLog.h"

vxCertificate* ourCertificate = nullptr;

namespace {

// Long enough that nobody meets its end; peers check the keyprint, not the
// dates.
constexpr long kValidSeconds = 20L * 365 * 24 * 60 * 60;

// BIO_get_mem_data() points into the BIO's own memory, so the text is copied out before the caller
// frees the BIO.
std::string textOf(BIO* memory) {
  char* data = nullptr;
  long length = BIO_get_mem_data(memory, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// A length of 0 or less becomes an empty text, which adopt() then refuses because no PEM block is
// found in it.
std::string fileText(const char* path) {
  char* bytes = nullptr;
  int64_t length = readWholeFile(&bytes, path);
  std::string text(bytes, static_cast<size_t>(length > 0 ? length : 0));
  kovFree(bytes);
  return text;
}

// A new EC P-256 key and a self-signed certificate for it, as PEM texts.
bool makePair(std::string* certificatePem, std::string* keyPem) {
  // Everything is created up front and freed at the end, whatever happened between. The OpenSSL
  // free functions accept null, so a creation that failed needs no path of its own.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  BIO* certificateText = BIO_new(BIO_s_mem());
  BIO* keyText = BIO_new(BIO_s_mem());
  unsigned char serial[16];
  bool made = key != nullptr && certificate != nullptr && certificateText != nullptr &&
              keyText != nullptr && RAND_bytes(serial, sizeof serial) == 1;
  if (made) {
    // DER puts a zero byte before a positive number whose top bit is set; with the bit cleared
    // (0x9c becomes 0x1c) the serial stays within 16 bytes.
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    X509_NAME* name = X509_get_subject_name(certificate);
    // The chain stops at the first call that fails, and its order matters. The name is filled in
    // before it is copied as the issuer, because subject and issuer are the same in a self-signed
    // certificate, and the signature comes after the fields it covers. The validity starts a day
    // in the past, so a peer whose clock is some hours slow does not find the certificate not yet
    // valid.
    made =
        number != nullptr && X509_set_version(certificate, X509_VERSION_3) == 1 &&
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr &&
        X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 60 * 60) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(certificate), kValidSeconds) != nullptr &&
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>(vxCertificate::kSubjectName), -1, -1, 0) == 1 &&
        X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, key) == 1 &&
        X509_sign(certificate, key, EVP_sha256()) > 0 &&
        PEM_write_bio_X509(certificateText, certificate) == 1 &&
        PEM_write_bio_PrivateKey(keyText, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BN_free(number);
  }
  if (made) {
    *certificatePem = textOf(certificateText);
    *keyPem = textOf(keyText);
  } else {
    char reason[256];
    vxLog(vxLogLevel::error, "Could not make a certificate: %s",
          kovTlsTakeErrors(reason, sizeof reason, "no reason"));
  }
  BIO_free(certificateText);
  BIO_free(keyText);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return made;
}

}  // namespace

// text has room for 60 characters: 7 of prefix, 52 of base32 (256 bits at 5 bits each make 51.2,
// rounded up) and the ending zero. memcpy() does not copy the prefix's own zero, so base32Encode()
// is relied on to end the text.
void keyprintOfDigest(const unsigned char digest[32], char text[kKeyprintLength + 1]) {
  memcpy(text, "SHA256/", 7);
  base32Encode(digest, 32, text + 7);
}

void keyprintOfCertificate(const unsigned char* der, int length, char text[kKeyprintLength + 1]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) !=
          1 ||
      digestLength != 32) {
    // An empty text marks a failed hash, which cannot be mistaken for a keyprint.
    text[0] = '\0';
    return;
  }
  keyprintOfDigest(digest, text);
}

// Takes the pair when the certificate and key read and belong together.
bool vxCertificate::adopt(const std::string& certificate, const std::string& key,
                          const char** problem) {
  *problem = nullptr;
  // These BIOs read the strings' bytes in place without copying them, so both strings must stay
  // unchanged until the BIOs are freed below.
  BIO* certificateBio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
  BIO* keyBio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  X509* x509 = certificateBio != nullptr
                   ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr)
                   : nullptr;
  EVP_PKEY* privateKey =
      keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  // The first problem found is the one reported. The key is compared with the certificate only
  // after both were read, so neither pointer is null there.
  if (x509 == nullptr)
    *problem = "the certificate does not read";
  else if (privateKey == nullptr)
    *problem = "the key does not read";
  else if (X509_check_private_key(x509, privateKey) != 1)
    *problem = "the key is not the certificate's";
  // With a null target i2d_X509() only measures; the second call below writes into a buffer of
  // that size.
  int length = *problem == nullptr ? i2d_X509(x509, nullptr) : 0;
  if (*problem == nullptr && length <= 0) *problem = "the certificate does not encode";
  // The fields change only after these checks have passed, so a refused pair leaves the object as
  // it was.
  if (*problem == nullptr) {
    derBytes.resize(static_cast<size_t>(length));
    // i2d_X509() moves the pointer it is given past the last byte written, hence a separate
    // variable.
    unsigned char* at = derBytes.data();
    i2d_X509(x509, &at);
    char keyprint[kKeyprintLength + 1];
    keyprintOfCertificate(derBytes.data(), length, keyprint);
    keyprintText = keyprint;
    certificateText = certificate;
    keyText = key;
  }
  // A failed parse leaves entries in this thread's OpenSSL error queue, where a later
  // SSL_get_error() could take them for a failure of its own connection.
  ERR_clear_error();
  X509_free(x509);
  EVP_PKEY_free(privateKey);
  BIO_free(certificateBio);
  BIO_free(keyBio);
  return *problem == nullptr;
}

vxCertificate* vxCertificate::loadOrCreate(const char* folder) {
  kovAssert(folder != nullptr);
  kovOwned<char> certificatePath(concat(folder, kCertificateFileName));
  kovOwned<char> keyPath(concat(folder, kKeyFileName));
  vxCertificate* certificate = new vxCertificate;
  bool certificateThere = kovFileExists(certificatePath);
  bool keyThere = kovFileExists(keyPath);
  // One file without the other takes this branch too, so a lost half is logged as a warning and
  // not as the making of a first certificate.
  if (certificateThere || keyThere) {
    const char* problem = nullptr;
    if (certificate->adopt(fileText(certificatePath), fileText(keyPath), &problem)) {
      // A key that others could read is one nobody should trust.
      if (!setPermissions(keyPath, 0600))
        vxLog(vxLogLevel::error, "Could not make %s private", keyPath.get());
      return certificate;
    }
    vxLog(vxLogLevel::warning,
          "Our certificate or its key is missing or damaged (%s); making a new pair", problem);
  } else {
    vxLog(vxLogLevel::info, "Making our certificate");
  }
  // If the program stops between the two writes, a new key may lie beside an old certificate. The
  // next start finds that they do not match and makes another pair.
  std::string certificatePem;
  std::string keyPem;
  const char* problem = nullptr;
  // The key goes first: a certificate kept without its key is replaced at
  // the next start.
  if (!makePair(&certificatePem, &keyPem) ||
      !certificate->adopt(certificatePem, keyPem, &problem) ||
      !replaceFileAtomically(keyPath, keyPem.data(), static_cast<int64_t>(keyPem.size())) ||
      !replaceFileAtomically(certificatePath, certificatePem.data(),
                             static_cast<int64_t>(certificatePem.size()))) {
    vxLog(vxLogLevel::error, "Could not keep our certificate in %s", folder);
    // The object already holds a usable pair when only the writing failed, yet it is dropped: its
    // keyprint would not last beyond this run.
    delete certificate;
    return nullptr;
  }
  return certificate;
}
