#pragma once

// Shared by the hubs window and private messages tests: a vexlin-testhub
// per test, hub windows logged in under their own nicks, and a host that
// hands private messages to a private messages window the way the main
// controller does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QThread>

#include "ChildProcess.h"
#include "HubController.h"
#include "HubTab.h"
#include "HubView.h"
#include "NickListTableSource.h"
#include "PrivateMessageController.h"
#include "QtRunLoop.h"
#include "QtTestSupport.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "vxHubConnection.h"
#include "vxHubSessions.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

inline const std::string kTestHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";

// What the main controller would do with the hubs window's requests.
class RecordingHost : public HubControllerHost {
 public:
  void showConnect() override { calls.push_back("connect"); }
  void showTransfers() override { calls.push_back("transfers"); }
  void showSettings() override { calls.push_back("settings"); }
  void showHelp() override { calls.push_back("help"); }
  void privateMessage(const char* text, const char* nick, vxHubConnection* hub) override {
    if (messages != nullptr) messages->postMessage(text, nick, hub);
  }
  void newSearchWindow(const QString& query) override { calls.push_back("search " + query); }
  void mentioned(const QString& hubName, const QString& line) override {
    calls.push_back("mentioned on " + hubName + ": " + line);
  }

  PrivateMessageController* messages = nullptr;
  std::vector<QString> calls;
};

// One person: an identity, a hubs window and a private messages window.
struct Person {
  Person(const char* nick, int64_t shared) : self(nick), sessions(&self, nullptr, &loop) {
    self.setDescription("tester");
    self.setConnectionType("LAN(T1)");
    self.setEmail("");
    self.setSharedBytes(shared);
    hubs = std::make_unique<HubController>(&host, &self, &sessions, &loop);
    messages = std::make_unique<PrivateMessageController>(hubs.get());
    host.messages = messages.get();
  }
  ~Person() {
    host.messages = nullptr;
    messages.reset();
    hubs.reset();
  }

  vxUser self;
  RecordingHost host;
  // The program's run loop, which the tabs poll their hub connections on.
  QtRunLoop loop;
  // What the core's list is to a program: the tabs open their sessions here.
  vxHubSessions sessions;
  std::unique_ptr<HubController> hubs;
  std::unique_ptr<PrivateMessageController> messages;
};

// The user list of a tab, as nicks in the order shown.
inline std::vector<std::string> shownNicks(HubTab* tab) {
  std::vector<std::string> nicks;
  NickListTableSource* source = tab->nickListSource();
  for (int row = 0; row < source->rowCount(); row++)
    nicks.push_back(source->data(source->index(row, 0)).toString().toStdString());
  return nicks;
}

inline int rowOf(HubTab* tab, const std::string& nick) {
  std::vector<std::string> nicks = shownNicks(tab);
  for (size_t i = 0; i < nicks.size(); i++)
    if (nicks[i] == nick) return static_cast<int>(i);
  return -1;
}

inline bool selectUser(HubTab* tab, const std::string& nick) {
  int row = rowOf(tab, nick);
  if (row < 0) return false;
  tab->view()->getUserView()->selectRow(row);
  return true;
}

inline QString tabLabel(HubController* hubs, HubTab* tab) {
  QTabWidget* tabs = hubs->tabView();
  return tabs->tabText(tabs->indexOf(tab->view())).replace("&&", "&");
}

class HubWindowTest : public ShellPrefsTest {
 protected:
  void SetUp() override {
    ShellPrefsTest::SetUp();
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    // Transcripts are compared as the lines arrived; the time stamps are
    // tested apart.
    vxPrefs->setBool(vxSettings::chatTimestampsSetting, false);
  }
  void TearDown() override {
    people_.clear();
    for (auto& hub : hubs_) hub->stop();
    hubs_.clear();
    ShellPrefsTest::TearDown();
  }

  // Starts a test hub named `name`; its address text, or "" on failure.
  std::string startHub(std::vector<std::string> args, const std::string& name = "Loop Hub") {
    args.insert(args.begin(), {"--port", "0", "--name", name});
    hubs_.push_back(std::make_unique<ChildProcess>());
    ChildProcess& hub = *hubs_.back();
    if (!hub.start(kTestHubBinary, args)) return "";
    std::string line;
    if (!hub.waitForLine("listening on 127.0.0.1:", line, 10000)) return "";
    return line.substr(line.find("127.0.0.1:"));
  }

  Person* addPerson(const char* nick, int64_t shared = 0) {
    people_.push_back(std::make_unique<Person>(nick, shared));
    return people_.back().get();
  }

  // Connects and waits until the hub has greeted us by our nick.
  HubTab* logIn(Person* person, const std::string& address) {
    HubTab* tab = person->hubs->connect(typedHubAddress(address));
    bool in = pumpUntil(
        [&] { return tab->isConnected() && tab->isOnline(tab->dHubConnection()->getNick()); });
    return in ? tab : nullptr;
  }

  std::vector<std::unique_ptr<ChildProcess>> hubs_;
  std::vector<std::unique_ptr<Person>> people_;
};
