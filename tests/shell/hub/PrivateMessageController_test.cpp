// The private messages window with real hub windows on vexlin-testhub:
// one tab per (hub, nick), tabs that open without being selected, the
// toolbar's "Private Message", the local echo, the tab limit, and
// conversations that outlive their hub tab.
#include "PrivateMessageController.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "ChatView.h"
#include "ToolbarDataSource.h"
#include "vxFolders.h"
#include "hubWindowTestKit.h"

namespace {

class PrivateMessageControllerTest : public HubWindowTest {
 protected:
  // Types a line into a conversation and presses Return.
  static void type(ChatView* view, const QString& text) {
    QTest::keyClicks(view->inputField(), text);
    QTest::keyClick(view->inputField(), Qt::Key_Return);
  }
  static ChatView* tabAt(Person* person, int index) {
    return qobject_cast<ChatView*>(person->messages->tabView()->widget(index));
  }
  static QString lastLine(ChatView* view) { return view->transcriptText().split('\n').last(); }
};

TEST_F(PrivateMessageControllerTest, OneTabPerHubAndNickOpenedWithoutSelecting) {
  std::string hubA = startHub({}, "Hub A");
  std::string hubB = startHub({}, "Hub B");
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  HubTab* aliceA = logIn(alice, hubA);
  HubTab* aliceB = logIn(alice, hubB);
  HubTab* bobA = logIn(bob, hubA);
  HubTab* bobB = logIn(bob, hubB);
  ASSERT_TRUE(aliceA && aliceB && bobA && bobB);
  ASSERT_TRUE(pumpUntil([&] { return bobA->isOnline("alice") && bobB->isOnline("alice"); }));

  // Bob opens a conversation with alice on hub A and types: his own line
  // shows at once, and alice's window opens with a tab labelled bob.
  bob->messages->postMessage(nullptr, "alice", bobA->dHubConnection());
  ChatView* bobToAliceA = bob->messages->chatViewFor(bobA->dHubConnection(), "alice");
  ASSERT_NE(bobToAliceA, nullptr);
  EXPECT_EQ(bob->messages->tabView()->currentWidget(), bobToAliceA);
  EXPECT_TRUE(bobToAliceA->transcriptText().isEmpty());
  type(bobToAliceA, "first");
  EXPECT_EQ(lastLine(bobToAliceA), "<bob> first");
  ASSERT_TRUE(pumpUntil([&] { return alice->messages->tabView()->count() == 1; }));
  EXPECT_TRUE(alice->messages->getWindow()->isVisible());
  EXPECT_EQ(alice->messages->tabView()->tabText(0), "bob");
  ChatView* fromBobA = alice->messages->chatViewFor(aliceA->dHubConnection(), "bob");
  ASSERT_EQ(fromBobA, tabAt(alice, 0));
  EXPECT_EQ(fromBobA->transcriptText(), "<bob> first");

  // The same partner on the same hub keeps the tab.
  type(bobToAliceA, "second");
  ASSERT_TRUE(pumpUntil([&] { return lastLine(fromBobA) == "<bob> second"; }));
  EXPECT_EQ(alice->messages->tabView()->count(), 1);

  // The same nick on another hub is another conversation, and an arriving
  // message does not take the selection.
  bob->messages->postMessage(nullptr, "alice", bobB->dHubConnection());
  type(bob->messages->chatViewFor(bobB->dHubConnection(), "alice"), "over here");
  ASSERT_TRUE(pumpUntil([&] { return alice->messages->tabView()->count() == 2; }));
  EXPECT_EQ(alice->messages->tabView()->tabText(1), "bob");
  EXPECT_EQ(alice->messages->tabView()->currentIndex(), 0);
  ChatView* fromBobB = alice->messages->chatViewFor(aliceB->dHubConnection(), "bob");
  ASSERT_EQ(fromBobB, tabAt(alice, 1));
  EXPECT_EQ(fromBobB->transcriptText(), "<bob> over here");
  EXPECT_EQ(lastLine(fromBobA), "<bob> second");

  // Alice's answer goes back through hub B only.
  type(fromBobB, "hi <b>bob</b>");
  ChatView* bobToAliceB = bob->messages->chatViewFor(bobB->dHubConnection(), "alice");
  ASSERT_TRUE(pumpUntil([&] { return lastLine(bobToAliceB) == "<alice> hi <b>bob</b>"; }));
  EXPECT_EQ(lastLine(bobToAliceA), "<bob> second");
}

// Both people run in this one process, so the hub's log gets each line as
// sent and as received: a chat line from both hub tabs, a private line from
// the sender's window and the receiver's hub tab.
TEST_F(PrivateMessageControllerTest, ChatAndPrivateLinesAreLoggedUnderTheHubsName) {
  std::string address = startHub({}, "Log Hub");
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  HubTab* aliceTab = logIn(alice, address);
  HubTab* bobTab = logIn(bob, address);
  ASSERT_TRUE(aliceTab && bobTab);
  ASSERT_TRUE(pumpUntil([&] { return aliceTab->isOnline("bob"); }));

  type(bobTab->view()->chatView(), "hello hub");
  ASSERT_TRUE(pumpUntil([&] {
    return lastLine(aliceTab->view()->chatView()) == "<bob> hello hub" &&
           lastLine(bobTab->view()->chatView()) == "<bob> hello hub";
  }));
  bob->messages->postMessage(nullptr, "alice", bobTab->dHubConnection());
  type(bob->messages->chatViewFor(bobTab->dHubConnection(), "alice"), "psst");
  ASSERT_TRUE(pumpUntil([&] { return alice->messages->tabView()->count() == 1; }));

  QDir folder(QString::fromLocal8Bit(supportDir) + "Logs/Log Hub");
  const QStringList logs = folder.entryList({"*.log"}, QDir::Files);
  ASSERT_EQ(logs.size(), 1) << folder.path().toStdString();
  QFile file(folder.filePath(logs[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
    lines << line.mid(line.indexOf("] ") + 2);
  lines.sort();
  EXPECT_EQ(lines, QStringList({"<bob> hello hub", "<bob> hello hub", "[PM alice] <bob> psst",
                                "[PM bob] <bob> psst"}));
}

TEST_F(PrivateMessageControllerTest, ToolbarPrivateMessageOpensAndSelectsTheSelectedUser) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  Person* carol = addPerson("carol");
  HubTab* tab = logIn(alice, hub);
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(logIn(bob, hub), nullptr);
  ASSERT_NE(logIn(carol, hub), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(tab, "bob") >= 0 && rowOf(tab, "carol") >= 0; }));
  ToolbarItem* button = alice->hubs->toolbarSource()->getButton("privateMessage");
  ASSERT_NE(button, nullptr);

  // Nothing selected: nothing opens.
  alice->hubs->itemClicked(button);
  EXPECT_EQ(alice->messages->tabView()->count(), 0);

  for (const char* nick : {"carol", "bob", "carol"}) {
    ASSERT_TRUE(selectUser(tab, nick));
    alice->hubs->itemClicked(button);
    ChatView* view = alice->messages->chatViewFor(tab->dHubConnection(), nick);
    ASSERT_NE(view, nullptr) << nick;
    EXPECT_EQ(alice->messages->tabView()->currentWidget(), view) << nick;
    EXPECT_TRUE(view->transcriptText().isEmpty());
    EXPECT_STREQ(view->getRemoteUser(), nick);
  }
  EXPECT_EQ(alice->messages->tabView()->count(), 2);
}

TEST_F(PrivateMessageControllerTest, MessagesFromASeventeenthPlusPartnerAreDroppedAndLogged) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, hub);
  ASSERT_NE(tab, nullptr);
  vxHubConnection* connection = tab->dHubConnection();
  for (int i = 1; i <= 17; i++) {
    std::string nick = "user" + std::to_string(i);
    std::string line = "<" + nick + "> hello";
    alice->messages->postMessage(line.c_str(), nick.c_str(), connection);
  }
  ASSERT_EQ(alice->messages->tabView()->count(), 17);

  testing::internal::CaptureStdout();
  alice->messages->postMessage("<late> too many?", "late", connection);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(alice->messages->tabView()->count(), 17);
  EXPECT_EQ(alice->messages->chatViewFor(connection, "late"), nullptr);
  EXPECT_NE(log.find("Warning dropped a private message because too many tabs were open. Message "
                     "follows\n<late> <late> too many?\n"),
            std::string::npos)
      << log;

  // A partner who already has a tab is still heard.
  alice->messages->postMessage("<user3> still here", "user3", connection);
  EXPECT_EQ(lastLine(alice->messages->chatViewFor(connection, "user3")), "<user3> still here");
}

TEST_F(PrivateMessageControllerTest, TypingAfterTheHubTabIsGoneSaysSoAndSendsNothing) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  HubTab* aliceTab = logIn(alice, hub);
  HubTab* bobTab = logIn(bob, hub);
  ASSERT_TRUE(aliceTab && bobTab);
  ASSERT_TRUE(pumpUntil([&] { return aliceTab->isOnline("bob"); }));
  alice->messages->postMessage(nullptr, "bob", aliceTab->dHubConnection());
  ChatView* conversation = tabAt(alice, 0);
  ASSERT_NE(conversation, nullptr);

  alice->hubs->tabView()->setCurrentWidget(aliceTab->view());
  alice->hubs->closeSelectedTab();
  // A new tab on the same hub is another connection: the old
  // conversation stays cut off.
  HubTab* newTab = logIn(alice, hub);
  ASSERT_NE(newTab, nullptr);
  type(conversation, "anyone there?");
  EXPECT_EQ(lastLine(conversation),
            "<Vexlin> You are no longer connected to the hub this user was on.");
  EXPECT_EQ(alice->messages->tabView()->count(), 1);
  // A line sent after it over the new connection reaches bob as the first
  // he gets: the cut-off line, had it gone out, would have come before.
  ASSERT_TRUE(pumpUntil([&] { return newTab->isOnline("bob"); }));
  alice->messages->postMessage(nullptr, "bob", newTab->dHubConnection());
  ASSERT_EQ(alice->messages->tabView()->count(), 2);
  ChatView* again = alice->messages->chatViewFor(newTab->dHubConnection(), "bob");
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again, conversation);
  type(again, "over here now");
  ASSERT_TRUE(pumpUntil([&] { return bob->messages->tabView()->count() == 1; }));
  EXPECT_EQ(tabAt(bob, 0)->transcriptText(), "<alice> over here now");
}

TEST_F(PrivateMessageControllerTest, ADisconnectedHubTabEchoesLocallyAndSendsNothing) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, hub);
  ASSERT_NE(tab, nullptr);
  alice->messages->postMessage(nullptr, "bob", tab->dHubConnection());
  hubs_.back()->stop();
  ASSERT_TRUE(pumpUntil([&] { return !tab->isConnected(); }));
  type(tabAt(alice, 0), "still typing");
  EXPECT_EQ(lastLine(tabAt(alice, 0)), "<alice> still typing");
}

TEST_F(PrivateMessageControllerTest, ClosingTheLastTabClosesTheWindowAndAMessageReopensIt) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, hub);
  ASSERT_NE(tab, nullptr);
  vxHubConnection* connection = tab->dHubConnection();
  alice->messages->postMessage("<bob> one", "bob", connection);
  alice->messages->postMessage("<carol> two", "carol", connection);
  QWidget* window = alice->messages->getWindow();
  ASSERT_TRUE(window->isVisible());
  EXPECT_TRUE(alice->messages->validateMenuItem("Close Tab"));

  alice->messages->closeSelectedTab();
  EXPECT_TRUE(window->isVisible());
  alice->messages->closeSelectedTab();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(alice->messages->tabView()->count(), 0);
  EXPECT_FALSE(alice->messages->validateMenuItem("Close Tab"));
  EXPECT_EQ(alice->messages->chatViewFor(connection, "bob"), nullptr);

  // The next message opens a fresh tab and shows the window again.
  alice->messages->postMessage("<bob> back", "bob", connection);
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(alice->messages->tabView()->count(), 1);
  EXPECT_EQ(tabAt(alice, 0)->transcriptText(), "<bob> back");
}

}  // namespace

// Hub text is Windows-1252: a nick and lines with the euro sign (0x80)
// show it in the user list, the chat, and the private messages' tabs and
// transcripts, and a typed euro goes out as the same byte.
TEST_F(PrivateMessageControllerTest, TheEuroSignShowsAndIsTypedInChatNicksAndMessages) {
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  Person* seller = addPerson("\x80seller");
  HubTab* aliceTab = logIn(alice, hub);
  HubTab* sellerTab = logIn(seller, hub);
  ASSERT_TRUE(aliceTab && sellerTab);
  const std::string shownNick =
      "\xE2\x82\xAC"
      "seller";
  ASSERT_TRUE(pumpUntil([&] { return rowOf(aliceTab, shownNick) >= 0; }));

  sellerTab->chatViewMessageEntered(sellerTab->view()->chatView(), euro + " 5");
  ChatView* chat = aliceTab->view()->chatView();
  ASSERT_TRUE(pumpUntil([&] { return chat->transcriptText().contains("> " + euro + " 5"); }));
  EXPECT_TRUE(chat->transcriptText().contains("<" + euro + "seller> " + euro + " 5"))
      << chat->transcriptText().toStdString();

  alice->messages->postMessage(nullptr, "\x80seller", aliceTab->dHubConnection());
  ChatView* toSeller = alice->messages->chatViewFor(aliceTab->dHubConnection(), "\x80seller");
  ASSERT_NE(toSeller, nullptr);
  EXPECT_EQ(alice->messages->tabView()->tabText(0), euro + "seller");
  // Typed as the keyboard would: QTest's key clicks know only ASCII.
  toSeller->inputField()->setText("price in " + euro);
  QTest::keyClick(toSeller->inputField(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return seller->messages->tabView()->count() == 1; }));
  EXPECT_EQ(lastLine(tabAt(seller, 0)), "<alice> price in " + euro);
}
