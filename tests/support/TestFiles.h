#pragma once

#include <string>

// Whole-file reads and writes for test fixtures and checks.

// The whole file's bytes; "" when it is missing or unreadable.
std::string readFile(const std::string& path);

// Writes the bytes as the whole file, making the folders above it first.
// A failure is reported as a test failure and returned as false.
bool writeFile(const std::string& path, const std::string& bytes);
