#pragma once

#include <cstdint>

class kovDatum;

// The record the transfers window shows for a connection, a queued or
// completed file, or a short message: a kovDatum without columns whose named
// values are
//   32-bit "status" (the bits below) and "bps",
//   64-bit "size" and "position" (and "DeathDate" on message rows),
//   pointers "localPath", "remotePath", "user", "message": texts owned by
//          the row (empty, never null, when there is none).
// Rows are released with deleteTransferRow, never with plain delete, so that
// the four texts go with them.

// The bits of "status". A live connection's status is 0 while it shakes
// hands, else its direction, with the idle bit while nothing moves (2
// downloading, 3 download connection idle, 4 uploading, 5 upload connection
// idle). Queued, completed and message rows carry their one bit alone.
constexpr int kRowStatusIdle = 0x01;
constexpr int kRowStatusDownload = 0x02;
constexpr int kRowStatusUpload = 0x04;
constexpr int kRowStatusQueued = 0x08;
constexpr int kRowStatusCompleted = 0x10;
constexpr int kRowStatusMessage = 0x20;
// Either direction: a connection past its handshake.
constexpr int kRowStatusLive = kRowStatusDownload | kRowStatusUpload;

// Null texts are stored as empty texts.
kovDatum* makeTransferRow(int status, int bps, int64_t size, int64_t position,
                          const char* localPath, const char* remotePath, const char* user,
                          const char* message);
// A new row with the same values and copies of the texts; "DeathDate" is
// not copied.
kovDatum* copyTransferRow(kovDatum* row);
// Frees the four texts and the row; null is allowed.
void deleteTransferRow(kovDatum* row);

// The row's numbers.
int rowStatus(kovDatum* row);
int rowBps(kovDatum* row);
int64_t rowSize(kovDatum* row);
int64_t rowPosition(kovDatum* row);

// The row's own texts (not copies).
const char* rowLocalPath(kovDatum* row);
const char* rowRemotePath(kovDatum* row);
const char* rowUser(kovDatum* row);
const char* rowMessage(kovDatum* row);
// The peer's keyprint of an encrypted connection's row; "" for a plain one
// (and for a message row).
void setRowKeyprint(kovDatum* row, const char* keyprint);
const char* rowKeyprint(kovDatum* row);
