#pragma once

#include <string>
#include <vector>

// Our own certificate and key, which every encrypted connection shows the
// peer: self-signed, made once in the data folder and kept, because its
// keyprint is what others know us by. The subject is a generic name and
// nothing else, since a certificate travels in the clear in TLS 1.2.
class vxCertificate {
 public:
  static constexpr char kCertificateFileName[] = "VXCertificate.pem";
  static constexpr char kKeyFileName[] = "VXKey.pem";
  static constexpr char kSubjectName[] = "Vexlin";

  // The pair kept in folder (a path that ends in "/"); a missing or damaged
  // one is replaced by a new pair, with a log line. Null, with a log line,
  // only when no pair can be made or kept.
  static vxCertificate* loadOrCreate(const char* folder);

  // "SHA256/" and the 52 base32 letters of the certificate's hash.
  const char* keyprint() const { return keyprintText.c_str(); }
  const char* certificatePem() const { return certificateText.c_str(); }
  const char* keyPem() const { return keyText.c_str(); }
  const std::vector<unsigned char>& der() const { return derBytes; }

 private:
  vxCertificate() = default;
  bool adopt(const std::string& certificate, const std::string& key, const char** problem);

  std::string certificateText;
  std::string keyText;
  std::vector<unsigned char> derBytes;
  std::string keyprintText;
};

// A keyprint: "SHA256/" and the base32 (upper case, no padding) of the
// SHA-256 of a certificate's DER bytes.
inline constexpr int kKeyprintLength = 7 + 52;
void keyprintOfDigest(const unsigned char digest[32], char text[kKeyprintLength + 1]);
void keyprintOfCertificate(const unsigned char* der, int length, char text[kKeyprintLength + 1]);

// Ours, from launch to shutdown (vxLaunch); null outside, or when none
// could be made.
extern vxCertificate* ourCertificate;
