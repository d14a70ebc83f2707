#pragma once

#include <functional>

#include <QObject>
#include <QPoint>
#include <QUrl>

class QTimer;

// Now and then opens the advertisement page in the user's web browser, but
// only while the user is at the computer (the mouse moved during the last
// activity poll) and this program is the frontmost application. Made once
// when the main window has loaded; runs until the program ends.
class AdPoper : public QObject {
  Q_OBJECT

 public:
  // What the pop-up asks of the desktop; the default constructor uses the
  // real mouse, application state and browser.
  struct Desktop {
    std::function<QPoint()> mousePosition;
    std::function<bool()> applicationIsActive;
    std::function<bool(const QUrl&)> openURL;
  };

  static constexpr int kFirstPopMs = 540 * 1000;
  static constexpr int kPopMs = 2100 * 1000;
  static constexpr int kActivityPollMs = 240 * 1000;
  static constexpr char kPopPath[] = "/MacPop.php";

  AdPoper();
  explicit AdPoper(Desktop desktop, QObject* parent = nullptr);
  ~AdPoper() override;

  // The page: the ad server's address (VEXLIN_AD_URL from the environment,
  // else from the build) followed by kPopPath; empty when no server is set,
  // and then no page ever opens.
  static QUrl adURL();

  // The two timer callbacks.
  void pop();
  void userActivePoll();
  // Cancels both timers.
  void shutdown();

  bool isUserActive() const { return userIsActive; }
  // The intervals of the running timers, 0 for a cancelled one.
  int popInterval() const;
  int activityPollInterval() const;

 private:
  void startPopTimer(int intervalMs);

  QTimer* clk = nullptr;
  QTimer* clkUser = nullptr;
  bool userIsActive = true;
  // The mouse position the previous poll saw.
  QPoint lastMousePosition{0, 0};
  Desktop desktop_;
};
