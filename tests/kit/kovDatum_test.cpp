/*
 * Tests a row type that holds text columns by position and also integers, 64-bit integers and
 * pointers by name, together with the parser that cuts text into a list of such rows. Parsed lists
 * are turned into plain vectors and released on the way, so the checks need no cleanup. The last
 * test breaks the preconditions in child processes and matches the condition named in each
 * assertion.
 */
#include "kovDatum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "kovAlloc.h"

namespace {

std::vector<std::string> columnsOf(kovDatum* row) {
  std::vector<std::string> out;
  for (int i = 0; i < row->argc(); ++i) out.push_back(row->column(i));
  return out;
}

// Takes over the list: rows are removed from the front, which keeps their order, and both the rows
// and the list are deleted, so the caller must not touch the list again.
std::vector<std::vector<std::string>> takeRows(kovLinkedList* rows) {
  std::vector<std::vector<std::string>> out;
  while (rows->length() > 0) {
    auto* row = static_cast<kovDatum*>(rows->removeAt(0));
    out.push_back(columnsOf(row));
    delete row;
  }
  delete rows;
  return out;
}

// Death tests match standard error, while the assertions print to standard output. Called inside
// the dying statement, this redirects the child and leaves the parent alone.
void reportOnStderr() { dup2(2, 1); }

}  // namespace

TEST(kovDatum, ParseRowsKeepsOnlyRowsOfTheExactWidth) {
  using Rows = std::vector<std::vector<std::string>>;
  // The trailing "|" counts: it ends in an empty ninth column. The short row below has eight
  // columns by the same rule and is dropped when nine are asked for.
  const std::string hub1 = "Hub One|127.0.0.1:411|first|10|0|0|0|0|";
  const std::string hub2 = "Hub Two|127.0.0.1:412|second|20|0|0|0|0|x";
  const std::string eight = "Short|127.0.0.1|d|1|0|0|0|";
  struct Case {
    std::string text;
    const char* rowSep;
    const char* colSep;
    // A width of -1 accepts rows of any width. "a b\nc\n" splits into widths 2, 1 and 1, hence 3
    // rows for -1, 1 row for 2 and 2 rows for 1.
    int cols;
    size_t rows;
  } cases[] = {
      {hub1 + "\r\n" + hub2 + "\r\n", "\r\n", "|", 9, 2},
      {hub1 + "\r\n" + eight + "\r\n" + hub2, "\r\n", "|", 9, 2},
      {eight + "\r\n" + eight, "\r\n", "|", 9, 0},
      {"", "\r\n", "|", 9, 0},
      {"", "\n", " ", -1, 0},
      {"a b\nc\n", "\n", " ", -1, 3},  // the empty piece after the last "\n" too
      {"a b\nc\n", "\n", " ", 2, 1},
      {"a b\nc\n", "\n", " ", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kovLinkedList* rows = parseRows(c.text.c_str(), c.rowSep, c.colSep, c.cols);
    Rows parsed = takeRows(rows);
    EXPECT_EQ(parsed.size(), c.rows);
  }

  Rows parsed =
      takeRows(parseRows((hub1 + "\r\n" + eight + "\r\n" + hub2 + "\r\n").c_str(), "\r\n", "|", 9));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0][0], "Hub One");
  EXPECT_EQ(parsed[0][8], "");
  EXPECT_EQ(parsed[1][1], "127.0.0.1:412");
  EXPECT_EQ(parsed[1][8], "x");
}

TEST(kovDatum, ColumnsAreCopiesAndJoinKeepsItsText) {
  char name[] = "a";
  kovDatum row(name, "b", "");
  // Changing the source afterwards shows that the row holds its own copy.
  name[0] = 'z';
  EXPECT_EQ(row.argc(), 3);
  EXPECT_STREQ(row.column(0), "a");
  // An empty last column still gets its separator in front.
  EXPECT_STREQ(row.join("|"), "a|b|");
  row.setColumn(2, "c");
  EXPECT_STREQ(row.join(", "), "a, b, c");

  const char* texts[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
  kovDatum wide(8, texts);
  EXPECT_STREQ(wide.join(""), "12345678");
  kovDatum seven("1", "2", "3", "4", "5", "6", "7");
  EXPECT_EQ(seven.argc(), 7);

  kovDatum empty;
  EXPECT_EQ(empty.argc(), 0);
  EXPECT_STREQ(empty.join("|"), "");
}

TEST(kovDatum, NamedValuesReplaceEarlierOnes) {
  kovDatum row;
  EXPECT_FALSE(row.hasIntVal("depth"));
  EXPECT_FALSE(row.hasInt64Val("size"));
  EXPECT_FALSE(row.hasPtrVal("user"));

  row.setIntVal("depth", 2);
  row.setIntVal("depth", -3);
  EXPECT_EQ(row.intVal("depth"), -3);
  EXPECT_FALSE(row.hasInt64Val("depth"));  // each kind has its own names

  row.setInt64Val("size", 5000000000LL);
  // Counted after the first value is stored, so a replacement that allocates one block and frees
  // the old one leaves the number unchanged.
  long blocks = kovLiveBlockCount();
  row.setInt64Val("size", -1);
  EXPECT_EQ(kovLiveBlockCount(), blocks);  // the first block was released
  EXPECT_EQ(row.int64Val("size"), -1);

  int pointee = 7;
  int other = 8;
  row.setPtrVal("user", &pointee);
  row.setPtrVal("user", &other);
  EXPECT_EQ(row.ptrVal("user"), &other);
  // The row does not own what a stored pointer refers to; replacing the pointer must leave the old
  // target untouched.
  EXPECT_EQ(pointee, 7);
  EXPECT_TRUE(row.hasIntVal("depth"));
  EXPECT_TRUE(row.hasInt64Val("size"));
  EXPECT_TRUE(row.hasPtrVal("user"));
}

TEST(kovDatumDeathTest, MisuseNamesItsCondition) {
  kovDatum row("a");
  EXPECT_DEATH((reportOnStderr(), row.column(1)), "i >= 0 && i < argc");
  EXPECT_DEATH((reportOnStderr(), row.setColumn(-1, "x")), "i >= 0 && i < argc");
  EXPECT_DEATH((reportOnStderr(), row.join(nullptr)), "sep != NULL");
  EXPECT_DEATH((reportOnStderr(), row.intVal("x")),
               "intVals != NULL && intVals->contains\\(name\\)");
  EXPECT_DEATH((reportOnStderr(), row.int64Val("x")),
               "int64Vals != NULL && int64Vals->contains\\(name\\)");
  // With one pointer stored, the lookup below fails on the missing name, whereas the two lookups
  // above run on a row that has stored no value at all.
  row.setPtrVal("p", nullptr);
  EXPECT_DEATH((reportOnStderr(), row.ptrVal("x")),
               "ptrVals != NULL && ptrVals->contains\\(name\\)");
  EXPECT_DEATH((reportOnStderr(), parseRows("a", "\n", " ", -2)), "exactColsPerRow >= -1");
}
