#pragma once

#include <string>
#include <vector>

#include "vxLatin1.h"

class CliClient;
class kovTree;

// The command language of the headless client: one command per line, a
// word and its arguments separated by spaces; a last argument that is a
// text (chat, a path) takes the rest of the line. Every command answers
// with event lines; a bad one with a line that begins with "error ".
class CliCommands {
 public:
  explicit CliCommands(CliClient* client);

  // Runs one line of UTF-8 input; empty lines and lines beginning with "#"
  // do nothing.
  void run(const std::string& line);

  // Opens a hub session on an address or a hub link (UTF-8, as typed or
  // given on the command line); a bad one gets an error line.
  void connectTo(const std::string& addressOrLink);

  // The help text, one line per command.
  static std::vector<std::string> helpLines();

 private:
  struct Args {
    std::vector<std::string> words;  // after the command word, in Latin-1
    // The rest of the line after the first n argument words, in Latin-1.
    std::string restAfter(size_t n) const;
    std::string line;  // the arguments as typed, in Latin-1
    // The same rest of the line in the typed UTF-8: local paths are the file
    // system's bytes, not Latin-1.
    std::string pathAfter(size_t n) const;
    std::string typedLine;  // the arguments as typed, in UTF-8
  };
  using Handler = void (CliCommands::*)(const Args&);
  struct Command {
    const char* name;
    const char* usage;
    const char* help;
    Handler handler;
  };
  static const Command commands[];

  void help(const Args& args);
  void connect(const Args& args);
  bool connectTarget(const Args& args, vxTextEncoding* encoding, std::string* target);
  void connectTyped(const Args& args);
  void disconnect(const Args& args);
  void reconnect(const Args& args);
  void hubs(const Args& args);
  void hubList(const Args& args);
  void refreshHubList(const Args& args);
  void favorite(const Args& args);
  void useHub(const Args& args);
  void trust(const Args& args);
  void password(const Args& args);
  void say(const Args& args);
  void privateMessage(const Args& args);
  void users(const Args& args);
  void search(const Args& args);
  void searchByHash(const Args& args);
  void results(const Args& args);
  void get(const Args& args);
  void queueFrom(const class vxSearchResult& source, const std::string& local, const char* tth);
  void getPath(const Args& args);
  void browse(const Args& args);
  void closeList(const Args& args);
  void getFolder(const Args& args);
  void transfers(const Args& args);
  void queue(const Args& args);
  void pause(const Args& args);
  void resume(const Args& args);
  void priority(const Args& args);
  void remove(const Args& args);
  void share(const Args& args);
  void unshare(const Args& args);
  void shares(const Args& args);
  void set(const Args& args);
  // The nick setting changed: connected sessions reconnect with it, or are
  // told how to.
  void nickChanged(bool reconnectHubs);
  void settings(const Args& args);
  void whoami(const Args& args);
  void keyprintLine();
  void quit(const Args& args);

  // The hub session a command talks to, or null after an "error" line.
  class CliHubSession* connectedHub();
  // Sends the query (owned by the client from now on) and says so.
  void startSearch(class vxSearchQuery* query, const std::string& shownText);
  void printTree(kovTree* node);
  int cancelRunningDownloads(const std::string& nick, const std::string& remotePath, bool requeue,
                             bool stopIdle);
  int dropStrayDownloads(const std::string& nick, const std::string& remotePath);

  CliClient* client;
};
