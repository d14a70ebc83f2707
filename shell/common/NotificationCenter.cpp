#include "NotificationCenter.h"

#include <QPointer>

NotificationCenter* NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return &center;
}

void NotificationCenter::post(const QString& name, QObject* sender, const QVariantMap& info) {
  emit posted(name, sender, info);
}

void NotificationCenter::addObserver(QObject* observer, const QString& name, Callback callback,
                                     QObject* fromSender) {
  // A filter on a sender that has gone away must not start matching null.
  QPointer<QObject> senderGuard(fromSender);
  bool filtered = fromSender != nullptr;
  connect(this, &NotificationCenter::posted, observer,
          [=](const QString& postedName, QObject* sender, const QVariantMap& info) {
            if (postedName != name) return;
            if (filtered && (senderGuard.isNull() || sender != senderGuard.data())) return;
            callback(sender, info);
          });
}

void NotificationCenter::removeObserver(QObject* observer) {
  disconnect(this, &NotificationCenter::posted, observer, nullptr);
}
