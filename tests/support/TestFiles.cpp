/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and reports I/O failures
 * to the running test. A file that cannot be opened for reading is the exception: it gives an
 * empty string without failing the test.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

std::string readFile(const std::string& path) {
  std::string bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (ferror(file)) ADD_FAILURE() << "reading " << path << " failed";
  if (fclose(file) != 0) ADD_FAILURE() << "closing " << path << " failed";
  return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  // A bare file name has an empty parent, and there is then no folder to make.
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) {
    ADD_FAILURE() << "cannot make the folder " << parent << ": " << error.message();
    return false;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path << " for writing";
    return false;
  }
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes buffered bytes, so a write error may show only here. The file is closed even
  // after a short write.
  bool closed = fclose(file) == 0;
  if (!written || !closed) ADD_FAILURE() << "writing " << path << " failed";
  return written && closed;
}
