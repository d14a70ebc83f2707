/*
 * Runs a table of requested ranges against rangeWithin(), checking whether each is served and, if
 * so, how many bytes it covers.
 */
#include "vxUploadSide.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct RangeCase {
  const char* name;
  int64_t start;
  int64_t bytes;  // -1: to the end
  int64_t length;
  bool served;
  int64_t count;  // when served
};

class RequestRange : public testing::TestWithParam<RangeCase> {};

// A request is served only inside what it names; the end itself is a
// valid empty range.
TEST_P(RequestRange, IsServedOnlyInsideTheFile) {
  const RangeCase& c = GetParam();
  // No case expects -99, so a served range whose count was never written fails the comparison
  // below.
  int64_t count = -99;
  EXPECT_EQ(vxUploadSide::rangeWithin(c.start, c.bytes, c.length, &count), c.served);
  if (c.served) {
    EXPECT_EQ(count, c.count);
  }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits. In the last case start plus count, 1 + INT64_MAX, does not fit in int64_t, so a check
// that added them would overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestRange,
    testing::Values(RangeCase{"Whole", 0, -1, 100, true, 100},
                    RangeCase{"RestFromAnOffset", 10, -1, 100, true, 90},
                    RangeCase{"ExactPart", 50, 50, 100, true, 50},
                    RangeCase{"AtTheEnd", 100, -1, 100, true, 0},
                    RangeCase{"NothingAtTheEnd", 100, 0, 100, true, 0},
                    RangeCase{"EmptyFile", 0, -1, 0, true, 0},
                    RangeCase{"PastTheEnd", 101, -1, 100, false, 0},
                    RangeCase{"OneByteTooMany", 50, 51, 100, false, 0},
                    RangeCase{"NegativeCount", 0, -2, 100, false, 0},
                    RangeCase{"CountThatWouldOverflow", 1, INT64_MAX, 100, false, 0}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

}  // namespace
