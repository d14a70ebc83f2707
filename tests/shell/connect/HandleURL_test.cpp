#include "HandleURL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include "QtTestSupport.h"

namespace {

// The second copy of the program, played by a thread: it blocks on its
// socket while the first copy (this thread) runs the event loop.
class SecondCopy {
 public:
  explicit SecondCopy(const QString& link)
      : thread_([this, link] {
          handed_ = HandleURL::handToRunningInstance(link, 3000);
          done_ = true;
        }) {}
  ~SecondCopy() { thread_.join(); }

  // Runs the first copy's event loop until the second copy is done.
  bool finish() {
    QElapsedTimer clock;
    clock.start();
    while (!done_ && clock.elapsed() < 8000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done_;
  }
  bool handed() const { return handed_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> handed_{false};
  std::thread thread_;
};

class LinkHandOff : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profileA_.isValid() && profileB_.isValid());
    useProfile(profileA_);
  }
  void useProfile(const QTemporaryDir& profile) {
    setenv("XDG_DATA_HOME", profile.path().toLocal8Bit().constData(), 1);
  }

  QTemporaryDir profileA_;
  QTemporaryDir profileB_;
};

}  // namespace

TEST_F(LinkHandOff, ALinkHandedBySecondCopyReachesTheFirst) {
  HandleURL first;
  QStringList received;
  ASSERT_TRUE(first.listen([&](const QString& link) { received << link; }));

  const QString links[] = {QString::fromUtf8("vxhub://127.0.0.1:4111/René/Music/a b.mp3"),
                           QString()};  // a copy started without a link
  for (const QString& link : links) {
    SecondCopy second(link);
    ASSERT_TRUE(second.finish());
    EXPECT_TRUE(second.handed());
  }
  EXPECT_EQ(received, QStringList(std::begin(links), std::end(links)));
}

TEST_F(LinkHandOff, TwoProfilesNeverMeet) {
  HandleURL first;
  int received = 0;
  ASSERT_TRUE(first.listen([&](const QString&) { received++; }));
  QString nameA = HandleURL::serverName();

  useProfile(profileB_);
  EXPECT_NE(HandleURL::serverName(), nameA);
  {
    SecondCopy other("vxhub://127.0.0.1:4111");
    ASSERT_TRUE(other.finish());
    EXPECT_FALSE(other.handed());
  }
  EXPECT_EQ(received, 0);

  // The other profile's copy can take links of its own meanwhile.
  HandleURL firstOfB;
  EXPECT_TRUE(firstOfB.listen([](const QString&) {}));
}

TEST_F(LinkHandOff, TheSocketOfACopyThatDiedIsTakenOver) {
  // A copy that crashed leaves its socket file behind: bound, never
  // accepting.
  QString path = QDir::tempPath() + "/" + HandleURL::serverName();
  QByteArray file = path.toLocal8Bit();
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(stale, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(file.size()), sizeof(address.sun_path));
  memcpy(address.sun_path, file.constData(), file.size());
  unlink(file.constData());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(stale);

  HandleURL first;
  QStringList received;
  ASSERT_TRUE(first.listen([&](const QString& link) { received << link; }));
  SecondCopy second("vxhub://127.0.0.1:4111");
  ASSERT_TRUE(second.finish());
  EXPECT_TRUE(second.handed());
  EXPECT_EQ(received, QStringList{"vxhub://127.0.0.1:4111"});
}

TEST_F(LinkHandOff, ALiveCopyKeepsItsSocket) {
  HandleURL first;
  ASSERT_TRUE(first.listen([](const QString&) {}));
  HandleURL intruder;
  EXPECT_FALSE(intruder.listen([](const QString&) {}));
  EXPECT_TRUE(first.isListening());
}
