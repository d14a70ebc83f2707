#pragma once

#include <cstdint>

class kovDatum;

// The record the transfers window shows for a connection, a queued or
// completed file, or a short message: a kovDatum without columns whose named
// values are
//   32-bit "status" (0, 2-5 a live connection's status code, 8 queued,
//          16 completed, 32 message) and "bps",
//   64-bit "size" and "position" (and "DeathDate" on message rows),
//   pointers "localPath", "remotePath", "user", "message": texts owned by
//          the row (empty, never null, when there is none).
// Rows are released with deleteTransferRow, never with plain delete, so that
// the four texts go with them.

constexpr int kRowStatusQueued = 8;
constexpr int kRowStatusCompleted = 16;
constexpr int kRowStatusMessage = 32;

// Null texts are stored as empty texts.
kovDatum* makeTransferRow(int status, int bps, int64_t size, int64_t position,
                          const char* localPath, const char* remotePath, const char* user,
                          const char* message);
// A new row with the same values and copies of the texts; "DeathDate" is
// not copied.
kovDatum* copyTransferRow(kovDatum* row);
// Frees the four texts and the row; null is allowed.
void deleteTransferRow(kovDatum* row);

// The row's own texts (not copies).
const char* rowLocalPath(kovDatum* row);
const char* rowRemotePath(kovDatum* row);
const char* rowUser(kovDatum* row);
const char* rowMessage(kovDatum* row);
