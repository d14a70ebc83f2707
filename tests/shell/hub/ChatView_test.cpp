// The chat view's comforts: time stamps, mentions, the bounded transcript
// and clicks on nicks.

#include "ChatView.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>

#include "QtTestSupport.h"
#include "kovPreferences.h"
#include "vxSettingsKeys.h"

namespace {

// One row of the table below: a chat line, the nick taken as ours, and the expected verdict.
struct MentionCase {
  const char* line;
  const char* nick;
  bool mentions;
};

// A line is our own when its speaker is our nick, in either the "<alice>" or the "* alice" form; a
// line with no speaker, like the hub notice, can still mention us. The "[x]alice" row needs the
// nick matched literally, because as a regular expression its brackets would be a character class.
// An empty nick matches nothing.
TEST(ChatViewText, MentionsAreWholeWordsOutsideOurOwnLines) {
  const MentionCase cases[] = {
      {"<bob> hello alice", "alice", true},
      {"<bob> ALICE: are you there?", "alice", true},
      {"<bob> hi [alice]", "alice", true},
      {"<bob> malice aforethought", "alice", false},
      {"<bob> alice2 is someone else", "alice", false},
      {"<alice> I said alice", "alice", false},  // our own line
      {"* alice waves at alice", "alice", false},
      {"* bob waves at alice", "alice", true},
      {"Hub notice for alice", "alice", true},
      {"<bob> nothing here", "alice", false},
      {"<bob> [x]alice", "[x]alice", true},
      {"<bob> anything", "", false},
  };
  for (const MentionCase& c : cases)
    EXPECT_EQ(ChatView::mentionsNick(c.line, c.nick), c.mentions) << c.line << " / " << c.nick;
}

// The second argument is a character offset into the line, and any offset within a word yields the
// whole word. The word as written comes first, then its form without surrounding punctuation.
TEST(ChatViewText, NickCandidatesAreTheWordAndItsBareForm) {
  const QString line = "<bob> hi alice: see [x]ray.";
  EXPECT_EQ(ChatView::nickCandidates(line, 2), QStringList({"<bob>", "bob"}));
  EXPECT_EQ(ChatView::nickCandidates(line, 0), QStringList({"<bob>", "bob"}));
  EXPECT_EQ(ChatView::nickCandidates(line, 10), QStringList({"alice:", "alice"}));
  // The bare form equals the word here, so it is listed once.
  EXPECT_EQ(ChatView::nickCandidates(line, 7), QStringList({"hi"}));
  // Brackets inside a word stay; the ones around it go.
  EXPECT_EQ(ChatView::nickCandidates(line, 23), QStringList({"[x]ray.", "x]ray"}));
  EXPECT_TRUE(ChatView::nickCandidates(line, 5).isEmpty());  // a blank
  // The line has 27 characters, so 99 lies past its end; out-of-range offsets give an empty list.
  EXPECT_TRUE(ChatView::nickCandidates(line, 99).isEmpty());
  EXPECT_TRUE(ChatView::nickCandidates(line, -1).isEmpty());
}

// Stores each callback as one string, joining candidates with '|' so that a single comparison
// checks their number and order.
class RecordingChatHandler : public ChatViewHandler {
 public:
  void chatViewMessageEntered(ChatView*, const QString& text) override { entered.append(text); }
  void chatViewNickClicked(ChatView*, const QStringList& candidates) override {
    clicked.append(candidates.join('|'));
  }
  void chatViewNickDoubleClicked(ChatView*, const QStringList& candidates) override {
    doubleClicked.append(candidates.join('|'));
  }
  QStringList entered, clicked, doubleClicked;
};

class ChatViewWidget : public ShellPrefsTest {
 protected:
  // The view is created after the base fixture's setup and destroyed before its teardown, so it
  // exists only while that fixture is set up.
  void SetUp() override {
    ShellPrefsTest::SetUp();
    view_ = std::make_unique<ChatView>(0);
    view_->resize(500, 300);
    view_->setTarget(&handler_);
  }
  void TearDown() override {
    view_.reset();
    ShellPrefsTest::TearDown();
  }
  // An empty transcript still gives one empty string, not an empty list.
  QStringList lines() const { return view_->transcriptText().split('\n'); }

  // Declared before the view, which is given its address, so it is destroyed after it.
  RecordingChatHandler handler_;
  std::unique_ptr<ChatView> view_;
};

TEST_F(ChatViewWidget, LinesCarryTheirTimeUnlessTheSettingIsOff) {
  view_->postMessage("<bob> stamped");
  // Changed between two posts: the line already shown must keep its stamp, and only the later one
  // goes without.
  vxPrefs->setBool(vxSettings::chatTimestampsSetting, false);
  view_->postMessage("<bob> plain");
  ASSERT_EQ(lines().size(), 2);
  EXPECT_TRUE(
      QRegularExpression("^\\[\\d\\d:\\d\\d\\] <bob> stamped$").match(lines()[0]).hasMatch())
      << lines()[0].toStdString();
  EXPECT_EQ(lines()[1], "<bob> plain");
}

TEST_F(ChatViewWidget, OnlyLinesThatNameOurNickAreHighlighted) {
  view_->setOwnNick("alice");
  // The return value of postMessage tells whether the line was highlighted; isHighlighted takes
  // the line's index in the transcript.
  EXPECT_FALSE(view_->postMessage("<bob> hello all"));
  EXPECT_TRUE(view_->postMessage("<bob> hello Alice"));
  EXPECT_FALSE(view_->postMessage("<alice> hello bob"));
  EXPECT_FALSE(view_->isHighlighted(0));
  EXPECT_TRUE(view_->isHighlighted(1));
  EXPECT_FALSE(view_->isHighlighted(2));
  // Markup in a highlighted line stays text.
  EXPECT_TRUE(view_->postMessage("<bob> <b>alice</b>"));
  EXPECT_TRUE(lines().last().endsWith("<bob> <b>alice</b>"));
}

TEST_F(ChatViewWidget, TheTranscriptKeepsTheLastLinesOnly) {
  vxPrefs->setBool(vxSettings::chatTimestampsSetting, false);
  const int posted = ChatView::kMaxLines + 25;
  for (int i = 0; i < posted; i++) view_->postMessage(QString("line %1").arg(i));
  EXPECT_EQ(view_->transcript()->document()->blockCount(), ChatView::kMaxLines);
  EXPECT_EQ(lines().first(), QString("line %1").arg(posted - ChatView::kMaxLines));
  EXPECT_EQ(lines().last(), QString("line %1").arg(posted - 1));
}

TEST_F(ChatViewWidget, ClicksOnAWordReachTheTargetAsNickCandidates) {
  // Without a stamp the line starts with the nick, so position 2 below falls inside "<bob>".
  vxPrefs->setBool(vxSettings::chatTimestampsSetting, false);
  view_->postMessage("<bob> hello");
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  QPlainTextEdit* text = view_->transcript();
  QTextCursor at(text->document()->firstBlock());
  at.setPosition(2);
  // cursorRect gives viewport coordinates, which is why the clicks go to the viewport and not to
  // the text widget itself.
  QPoint onBob = text->cursorRect(at).center();
  QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, onBob);
  EXPECT_EQ(handler_.clicked, QStringList({"<bob>|bob"}));
  QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, onBob);
  EXPECT_EQ(handler_.doubleClicked, QStringList({"<bob>|bob"}));
}

}  // namespace
