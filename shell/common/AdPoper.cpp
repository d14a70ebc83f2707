#include "AdPoper.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QString>
#include <QTimer>

#include "DesktopServices.h"

AdPoper::AdPoper()
    : AdPoper(Desktop{[] { return mousePosition(); }, [] { return applicationIsActive(); },
                      [](const QUrl& url) { return openURLInBrowser(url); }}) {}

AdPoper::AdPoper(Desktop desktop, QObject* parent) : QObject(parent), desktop_(std::move(desktop)) {
  startPopTimer(kFirstPopMs);
  clkUser = scheduleTimer(this, kActivityPollMs, true, [this] { userActivePoll(); });
  userIsActive = true;
}

AdPoper::~AdPoper() { shutdown(); }

QUrl AdPoper::adURL() {
  const char* fromEnvironment = getenv("VEXLIN_AD_URL");
  QString server = QString::fromUtf8(fromEnvironment != nullptr ? fromEnvironment : VEXLIN_AD_URL);
  while (server.endsWith('/')) server.chop(1);
  if (server.isEmpty()) return QUrl();
  return QUrl(server + kPopPath);
}

void AdPoper::startPopTimer(int intervalMs) {
  clk = scheduleTimer(this, intervalMs, true, [this] { pop(); });
}

void AdPoper::userActivePoll() {
  QPoint now = desktop_.mousePosition();
  userIsActive = now.x() != lastMousePosition.x() || now.y() != lastMousePosition.y();
  lastMousePosition = now;
}

void AdPoper::pop() {
  invalidateTimer(clk);
  if (userIsActive && desktop_.applicationIsActive()) {
    QUrl page = adURL();
    if (!page.isEmpty()) desktop_.openURL(page);
  }
  // The next chance comes whether or not the page opened this time.
  startPopTimer(kPopMs);
}

void AdPoper::shutdown() {
  invalidateTimer(clk);
  invalidateTimer(clkUser);
}

int AdPoper::popInterval() const { return clk != nullptr ? clk->interval() : 0; }

int AdPoper::activityPollInterval() const { return clkUser != nullptr ? clkUser->interval() : 0; }
