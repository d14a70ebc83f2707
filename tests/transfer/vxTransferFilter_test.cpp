/*
 * Checks which transfer rows a filter admits and the order in which they come out. Before each
 * test the fixture fills three lists with rows that carry a unique label in their remote path.
 * shown() passes the lists through the filter and turns the resulting rows back into labels, which
 * a table of cases compares with the expected ones. A second test asks about single rows through
 * admitsConnection().
 */
#include "vxTransferFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxTransferRow.h"

namespace {

using Labels = std::vector<std::string>;

// The transfers window's three lists, each row labelled by its remote path.
// Connections: status 2 and 3 are downloads, 4 and 5 uploads, 0 neither.
class vxTransferFilterTest : public testing::Test {
 protected:
  // The order of these calls matters to the expected results. Connections are appended from anna
  // to fred but shown from fred back to anna, while the queued and completed rows are shown in the
  // order they were added.
  void SetUp() override {
    add(&connections_, 2, "anna", "down-anna");
    add(&connections_, 4, "bert", "up-bert");
    add(&connections_, 3, "carl", "down-carl");
    add(&connections_, 5, "dora", "up-dora");
    add(&connections_, 0, "erik", "idle-erik");
    add(&connections_, kRowStatusMessage, "fred", "msg-fred");
    add(&queued_, kRowStatusQueued, "anna", "q-anna");
    add(&queued_, kRowStatusQueued, "gus", "q-gus");
    add(&completed_, kRowStatusCompleted, "bert", "c-bert");
    add(&completed_, kRowStatusCompleted, "anna", "c-anna");
  }

  // The lists hold plain pointers to rows from makeTransferRow, so each row is deleted here
  // through its node. clear() comes last because the walk still needs the nodes.
  void TearDown() override {
    for (kovLinkedList* list : {&connections_, &queued_, &completed_}) {
      for (auto* node = list->firstNode(); node != list->sentinel(); node = node->next)
        deleteTransferRow(static_cast<kovDatum*>(node->value));
      list->clear();
    }
  }

  // The label goes in as the remote path, which shown() reads back. Local path and message stay
  // empty.
  void add(kovLinkedList* list, int status, const char* user, const char* label) {
    list->append(makeTransferRow(status, 0, 10, 0, "", label, user, ""));
  }

  Labels shown(const vxTransferFilter& filter) {
    Labels labels;
    for (kovDatum* row : filter.shownRows(&connections_, &queued_, &completed_))
      labels.push_back(rowRemotePath(row));
    return labels;
  }

  kovLinkedList connections_;
  kovLinkedList queued_;
  kovLinkedList completed_;
};

// One table row: the filter to try and the labels it must give. The name is printed when the
// comparison fails, since all cases share one EXPECT_EQ.
struct FilterCase {
  const char* name;
  vxTransferFilter filter;
  Labels expected;
};

TEST_F(vxTransferFilterTest, ShowsTheRowsTheChecksAndTheUserPrefixAdmitInWindowOrder) {
  const Labels everything = {"msg-fred", "up-dora", "down-carl", "up-bert", "down-anna",
                             "q-anna",   "q-gus",   "c-bert",    "c-anna"};
  // Checks left out are expected to be off and an omitted prefix to admit everyone. The message
  // row passes whatever the checks say, but not a prefix that does not match its user. idle-erik,
  // with status 0, is expected nowhere, not even with all four checks set.
  const FilterCase cases[] = {
      {"nothing checked keeps the messages", {}, {"msg-fred"}},
      {"outgoing", {.outgoing = true}, {"msg-fred", "up-dora", "up-bert"}},
      {"incoming", {.incoming = true}, {"msg-fred", "down-carl", "down-anna"}},
      {"waiting", {.waiting = true}, {"msg-fred", "q-anna", "q-gus"}},
      {"complete", {.complete = true}, {"msg-fred", "c-bert", "c-anna"}},
      {"all four", {true, true, true, true}, everything},
      {"an empty prefix admits everyone", {true, true, true, true, ""}, everything},
      {"a prefix keeps one user everywhere",
       {true, true, true, true, "an"},
       {"down-anna", "q-anna", "c-anna"}},
      {"the prefix matches case for case", {true, true, true, true, "An"}, {}},
      {"a prefix longer than the nick", {true, true, true, true, "annabel"}, {}},
      {"the prefix applies to messages", {.userPrefix = "fred"}, {"msg-fred"}},
      {"the prefix cannot bring back a direction", {.incoming = true, .userPrefix = "bert"}, {}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(shown(c.filter), c.expected) << c.name;
}

// With all four checks on, statuses 2, 4, 3 and 5 pass, while the idle, message, queued and
// completed rows do not. The labels are in the order added because this test walks the lists
// itself.
TEST_F(vxTransferFilterTest, OnlyUploadsAndDownloadsPassAsConnections) {
  vxTransferFilter all{true, true, true, true};
  Labels admitted;
  for (kovLinkedList* list : {&connections_, &queued_, &completed_}) {
    for (auto* node = list->firstNode(); node != list->sentinel(); node = node->next) {
      kovDatum* row = static_cast<kovDatum*>(node->value);
      if (all.admitsConnection(row)) admitted.push_back(rowRemotePath(row));
    }
  }
  EXPECT_EQ(admitted, (Labels{"down-anna", "up-bert", "down-carl", "up-dora"}));
  // Row 0 is down-anna, a download, so a filter for outgoing rows alone must refuse it.
  EXPECT_FALSE(vxTransferFilter{.outgoing = true}.admitsConnection(
      static_cast<kovDatum*>(connections_.get(0))));
}

}  // namespace
