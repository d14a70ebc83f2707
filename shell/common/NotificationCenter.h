#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QVariantMap>

// Notifications posted by name with a sender and a dictionary, for the few
// places where windows tell each other things without knowing each other
// ("userProformedSearch" with "query", "refreshUserColumnInfo"). Everything
// else uses Qt signals directly.
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void(QObject* sender, const QVariantMap& info)>;

  static NotificationCenter* defaultCenter();

  // Delivers at once, on this thread, to every observer of that name.
  void post(const QString& name, QObject* sender, const QVariantMap& info = QVariantMap());
  // The callback runs for each later post of the name until the observer is
  // destroyed or removed; a null sender filter accepts every sender.
  void addObserver(QObject* observer, const QString& name, Callback callback,
                   QObject* fromSender = nullptr);
  void removeObserver(QObject* observer);

 signals:
  void posted(const QString& name, QObject* sender, const QVariantMap& info);
};
