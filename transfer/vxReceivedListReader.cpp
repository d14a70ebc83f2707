/*
 * Turns a received list on disk into the text cached at uclPath and an outline of its folders. A
 * plain list is read whole, decompressed, outlined and then written out, while an XML list flows
 * in pieces from the reader through the handed-on sink to the text sink. On both paths the text
 * takes its place with the replacement's commit(), and a stop is checked for just before. Damage
 * does not end the work: what could be read is kept, and the outline's problem tells the user.
 */
#include "vxReceivedListReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "vxHandedOnSink.h"
#include "vxHuffman.h"
#include "vxLatin1.h"
#include "vxListOutline.h"
#include "vxListTextSink.h"
#include "vxOpenProgress.h"
#include "vxStreamedReplacement.h"
#include "vxWorkerLogLine.h"
#include "vxXmlList.h"

namespace {
constexpr int kReadPiece = 256 * 1024;

std::string damaged(const std::string& why) {
  return "The file list is damaged (" + why + "); what could be read is shown";
}

// Decompresses a plain list into its text at uclPath and lays out its
// folders.
void outlinePlainList(const std::string& localPath, const std::string& uclPath,
                      vxListOutline* outline, vxOpenProgress* progress) {
  // A failed read is just logged here; what did arrive, even nothing, still goes to the decoder,
  // which judges whether the list is damaged.
  std::string received;
  readWholeText(localPath, &received, &outline->log);
  std::string text;
  const char* why = nullptr;
  // The decoder takes an int, so a larger file is passed cut to INT_MAX bytes rather than with a
  // wrapped size.
  int size = static_cast<int>(std::min<size_t>(received.size(), INT_MAX));
  if (!huffmanDecodeText(received.data(), size, &text, &why)) {
    // What the decoder has always logged of a damaged block.
    if (strcmp(why, "Error would read past end of input for decode") == 0 ||
        strcmp(why, "Checksum Doesn't Match") == 0)
      outline->log.push_back(why);
    // There is no return here: the text decoded before the damage is still outlined and saved
    // below.
    outline->problem = damaged(why);
  }
  // Swapping with an empty string frees the compressed bytes, which clear() could keep, before the
  // text is worked through.
  std::string().swap(received);
  outline->log.push_back("Parsing: " + uclPath);
  bool whole = outlineFolders(text.data(), static_cast<int64_t>(text.size()), outline, progress);
  // A list given up leaves the text of the one that replaced it alone.
  if (progress->stopped()) return;
  vxStreamedReplacement replacement(uclPath, &outline->log);
  replacement.append(text.data(), static_cast<int64_t>(text.size()));
  if (!replacement.commit()) {
    outline->log.push_back("failed to parse: " + uclPath);
    outline->problem = "The file list could not be kept in " + uclPath;
    return;
  }
  // Decoding damage alone leaves the list usable with its problem set. A cut last line makes it
  // unusable and replaces that problem, although the text is already committed.
  outline->usable = whole;
  if (!outline->usable) {
    outline->log.push_back("failed to parse: " + uclPath);
    outline->problem = "The file list is damaged (its last line is cut short)";
  }
}

// Feeds the XML list at localPath to the reader, piece by piece, until it
// ends, fails or the list is given up; the log lines of the reading go into
// readLog.
void feedXmlList(const std::string& localPath, vxXmlListReader* reader, vxOpenProgress* progress,
                 std::vector<std::string>* readLog) {
  int fd = open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    readLog->push_back(workerLogLine("Could not open %s: %s", localPath.c_str(), strerror(errno)));
  std::vector<char> piece(kReadPiece);
  // A failed open leaves fd at -1, so nothing is fed and the caller's finish() judges an empty
  // list. The stop is looked at between pieces of at most 256 KiB.
  while (fd >= 0 && !progress->stopped()) {
    ssize_t count = read(fd, piece.data(), piece.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      readLog->push_back(
          workerLogLine("Could not read %s: %s", localPath.c_str(), strerror(errno)));
    if (count <= 0 || !reader->feed(piece.data(), static_cast<int>(count))) break;
  }
  if (fd >= 0 && close(fd) != 0)
    readLog->push_back(workerLogLine("Could not close %s: %s", localPath.c_str(), strerror(errno)));
}

// Converts an XML list into its text at uclPath and lays out its folders.
void outlineXmlList(const std::string& localPath, const std::string& uclPath,
                    const std::string& nick, vxListOutline* outline, vxOpenProgress* progress) {
  outline->log.push_back("Parsing: " + localPath);
  outline->utf8Names = true;
  vxStreamedReplacement text(uclPath, &outline->log);
  vxListTextSink sink(outline, &text, progress);
  vxHandedOnSink handedOn(&sink);
  vxXmlListReader reader(&handedOn);
  // The text's own lines come from the sink's thread until it finishes.
  std::vector<std::string> readLog;
  feedXmlList(localPath, &reader, progress, &readLog);
  bool whole = reader.finish();
  // This must come before the log, the sink's counts and the commit are touched, since the sink's
  // thread may still be at work until then.
  handedOn.finish();
  outline->log.insert(outline->log.end(), readLog.begin(), readLog.end());
  if (!whole) {
    const char* why = reader.failure() != nullptr ? reader.failure() : "it ends early";
    outline->log.push_back(
        workerLogLine("Could not read the whole file list of %s: %s", nick.c_str(), why));
    outline->problem = damaged(why);
  }
  if (reader.overlongNames() > 0)
    outline->log.push_back(workerLogLine(
        "Left out of the file list of %s: %lld names longer than %d bytes", nick.c_str(),
        static_cast<long long>(reader.overlongNames()), vxXmlListReader::maxNameBytes));
  if (sink.leftOut > 0) {
    // Latin-1 takes one byte per character and UTF-8 at least one, so the UTF-8 length plus a
    // terminator is room enough: an e with an acute accent shrinks from two bytes to one.
    std::string shown(sink.firstLeftOut.size() + 1, '\0');
    latin1FromUtf8Into(sink.firstLeftOut.c_str(), shown.data());
    outline->log.push_back(workerLogLine(
        "Left out of the file list of %s: %lld names it cannot hold, the first \"%s\"",
        nick.c_str(), static_cast<long long>(sink.leftOut), shown.c_str()));
  }
  if (progress->stopped()) return;
  // Unlike a plain list, an XML list that ended early stays usable as long as its text was kept.
  outline->usable = text.commit();
  if (!outline->usable) {
    outline->log.push_back("Could not write the file list " + uclPath);
    outline->problem = "The file list could not be kept in " + uclPath;
  }
}
}  // namespace

void outlineReceivedList(vxListKind kind, const std::string& localPath, const std::string& uclPath,
                         const std::string& nick, vxListOutline* outline,
                         vxOpenProgress* progress) {
  if (kind == vxListKind::plain) {
    outlinePlainList(localPath, uclPath, outline, progress);
  } else {
    outlineXmlList(localPath, uclPath, nick, outline, progress);
  }
}

// After a failed read, content still holds the bytes that came before it. A failed close() is
// logged but does not turn the result false.
bool readWholeText(const std::string& path, std::string* content, std::vector<std::string>* log) {
  content->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log->push_back(workerLogLine("Could not open %s: %s", path.c_str(), strerror(errno)));
    return false;
  }
  char piece[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t count = read(fd, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      log->push_back(workerLogLine("Could not read %s: %s", path.c_str(), strerror(errno)));
      ok = false;
    }
    if (count <= 0) break;
    content->append(piece, static_cast<size_t>(count));
  }
  if (close(fd) != 0)
    log->push_back(workerLogLine("Could not close %s: %s", path.c_str(), strerror(errno)));
  return ok;
}
