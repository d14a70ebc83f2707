// A hub tab's chat comforts against the test hub: mentions of our nick,
// nicks clicked in chat, and the user list's filter.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "ChatView.h"
#include "hubWindowTestKit.h"

namespace {

class HubChat : public HubWindowTest {
 protected:
  static std::vector<std::string> visibleNicks(HubTab* tab) {
    std::vector<std::string> shown;
    std::vector<std::string> nicks = shownNicks(tab);
    for (size_t row = 0; row < nicks.size(); row++)
      if (!tab->view()->getUserView()->isRowHidden(static_cast<int>(row)))
        shown.push_back(nicks[row]);
    return shown;
  }
  static std::string selectedNick(HubTab* tab) {
    char* nick = tab->selectedUser();
    std::string copy = nick != nullptr ? nick : "";
    if (nick != nullptr) kovFree(nick);
    return copy;
  }
};

TEST_F(HubChat, ALineNamingOurNickIsHighlightedAndAnnouncedOurOwnIsNot) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  HubTab* aliceTab = logIn(alice, hub);
  HubTab* bobTab = logIn(bob, hub);
  ASSERT_TRUE(aliceTab && bobTab);
  ChatView* chat = aliceTab->view()->chatView();
  bobTab->chatViewMessageEntered(bobTab->view()->chatView(), "no one in particular");
  bobTab->chatViewMessageEntered(bobTab->view()->chatView(), "Alice, look");
  aliceTab->chatViewMessageEntered(chat, "I am alice");
  // The hub relays each connection's lines in turn, in either order.
  ASSERT_TRUE(pumpUntil([&] {
    QString text = chat->transcriptText();
    return text.contains("I am alice") && text.contains("Alice, look");
  }));
  QStringList lines = chat->transcriptText().split('\n');
  int look = lines.indexOf("<bob> Alice, look");
  ASSERT_GE(look, 0) << chat->transcriptText().toStdString();
  for (int i = 0; i < lines.size(); i++) EXPECT_EQ(chat->isHighlighted(i), i == look) << i;
  EXPECT_EQ(alice->host.calls, std::vector<QString>({"mentioned on Loop Hub: <bob> Alice, look"}));
}

TEST_F(HubChat, AClickOnANickSelectsItAndADoubleClickOpensAConversation) {
  std::string hub = startHub({});
  Person* alice = addPerson("alice");
  Person* bob = addPerson("bob");
  HubTab* aliceTab = logIn(alice, hub);
  ASSERT_TRUE(aliceTab && logIn(bob, hub));
  ASSERT_TRUE(pumpUntil([&] { return rowOf(aliceTab, "bob") >= 0; }));
  ChatView* chat = aliceTab->view()->chatView();
  // Words that are no online nick select nothing.
  aliceTab->chatViewNickClicked(chat, {"<carol>", "carol"});
  EXPECT_EQ(selectedNick(aliceTab), "");
  aliceTab->chatViewNickClicked(chat, {"<bob>", "bob"});
  EXPECT_EQ(selectedNick(aliceTab), "bob");

  // A row hidden by the filter is shown again to be selected.
  aliceTab->view()->userFilterField()->setText("ali");
  aliceTab->chatViewNickClicked(chat, {"bob:", "bob"});
  EXPECT_EQ(aliceTab->view()->userFilterField()->text(), "");
  EXPECT_EQ(selectedNick(aliceTab), "bob");

  EXPECT_EQ(alice->messages->chatViewFor(aliceTab->dHubConnection(), "bob"), nullptr);
  aliceTab->chatViewNickDoubleClicked(chat, {"<bob>", "bob"});
  EXPECT_NE(alice->messages->chatViewFor(aliceTab->dHubConnection(), "bob"), nullptr);
}

TEST_F(HubChat, TheUserListFiltersAsYouTypeIgnoringCaseAndClearingRestoresIt) {
  std::string hub = startHub({"--fake-users", "12"});
  Person* alice = addPerson("alice");
  HubTab* tab = logIn(alice, hub);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(pumpUntil([&] { return shownNicks(tab).size() == 13; }));
  QLineEdit* filter = child<QLineEdit>(tab->view(), "txtUserFilter");
  ASSERT_NE(filter, nullptr);
  QTest::keyClicks(filter, "FAKE0001");
  EXPECT_EQ(visibleNicks(tab), std::vector<std::string>({"fake00010", "fake00011", "fake00012"}));
  QTest::keyClick(filter, Qt::Key_Backspace);
  EXPECT_EQ(visibleNicks(tab).size(), 12u);  // every fake0000x and fake0001x
  // Sorting moves rows; the filter follows them.
  filter->setText("2");
  EXPECT_EQ(visibleNicks(tab), std::vector<std::string>({"fake00002", "fake00012"}));
  tab->nickListSource()->sortByColumn(0, false);
  EXPECT_EQ(visibleNicks(tab), std::vector<std::string>({"fake00012", "fake00002"}));
  // Users who arrive meanwhile are filtered as they come; the rows before
  // keep their state.
  ASSERT_TRUE(logIn(addPerson("zed"), hub));
  ASSERT_TRUE(logIn(addPerson("al2"), hub));
  ASSERT_TRUE(pumpUntil([&] { return shownNicks(tab).size() == 15; }));
  EXPECT_EQ(visibleNicks(tab), std::vector<std::string>({"fake00012", "fake00002", "al2"}));
  filter->clear();
  EXPECT_EQ(visibleNicks(tab).size(), 15u);
}

}  // namespace
