// vexlin-cli downloads a file by its content hash from a scripted uploader
// on the test hub: leaves first, every block checked, and a failure that
// the user hears of as an "error" event; a file queued from the uploader's
// browsed XML list goes the same way, by the hash the list gives.
#include <bzlib.h>

#include "RawClient.h"
#include "e2eKit.h"
#include "kovOwned.h"
#include "vxLockToKey.h"
#include "vxTigerTree.h"

namespace e2e {
namespace {

class HashDownloadTest : public testing::Test {
 protected:
  explicit HashDownloadTest(size_t size = 300000)
      : bytes(randomBytes(size, 5)), tree(static_cast<int64_t>(size), 64 * 1024) {}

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
    ASSERT_NO_FATAL_FAILURE(uploadAfter("get 1", "MiniSlots ADCGet TTHL TTHF", request));
  }

  // Alice's command makes her ask carol to connect: carol's uploader
  // connection, offering the features, settles the roles, and alice's first
  // request lands in request.
  void uploadAfter(const std::string& aliceCommand, const std::string& features,
                   std::string* request) {
    ASSERT_TRUE(alice.send(aliceCommand));
    ASSERT_NO_FATAL_FAILURE(connectUploader(carol, "carol", upload, features, request));
  }

  // The nick's uploader connection to alice, opened on the "$ConnectToMe"
  // that its hub client gets.
  void connectUploader(RawClient& hubClient, const std::string& nick, RawClient& uploader,
                       const std::string& features, std::string* request) {
    std::string command;
    ASSERT_TRUE(hubClient.waitFor("$ConnectToMe " + nick + " ", command, kWaitMs));
    int port = std::stoi(command.substr(command.rfind(':') + 1));
    ASSERT_TRUE(uploader.connect(port));
    std::string theirs;
    ASSERT_TRUE(uploader.waitFor("$Lock ", theirs, kWaitMs));
    std::string lock = theirs.substr(6, theirs.find(" Pk=") - 6);
    kovOwned<char> key(lockToKey(lock.c_str(), static_cast<int>(lock.size()), vxHandshakeConstant,
                                 defaultKeyEscape()));
    ASSERT_TRUE(uploader.send("$MyNick " + nick +
                              "|$Lock EXTENDEDPROTOCOLabcdefghijklmnopqrstuvwxy Pk=x|"
                              "$Supports " +
                              features + "|$Direction Upload 1|$Key " + std::string(key.get()) +
                              "|"));
    ASSERT_TRUE(uploader.waitFor("$ADCGET ", *request, kWaitMs));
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
  std::string bytes;
  vxTigerTree tree;
  std::string hash;
};

// Two users offer one hash: mallory's result comes first and says 1,000
// bytes, carol's says 13,635,153. Mallory's size fits no level of the
// leaves, which lead to the root: that source goes, and the file comes
// from carol, whole and checked.
class SourceSizeTest : public HashDownloadTest {
 protected:
  SourceSizeTest() : HashDownloadTest(13635153) {}

  RawClient mallory;
  RawClient malloryUpload;
};

TEST_F(SourceSizeTest, ASourceWhoseSizeTheLeavesRefuteGoesAndTheFileStays) {
  ASSERT_NO_FATAL_FAILURE(logInRaw(mallory, "mallory"));
  ASSERT_TRUE(alice.expect("join mallory"));
  ASSERT_TRUE(alice.command("search song", "searching "));
  std::string command;
  for (RawClient* peer : {&mallory, &carol})
    ASSERT_TRUE(peer->waitFor("$Search ", command, kWaitMs));
  const std::string tail = " 2/3\x05TTH:" + hash + " (" + hub.address() + ")\x05" + "alice|";
  ASSERT_TRUE(mallory.send("$SR mallory Music\\song.bin\x05" + std::string("1000") + tail));
  ASSERT_TRUE(alice.expect("result 1 mallory "));
  ASSERT_TRUE(carol.send("$SR carol Music\\song.bin\x05" + std::string("13635153") + tail));
  ASSERT_TRUE(alice.expect("source 1 carol "));
  ASSERT_TRUE(alice.send("get 1"));

  const std::string features = "MiniSlots ADCGet TTHL TTHF";
  std::string request;
  ASSERT_NO_FATAL_FAILURE(connectUploader(mallory, "mallory", malloryUpload, features, &request));
  EXPECT_EQ(request, "$ADCGET tthl TTH/" + hash + " 0 -1|");
  ASSERT_TRUE(malloryUpload.send(leavesAnswer()));
  ASSERT_TRUE(
      alice.expect("transfer message mallory The size given does not match the file's hash"));
  ASSERT_TRUE(malloryUpload.waitClosed(kWaitMs));

  ASSERT_NO_FATAL_FAILURE(connectUploader(carol, "carol", upload, features, &request));
  EXPECT_EQ(request, "$ADCGET tthl TTH/" + hash + " 0 -1|");
  ASSERT_TRUE(upload.send(leavesAnswer()));
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET file TTH/" + hash + " 0 -1|");
  ASSERT_TRUE(upload.send("$ADCSND file TTH/" + hash + " 0 13635153|" + bytes));
  fs::path file = alice.downloads() / "song.bin";
  ASSERT_TRUE(alice.expect("done " + file.string()));
  EXPECT_EQ(readFile(file.string()), bytes);
}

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

// A file of carol's browsed XML list, queued by its path or with its
// folder, is checked against the hash the list gives it: leaves first, then
// every block, as a file from a search result. Its data is asked for by
// that hash, or by its path from a peer that takes no hash for a file
// (no TTHF).
struct ListCase {
  const char* name;
  const char* command;
  const char* local;  // below alice's downloads
  const char* features;
  const char* identifier;  // "" for the hash
};

class ListDownloadTest : public HashDownloadTest, public testing::WithParamInterface<ListCase> {
 protected:
  std::string compressedList() const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
        "<FileListing Version=\"1\" CID=\"X\" Base=\"/\" Generator=\"other\">\r\n"
        "<Directory Name=\"Music\"><File Name=\"song.bin\" Size=\"300000\" TTH=\"" +
        hash + "\"/></Directory>\r\n</FileListing>\r\n";
    std::string out(xml.size() + 1024, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, xml.data(),
                                       static_cast<unsigned>(xml.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
  }
};

TEST_P(ListDownloadTest, AFileOfABrowsedListIsFetchedByItsListedHashAndChecked) {
  std::string request;
  ASSERT_NO_FATAL_FAILURE(uploadAfter("browse carol", GetParam().features, &request));
  ASSERT_EQ(request, "$ADCGET file files.xml.bz2 0 -1|");
  std::string list = compressedList();
  ASSERT_TRUE(
      upload.send("$ADCSND file files.xml.bz2 0 " + std::to_string(list.size()) + "|" + list));
  ASSERT_TRUE(alice.expect("list carol ready"));
  ASSERT_TRUE(alice.send(GetParam().command));
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET tthl TTH/" + hash + " 0 -1|");
  ASSERT_TRUE(upload.send(leavesAnswer()));
  std::string identifier = GetParam().identifier[0] != '\0' ? GetParam().identifier : "TTH/" + hash;
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET file " + identifier + " 0 -1|");
  std::string wrong = bytes;
  wrong[200000] ^= 0x01;
  ASSERT_TRUE(upload.send("$ADCSND file " + identifier + " 0 300000|" + wrong));
  ASSERT_TRUE(upload.waitFor("$ADCGET ", request, kWaitMs));
  EXPECT_EQ(request, "$ADCGET file " + identifier + " 196608 -1|");
  ASSERT_TRUE(upload.send("$ADCSND file " + identifier + " 196608 103392|" + bytes.substr(196608)));
  fs::path file = alice.downloads() / GetParam().local;
  ASSERT_TRUE(alice.expect("done " + file.string()));
  EXPECT_EQ(readFile(file.string()), bytes);
}

constexpr char kAllFeatures[] = "MiniSlots XmlBZList ADCGet TTHL TTHF";

INSTANTIATE_TEST_SUITE_P(
    Commands, ListDownloadTest,
    testing::Values(
        ListCase{"getpath", "getpath carol Music/song.bin", "song.bin", kAllFeatures, ""},
        ListCase{"getfolder", "getfolder carol Music", "Music/song.bin", kAllFeatures, ""},
        ListCase{"noTTHF", "getpath carol Music/song.bin", "song.bin",
                 "MiniSlots XmlBZList ADCGet TTHL", "/Music/song.bin"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
