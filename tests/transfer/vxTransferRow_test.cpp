/*
 * Pins the numbers behind the row status bits, and follows one row through making, copying,
 * reading and deleting.
 */
#include "vxTransferRow.h"

#include <gtest/gtest.h>

#include "kovDatum.h"

namespace {

// The status codes are what the window, the CLI and the queue exchange, so
// the bits must compose to exactly these numbers.
TEST(TransferRowStatus, BitsComposeTheExchangedCodes) {
  struct Code {
    const char* what;
    int bits;
    int code;
  };
  const Code codes[] = {
      {"downloading", kRowStatusDownload, 2},
      {"download connection idle", kRowStatusDownload | kRowStatusIdle, 3},
      {"uploading", kRowStatusUpload, 4},
      {"upload connection idle", kRowStatusUpload | kRowStatusIdle, 5},
      {"queued", kRowStatusQueued, 8},
      {"completed", kRowStatusCompleted, 16},
      {"message", kRowStatusMessage, 32},
      {"either direction", kRowStatusLive, 6},
  };
  // The idle bit adds 1 to a direction: 2 | 1 gives 3 and 4 | 1 gives 5. Both directions together,
  // 2 | 4, give 6.
  for (const Code& c : codes) EXPECT_EQ(c.bits, c.code) << c.what;
}

TEST(TransferRow, ReadersSeeWhatWasMadeAndCopiesOwnTheirTexts) {
  // Size and position are above 4,294,967,295, so a reader that kept only 32 bits would return
  // another number.
  kovDatum* row = makeTransferRow(kRowStatusUpload | kRowStatusIdle, 1234, 5000000000LL,
                                  4999999999LL, "/share/a.bin", "Share\\a.bin", "bob", nullptr);
  row->setInt64Val("DeathDate", 99);
  kovDatum* copy = copyTransferRow(row);
  // The original goes before the copy is read, so the copy cannot lean on the original's texts.
  deleteTransferRow(row);

  EXPECT_EQ(rowStatus(copy), 5);
  EXPECT_EQ(rowBps(copy), 1234);
  EXPECT_EQ(rowSize(copy), 5000000000LL);
  EXPECT_EQ(rowPosition(copy), 4999999999LL);
  EXPECT_STREQ(rowLocalPath(copy), "/share/a.bin");
  EXPECT_STREQ(rowRemotePath(copy), "Share\\a.bin");
  EXPECT_STREQ(rowUser(copy), "bob");
  EXPECT_STREQ(rowMessage(copy), "");
  // A value set on the row after it was made is not carried into the copy.
  EXPECT_FALSE(copy->hasInt64Val("DeathDate"));
  deleteTransferRow(copy);
  deleteTransferRow(nullptr);
}

}  // namespace
