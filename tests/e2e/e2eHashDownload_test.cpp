// vexlin-cli downloads a file by its content hash from a scripted uploader
// on the test hub: leaves first, every block checked, and a failure that
// the user hears of as an "error" event.
#include "RawClient.h"
#include "e2eKit.h"
#include "kovOwned.h"
#include "vxLockToKey.h"
#include "vxTigerTree.h"

namespace e2e {
namespace {

class HashDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(alice.start("alice"));
    for (const char* setting : {"set active on", "set port 0", "set ip 127.0.0.1"})
      ASSERT_TRUE(alice.command(setting, "set "));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_NO_FATAL_FAILURE(logInRaw(carol, "carol"));
    ASSERT_TRUE(alice.expect("join carol"));
    tree.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tree.finish();
    char text[base32HashLength + 1];
    base32FromHash(tree.root(), text);
    hash = text;
  }

  // A hand-driven client logged in as nick.
  void logInRaw(RawClient& raw, const std::string& nick) {
    ASSERT_TRUE(raw.logInToHub(hub.port(), nick));
  }

  // Alice searches and gets carol's result, which carries the hash; carol's uploader
  // connection to alice is open and has settled the roles, and alice's
  // first request lands in request.
  void queueFromCarol(std::string* request) {
    ASSERT_TRUE(alice.command("search song", "searching "));
    std::string command;
    ASSERT_TRUE(carol.waitFor("$Search ", command, kWaitMs));
    ASSERT_TRUE(carol.send("$SR carol Music\\song.bin\x05" + std::to_string(bytes.size()) +
                           " 2/3\x05TTH:" + hash + " (" + hub.address() + ")\x05" + "alice|"));
    ASSERT_TRUE(alice.expect("result 1 "));
    ASSERT_TRUE(alice.send("get 1"));
    ASSERT_TRUE(carol.waitFor("$ConnectToMe carol ", command, kWaitMs));
    int port = std::stoi(command.substr(command.rfind(':') + 1));
    ASSERT_TRUE(upload.connect(port));
    std::string theirs;
    ASSERT_TRUE(upload.waitFor("$Lock ", theirs, kWaitMs));
    std::string lock = theirs.substr(6, theirs.find(" Pk=") - 6);
    kovOwned<char> key(lockToKey(lock.c_str(), static_cast<int>(lock.size()), vxHandshakeConstant,
                                 defaultKeyEscape()));
    ASSERT_TRUE(
        upload.send("$MyNick carol|$Lock EXTENDEDPROTOCOLabcdefghijklmnopqrstuvwxy Pk=x|"
                    "$Supports MiniSlots ADCGet TTHL TTHF|$Direction Upload 1|$Key " +
                    std::string(key.get()) + "|"));
    ASSERT_TRUE(upload.waitFor("$ADCGET ", *request, kWaitMs));
  }

  std::string leavesAnswer() const {
    std::string leaves(tree.leaves().begin(), tree.leaves().end());
    return "$ADCSND tthl TTH/" + hash + " 0 " + std::to_string(leaves.size()) + "|" + leaves;
  }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
  RawClient carol;
  RawClient upload;
  std::string bytes = randomBytes(300000, 5);
  vxTigerTree tree{300000, 64 * 1024};
  std::string hash;
};

TEST_F(HashDownloadTest, GetsAFileByHashAndChecksItAgainstTheLeaves) {
  std::string request;
  ASSERT_NO_FATAL_FAILURE(queueFromCarol(&request));
  EXPECT_EQ(request, "$ADCGET tthl TTH/" + hash + " 0 -1|");
  ASSERT_TRUE(upload.send(leavesAnswer()));
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET file TTH/" + hash + " 0 -1|");
  // The second block is wrong at first: it is asked for again.
  std::string wrong = bytes;
  wrong[70000] ^= 0x40;
  ASSERT_TRUE(upload.send("$ADCSND file TTH/" + hash + " 0 300000|" + wrong));
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET file TTH/" + hash + " 65536 -1|");
  // The row shows among the transfers, and once as an event of its own.
  ASSERT_TRUE(alice.expect("transfer message carol Received data did not match the hash"));
  ASSERT_TRUE(
      alice.command("transfers", "transfer message carol Received data did not match the hash"));
  ASSERT_TRUE(upload.send("$ADCSND file TTH/" + hash + " 65536 234464|" + bytes.substr(65536)));
  std::string line;
  ASSERT_TRUE(alice.expect("done ", &line));
  fs::path file = alice.downloads() / "song.bin";
  EXPECT_EQ(line, "done " + file.string());
  EXPECT_EQ(readFile(file.string()), bytes);
}

TEST_F(HashDownloadTest, AFileThePeerDoesNotHaveIsAnErrorEvent) {
  std::string request;
  ASSERT_NO_FATAL_FAILURE(queueFromCarol(&request));
  ASSERT_TRUE(upload.send("$Error File Not Available|"));
  std::string line;
  ASSERT_TRUE(alice.expect("error ", &line));
  // In the peer's own words.
  EXPECT_EQ(line, "error " + (alice.downloads() / "song.bin").string() + " File Not Available");
  ASSERT_TRUE(upload.waitClosed(kWaitMs));
}

}  // namespace
}  // namespace e2e
