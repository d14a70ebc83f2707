/*
 * Switches the process to the locale, compiling it first when the system does not offer it, and
 * sets the former one again in the destructor. It counts as active only after a number printed by
 * the C library has shown the comma.
 */
#include "DecimalCommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The C library's own proof that decimals now take a comma.
bool printsDecimalComma() {
  char text[16];
  snprintf(text, sizeof text, "%.1f", 1.5);
  return strcmp(text, "1,5") == 0;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
  const char* current = setlocale(LC_ALL, nullptr);
  // Copied into a string, because a later setlocale() may overwrite the text this one returned.
  saved_ = current != nullptr ? current : "C";
  if (setlocale(LC_ALL, kName) == nullptr && !generate()) return;
  active_ = printsDecimalComma();
  if (!active_) whyNot_ = std::string(kName) + " is in force but does not print a decimal comma";
}

DecimalCommaLocale::~DecimalCommaLocale() { setlocale(LC_ALL, saved_.c_str()); }

bool DecimalCommaLocale::generate() {
  folder_ = std::make_unique<ScratchFolder>("locale");
  std::string command = "localedef -i de_DE -f UTF-8 '" + folder_->at(kName) + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  if (status != 0) {
    whyNot_ = std::string("the system has no ") + kName +
              " and localedef could not make one (install the Debian package \"locales\")";
    return false;
  }
  // The C library looks at LOCPATH when setlocale() is called, so it must be set before the second
  // try.
  path_ = std::make_unique<ScopedEnv>("LOCPATH", folder_->path().c_str());
  if (setlocale(LC_ALL, kName) != nullptr) return true;
  whyNot_ = std::string("the C library does not take the generated ") + kName;
  return false;
}
