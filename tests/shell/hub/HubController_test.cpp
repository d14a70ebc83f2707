// The hubs window against a real vexlin-testhub over loopback: the tab label,
// the user list and its order, the status line, chat, the password sheet,
// the operator menu, the toolbar's validation, shared column widths and the
// connection requests of the download queue.
#include "HubController.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include "ChatView.h"
#include "HttpResponder.h"
#include "LogCapture.h"
#include "LoopbackPort.h"
#include "ScratchFolder.h"
#include "ScratchHome.h"
#include "TestFiles.h"
#include "../../hostile/hostileKit.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "hubWindowTestKit.h"
#include "vxReconnectSchedule.h"
#include "userComparitor.h"
#include "vxShareHashes.h"

#include <sys/stat.h>

namespace {

TEST(UserComparitorTest, SharedSortsByBytesOtherColumnsByCaselessText) {
  struct Row {
    const char* nick;
    int64_t bytes;
  };
  // 2.00 GB reads before 512.00 MB as text, after it as a size.
  const Row rows[] = {{"carol", 2LL << 30}, {"Bob", 512LL << 20}, {"alice", 1024}};
  struct Case {
    int column;
    int selections;  // a sorter starts on column 0 ascending; selecting it again flips it
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, 1, {"alice", "Bob", "carol"}},
      {1, 2, {"carol", "Bob", "alice"}},
      {0, 0, {"alice", "Bob", "carol"}},
      {0, 1, {"carol", "Bob", "alice"}},
  };
  for (const Case& c : cases) {
    kovLinkedList list;
    std::vector<kovDatum*> made;
    for (const Row& row : rows) {
      vxUser user(row.nick);
      user.setSharedBytes(row.bytes);
      made.push_back(user.makeRow());
      list.append(made.back());
    }
    userComparitor sorter;
    for (int i = 0; i < c.selections; i++) sorter.selectColumn(c.column);
    list.sort(&sorter);
    std::vector<std::string> order;
    for (int i = 0; i < list.length(); i++)
      order.push_back(static_cast<kovDatum*>(list.get(i))->column(0));
    EXPECT_EQ(order, c.expected) << "column " << c.column << " x" << c.selections;
    for (kovDatum* row : made) delete row;
  }
}

TEST(UserComparitorTest, EqualRowsKeepTheirOrderBothWays) {
  vxUser a("same"), b("same");
  kovDatum* first = a.makeRow();
  kovDatum* second = b.makeRow();
  userComparitor sorter;
  EXPECT_EQ(sorter.compare(first, second), 0);
  sorter.selectColumn(0);  // descending
  EXPECT_EQ(sorter.compare(first, second), 0);
  delete first;
  delete second;
}

TEST(HubViewTest, GrowingTheTabGrowsTheChatWhileTheUserListKeepsItsWidthAtTheRight) {
  HubView view;
  view.resize(700, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QWidget* chat = view.chatView();
  QWidget* users = view.getUserView();
  int listWidth = users->width();
  int chatWidth = chat->width();
  EXPECT_EQ(listWidth, 160);
  view.resize(1100, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(users->width(), listWidth);
  EXPECT_EQ(chat->width(), chatWidth + 400);
  // The list sits under its filter field, at the right edge.
  EXPECT_EQ(users->mapTo(&view, QPoint(users->width() - 1, 0)).x(), view.contentsRect().right());
  EXPECT_GT(users->height(), 400);
}

class HubControllerTest : public HubWindowTest {
 protected:
  // Connects, answers the password sheet with "pw" and waits for the
  // operator menu; null when any step does not happen.
  HubTab* logInAsOperator(Person* person, const std::string& address) {
    HubTab* tab = person->hubs->connect(typedHubAddress(address));
    if (!pumpUntil([&] { return person->hubs->passwordSheet()->isVisible(); })) return nullptr;
    person->hubs->passwordField()->setText("pw");
    person->hubs->passwordSheet()->accept();
    return pumpUntil([&] { return tab->showsOperatorMenu(); }) ? tab : nullptr;
  }
};

TEST_F(HubControllerTest, TabLabelFollowsAddressThenHubNameThenDisconnected) {
  // The label of a tab that stays down; the reconnect countdown is tested apart.
  vxPrefs->setBool(vxSettings::ReconnectAutomatically, false);
  std::string address = startHub({});
  ASSERT_FALSE(address.empty());
  Person* alice = addPerson("alice");
  HubTab* tab = alice->hubs->connect(typedHubAddress(address));
  EXPECT_EQ(tabLabel(alice->hubs.get(), tab).toStdString(), address);
  EXPECT_STREQ(tab->name(), address.c_str());
  EXPECT_EQ(alice->hubs->visibleHubConnection(), tab);
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Loop Hub"; }));
  EXPECT_STREQ(tab->name(), "Loop Hub");
  ASSERT_TRUE(pumpUntil([&] { return rowOf(tab, "alice") >= 0; }));
  EXPECT_EQ(alice->hubs->hubNames(), QStringList{"Loop Hub"});
  EXPECT_EQ(alice->hubs->numberOfConnectedHubs(), 1);

  hubs_.back()->stop();
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Disconnected"; }));
  EXPECT_EQ(tab->nickListSource()->rowCount(), 0);
  EXPECT_EQ(alice->hubs->statusLine()->text(), "0 users sharing 0.00 Bytes");
  EXPECT_FALSE(tab->view()->chatView()->inputField()->isEnabled());
  // The tab stays until the user closes it.
  EXPECT_EQ(alice->hubs->tabView()->count(), 2);
  EXPECT_EQ(alice->hubs->numberOfConnectedHubs(), 0);
}

// A tab whose hub went away counts down in its label, says so in the chat,
// and logs in again by itself once the hub is back.
TEST_F(HubControllerTest, DroppedTabCountsDownAndReconnectsByItself) {
  vxReconnectSchedule::setMillisecondsPerSecondForTests(30);
  std::string address = startHub({});
  ASSERT_FALSE(address.empty());
  std::string port = address.substr(address.find(':') + 1);
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, address);
  ASSERT_NE(tab, nullptr);

  hubs_.back()->stop();
  ASSERT_TRUE(
      pumpUntil([&] { return tabLabel(alice->hubs.get(), tab).startsWith("Reconnecting in "); }));
  EXPECT_TRUE(tab->waitsToReconnect());
  EXPECT_TRUE(tab->view()->chatView()->transcriptText().contains("*** Reconnecting in 10 s"));
  ASSERT_FALSE(startHub({"--port", port}).empty());
  ASSERT_TRUE(pumpUntil([&] { return tab->isConnected() && tab->isOnline("alice"); }, 10000));
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Loop Hub"; }));
  EXPECT_TRUE(tab->view()->chatView()->transcriptText().contains(
      QString::fromStdString("*** Reconnecting to " + address)));
  EXPECT_TRUE(tab->view()->chatView()->inputField()->isEnabled());
  EXPECT_FALSE(tab->waitsToReconnect());

  // Closing the tab is the person's own doing: nothing is left to count.
  alice->hubs->closeSelectedTab();
  EXPECT_EQ(alice->hubs->visibleHubConnection(), nullptr);
  vxReconnectSchedule::setMillisecondsPerSecondForTests(0);
}

// A hub's move order takes the same tab to the new hub and says so; a full
// hub says so in the chat.
TEST_F(HubControllerTest, RedirectAndFullHubAreToldInTheTabsChat) {
  vxPrefs->setBool(vxSettings::ReconnectAutomatically, false);
  std::string target = startHub({}, "Target Hub");
  ASSERT_FALSE(target.empty());
  std::string mover = startHub({"--redirect", target});
  std::string full = startHub({"--full"});
  ASSERT_FALSE(mover.empty());
  ASSERT_FALSE(full.empty());
  Person* alice = addPerson("alice");

  HubTab* moved = alice->hubs->connect(typedHubAddress(mover));
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), moved) == "Target Hub"; }));
  ASSERT_TRUE(pumpUntil([&] { return moved->isOnline("alice"); }));
  EXPECT_TRUE(moved->view()->chatView()->transcriptText().contains(
      QString::fromStdString("*** Redirected to " + target)));
  EXPECT_TRUE(moved->view()->chatView()->inputField()->isEnabled());
  EXPECT_EQ(alice->hubs->tabView()->count(), 2);

  HubTab* turnedAway = alice->hubs->connect(typedHubAddress(full));
  ASSERT_TRUE(pumpUntil([&] {
    return turnedAway->view()->chatView()->transcriptText().contains("*** The hub is full");
  }));
}

// With reconnecting off, the tab menu's "Reconnect" connects a dropped tab.
TEST_F(HubControllerTest, TabMenuReconnectConnectsTheTabAgain) {
  vxPrefs->setBool(vxSettings::ReconnectAutomatically, false);
  std::string address = startHub({});
  ASSERT_FALSE(address.empty());
  std::string port = address.substr(address.find(':') + 1);
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, address);
  ASSERT_NE(tab, nullptr);
  hubs_.back()->stop();
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Disconnected"; }));
  EXPECT_FALSE(tab->waitsToReconnect());
  ASSERT_FALSE(startHub({"--port", port}).empty());

  QAction* reconnect = alice->hubs->tabMenu()->findChild<QAction*>("actReconnect");
  ASSERT_NE(reconnect, nullptr);
  EXPECT_EQ(reconnect->text(), "Reconnect");
  reconnect->trigger();
  ASSERT_TRUE(pumpUntil([&] { return tab->isConnected() && tab->isOnline("alice"); }));
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Loop Hub"; }));
}

// A tab that cannot reach its hub says where it tried and why, in the chat
// and in its label's tooltip; a typed hub name is looked up without
// stopping the window.
TEST_F(HubControllerTest, AFailedConnectionTabSaysTheAddressAndWhy) {
  // Held bound, so that no other test process can take the port meanwhile.
  LoopbackPort refusingPort;
  const std::string refusing = "127.0.0.1:" + std::to_string(refusingPort.port());
  struct Case {
    std::string address;
    std::string why;
  };
  const Case cases[] = {
      {refusing, "Could not connect to " + refusing + ": Connection refused"},
      {"no-such-hub.invalid:411",
       "Could not connect to no-such-hub.invalid:411: Could not resolve host name "
       "no-such-hub.invalid"},
  };
  Person* alice = addPerson("alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    HubTab* tab = alice->hubs->connect(typedHubAddress(c.address));
    QTabWidget* tabs = alice->hubs->tabView();
    EXPECT_EQ(tabs->tabToolTip(tabs->indexOf(tab->view())).toStdString(), c.address);
    ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Disconnected"; }));
    EXPECT_EQ(tabs->tabToolTip(tabs->indexOf(tab->view())).toStdString(), c.why);
    EXPECT_TRUE(
        tab->view()->chatView()->transcriptText().contains(QString::fromStdString("*** " + c.why)))
        << tab->view()->chatView()->transcriptText().toStdString();
    EXPECT_FALSE(tab->waitsToReconnect());
  }
}

// A hub that kicks us: the tab says so and stays down until the person
// reconnects it, even with reconnecting on.
TEST_F(HubControllerTest, AKickedTabSaysSoAndDoesNotReconnect) {
  vxReconnectSchedule::setMillisecondsPerSecondForTests(30);
  std::string address = startHub({"--kick", "alice"});
  ASSERT_FALSE(address.empty());
  Person* alice = addPerson("alice");
  HubTab* tab = alice->hubs->connect(typedHubAddress(address));
  const QString kicked = "*** Kicked from the hub; not reconnecting.";
  ASSERT_TRUE(
      pumpUntil([&] { return tab->view()->chatView()->transcriptText().contains(kicked); }));
  QString transcript = tab->view()->chatView()->transcriptText();
  EXPECT_TRUE(transcript.contains(
      QString::fromStdString("*** Disconnected from " + address + ": Kicked from the hub")))
      << transcript.toStdString();
  EXPECT_FALSE(transcript.contains("Reconnecting")) << transcript.toStdString();
  EXPECT_FALSE(tab->waitsToReconnect());
  EXPECT_EQ(tabLabel(alice->hubs.get(), tab), "Disconnected");
  QTabWidget* tabs = alice->hubs->tabView();
  EXPECT_EQ(tabs->tabToolTip(tabs->indexOf(tab->view())), "Kicked from the hub; not reconnecting.");
  vxReconnectSchedule::setMillisecondsPerSecondForTests(0);
}

// A scripted hub lets alice in and says the lines; the hub is not blocked
// on while the tab's loop runs.
bool scriptLogIn(hostile::ScriptedHub& hub, const std::string& lines) {
  return pumpUntil([&] { return hub.accept(0); }) &&
         hub.sendAll("$Lock EXTENDEDPROTOCOLscripted Pk=scripted|$HubName Scripted|") &&
         pumpUntil([&] { return hub.waitFor("$ValidateNick alice|", 0); }) &&
         hub.sendAll("$Hello alice|" + lines);
}

// Anyone in the chat can write that we were kicked; the drop after it is
// still one to come back from.
TEST_F(HubControllerTest, AChatLineClaimingAKickDoesNotStopTheReconnects) {
  hostile::ScriptedHub hub;
  Person* alice = addPerson("alice");
  HubTab* tab = alice->hubs->connect(typedHubAddress(hub.address()));
  ASSERT_TRUE(scriptLogIn(hub, "<mallory> lol alice was kicked by nobody|"));
  ChatView* chat = tab->view()->chatView();
  ASSERT_TRUE(pumpUntil([&] { return chat->transcriptText().contains("kicked by nobody"); }));
  hub.closeClient();
  ASSERT_TRUE(pumpUntil([&] { return tab->waitsToReconnect(); }))
      << chat->transcriptText().toStdString();
  EXPECT_TRUE(chat->transcriptText().contains("*** Reconnecting in 10 s"));
  EXPECT_FALSE(chat->transcriptText().contains("not reconnecting"));
}

// A hub of the newer protocol says nothing to a client of ours: the tab
// says what that may mean and does not try again.
TEST_F(HubControllerTest, AHubThatSendsNothingIsToldAndNotRetried) {
  hostile::ScriptedHub hub;
  Person* alice = addPerson("alice");
  HubTab* tab = alice->hubs->connect(typedHubAddress(hub.address()));
  tab->dHubConnection()->setSilenceTimeoutMs(300);
  ASSERT_TRUE(pumpUntil([&] { return hub.accept(0); }));
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), tab) == "Disconnected"; }));
  const std::string why = "Disconnected from " + hub.address() +
                          ": The hub sent nothing; is this a hub of the newer protocol?";
  QString transcript = tab->view()->chatView()->transcriptText();
  EXPECT_TRUE(transcript.contains(QString::fromStdString("*** " + why)))
      << transcript.toStdString();
  EXPECT_FALSE(transcript.contains("Reconnecting")) << transcript.toStdString();
  EXPECT_FALSE(tab->waitsToReconnect());
}

// An encrypted hub's tab shows its keyprint in the tooltip. Back with
// another certificate, the hub is refused and a sheet shows both
// keyprints: Refuse leaves the tab down, Accept remembers the new one and
// logs in.
TEST_F(HubControllerTest, AChangedHubCertificateIsAskedAboutInASheet) {
  ScratchFolder folder("hubtab-tls");
  auto makeCertificate = [&](const std::string& name) {
    ChildProcess make;
    return make.start("/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-days", "2", "-subj", "/CN=hub", "-keyout",
                       folder.at(name + ".key"), "-out", folder.at(name + ".pem")}) &&
           make.waitExit(20000) == 0;
  };
  ASSERT_TRUE(makeCertificate("first"));
  ASSERT_TRUE(makeCertificate("second"));
  std::string address = startHub({"--tls", folder.at("first.pem"), folder.at("first.key")});
  ASSERT_FALSE(address.empty());
  std::string port = address.substr(address.find(':') + 1);
  std::string secure = "vxhubs://" + address;
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, secure);
  ASSERT_NE(tab, nullptr);
  std::string first = tab->hubKeyprint();
  ASSERT_EQ(first.size(), 59u);
  QTabWidget* tabs = alice->hubs->tabView();
  EXPECT_EQ(tabs->tabToolTip(tabs->indexOf(tab->view())).toStdString(),
            secure + "\nKeyprint: " + first);

  hubs_.back()->stop();
  ASSERT_TRUE(pumpUntil([&] { return !tab->isConnected(); }));
  ASSERT_FALSE(startHub({"--port", port, "--tls", folder.at("second.pem"), folder.at("second.key")})
                   .empty());
  auto prompt = [&] {
    return alice->hubs->getWindow()->findChild<QMessageBox*>(HubController::kKeyprintPromptName);
  };
  for (const char* answer : {"cmdRefuseKeyprint", "cmdAcceptKeyprint"}) {
    SCOPED_TRACE(answer);
    tab->reconnectWithNick("alice");
    ASSERT_TRUE(pumpUntil([&] { return prompt() != nullptr; }));
    std::string second = tab->hubKeyprint();
    EXPECT_NE(second, first);
    EXPECT_EQ(prompt()->text(), HubController::kKeyprintPromptText);
    EXPECT_TRUE(prompt()->informativeText().startsWith(
        QString::fromStdString("Remembered: " + first + "\nNow: " + second)))
        << prompt()->informativeText().toStdString();
    EXPECT_FALSE(tab->waitsToReconnect());
    EXPECT_TRUE(tab->view()->chatView()->transcriptText().contains(
        QString::fromStdString("(was " + first + ", now " + second + ")")));
    prompt()->findChild<QPushButton*>(answer)->click();
    ASSERT_TRUE(pumpUntil([&] { return prompt() == nullptr; }));
  }
  ASSERT_TRUE(pumpUntil([&] { return tab->isConnected() && tab->isOnline("alice"); }));
  EXPECT_EQ(tabs->tabToolTip(tabs->indexOf(tab->view())).toStdString(),
            secure + "\nKeyprint: " + tab->hubKeyprint());
  EXPECT_NE(tab->hubKeyprint(), first);
}

// A hub whose encoding nobody chose shows its UTF-8 as UTF-8 once its first
// high bytes are valid UTF-8, with one line that says so; a tab for which
// Windows-1252 was chosen shows the bytes as Windows-1252.
TEST_F(HubControllerTest, AnUnchosenHubSwitchesToUtf8WhenItsTextIsUtf8) {
  const QString notice = "*** This hub's text is UTF-8; showing it as UTF-8.";
  struct Case {
    vxTextEncoding chosen;
    QString shown;
    bool told;
  };
  const Case cases[] = {
      {vxTextEncoding::automatic, QString::fromUtf8("<carol> \xC3\xA4\xC3\xB6 \xE2\x82\xAC"), true},
      {vxTextEncoding::windows1252,
       QString::fromUtf8("<carol> \xC3\x83\xC2\xA4\xC3\x83\xC2\xB6 \xC3\xA2\xE2\x80\x9A\xC2\xAC"),
       false},
  };
  Person* alice = addPerson("alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(textEncodingName(c.chosen));
    hostile::ScriptedHub hub;
    HubTab* tab = alice->hubs->connect(typedHubAddress(hub.address()));
    tab->dHubConnection()->setTextEncoding(c.chosen);
    ASSERT_TRUE(scriptLogIn(hub, "<carol> \xC3\xA4\xC3\xB6 \xE2\x82\xAC|<carol> \xC3\xA4|"));
    ChatView* chat = tab->view()->chatView();
    ASSERT_TRUE(pumpUntil([&] { return chat->transcriptText().contains(c.shown); }))
        << chat->transcriptText().toStdString();
    EXPECT_EQ(chat->transcriptText().count(notice), c.told ? 1 : 0);
  }
}

// Two tabs to one hub tell themselves apart by their nicks; once one is
// closed, the other shows the hub's name alone again.
TEST_F(HubControllerTest, TwoTabsToTheSameHubShowTheirNicks) {
  std::string address = startHub({});
  ASSERT_FALSE(address.empty());
  Person* alice = addPerson("alice");
  HubTab* first = logIn(alice, address);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return tabLabel(alice->hubs.get(), first) == "Loop Hub"; }));
  // The hub refuses the nick in use, and the second tab's nick grows a digit.
  HubTab* second = logIn(alice, address);
  ASSERT_NE(second, nullptr);
  QString secondNick = QString::fromLatin1(second->nick());
  EXPECT_NE(secondNick, "alice");
  ASSERT_TRUE(pumpUntil(
      [&] { return tabLabel(alice->hubs.get(), second) == "Loop Hub (" + secondNick + ")"; }));
  EXPECT_EQ(tabLabel(alice->hubs.get(), first), "Loop Hub (alice)");
  alice->hubs->closeSelectedTab();
  EXPECT_EQ(tabLabel(alice->hubs.get(), first), "Loop Hub");
}

// A new nick while a tab is connected asks whether to reconnect with it:
// No keeps the tab's nick, Yes logs the tab in again under the new one.
TEST_F(HubControllerTest, ANewNickAsksToReconnectTheConnectedTabs) {
  std::string address = startHub({});
  ASSERT_FALSE(address.empty());
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, address);
  ASSERT_NE(tab, nullptr);
  auto prompt = [&] {
    return alice->hubs->getWindow()->findChild<QMessageBox*>(HubController::kNickPromptName);
  };
  alice->hubs->myInfoDidChange();
  EXPECT_EQ(prompt(), nullptr);  // the same nick asks nothing

  struct Case {
    const char* nick;
    QMessageBox::StandardButton answer;
    const char* loggedInAs;
  };
  const Case cases[] = {{"ally", QMessageBox::No, "alice"}, {"bo", QMessageBox::Yes, "bo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    alice->self.setNick(c.nick);
    alice->hubs->myInfoDidChange();
    QMessageBox* box = prompt();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Reconnect with the new nick?");
    box->button(c.answer)->click();
    ASSERT_TRUE(pumpUntil([&] { return tab->isConnected() && tab->isOnline(c.loggedInAs); }));
    EXPECT_STREQ(tab->nick(), c.loggedInAs);
    EXPECT_TRUE(pumpUntil([&] { return prompt() == nullptr; }));
  }
}

TEST_F(HubControllerTest, ChatJoinAndLeaveBetweenTwoWindows) {
  std::string address = startHub({});
  Person* alice = addPerson("alice", 1024);
  Person* bob = addPerson("bob", 2048);
  HubTab* aliceTab = logIn(alice, address);
  ASSERT_NE(aliceTab, nullptr);
  HubTab* bobTab = logIn(bob, address);
  ASSERT_NE(bobTab, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(aliceTab, "bob") >= 0; }));
  ASSERT_TRUE(pumpUntil([&] { return aliceTab->statusString() == "2 users sharing 3.00 KB"; }))
      << aliceTab->statusString().toStdString();

  // Return sends, empties the field and keeps the focus; the line shows
  // when the hub relays it, for both.
  alice->hubs->show();
  bool windowActive = QTest::qWaitForWindowActive(alice->hubs->getWindow());
  QLineEdit* field = aliceTab->view()->chatView()->inputField();
  field->setFocus();
  QTest::keyClicks(field, "hello bob");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(aliceTab->view()->chatView()->transcriptText().isEmpty());
  auto lastLine = [](HubTab* tab) {
    return tab->view()->chatView()->transcriptText().split('\n').last();
  };
  ASSERT_TRUE(pumpUntil([&] { return lastLine(bobTab) == "<alice> hello bob"; }));
  ASSERT_TRUE(pumpUntil([&] { return lastLine(aliceTab) == "<alice> hello bob"; }));
  ASSERT_TRUE(windowActive);
  EXPECT_EQ(QApplication::focusWidget(), field);

  // Closing bob's tab ends his connection; alice's list loses him.
  bob->hubs->tabView()->setCurrentWidget(bobTab->view());
  bob->hubs->closeSelectedTab();
  EXPECT_EQ(bob->hubs->tabView()->count(), 1);
  EXPECT_EQ(bob->hubs->visibleHubConnection(), nullptr);
  EXPECT_FALSE(bob->hubs->closeTabButton()->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return rowOf(aliceTab, "bob") < 0; }));
  EXPECT_EQ(shownNicks(aliceTab), std::vector<std::string>{"alice"});
  // The status line counts what is left, bob's share gone with him.
  EXPECT_EQ(aliceTab->statusString(), "1 user sharing 1.00 KB");
}

TEST_F(HubControllerTest, StatusLineCountsUsersAndSumsTheirShares) {
  struct Case {
    int fakeUsers;  // fake user i shares (i % 7) GiB
    int64_t ownShare;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1024, "1 user sharing 1.00 KB"},
      {11, 0, "12 users sharing 31.00 GB"},
  };
  for (const Case& c : cases) {
    std::string address = startHub({"--fake-users", std::to_string(c.fakeUsers)});
    Person* me = addPerson("me", c.ownShare);
    HubTab* tab = logIn(me, address);
    ASSERT_NE(tab, nullptr);
    QLabel* status = me->hubs->statusLine();
    EXPECT_TRUE(pumpUntil([&] { return status->text() == c.expected; }))
        << status->text().toStdString();
    // Only a hub tab has a status line.
    me->hubs->tabView()->setCurrentIndex(0);
    EXPECT_TRUE(status->text().isEmpty());
    me->hubs->tabView()->setCurrentWidget(tab->view());
    EXPECT_EQ(status->text(), c.expected);
    people_.clear();
  }
}

TEST_F(HubControllerTest, FirstListSortedByNameLaterArrivalsAppendedSharedSortsByBytes) {
  std::string address = startHub({"--fake-users", "50"});
  Person* zed = addPerson("zed", 512LL << 20);
  HubTab* tab = logIn(zed, address);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return tab->nickListSource()->rowCount() == 51; }));
  std::vector<std::string> nicks = shownNicks(tab);
  EXPECT_TRUE(std::is_sorted(nicks.begin(), nicks.end())) << nicks.front();
  EXPECT_EQ(nicks.back(), "zed");

  Person* adam = addPerson("adam", 2LL << 30);
  ASSERT_NE(logIn(adam, address), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return tab->nickListSource()->rowCount() == 52; }));
  EXPECT_EQ(shownNicks(tab).back(), "adam");

  // A click on the Shared heading sorts by bytes: zed's 512.00 MB before
  // adam's 2.00 GB and the fakes' whole gigabytes in between.
  ASSERT_TRUE(pumpUntil([&] {
    return tab->nickListSource()->data(tab->nickListSource()->index(rowOf(tab, "adam"), 1)) ==
           "2.00 GB";
  }));
  QHeaderView* header = tab->view()->getUserView()->horizontalHeader();
  emit header->sectionClicked(header->logicalIndex(1));
  nicks = shownNicks(tab);
  int zedRow = rowOf(tab, "zed");
  int adamRow = rowOf(tab, "adam");
  EXPECT_LT(zedRow, adamRow);
  NickListTableSource* source = tab->nickListSource();
  EXPECT_EQ(source->data(source->index(zedRow + 1, 1)).toString(), "1.00 GB");
  EXPECT_EQ(source->data(source->index(adamRow - 1, 1)).toString(), "2.00 GB");
  EXPECT_EQ(source->data(source->index(adamRow + 1, 1)).toString(), "3.00 GB");
}

TEST_F(HubControllerTest, AMyInfoBurstUpdatesTheTableOncePerPollNotPerMessage) {
  // 300 users whose "$MyINFO" all arrive right after the nick list.
  std::string address = startHub({"--fake-users", "300"});
  Person* me = addPerson("me");
  HubTab* tab = me->hubs->connect(typedHubAddress(address));
  NickListTableSource* source = tab->nickListSource();
  int resets = 0, changes = 0, insertions = 0;
  // The tab outlives this scope and resets its table when it closes: the
  // counting ends with the counters.
  QObject counting;
  QObject::connect(source, &QAbstractItemModel::modelReset, &counting, [&] { resets++; });
  QObject::connect(source, &QAbstractItemModel::dataChanged, &counting, [&] { changes++; });
  QObject::connect(source, &QAbstractItemModel::rowsInserted, &counting, [&] { insertions++; });
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(pumpUntil([&] {
    return me->hubs->statusLine()->text() == "301 users sharing 903.00 GB";
  })) << me->hubs->statusLine()->text().toStdString();
  int polls = static_cast<int>(clock.elapsed() / vxHubConnection::kPollMs) + 2;
  // The one sort of the first big list resets the table; the rest are
  // row-level changes, at most one of each kind per poll.
  EXPECT_LE(resets, 1);
  EXPECT_LE(changes, polls);
  EXPECT_LE(insertions, polls);
  EXPECT_LT(changes, 50);
}

// A first list too big for one poll's slice comes in over several polls and
// ends as the small one does: every user once, sorted by name, each row with
// its user's "$MyINFO", and the status line counting all of them.
TEST_F(HubControllerTest, ABigFirstListEndsWholeSortedAndFilled) {
  constexpr int kFakes = 6000;
  std::string address = startHub({"--fake-users", std::to_string(kFakes)});
  Person* me = addPerson("me");
  HubTab* tab = logIn(me, address);
  ASSERT_NE(tab, nullptr);
  // Fake i shares (i % 7) GiB: 857 full weeks of 21 GiB and 1 GiB more.
  ASSERT_TRUE(pumpUntil(
      [&] { return me->hubs->statusLine()->text() == "6001 users sharing 17.58 TB"; }, 60000))
      << me->hubs->statusLine()->text().toStdString();
  ASSERT_TRUE(pumpUntil([&] {
    std::vector<std::string> nicks = shownNicks(tab);
    return std::is_sorted(nicks.begin(), nicks.end());
  }));
  std::vector<std::string> expected;
  for (int i = 1; i <= kFakes; i++) {
    char nick[16];
    snprintf(nick, sizeof nick, "fake%05d", i);
    expected.push_back(nick);
  }
  expected.push_back("me");
  EXPECT_EQ(shownNicks(tab), expected);
  NickListTableSource* source = tab->nickListSource();
  for (int row : {0, 2999, kFakes - 1}) {
    EXPECT_EQ(source->data(source->index(row, 2)).toString(), "listed only") << row;
    EXPECT_EQ(source->data(source->index(row, 4)).toString(), "DSL") << row;
  }
}

TEST_F(HubControllerTest, PasswordSheetOkLogsInCancelDisconnects) {
  // The sheet's traces as well: the password goes to no level of the log.
  ScopedDebugLog traces;
  std::string address = startHub({"--user", "carol:open sesame"});
  {
    Person* carol = addPerson("carol");
    testing::internal::CaptureStdout();
    HubTab* tab = carol->hubs->connect(typedHubAddress(address));
    bool asked = pumpUntil([&] { return carol->hubs->passwordSheet()->isVisible(); });
    if (asked) {
      EXPECT_EQ(carol->hubs->passwordRequester(), tab);
      QTest::keyClicks(carol->hubs->passwordField(), "open sesame");
      carol->hubs->passwordSheet()->accept();
    }
    bool in = pumpUntil([&] { return tab->isOnline("carol"); });
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(in);
    EXPECT_FALSE(carol->hubs->passwordSheet()->isVisible());
    EXPECT_TRUE(carol->hubs->passwordField()->text().isEmpty());
    EXPECT_NE(log.find("Pressed OK"), std::string::npos);
    EXPECT_EQ(log.find("open sesame"), std::string::npos) << log;
    EXPECT_EQ(carol->hubs->passwordRequester(), nullptr);
    people_.clear();
  }
  {
    Person* carol = addPerson("carol");
    HubTab* tab = carol->hubs->connect(typedHubAddress(address));
    ASSERT_TRUE(pumpUntil([&] { return carol->hubs->passwordSheet()->isVisible(); }));
    carol->hubs->passwordSheet()->reject();
    EXPECT_FALSE(tab->isConnected());
    EXPECT_EQ(tabLabel(carol->hubs.get(), tab), "Disconnected");
    EXPECT_EQ(carol->hubs->tabView()->count(), 2);
  }
}

TEST_F(HubControllerTest, OperatorMenuAfterLogedInAndKickReachesTheHub) {
  vxPrefs->setBool(vxSettings::ReconnectAutomatically, false);
  std::string address = startHub({"--user", "boss:pw", "--op", "boss"});
  Person* boss = addPerson("boss");
  Person* victim = addPerson("victim");
  HubTab* victimTab = logIn(victim, address);
  ASSERT_NE(victimTab, nullptr);
  EXPECT_FALSE(victimTab->showsOperatorMenu());

  HubTab* tab = logInAsOperator(boss, address);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->view()->getUserView()->contextMenuPolicy(), Qt::CustomContextMenu);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(tab, "victim") >= 0; }));

  // Without a selected user there is nothing to kick.
  EXPECT_FALSE(boss->hubs->validateMenuItem("Kick"));
  EXPECT_FALSE(boss->hubs->validateMenuItem("Redirect"));
  ASSERT_TRUE(selectUser(tab, "victim"));
  EXPECT_TRUE(boss->hubs->validateMenuItem("Kick"));
  EXPECT_TRUE(boss->hubs->validateMenuItem("Redirect"));
  EXPECT_FALSE(boss->hubs->validateMenuItem("Something Else"));

  QAction* kick = nullptr;
  for (QAction* action : boss->hubs->opMenu()->actions())
    if (action->text() == "Kick") kick = action;
  ASSERT_NE(kick, nullptr);
  kick->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !victimTab->isConnected(); }));
  EXPECT_EQ(tabLabel(victim->hubs.get(), victimTab), "Disconnected");
  ASSERT_TRUE(pumpUntil([&] { return rowOf(tab, "victim") < 0; }));

  // A lost connection takes the operator menu away.
  hubs_.back()->stop();
  ASSERT_TRUE(pumpUntil([&] { return !tab->showsOperatorMenu(); }));
  EXPECT_NE(tab->view()->getUserView()->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(HubControllerTest, RedirectSheetSendsTheMoveAndIgnoresASecondRequest) {
  std::string address = startHub({"--user", "boss:pw", "--op", "boss"});
  Person* boss = addPerson("boss");
  Person* victim = addPerson("victim");
  HubTab* victimTab = logIn(victim, address);
  ASSERT_NE(victimTab, nullptr);
  HubTab* tab = logInAsOperator(boss, address);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return rowOf(tab, "victim") >= 0; }));
  ASSERT_TRUE(selectUser(tab, "victim"));
  boss->hubs->redirectSelectedUser();
  ASSERT_TRUE(boss->hubs->redirectSheet()->isVisible());
  // A second request while the first is up changes nothing.
  boss->hubs->runRedirectSheet(tab, "boss");
  boss->hubs->redirectAddressField()->setText("127.0.0.1:1");
  boss->hubs->redirectReasonField()->setText("<b>moved</b>");
  boss->hubs->redirectSheet()->accept();
  EXPECT_FALSE(boss->hubs->redirectSheet()->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return !victimTab->isConnected(); }));
  EXPECT_TRUE(tab->isConnected());
}

TEST_F(HubControllerTest, ToolbarValidationFollowsConnectionAndSelection) {
  Person* alice = addPerson("alice");
  ToolbarDataSource* source = alice->hubs->toolbarSource();
  auto enabled = [&](const char* identifier) {
    ToolbarItem* item = source->getButton(identifier);
    return item != nullptr && alice->hubs->validateToolbarItem(item);
  };
  ASSERT_NE(source->getButton("activeSearch"), nullptr);
  EXPECT_EQ(alice->hubs->toolbar()->identifier(), "vxMainToolBar");
  EXPECT_EQ(alice->hubs->toolbar()->itemIdentifiers().mid(0, 7),
            (QStringList{"connect", "transfers", "settings", "help", "browse", "privateMessage",
                         "activeSearch"}));
  EXPECT_EQ(source->getButton("settings")->label(), "Preferences");
  EXPECT_EQ(source->getButton("privateMessage")->label(), "Private Message");
  for (const char* identifier : {"browse", "privateMessage", "activeSearch"})
    EXPECT_FALSE(source->getButton(identifier)->isEnabled()) << identifier;
  for (const char* identifier : {"connect", "transfers", "settings", "help"})
    EXPECT_TRUE(enabled(identifier)) << identifier;
  EXPECT_FALSE(enabled("activeSearch"));
  EXPECT_FALSE(alice->hubs->validateMenuItem("Close Tab"));

  std::string address = startHub({});
  HubTab* tab = logIn(alice, address);
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(enabled("activeSearch"));
  EXPECT_FALSE(enabled("browse"));
  EXPECT_FALSE(enabled("privateMessage"));
  EXPECT_TRUE(alice->hubs->validateMenuItem("Close Tab"));
  ASSERT_TRUE(pumpUntil([&] { return selectUser(tab, "alice"); }));
  EXPECT_TRUE(enabled("browse"));
  EXPECT_TRUE(enabled("privateMessage"));
  // The start page has no selected user.
  alice->hubs->tabView()->setCurrentIndex(0);
  EXPECT_FALSE(enabled("browse"));
  EXPECT_FALSE(alice->hubs->validateMenuItem("Close Tab"));

  // Clicks reach the main controller; the search field opens a search.
  alice->hubs->itemClicked(source->getButton("settings"));
  QLineEdit* field = qobject_cast<QLineEdit*>(source->getButton("activeSearch")->view());
  ASSERT_NE(field, nullptr);
  field->setText("ogg");
  emit field->returnPressed();
  EXPECT_EQ(alice->host.calls, (std::vector<QString>{"settings", "search ogg"}));
}

TEST_F(HubControllerTest, ResizingAColumnInOneTabResizesItInEveryTab) {
  std::string address = startHub({});
  Person* alice = addPerson("alice");
  HubTab* first = alice->hubs->connect(typedHubAddress(address));
  HubTab* second = alice->hubs->connect(typedHubAddress(address));
  QHeaderView* one = first->view()->getUserView()->horizontalHeader();
  QHeaderView* two = second->view()->getUserView()->horizontalHeader();
  one->resizeSection(2, 137);
  EXPECT_EQ(two->sectionSize(2), 137);
  // A tab opened later starts with the saved layout.
  HubTab* third = alice->hubs->connect(typedHubAddress(address));
  EXPECT_EQ(third->view()->getUserView()->horizontalHeader()->sectionSize(2), 137);
}

TEST_F(HubControllerTest, RequestConnectionToPicksTheMatchingConnectedHub) {
  std::string first = startHub({}, "Hub One");
  std::string second = startHub({}, "Hub Two");
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  ASSERT_NE(logIn(alice, first), nullptr);
  ASSERT_NE(logIn(alice, second), nullptr);
  ASSERT_NE(logIn(bob, second), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return alice->hubs->hubTabs().front()->isOnline("bob"); }));
  struct Case {
    const char* hubName;
    std::string hubAddress;
    bool found;
    const char* mismatch;
  };
  const Case cases[] = {
      {nullptr, "", true, nullptr},
      {"Hub Two", "", true, nullptr},
      {"Hub One", "", false, "Hub One didn't match Hub Two"},
      {nullptr, second, true, nullptr},
      {nullptr, first, false, "didn't match"},
      // A hash in place of the name leaves the choice to the address.
      {"TTH:LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ", second, true, nullptr},
      {"TTH:LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ", first, false, "didn't match"},
      {"Hub Two", first, false, "didn't match"},
  };
  ScopedDebugLog traces;
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    alice->hubs->requestConnectionTo("bob", c.hubName,
                                     c.hubAddress.empty() ? nullptr : c.hubAddress.c_str());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("requestConnectionTo:bob preferedHubName: "), std::string::npos);
    EXPECT_EQ(log.find("Found Match") != std::string::npos, c.found) << log;
    EXPECT_NE(log.find("Done"), std::string::npos);
    if (c.mismatch != nullptr) {
      EXPECT_NE(log.find(c.mismatch), std::string::npos) << log;
    }
  }
}

TEST_F(HubControllerTest, AnHtmlChatLineShowsItsCharactersAndLoadsNothing) {
  std::string address = startHub({});
  Person* alice = addPerson("alice");
  Person* mallory = addPerson("mallory");
  HubTab* aliceTab = logIn(alice, address);
  HubTab* malloryTab = logIn(mallory, address);
  ASSERT_NE(aliceTab, nullptr);
  ASSERT_NE(malloryTab, nullptr);
  const QString line = "<b>bold</b> <img src=\"http://127.0.0.1:9/x.png\"> &amp; <a href=x>y</a>";
  malloryTab->chatViewMessageEntered(malloryTab->view()->chatView(), line);
  ChatView* chat = aliceTab->view()->chatView();
  ASSERT_TRUE(pumpUntil([&] { return chat->transcriptText().contains("<b>bold</b>"); }));
  EXPECT_EQ(chat->transcriptText().split('\n').last(), "<mallory> " + line);
  EXPECT_FALSE(chat->transcript()->document()->toHtml().contains("<img"));
}

TEST_F(HubControllerTest, AFirstLaunchKeepsTheWindowsOwnSizeLaterOnesTheSavedFrame) {
  QSize firstSize;
  {
    Person* first = addPerson("alice");
    firstSize = first->hubs->getWindow()->size();
    EXPECT_GE(firstSize.width(), 700);
    EXPECT_GE(firstSize.height(), 480);
    first->hubs->getWindow()->resize(900, 640);
    first->hubs->getWindow()->close();
    people_.clear();
  }
  Person* second = addPerson("alice");
  EXPECT_EQ(second->hubs->getWindow()->size(), QSize(900, 640));
}

TEST_F(HubControllerTest, StartPageShowsTheBundledPage) {
  ScopedEnv noList("VEXLIN_PUBLIC_HUB_LIST_URL", "");
  Person* alice = addPerson("alice");
  QTextBrowser* page = alice->hubs->startPage();
  EXPECT_TRUE(page->toPlainText().contains("Welcome to Vexlin"));
  EXPECT_TRUE(
      page->toPlainText().contains("No address for the public hub list is set. Open "
                                   "Preferences, choose Network"))
      << "how to set the address, when there is none";
  {
    ScopedEnv list("VEXLIN_PUBLIC_HUB_LIST_URL", "http://127.0.0.1:1");
    Person* bob = addPerson("bob");
    EXPECT_TRUE(bob->hubs->startPage()->toPlainText().contains("Welcome to Vexlin"));
    EXPECT_FALSE(bob->hubs->startPage()->toPlainText().contains("No public hub list"));
  }
  EXPECT_EQ(alice->hubs->tabView()->widget(0), page);
  EXPECT_EQ(alice->hubs->visibleHubConnection(), nullptr);
  EXPECT_TRUE(alice->hubs->statusLine()->text().isEmpty());
}

TEST_F(HubControllerTest, MyInfoChangeReachesEveryTabButKeepsTheNick) {
  std::string address = startHub({});
  Person* alice = addPerson("alice");
  Person* watcher = addPerson("watcher");
  ASSERT_NE(logIn(alice, address), nullptr);
  HubTab* watcherTab = logIn(watcher, address);
  ASSERT_NE(watcherTab, nullptr);
  alice->self.setNick("renamed");
  alice->self.setDescription("new words");
  alice->hubs->myInfoDidChange();
  NickListTableSource* source = watcherTab->nickListSource();
  ASSERT_TRUE(pumpUntil([&] {
    int row = rowOf(watcherTab, "alice");
    return row >= 0 && source->data(source->index(row, 2)).toString() == "new words";
  }));
  EXPECT_LT(rowOf(watcherTab, "renamed"), 0);
}

}  // namespace

namespace {

// The status line's hashing indicator follows the share's hashes: shown
// with the hashing line while a file is hashed, hidden by the window's own
// timer once it is done.
TEST_F(HubWindowTest, TheStatusLineShowsHashingUntilTheShareIsHashed) {
  Person& bob = *addPerson("bob");
  ScratchFolder scratch("vxHashingIndicator");
  std::string path = scratch.at("big.bin");
  writeFile(path, std::string(3 * 1024 * 1024, 'h'));
  std::string store = scratch.at("VXHashes.dat");
  bool rebuilt = false;
  vxShareHashes hashes(&bob.loop, store.c_str(), 2, [&] { rebuilt = true; });
  vxShareHashes::setCurrent(&hashes);
  QProgressBar* bar = bob.hubs->hashingIndicator();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->parentWidget(), bob.hubs->statusLine()->parentWidget());

  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(hashes.hashFor(path.c_str(), status.st_size,
                           status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec),
            nullptr);
  bob.hubs->showHashingProgress();
  EXPECT_FALSE(bar->isHidden());
  EXPECT_TRUE(bar->toolTip().startsWith("hashing 1 file, ")) << bar->toolTip().toStdString();
  EXPECT_TRUE(bar->toolTip().contains(" of 3 MB, ETA ")) << bar->toolTip().toStdString();
  EXPECT_EQ(bar->format(), bar->toolTip());

  EXPECT_TRUE(pumpUntil([&] { return rebuilt && bar->isHidden(); }, 20000));
  vxShareHashes::setCurrent(nullptr);
}

}  // namespace

namespace {

// A list build of more than a second takes over the status line once a
// second; its end gives the line back to the visible tab.
TEST_F(HubControllerTest, ALongListBuildShowsItsProgressInTheStatusLine) {
  std::string address = startHub({});
  Person* alice = addPerson("alice");
  ASSERT_NE(logIn(alice, address), nullptr);
  HubController* hubs = alice->hubs.get();
  const QString tabStatus = hubs->statusLine()->text();
  ASSERT_FALSE(tabStatus.isEmpty());

  struct Case {
    int64_t files;
    const char* folder;
    int64_t now;
    QString shown;
  };
  const Case cases[] = {
      {0, "/share", 5000, tabStatus},
      {3, "/share/a", 5999, tabStatus},
      {7, "/share/caf\xC3\xA9", 6000,
       QString::fromUtf8("Building the file list: 7 files, in /share/caf\xC3\xA9")},
      {9, "/share/d", 6500,
       QString::fromUtf8("Building the file list: 7 files, in /share/caf\xC3\xA9")},
      {12, nullptr, 6600, tabStatus},
  };
  for (const Case& c : cases) {
    hubs->showListingProgress(c.files, c.folder, c.now);
    EXPECT_EQ(hubs->statusLine()->text(), c.shown) << c.now;
  }
}

}  // namespace
