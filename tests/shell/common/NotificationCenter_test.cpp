#include <gtest/gtest.h>

#include <QObject>

#include "NotificationCenter.h"
#include "QtTestSupport.h"

TEST(Notifications, ReachObserversOfTheirNameUntilTheObserverGoes) {
  NotificationCenter* center = NotificationCenter::defaultCenter();
  QObject sender;
  QStringList heard;
  QObject* observer = new QObject;
  center->addObserver(observer, "userProformedSearch", [&](QObject* from, const QVariantMap& info) {
    EXPECT_EQ(from, &sender);
    heard.append(info.value("query").toString());
  });
  center->post("userProformedSearch", &sender, {{"query", "ubuntu iso"}});
  center->post("refreshUserColumnInfo", &sender);
  EXPECT_EQ(heard, QStringList{"ubuntu iso"});
  delete observer;
  center->post("userProformedSearch", &sender, {{"query", "after"}});
  EXPECT_EQ(heard, QStringList{"ubuntu iso"});
}

TEST(Notifications, ASenderFilterAndRemovalAreHonoured) {
  NotificationCenter* center = NotificationCenter::defaultCenter();
  QObject wanted;
  QObject other;
  QObject observer;
  int count = 0;
  center->addObserver(
      &observer, "refreshUserColumnInfo", [&](QObject*, const QVariantMap&) { count++; }, &wanted);
  center->post("refreshUserColumnInfo", &other);
  center->post("refreshUserColumnInfo", &wanted);
  EXPECT_EQ(count, 1);
  center->removeObserver(&observer);
  center->post("refreshUserColumnInfo", &wanted);
  EXPECT_EQ(count, 1);
}
