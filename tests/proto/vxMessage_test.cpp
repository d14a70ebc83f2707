/*
 * Checks vxMessage in both directions and its reading from a kovBuffer. Parse cases turn a wire
 * text into a type and arguments, compose cases turn a type and arguments into wire text, and the
 * round trips feed the composed text back to the parser. The read tests write bytes into a buffer
 * in pieces and take out messages that end in a bar, including the limit on data without one. The
 * last test runs misuse in child processes and matches the assertion text.
 */
#include "vxMessage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kovBuffer.h"

namespace {

using Args = std::vector<std::string>;

// Copies the arguments into strings, so one vector comparison covers both their number and their
// contents.
Args argsOf(const vxMessage& m) {
  Args args;
  for (int i = 0; i < m.getArgc(); i++) args.push_back(m.getArg(i));
  return args;
}

// A message composed from std::string arguments.
vxMessage* compose(int32_t type, const Args& args) {
  // The pointers borrow from args, which has to outlive the constructor call. The caller deletes
  // the returned message.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return new vxMessage(type, static_cast<int32_t>(argv.size()), argv.data());
}

// A text that cannot be parsed still yields one argument, the same "Error!" that toString gives.
const Args malformed = {"Error!"};

struct ParseCase {
  const char* input;
  int32_t type;
  Args args;
};

TEST(vxMessageParse, FormsAndSplits) {
  // In list forms only names followed by "$$" count, so "a$$b" yields just a. A search result has
  // five arguments, with an empty size when only one \x05 is present. The literals are split after
  // \x05 where a digit follows, because a hex escape would otherwise swallow the digits.
  const ParseCase cases[] = {
      {"$Hello bob|", vxMessage::Hello, {"bob"}},
      {"$GetNickList|", vxMessage::GetNickList, {""}},
      {"$MyINFO $ALL bob I share stuff$ $DSL\x01$$1073741824$|",
       vxMessage::MyINFO,
       {"$ALL", "bob", "I share stuff", "DSL\x01", "", "1073741824", ""}},
      // Hubs put a mode letter between the two "$" and set other status bits.
      {"$MyINFO $ALL bob desc$A$Cable\x0b$me@x$12$|",
       vxMessage::MyINFO,
       {"$ALL", "bob", "desc", "Cable\x0b", "me@x", "12", ""}},
      {"$MyINFO $ALL bob $P$$$0$|", vxMessage::MyINFO, {"$ALL", "bob", "", "", "", "0", ""}},
      {"$Search Hub:bob F?F?0?1?what?ever|",
       vxMessage::Search,
       {"Hub:bob", "F", "F", "0", "1", "what?ever"}},
      {"$To: me From: bob $<bob> hi $ there|", vxMessage::To, {"me", "bob", "<bob> hi $ there"}},
      {"$Lock abc Pk=|", vxMessage::Lock, {"abc", ""}},
      {"$Lock EXTENDED Pk=vx Pk=x|", vxMessage::Lock, {"EXTENDED", "vx Pk=x"}},
      {"$ConnectToMe bob 10.0.0.1:412|", vxMessage::ConnectToMe, {"bob", "10.0.0.1:412"}},
      {"$Get music\\a b.mp3$1|", vxMessage::Get, {"music\\a b.mp3", "1"}},
      {"$OpForceMove $Who:bob$Where:hub:411$Msg:go away|",
       vxMessage::OpForceMove,
       {"bob", "hub:411", "go away"}},
      {"$ValidateDenide bob|", vxMessage::ValidateDenide, {"bob"}},
      {"$LogedIn bob|", vxMessage::LogedIn, {"bob"}},
      {"$Ping |", vxMessage::Ping, {""}},
      // Without a bar the last argument is the whole rest.
      {"$Key abc", vxMessage::Key, {"abc"}},
      {"$NickList a$$b$$c$$|", vxMessage::NickList, {"a", "b", "c"}},
      {"$NickList a$$b|", vxMessage::NickList, {"a"}},
      {"$NickList |", vxMessage::NickList, {}},
      {"$NickList $$$$|", vxMessage::NickList, {"", ""}},
      {"$OpList op$$|", vxMessage::OpList, {"op"}},
      {"<bob> hello|", vxMessage::ChatLine, {"<bob> hello"}},
      {"<bob> a | b|", vxMessage::ChatLine, {"<bob> a | b"}},
      {"$SR alice music\\song.mp3\x05"
       "3145728 2/4\x05Main Hub (10.0.0.1:411)|",
       vxMessage::SearchResult,
       {"alice", "music\\song.mp3", "3145728", "2/4", "Main Hub (10.0.0.1:411)"}},
      {"$SR bob dir\\sub 0/3\x05Hub|",
       vxMessage::SearchResult,
       {"bob", "dir\\sub", "", "0/3", "Hub"}},
      {"$SR bob my music\\a b.mp3\x05"
       "12 1/2\x05Hub|",
       vxMessage::SearchResult,
       {"bob", "my music\\a b.mp3", "12", "1/2", "Hub"}},
      {"$SR a b \x05|", vxMessage::SearchResult, {"a", "b", "", "", ""}},
      // Separators missing although the command word matched.
      {"$Lock abc|", vxMessage::Malformed, malformed},
      {"$To: me From: bob|", vxMessage::Malformed, malformed},
      {"$MyINFO $ALL bob desc$ $DSL|", vxMessage::Malformed, malformed},
      {"$SR |", vxMessage::Malformed, malformed},
      {"$SR alice|", vxMessage::Malformed, malformed},
      {"$SR alice b\x05|", vxMessage::Malformed, malformed},
      {"$SR a\x05x b|", vxMessage::Malformed, malformed},
      {"$SR alice path 1/2|", vxMessage::Malformed, malformed},
      // Neither "$" nor "<", or an unknown command.
      {"|", vxMessage::Malformed, malformed},
      {"", vxMessage::Malformed, malformed},
      {"hello|", vxMessage::Malformed, malformed},
      {"$Foo x|", vxMessage::Malformed, malformed},
      {"$NickLis|", vxMessage::Malformed, malformed},
      {"$", vxMessage::Malformed, malformed},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    vxMessage m(c.input);
    EXPECT_EQ(m.getType(), c.type);
    EXPECT_EQ(argsOf(m), c.args);
    // A parsed message gives its input back unchanged, even when the closing bar was absent, as in
    // "$Key abc".
    EXPECT_STREQ(m.toString(), c.type == vxMessage::Malformed ? "Error!" : c.input);
  }
}

// The type is a plain integer so that values outside the known types can be tried as well.
struct ComposeCase {
  int32_t type;
  Args args;
  const char* text;
};

TEST(vxMessageCompose, WireTexts) {
  // Composing stops at the first argument that is not given: GetINFO with only "bob" ends as
  // "$GetINFO bob |", keeping the separator after it. A type with no matching form gives an empty
  // text but still keeps its type and arguments.
  const ComposeCase cases[] = {
      {vxMessage::Ping, {}, "$Ping |"},
      {vxMessage::GetNickList, {}, "$GetNickList|"},
      {vxMessage::GetINFO, {"bob"}, "$GetINFO bob |"},
      {vxMessage::GetINFO, {"bob", "me"}, "$GetINFO bob me|"},
      {vxMessage::MyINFO,
       {"$ALL", "me", "my files", "DSL\x01", "me@x", "42"},
       "$MyINFO $ALL me my files$ $DSL\x01$me@x$42$|"},
      {vxMessage::To, {"bob", "me", "<me> hi"}, "$To: bob From: me $<me> hi|"},
      {vxMessage::Search, {"Hub:me", "F", "T", "0", "1", "a$b"}, "$Search Hub:me F?T?0?1?a$b|"},
      {vxMessage::OpForceMove, {"bob", "h:1", "r"}, "$OpForceMove $Who:bob$Where:h:1$Msg:r|"},
      // Only the low byte of a template type selects the row.
      {0x00000100 | vxMessage::Hello, {"x"}, "$Hello x|"},
      {vxMessage::ChatLine, {"bob", "hello"}, "<bob> hello|"},
      {vxMessage::NickList, {"a", "b"}, "$NickList a$$b$$|"},
      {vxMessage::NickList, {}, "$NickList |"},
      {vxMessage::OpList, {"op"}, "$OpList op$$|"},
      {vxMessage::SearchResult,
       {"bob", "dir\\sub", "", "0/3", "Main Hub (10.0.0.1:411)"},
       "$SR bob dir\\sub 0/3\x05Main Hub (10.0.0.1:411)|"},
      {vxMessage::SearchResult,
       {"bob", "a.mp3", "12", "1/2", "Hub"},
       "$SR bob a.mp3\x05"
       "12 1/2\x05Hub|"},
      {0x09000000, {"x"}, ""},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.text);
    vxMessage* m = compose(c.type, c.args);
    // The type comes back with its high bits intact, although only the low byte picked the
    // template row.
    EXPECT_EQ(m->getType(), c.type);
    EXPECT_EQ(argsOf(*m), c.args);
    EXPECT_STREQ(m->toString(), c.text);
    delete m;
  }
}

// Composing every template row with one argument per non-empty part and
// parsing the text back gives the row and the same arguments. A row whose
// command word ends the row takes no arguments and parses back to one empty
// one; a full row parses to a seventh, empty argument.
TEST(vxMessageCompose, EveryTemplateRowRoundTrips) {
  // Rows count from 1, and the row number itself serves as the message type.
  for (int row = 1; row <= vxMessage::templateCount; row++) {
    SCOPED_TRACE(row);
    int parts = 0;
    while (parts < vxMessage::colCount && vxMessage::templatePart(row, parts)[0] != '\0') parts++;
    const char* word = vxMessage::templatePart(row, 0);
    // A row with a single part takes an argument only if its command word ends in a space, as
    // "$Ping " does and "$GetNickList" does not.
    bool takesArgs = parts > 1 || word[strlen(word) - 1] == ' ';
    // A row with all colCount parts gets one argument fewer than it has parts, because composing
    // requires argc < colCount. MyINFO has seven parts and so takes six.
    int count = takesArgs ? (parts < vxMessage::colCount ? parts : parts - 1) : 0;
    Args args;
    // Values such as "a0x" hold no space, "$" or bar, so they cannot be mistaken for a separator
    // when parsed back.
    for (int i = 0; i < count; i++) args.push_back("a" + std::to_string(i) + "x");
    vxMessage* sent = compose(row, args);
    vxMessage received(sent->toString());
    Args expected = args;
    // The parser makes an argument of what follows the last part even if nothing is there, hence
    // the extra empty one.
    if (count == 0 || count < parts) expected.push_back("");
    EXPECT_EQ(received.getType(), row);
    EXPECT_EQ(argsOf(received), expected);
    delete sent;
  }
}

TEST(vxMessageCompose, DedicatedFormsRoundTrip) {
  // The empty third name is written as a bare "$$" and must survive the trip as an empty argument.
  vxMessage* list = compose(vxMessage::NickList, {"a b", "c", ""});
  vxMessage parsedList(list->toString());
  EXPECT_EQ(argsOf(parsedList), (Args{"a b", "c", ""}));
  vxMessage* result = compose(vxMessage::SearchResult, {"n", "x y\\z", "9", "0/1", "H (1:2)"});
  vxMessage parsedResult(result->toString());
  EXPECT_EQ(parsedResult.getType(), vxMessage::SearchResult);
  EXPECT_EQ(argsOf(parsedResult), (Args{"n", "x y\\z", "9", "0/1", "H (1:2)"}));
  // Nick and text go in as two arguments but come back as one, since the parser keeps a chat line
  // whole.
  vxMessage* chat = compose(vxMessage::ChatLine, {"bob", "hi"});
  vxMessage parsedChat(chat->toString());
  EXPECT_EQ(argsOf(parsedChat), (Args{"<bob> hi"}));
  delete list;
  delete result;
  delete chat;
}

TEST(vxMessageCompose, CallerKeepsItsTexts) {
  char nick[] = "bob";
  const char* argv[] = {nick};
  vxMessage m(vxMessage::Hello, 1, argv);
  // Changing the caller's array after construction shows that the message holds its own copy, in
  // the arguments as well as in the text.
  nick[0] = 'X';
  EXPECT_STREQ(m.getArg(0), "bob");
  EXPECT_STREQ(m.toString(), "$Hello bob|");
}

// Reads until readMessage returns null. Each message belongs to the caller, so its text is copied
// before the delete. Malformed messages are not null and do not end the loop; they show up as
// "Error!".
std::vector<std::string> drain(kovBuffer& buffer) {
  std::vector<std::string> texts;
  while (vxMessage* m = vxMessage::readMessage(&buffer)) {
    texts.push_back(m->toString());
    delete m;
  }
  return texts;
}

TEST(vxMessageRead, PartialMessageWaitsForItsBar) {
  kovBuffer buffer;
  // The 13 bytes are one whole message of 9 and the first 4 of the next. Those 4 must stay in the
  // buffer while no bar has arrived.
  buffer.write("$Hello a|$Hel", 13);
  EXPECT_EQ(drain(buffer), (std::vector<std::string>{"$Hello a|"}));
  EXPECT_EQ(buffer.bytesLeft(), 4);
  vxMessage::ReadResult result;
  EXPECT_EQ(vxMessage::readMessage(&buffer, &result), nullptr);
  EXPECT_EQ(result, vxMessage::ReadResult::incomplete);
  EXPECT_EQ(buffer.bytesLeft(), 4);
  buffer.write("lo b|", 5);
  vxMessage* m = vxMessage::readMessage(&buffer, &result);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(result, vxMessage::ReadResult::message);
  EXPECT_EQ(m->getType(), vxMessage::Hello);
  EXPECT_STREQ(m->getArg(0), "b");
  delete m;
  EXPECT_EQ(buffer.bytesLeft(), 0);
}

TEST(vxMessageRead, NulBytesArriveAsSpacesAndBarsSplitChat) {
  kovBuffer buffer;
  const char data[] = "$Hello a\0b|<bob> x|y|$Key k|";
  // sizeof is used because the data has a NUL in the middle where strlen would stop; the 1 taken
  // off is the literal's own terminator.
  buffer.write(data, sizeof data - 1);
  // The bar inside the chat line ends that message, so "y" is read on its own and is malformed. A
  // text passed straight to the constructor keeps such an inner bar.
  EXPECT_EQ(drain(buffer),
            (std::vector<std::string>{"$Hello a b|", "<bob> x|", "Error!", "$Key k|"}));
  kovBuffer again;
  again.write(data, sizeof data - 1);
  vxMessage* first = vxMessage::readMessage(&again);
  EXPECT_STREQ(first->getArg(0), "a b");
  vxMessage* chat = vxMessage::readMessage(&again);
  vxMessage* stray = vxMessage::readMessage(&again);
  EXPECT_EQ(stray->getType(), vxMessage::Malformed);
  delete first;
  delete chat;
  delete stray;
  drain(again);
}

// A stream of messages, some longer than a chunk, written in random pieces
// into a buffer of small chunks, and read after every write, comes out whole
// and in order.
TEST(vxMessageRead, AnyChunkBoundaries) {
  std::vector<std::string> sent = {
      "$Lock EXTENDEDPROTOCOL Pk=x|",
      "$MyINFO $ALL bob " + std::string(600, 'd') + "$ $DSL\x01$$1$|",
      "<bob> hi|",
      "$NickList a$$b$$|",
      "$Hello " + std::string(1500, 'n') + "|",
      "|",
      "$Quit bob|",
  };
  std::string stream;
  for (const std::string& s : sent) stream += s;
  std::mt19937 random(7);
  for (int round = 0; round < 200; round++) {
    kovBuffer buffer(241);
    std::vector<std::string> got;
    size_t at = 0;
    // Rounds go from single-byte writes up to pieces of 60 bytes, so message ends fall at many
    // different places within a write.
    int maxPiece = 1 + round % 60;
    while (at < stream.size()) {
      size_t piece = 1 + random() % maxPiece;
      if (piece > stream.size() - at) piece = stream.size() - at;
      buffer.write(stream.data() + at, static_cast<int>(piece));
      at += piece;
      for (const std::string& t : drain(buffer)) got.push_back(t);
    }
    // Each message ends in a bar, so nothing may be left waiting once the whole stream is written.
    ASSERT_EQ(buffer.bytesLeft(), 0) << round;
    ASSERT_EQ(got.size(), sent.size()) << round;
    // The lone bar is an empty message, which comes out as "Error!" without disturbing its
    // neighbours.
    for (size_t i = 0; i < sent.size(); i++)
      EXPECT_EQ(got[i], sent[i] == "|" ? "Error!" : sent[i]) << round;
  }
}

TEST(vxMessageRead, UnframedDataOverFourMegabytesIsReported) {
  struct Case {
    int before;  // bytes ahead of the bar
    bool bar;
    vxMessage::ReadResult result;
  };
  // The limit counts the bytes ahead of the bar, not the bar itself. Exactly limit bytes are
  // accepted, and one more is an overflow even when the bar is already there.
  const int limit = vxMessage::maxUnframedBytes;
  const Case cases[] = {
      {limit, false, vxMessage::ReadResult::incomplete},
      {limit + 1, false, vxMessage::ReadResult::overflow},
      {limit, true, vxMessage::ReadResult::message},
      {limit + 1, true, vxMessage::ReadResult::overflow},
  };
  std::string filler(limit + 1, 'x');
  // The leading "<" makes the long text a chat line, so the accepted case has a definite type to
  // check.
  filler[0] = '<';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    kovBuffer buffer;
    buffer.write(filler.data(), c.before);
    if (c.bar) buffer.write("|", 1);
    int queued = buffer.bytesLeft();
    // Starts as message so that the cases expecting null would fail if readMessage left the result
    // unset.
    vxMessage::ReadResult result = vxMessage::ReadResult::message;
    vxMessage* m = vxMessage::readMessage(&buffer, &result);
    EXPECT_EQ(result, c.result);
    if (c.result == vxMessage::ReadResult::message) {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->getType(), vxMessage::ChatLine);
      EXPECT_EQ(buffer.bytesLeft(), 0);
    } else {
      EXPECT_EQ(m, nullptr);
      // Neither incomplete nor overflow consumes anything: the bytes stay queued, and what to do
      // with them is left to the caller.
      EXPECT_EQ(buffer.bytesLeft(), queued);
    }
    delete m;
  }
}

TEST(vxMessageDeathTest, ProgrammingErrorsNameTheCondition) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*misuse)();
    const char* expected;
  };
  // The expected texts are regular expressions, which is why parentheses and "&&" conditions are
  // written with escaped brackets. The cast on the null pointer picks the constructor that takes a
  // text.
  const Case cases[] = {
      {"null text", [] { vxMessage m(static_cast<const char*>(nullptr)); },
       "Assertion failed: from != NULL"},
      {"index past the end",
       [] {
         vxMessage m("$Hello a|");
         m.getArg(1);
       },
       "Assertion failed: \\(i >= 0\\) && \\(i < argc\\)"},
      {"negative index",
       [] {
         vxMessage m("$Hello a|");
         m.getArg(-1);
       },
       "Assertion failed: \\(i >= 0\\) && \\(i < argc\\)"},
      {"seven template arguments",
       [] {
         const char* argv[] = {"1", "2", "3", "4", "5", "6", "7"};
         vxMessage m(vxMessage::MyINFO, 7, argv);
       },
       "Assertion failed: argc < colCount"},
      {"search result of four",
       [] {
         const char* argv[] = {"1", "2", "3", "4"};
         vxMessage m(vxMessage::SearchResult, 4, argv);
       },
       "Assertion failed: argc == 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_DEATH matches what the child process writes to standard error, so standard output is
    // pointed there first to have the assertion report seen. The redirection stays in the child.
    EXPECT_DEATH(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          c.misuse();
        },
        c.expected);
  }
}

}  // namespace
