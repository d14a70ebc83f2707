/*
 * Checks that a certificate and its key are made once in a folder, read back on later loads, and
 * replaced as a pair when either file is damaged. The tests load repeatedly from the same scratch
 * folder and compare keyprints: an equal one means the pair was kept, a different one that a new
 * pair was made. The captured log tells why a pair was replaced, and the openssl tool gives an
 * outside view of the certificate.
 */
#include "vxCertificate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovTlsContext.h"

namespace {

class CertificateTest : public LogCaptureTest {
 protected:
  std::unique_ptr<vxCertificate> load() {
    // loadOrCreate returns an object that the caller owns, or null when it fails, so tests check
    // the result before using it.
    return std::unique_ptr<vxCertificate>(vxCertificate::loadOrCreate(folder().c_str()));
  }
  // Ends in a slash, as in the other calls of loadOrCreate.
  std::string folder() const { return scratch.path() + "/"; }
  std::string certificatePath() const { return scratch.at(vxCertificate::kCertificateFileName); }
  std::string keyPath() const { return scratch.at(vxCertificate::kKeyFileName); }

  ScratchFolder scratch{"certificate"};
};

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) output += line;
  // The exit status is ignored here; a failed command shows up as output that differs from the
  // expected text.
  pclose(pipe);
  return output;
}

TEST(Keyprint, IsTheBase32OfTheCertificatesHash) {
  // 4B:B0:8A:EE:26:E4:1F:19:86:85:4E:1B:A3:35:FC:FD:4A:40:95:A7:9B:5D:DA:55:E0:3D:F3:F8:A8:F4:DD:FE
  const unsigned char digest[32] = {0x4B, 0xB0, 0x8A, 0xEE, 0x26, 0xE4, 0x1F, 0x19,
                                    0x86, 0x85, 0x4E, 0x1B, 0xA3, 0x35, 0xFC, 0xFD,
                                    0x4A, 0x40, 0x95, 0xA7, 0x9B, 0x5D, 0xDA, 0x55,
                                    0xE0, 0x3D, 0xF3, 0xF8, 0xA8, 0xF4, 0xDD, 0xFE};
  char text[kKeyprintLength + 1];
  keyprintOfDigest(digest, text);
  // Base32 takes five bits for each character. The digest starts 4B B0, or 01001 01110 ..., which
  // is 9 and 14, hence J and O.
  EXPECT_STREQ(text, "SHA256/JOYIV3RG4QPRTBUFJYN2GNP47VFEBFNHTNO5UVPAHXZ7RKHU3X7A");
}

TEST_F(CertificateTest, IsMadeOnceAndKept) {
  std::unique_ptr<vxCertificate> first = load();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(log().find("Making our certificate"), std::string::npos);
  // "SHA256/" has 7 characters, and 256 bits at five each need 52, with no padding.
  EXPECT_EQ(strlen(first->keyprint()), 7u + 52u);
  EXPECT_EQ(ScratchFolder::modeOf(keyPath()), 0600);
  EXPECT_EQ(readFile(certificatePath()), first->certificatePem());
  // Nothing that names the user travels in the certificate.
  EXPECT_EQ(commandOutput("openssl x509 -noout -subject -issuer -in " + certificatePath()),
            "subject=CN = Vexlin\nissuer=CN = Vexlin\n");
  // Kept, and a key file that others could read is made private again.
  ASSERT_EQ(chmod(keyPath().c_str(), 0644), 0);
  std::unique_ptr<vxCertificate> second = load();
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->keyprint(), first->keyprint());
  EXPECT_EQ(log().find("making a new pair"), std::string::npos);
  EXPECT_EQ(ScratchFolder::modeOf(keyPath()), 0600);
  // A valid context shows that the certificate and key read back from disk can be used together.
  kovTlsContext context(second->certificatePem(), second->keyPem());
  EXPECT_TRUE(context.isValid());
}

// A pair that does not read back whole is replaced, with a line that says
// why; the new pair is kept.
struct Damage {
  const char* name;
  bool certificate;   // which file is damaged
  // The word "other" is a marker and not content: the key of a second pair is written instead.
  const char* bytes;  // its new content; null: the file is removed
  // The reason expected between the parentheses of the log line.
  const char* problem;
};

class CertificateDamageTest : public CertificateTest, public testing::WithParamInterface<Damage> {};

TEST_P(CertificateDamageTest, MakesANewPair) {
  const Damage& damage = GetParam();
  std::unique_ptr<vxCertificate> first = load();
  ASSERT_NE(first, nullptr);
  std::string path = damage.certificate ? certificatePath() : keyPath();
  if (damage.bytes == nullptr) {
    ASSERT_EQ(remove(path.c_str()), 0);
  } else if (std::string(damage.bytes) == "other") {
    // The key of another pair.
    ScratchFolder other("certificate-other");
    // This key is whole and readable, so only the check that it belongs to the certificate can
    // reject it.
    std::unique_ptr<vxCertificate> theirs(
        vxCertificate::loadOrCreate((other.path() + "/").c_str()));
    ASSERT_TRUE(writeFile(path, theirs->keyPem()));
  } else {
    std::string text = readFile(path);
    // Keeping the first half leaves the PEM text with its opening line but without its closing
    // one.
    ASSERT_TRUE(writeFile(path, text.substr(0, text.size() / 2) + damage.bytes));
  }
  // Drops the lines of the first load, so logged below holds only what the second one says.
  log();
  std::unique_ptr<vxCertificate> second = load();
  ASSERT_NE(second, nullptr);
  // The keyprint comes from the certificate, so a change shows that a good certificate is replaced
  // too when only its key is damaged.
  EXPECT_STRNE(second->keyprint(), first->keyprint());
  std::string logged = log();
  EXPECT_NE(logged.find(std::string("Our certificate or its key is missing or damaged (") +
                        damage.problem + "); making a new pair"),
            std::string::npos)
      << logged;
  EXPECT_EQ(ScratchFolder::modeOf(keyPath()), 0600);
  // A third load proves that the replacement was written to disk whole and is not made anew each
  // time.
  std::unique_ptr<vxCertificate> third = load();
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(third->keyprint(), second->keyprint());
}

// A key that is cut and one that is missing give the same reason; a key that reads but does not
// match has its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateDamageTest,
    testing::Values(Damage{"KeyCut", false, "garbage", "the key does not read"},
                    Damage{"KeyMissing", false, nullptr, "the key does not read"},
                    Damage{"KeyOfAnotherPair", false, "other", "the key is not the certificate's"},
                    Damage{"CertificateCut", true, "garbage", "the certificate does not read"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
