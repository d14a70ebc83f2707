/*
 * Saves the state of a list build to one checksummed file, loads it back, and compares the
 * recorded folder times with the disk. save builds the payload in memory, puts the header before
 * it and hands both to replaceFileWithBytes; load checks the header and checksum before it parses
 * a field. Fields are written and read in the same fixed order, so a change to one side needs the
 * same change to the other and a new kVersion.
 */
#include "vxShareState.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'V', 'X', 'S', 'S'};
// Magic, version, payload length, checksum.
constexpr size_t kHeaderBytes = 4 + 4 + 8 + 8;

// FNV-1a over 8-byte words, then the tail: enough to tell a damaged file.
uint64_t checksumOf(const char* bytes, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  size_t i = 0;
  // 20 bytes are taken as two words and then four single bytes. memcpy is used because the bytes
  // need not be aligned for a uint64_t.
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < length; i++) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return hash;
}

template <typename T>
void put(std::string* out, T value) {
  // Values go out as they lie in memory, so the file suits only machines with the same byte order.
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string* out, const std::string& text) {
  // The length goes first, so a text may hold any bytes, zeros included: "Music" takes 8 + 5
  // bytes.
  put<uint64_t>(out, text.size());
  out->append(text);
}

// Reads the payload front to back; any read past its end fails them all.
class Reader {
 public:
  Reader(const char* bytes, size_t length) : at(bytes), end(bytes + length) {}
  template <typename T>
  bool get(T* value) {
    if (static_cast<size_t>(end - at) < sizeof *value) return false;
    memcpy(value, at, sizeof *value);
    at += sizeof *value;
    return true;
  }
  bool getText(std::string* text) {
    uint64_t length = 0;
    // Compared with what is left before anything is allocated: a length of 1000 with 12 bytes
    // remaining is refused.
    if (!get(&length) || length > static_cast<uint64_t>(end - at)) return false;
    text->assign(at, static_cast<size_t>(length));
    at += length;
    return true;
  }
  bool atEnd() const { return at == end; }

 private:
  const char* at;
  const char* end;
};

bool readAll(int fd, std::string* bytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  bytes->resize(static_cast<size_t>(status.st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    // A signal may interrupt a read without harm, so it is repeated. A read of 0 means that the
    // file ended before the size fstat gave, which counts as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* vxShareState::save(const std::string& path) const {
  std::string payload;
  put<int32_t>(&payload, listNumber);
  put<int64_t>(&payload, totalBytes);
  put<uint64_t>(&payload, shares.size());
  for (const auto& share : shares) {
    putText(&payload, share.first);
    putText(&payload, share.second);
  }
  put<uint64_t>(&payload, folders.size());
  for (const Folder& folder : folders) {
    putText(&payload, folder.path);
    put<int64_t>(&payload, folder.modified);
  }
  putText(&payload, walk);
  putText(&payload, hashes);
  std::string file(kMagic, sizeof kMagic);
  put<uint32_t>(&file, kVersion);
  put<uint64_t>(&file, payload.size());
  put<uint64_t>(&file, checksumOf(payload.data(), payload.size()));
  file.append(payload);
  // Frees the payload, which file now contains, before the slow write.
  std::string().swap(payload);
  return replaceFileWithBytes(path, file, 0600);
}

const char* vxShareState::load(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return errno == ENOENT ? kMissing : "it cannot be opened";
  std::string file;
  bool read = readAll(fd, &file);
  close(fd);
  if (!read) return "it cannot be read";
  // Limited to the header's bytes, so a short file fails in one of the gets below.
  Reader header(file.data(), file.size() < kHeaderBytes ? file.size() : kHeaderBytes);
  char magic[4] = {};
  uint32_t version = 0;
  uint64_t length = 0;
  uint64_t checksum = 0;
  if (!header.get(&magic) || memcmp(magic, kMagic, sizeof kMagic) != 0) return "not a share state";
  if (!header.get(&version) || version != kVersion) return "another version";
  // The subtraction cannot wrap: by then all four header fields have been read, so the file has at
  // least kHeaderBytes.
  if (!header.get(&length) || !header.get(&checksum) || length != file.size() - kHeaderBytes)
    return "damaged";
  const char* payload = file.data() + kHeaderBytes;
  if (checksumOf(payload, static_cast<size_t>(length)) != checksum) return "damaged";
  Reader in(payload, static_cast<size_t>(length));
  uint64_t count = 0;
  // From here the object's own fields are overwritten. A later failure leaves them partly filled,
  // so they count only when the result is null.
  if (!in.get(&listNumber) || !in.get(&totalBytes) || !in.get(&count)) return "damaged";
  shares.clear();
  // Nothing is reserved from count; a count that is too high ends at the first entry that cannot
  // be read.
  for (uint64_t i = 0; i < count; i++) {
    std::pair<std::string, std::string> share;
    if (!in.getText(&share.first) || !in.getText(&share.second)) return "damaged";
    shares.push_back(std::move(share));
  }
  if (!in.get(&count)) return "damaged";
  folders.clear();
  for (uint64_t i = 0; i < count; i++) {
    Folder folder;
    if (!in.getText(&folder.path) || !in.get(&folder.modified)) return "damaged";
    folders.push_back(std::move(folder));
  }
  // Bytes left over after the last field also mean damage.
  if (!in.getText(&walk) || !in.getText(&hashes) || !in.atEnd()) return "damaged";
  return nullptr;
}

bool vxShareState::foldersUnchanged(std::string* changed) const {
  for (const Folder& folder : folders) {
    // Any difference counts, an older time as much as a newer one. A folder recorded as -1 matches
    // while it still cannot be examined.
    if (modifiedOf(folder.path.c_str()) == folder.modified) continue;
    *changed = folder.path;
    return false;
  }
  return true;
}

int64_t vxShareState::modifiedOf(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return -1;
  // 1700000000 s and 5 ns give 1700000000000000005.
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

const char* replaceFileWithBytes(const std::string& path, const std::string& bytes, mode_t mode) {
  std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd == -1) return "could not create the file";
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Synced before the rename, or a crash could leave the new name on a file whose contents never
  // reached the disk.
  bool ok = written == bytes.size() && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    return "could not write the file";
  }
  // "data/x.dat" gives "data/". Without a slash, npos + 1 wraps to 0 and the folder is empty,
  // hence ".". Syncing it makes the rename last; failure is ignored because the new file is
  // already in place.
  std::string folder = path.substr(0, path.rfind('/') + 1);
  int folderFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd != -1) {
    fsync(folderFd);
    close(folderFd);
  }
  return nullptr;
}
