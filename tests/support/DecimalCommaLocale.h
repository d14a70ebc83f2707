#pragma once

#include <memory>
#include <string>

#include "ScratchFolder.h"
#include "ScratchHome.h"

// Puts the whole process under de_DE.UTF-8 (decimal comma, point for
// thousands) for one test, as a desktop program under a German user's
// environment runs: LC_ALL through setlocale. When the system lacks the
// locale it is compiled with localedef into a scratch folder that LOCPATH
// names. The former locale comes back when the object goes.
class DecimalCommaLocale {
 public:
  static constexpr char kName[] = "de_DE.UTF-8";

  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // Whether the locale is in force; otherwise why not, for GTEST_SKIP.
  bool active() const { return active_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  bool generate();

  std::string saved_;
  std::unique_ptr<ScratchFolder> folder_;
  std::unique_ptr<ScopedEnv> path_;
  bool active_ = false;
  std::string whyNot_;
};
