/*
 * Turns typed lines into actions: run splits a line into a command word and its arguments, looks
 * the word up in the command table and calls the handler found there, which works through the
 * client, its hub sessions and the peer manager. Arguments travel in two forms, converted text for
 * nicks, chat and remote paths, and the typed bytes for local paths. Results and failures leave as
 * output lines. The last search, the received lists and the queue mirror live in the client, so
 * get depends on an earlier search and getfolder on an earlier browse.
 */
#include "CliCommands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <strings.h>
#include <unistd.h>

#include "CliClient.h"
#include "CliHubSession.h"
#include "CliOutput.h"
#include "CliSettings.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "vxUserTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "kovValues.h"
#include "vxCertificate.h"
#include "vxFolders.h"
#include "vxHubListSource.h"
#include "vxLockToKey.h"
#include "vxLatin1.h"
#include "vxLog.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxReceivedFileList.h"
#include "vxSegmentMap.h"
#include "vxResultHub.h"
#include "vxSearchQuery.h"
#include "vxSettingsKeys.h"
#include "vxTigerTree.h"
#include "vxTransferRow.h"
#include "vxURL.h"
#include "vxUser.h"

namespace {

// Gives a failed command its "error " prefix, by which a reader of the output can tell it from a
// result. It returns void so that a handler can report and leave in one statement, as in return
// error(...).
void error(const std::string& text) { CliOutput::line("error " + text); }

// Shared by the command table and by both usage errors of connectTarget, so that the help and the
// errors stay the same.
const char kConnectUsage[] =
    "connect [-encoding auto|utf-8|windows-1252] ADDRESS|vxhubs://ADDRESS[/?kp=KEYPRINT]|"
    "vxhub://LINK";

// "12", "1.5k", "10 MB" style sizes in bytes; false for anything else.
bool parseSize(const std::string& text, int64_t* bytes) {
  // The number is read first and whatever follows it must be a known unit as a whole. "1.5k" gives
  // the number 1.5 and the unit "k", hence 1.5 * 1024 = 1536 bytes. *bytes is written only on
  // success.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double number = strtod(text.c_str(), &end);
  // An unmoved end means that no number was there; errno catches one outside the range of a
  // double, which is why it is cleared before the call.
  if (end == text.c_str() || errno != 0 || number < 0) return false;
  std::string unit = end;
  for (char& c : unit) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  double scale = 1;
  if (unit.empty() || unit == "b" || unit == "bytes") {
    scale = 1;
  } else if (unit == "k" || unit == "kb") {
    scale = 1024.0;
  } else if (unit == "m" || unit == "mb") {
    scale = 1024.0 * 1024;
  } else if (unit == "g" || unit == "gb") {
    scale = 1024.0 * 1024 * 1024;
  } else {
    return false;
  }
  double value = number * scale;
  // The limit lies a little under the largest int64_t (about 9.22e18), because converting a double
  // that does not fit is undefined. The check must therefore stay ahead of the cast.
  if (value > 9.0e18) return false;
  *bytes = static_cast<int64_t>(value);
  return true;
}

// Accepts a decimal number only when it fills the whole text: "12" passes, "12x" and "" do not,
// and a value too large for long long fails through errno. Negative numbers pass, so callers check
// the range themselves. *value is left alone on failure.
bool parseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long number = strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = number;
  return true;
}

// A search kind by its name ("audio", "Folder") or number (1 to 8).
int kindNamed(const std::string& text) {
  long long number = 0;
  // A text that is a number is settled here and never compared with the names, so "9" gives 0. The
  // callers take 0 as an unknown kind.
  if (parseNumber(text, &number)) return number >= 1 && number <= 8 ? static_cast<int>(number) : 0;
  if (strcasecmp(text.c_str(), "any") == 0) return vxSearchQuery::anyKind;
  // Walks the kinds from audio to folder by counting, so these constants must stay consecutive.
  // "any" lies outside this walk and is tested before it.
  for (int kind = vxSearchQuery::audioKind; kind <= vxSearchQuery::folderKind; kind++) {
    if (strcasecmp(text.c_str(), vxSearchQuery::kindName(kind)) == 0) return kind;
  }
  return 0;
}

// A local path as the core wants it: absolute.
std::string absolutePath(const std::string& path) {
  // An empty path stays empty instead of becoming the current folder. Callers rely on that to see
  // that no path was typed.
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  // When the current folder cannot be read, the path goes back as typed, still relative.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// "/data/Music" becomes "/data/Music/", while a path that ends in a slash stays as it is. An empty
// path also stays empty, since a lone "/" would mean the root folder.
std::string withTrailingSlash(const std::string& path) {
  return !path.empty() && path.back() != '/' ? path + "/" : path;
}

// The protocol separates path components with a backslash; a typed "/"
// means the same.
std::string remotePathFrom(const std::string& typed) {
  // "/Share/big file.bin" becomes "Share\big file.bin". Separators at both ends are dropped
  // because the result is compared letter for letter with the remote paths of queue rows, transfer
  // rows and in-progress files.
  std::string path = typed;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (!path.empty() && path[0] == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // A text of nothing but separators ends up empty here, which the callers treat the same as no
  // path.
  return path;
}

// The tree path of a node is "\root\" and then the remote path.
std::string remotePathOf(kovTree* node) {
  std::string path = node->getPath('\\');
  // "\root\Share\Music" becomes "Share\Music", the form that findFolder takes and that the user
  // can type back. A path without the prefix is returned unchanged.
  const std::string rootPrefix = "\\root\\";
  return path.compare(0, rootPrefix.size(), rootPrefix) == 0 ? path.substr(rootPrefix.size())
                                                             : path;
}

// Goes down from the root one path component at a time: "Share\Music" looks up "Share" under the
// root and then "Music" under that. The walk stops at the first component not found, and the
// answer is null then, or when the path ends on a file.
kovTree* findFolder(kovTree* root, const std::string& remotePath) {
  kovTree* node = root;
  std::stringstream parts(remotePath);
  std::string part;
  while (node != nullptr && std::getline(parts, part, '\\')) {
    // Doubled separators give empty components, which are skipped rather than looked up as a child
    // without a name.
    if (part.empty()) continue;
    node = node->findChild(part.c_str());
  }
  return node != nullptr && isFolderNode(node) ? node : nullptr;
}

// A file of a received list by its remote path, its folder's files loaded;
// null when the list has no such file.
kovTree* findListedFile(kovTree* root, const std::string& remotePath) {
  // The last separator divides folder and file: "Share\Music\a.mp3" is looked up as the folder
  // "Share\Music" and the name "a.mp3" within it.
  size_t cut = remotePath.rfind('\\');
  if (cut == std::string::npos) return nullptr;
  kovTree* folder = findFolder(root, remotePath.substr(0, cut));
  if (folder == nullptr) return nullptr;
  // A folder's files may not be in the tree yet, as they are loaded on demand. Without this step
  // the lookup below could miss a file that the list does contain.
  loadFolderFiles(folder);
  kovTree* file = folder->findChild(remotePath.substr(cut + 1).c_str());
  // A subfolder can match the last component too; it is refused, since the callers read a file's
  // size and hash from the node.
  return file != nullptr && !isFolderNode(file) ? file : nullptr;
}

// The head and the setting's value as a terminal line; folders are the file
// system's bytes, the other texts Latin-1.
std::string settingLine(const std::string& head, const CliSetting& setting) {
  // The value is read from the setting itself, not taken from what the user typed, so "set" shows
  // what was really stored. An empty value leaves the head alone on the line, without a trailing
  // space.
  std::string value = cliSettingValue(setting);
  if (value.empty()) return head;
  std::string unit = cliSettingUnitText(setting, value);
  return head + " " +
         (setting.kind == CliSetting::folder ? CliOutput::shownPath(value)
                                             : CliOutput::shown(value)) +
         (unit.empty() ? "" : " " + unit);
}

// Compares without regard to letter case. The comma expressions store the answer and return true
// in one statement; a word in neither list returns false and leaves *value as it was, so the
// caller can report it.
bool parseBool(const std::string& text, bool* value) {
  const char* yes[] = {"on", "true", "yes", "1"};
  const char* no[] = {"off", "false", "no", "0"};
  for (const char* word : yes) {
    if (strcasecmp(text.c_str(), word) == 0) return *value = true, true;
  }
  for (const char* word : no) {
    if (strcasecmp(text.c_str(), word) == 0) return *value = false, true;
  }
  return false;
}

// A hub list by the name the user types.
const char* hubListKey(const std::string& name) {
  // The returned strings are the keys that CliHubLists::show is given, with their exact capitals.
  // Several spellings of favorite lead to the same key, and null tells the caller that the word
  // names no list.
  if (strcasecmp(name.c_str(), "public") == 0) return "Public";
  if (strcasecmp(name.c_str(), "recent") == 0) return "Recent";
  if (strcasecmp(name.c_str(), "favorite") == 0 || strcasecmp(name.c_str(), "favorites") == 0 ||
      strcasecmp(name.c_str(), "favourite") == 0 || strcasecmp(name.c_str(), "favourites") == 0)
    return "Favorite";
  return nullptr;
}

// A hub list column by name: the list's nine fields begin with these four.
int hubColumnNamed(const std::string& name) {
  // The position in this array is the column number handed to CliHubLists::show, so the order must
  // follow the list's fields: "users" gives 3. An unknown name gives -1.
  const char* names[] = {"name", "address", "description", "users"};
  for (int i = 0; i < 4; i++) {
    if (strcasecmp(name.c_str(), names[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

// A row without a handler begins a group: its usage is the group's name,
// and "help" lists the commands under it.
const CliCommands::Command CliCommands::commands[] = {
    {"", "program", "", nullptr},
    {"help", "help [COMMAND]", "show this list, or one command", &CliCommands::help},
    {"quit", "quit", "save everything and leave", &CliCommands::quit},
    {"whoami", "whoami", "show our nick and our certificate's keyprint", &CliCommands::whoami},
    {"", "hubs", "", nullptr},
    {"connect", kConnectUsage,
     "open a hub session (port 411 by default; vxhubs:// over TLS, whose certificate must "
     "have the keyprint of kp= when given, else the one seen first); the hub's text is "
     "windows-1252 until the hub's own text shows utf-8, unless -encoding says which",
     &CliCommands::connectTyped},
    {"disconnect", "disconnect [N]", "close hub session N (default: the current one)",
     &CliCommands::disconnect},
    {"reconnect", "reconnect [N]",
     "connect hub session N (default: the current one) to its hub again now, with the nick "
     "setting of now",
     &CliCommands::reconnect},
    {"hubs", "hubs", "list the hub sessions", &CliCommands::hubs},
    {"trust", "trust [N]",
     "accept the changed certificate of encrypted hub session N (default: the newest one that "
     "showed one) and connect again",
     &CliCommands::trust},
    {"hublist", "hublist [public|recent|favorite] [-sort name|address|description|users] [-desc]",
     "print a hub list (default: public)", &CliCommands::hubList},
    {"refresh", "refresh", "fetch the public hub list again", &CliCommands::refreshHubList},
    {"favorite", "favorite N", "add hub N of the last printed hub list to the favorites",
     &CliCommands::favorite},
    {"hub", "hub N", "make session N the current one", &CliCommands::useHub},
    {"password", "password [TEXT]", "answer the hub's password request (empty: give up)",
     &CliCommands::password},
    {"", "chat", "", nullptr},
    {"say", "say TEXT", "public chat on the current hub", &CliCommands::say},
    {"pm", "pm NICK TEXT", "private message on the current hub", &CliCommands::privateMessage},
    {"users", "users", "list the users of the current hub", &CliCommands::users},
    {"", "search", "", nullptr},
    {"search", "search [-kind K] [-min SIZE] [-max SIZE] WORDS | search -tth HASH",
     "search every connected hub, by words or by content hash (39 base32 letters); kinds: any "
     "audio compressed document application picture video folder",
     &CliCommands::search},
    {"results", "results", "list the files of the last search, with their sources",
     &CliCommands::results},
    {"", "downloads", "", nullptr},
    {"get", "get N [LOCALPATH | -to FOLDER]",
     "download result N from its first source, into FOLDER with -to (a folder result fetches "
     "the list)",
     &CliCommands::get},
    {"getpath", "getpath NICK REMOTEPATH", "download a file of a user by its path",
     &CliCommands::getPath},
    {"browse", "browse NICK", "fetch a user's file list, or print it once it is here",
     &CliCommands::browse},
    {"close", "close NICK", "forget a received file list", &CliCommands::closeList},
    {"getfolder", "getfolder NICK REMOTEFOLDER [-to FOLDER]",
     "download a whole folder of a received list (into FOLDER with -to)", &CliCommands::getFolder},
    {"transfers", "transfers [-v]",
     "show the running transfers (also printed as they move; \"tls\" marks an encrypted one, "
     "-v adds the peer's keyprint)",
     &CliCommands::transfers},
    {"queue", "queue",
     "show the download queue (a file whose last attempt failed says why, in brackets)",
     &CliCommands::queue},
    {"pause", "pause NICK", "stop a user's downloads; they stay queued until resume",
     &CliCommands::pause},
    {"resume", "resume NICK", "resume a user's downloads", &CliCommands::resume},
    {"priority", "priority LEVEL NICK [REMOTEPATH]",
     "set the priority of one queued file, or of all of a user's: paused lowest low normal "
     "high highest (higher ones are fetched first, paused ones never)",
     &CliCommands::priority},
    {"remove", "remove NICK [REMOTEPATH]", "remove one queued file, or all of a user's",
     &CliCommands::remove},
    {"", "sharing", "", nullptr},
    {"share", "share FOLDER", "share a folder under its last name", &CliCommands::share},
    {"unshare", "unshare NAME", "stop sharing a folder", &CliCommands::unshare},
    {"shares", "shares", "list the shared folders", &CliCommands::shares},
    {"", "settings", "", nullptr},
    {"set", "set NAME VALUE | set nick NICK -reconnect",
     "change a setting (with -reconnect, the connected hub sessions log in again with the new "
     "nick; without it they keep theirs until reconnect N): nick email description connection "
     "downloads completed slots "
     "cap and downcap (upload and download caps up to 10 GiB/s: bytes/s, or with KiB/s, MiB/s or "
     "GiB/s, as in 512 KiB/s; 0 for none) active ip port searchport keyescape "
     "listname "
     "linkschemes tlslinkschemes clienttag redirects reconnect hublist (public hub list addresses, "
     "tried in turn) debuglog (developer traces in Log.txt)",
     &CliCommands::set},
    {"settings", "settings", "show those settings", &CliCommands::settings},
};

CliCommands::CliCommands(CliClient* owner) : client(owner) {}

namespace {

// The text after the first n space-separated words, without leading spaces.
std::string textAfterWords(const std::string& line, size_t n) {
  // Each round skips the spaces before a word and then the word itself. For "bob  big file.bin"
  // and n = 1 the position moves to 3, just after "bob", and the last search takes it to 5, which
  // leaves "big file.bin" with its inner space. Fewer than n words, or nothing after them, give an
  // empty text.
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return "";
    at = line.find(' ', at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(' ', at);
  return at == std::string::npos ? "" : line.substr(at);
}

}  // namespace

// For text that goes to hubs and users: chat, passwords, names and remote paths. It reads the
// converted line, the same text that words was split from, so n counts the same words.
std::string CliCommands::Args::restAfter(size_t n) const { return textAfterWords(line, n); }

// For paths on this computer. It reads the bytes as they were typed, because a file name that went
// through the conversion might no longer name the same file.
std::string CliCommands::Args::pathAfter(size_t n) const { return textAfterWords(typedLine, n); }

// Takes the line in bytes and calls at most one handler. Blank lines and lines that start with "#"
// are passed over in silence, so a script of commands can hold comments.
void CliCommands::run(const std::string& typedLine) {
  std::string utf8 = typedLine;
  // The carriage return of a line ended in the CR LF manner goes away here along with trailing
  // blanks; otherwise it would stick to the last argument.
  while (!utf8.empty() && (utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '\t'))
    utf8.pop_back();
  for (char& c : utf8) {
    // textAfterWords knows only the space as a separator, while the split into words below also
    // breaks at tabs. Turning tabs into spaces first keeps the two in step.
    if (c == '\t') c = ' ';
  }
  size_t start = utf8.find_first_not_of(' ');
  if (start == std::string::npos || utf8[start] == '#') return;
  size_t wordEnd = utf8.find(' ', start);
  // With no space after the word, wordEnd is npos and the length is still large enough for substr
  // to take the rest of the line.
  std::string word = CliOutput::typed(utf8.substr(start, wordEnd - start));
  Args args;
  // The cut comes before the conversion, so that both forms of the arguments start at the same
  // place. For "get 3 -to /tmp" this is "3 -to /tmp", without the command word.
  args.typedLine = wordEnd == std::string::npos ? "" : utf8.substr(wordEnd + 1);
  args.line = CliOutput::typed(args.typedLine);
  std::stringstream words(args.line);
  std::string each;
  while (words >> each) args.words.push_back(each);
  for (const Command& command : commands) {
    // Command words must match exactly, in lower case as the table has them. Rows without a
    // handler are headings and have to be skipped, because calling through their null pointer
    // would be undefined.
    if (command.handler != nullptr && word == command.name) {
      (this->*command.handler)(args);
      return;
    }
  }
  error("unknown command " + CliOutput::shown(word) + " (try help)");
}

// Builds the text from the command table, so a new row shows up in the help without further work.
// A row without a handler becomes a heading such as "== chat ==", and the rows after it belong to
// that group until the next heading.
std::vector<std::string> CliCommands::helpLines() {
  std::vector<std::string> lines;
  for (const Command& command : commands) {
    if (command.handler == nullptr)
      lines.push_back("== " + std::string(command.usage) + " ==");
    else
      lines.push_back(std::string(command.usage) + " - " + command.help);
  }
  return lines;
}

void CliCommands::help(const Args& args) {
  if (args.words.empty()) {
    for (const std::string& line : helpLines()) CliOutput::line("help " + line);
    return;
  }
  for (const Command& command : commands) {
    // Headings are passed over here as well, so only real commands can be explained by name.
    if (command.handler != nullptr && args.words[0] == command.name)
      return CliOutput::line("help " + std::string(command.usage) + " - " + command.help);
  }
  error("unknown command " + CliOutput::shown(args.words[0]) + " (try help)");
}

// Hubs.

CliHubSession* CliCommands::connectedHub() {
  // The common gate for commands that speak to a hub. It reports the problem itself, so a caller
  // that gets null simply returns and the user sees one error. Being connected is enough here; the
  // login is not checked.
  CliHubSession* session = client->currentHub();
  if (session == nullptr) {
    error("no hub (connect first)");
    return nullptr;
  }
  if (!session->hub()->isConnected()) {
    error("not connected to " + CliOutput::shown(session->address().text()));
    return nullptr;
  }
  return session;
}

// A link's file part may hold spaces: the address or link is the rest of
// the line.
void CliCommands::connect(const Args& args) {
  vxTextEncoding encoding = vxTextEncoding::automatic;
  std::string target;
  // connectTarget has already said what was wrong when it answers false, so nothing is added here.
  if (!connectTarget(args, &encoding, &target)) return;
  if (!client->openLinkOrAddress(target, encoding))
    error("not an address or hub link: " + CliOutput::shown(target));
}

// "[-encoding NAME] ADDRESS|LINK"; false, after saying why, when the
// arguments are not that. Without a name, a favourite's address speaks the
// encoding stored with it.
bool CliCommands::connectTarget(const Args& args, vxTextEncoding* encoding, std::string* target) {
  // Counts the words taken by the option, so that restAfter starts at the address: 0 without
  // -encoding, and 2 for "-encoding utf-8 ADDRESS".
  size_t first = 0;
  bool named = false;
  if (!args.words.empty() && args.words[0] == "-encoding") {
    if (args.words.size() < 2) {
      error(std::string("usage: ") + kConnectUsage);
      return false;
    }
    if (!readTextEncoding(args.words[1].c_str(), encoding)) {
      error("unknown encoding " + CliOutput::shown(args.words[1]) +
            " (auto, utf-8 or windows-1252)");
      return false;
    }
    first = 2;
    named = true;
  }
  *target = args.restAfter(first);
  if (target->empty()) {
    error(std::string("usage: ") + kConnectUsage);
    return false;
  }
  // The lookup needs the finished target, so it comes last. An encoding named on the line skips it
  // and thus wins over the one stored with a favourite, even when the name was auto.
  if (!named) *encoding = client->hubLists()->favoriteEncoding(*target);
  return true;
}

// A typed address is what the connect window's Connect is: it joins the
// recent hubs. Links and addresses given at start do not.
void CliCommands::connectTyped(const Args& args) {
  vxTextEncoding encoding = vxTextEncoding::automatic;
  std::string target;
  // The arguments are read here for the target and its encoding, and once more inside connect.
  // Leaving at the first failure keeps the usage error from being printed twice.
  if (!connectTarget(args, &encoding, &target)) return;
  // connect returns nothing, so whether it opened a session is judged by the number of sessions
  // before and after. Without that check a text that was refused would join the recent hubs.
  size_t before = client->hubs().size();
  connect(args);
  if (client->hubs().size() == before) return;
  bool tls = false;
  // A scheme length of 0 means a plain address, which is remembered just as it was typed. The same
  // call sets tls for the link case below.
  if (linkSchemeLength(target.c_str(), &tls) == 0) {
    client->hubLists()->addRecent(target, encoding);
    return;
  }
  // An encrypted hub has no other way to be typed than its scheme: a link
  // that names only the hub is its address.
  vxURL* link = parseLink(target.c_str());
  // A link that also names a user is a request for that user's files and is not remembered. The
  // address comes from the session just opened, the last in the list, and not from the link text.
  if (tls && link != nullptr && link->user == nullptr)
    client->hubLists()->addRecent(client->hubs().back()->address().text(), encoding);
  // The parsed link belongs to this method, and deleting it is fine when parsing gave null.
  delete link;
}

void CliCommands::trust(const Args& args) {
  CliHubSession* session = nullptr;
  long long number = 0;
  if (!args.words.empty()) {
    if (args.words.size() != 1 || !parseNumber(args.words[0], &number))
      return error("usage: trust [N]");
    session = client->hubNumbered(static_cast<int>(number));
    if (session == nullptr) return error("no such hub");
  } else {
    // The loop does not stop at the first match: each later session replaces the one before, so
    // the newest with a changed certificate is chosen.
    for (CliHubSession* each : client->hubs())
      if (each->hasChangedKeyprint()) session = each;
    if (session == nullptr) return error("no hub showed a changed certificate");
  }
  // Only a session named by number can fail here, as the search above picks none without a changed
  // keyprint.
  if (!session->hasChangedKeyprint())
    return error("hub " + std::to_string(session->number()) + " showed no changed certificate");
  session->acceptChangedKeyprint();
}

void CliCommands::connectTo(const std::string& addressOrLink) {
  // Fills in only the converted line. The word list stays empty, so connectTarget looks for no
  // -encoding option and takes the whole text as the target, with a favourite's stored encoding if
  // there is one. It calls connect and not connectTyped, which keeps the address out of the recent
  // hubs.
  Args args;
  args.line = CliOutput::typed(addressOrLink);
  connect(args);
}

void CliCommands::disconnect(const Args& args) {
  CliHubSession* session = client->currentHub();
  long long number = 0;
  if (!args.words.empty()) {
    if (!parseNumber(args.words[0], &number)) return error("usage: disconnect [N]");
    // A number replaces the current hub even when it matches no session; the null then leads to
    // the error below instead of closing the current hub by mistake.
    session = client->hubNumbered(static_cast<int>(number));
  }
  if (session == nullptr) return error("no such hub");
  // The address is copied before closing, since the session may not be used any more once closeHub
  // has run.
  std::string address = session->address().text();
  client->closeHub(session);
  CliOutput::line("closed " + CliOutput::shown(address));
}

void CliCommands::reconnect(const Args& args) {
  CliHubSession* session = client->currentHub();
  long long number = 0;
  if (!args.words.empty()) {
    if (args.words.size() != 1 || !parseNumber(args.words[0], &number))
      return error("usage: reconnect [N]");
    // As with disconnect, an unknown number gives null and an error, and never falls back to the
    // current session.
    session = client->hubNumbered(static_cast<int>(number));
  }
  if (session == nullptr) return error("no such hub");
  session->reconnect();
}

void CliCommands::hubs(const Args&) {
  for (CliHubSession* session : client->hubs()) {
    // The stronger state is tested first: a session that is logged in is also connected, and would
    // be shown as merely "connected" if the tests were swapped.
    std::string state = session->isLoggedIn()           ? "loggedin"
                        : session->hub()->isConnected() ? "connected"
                                                        : "disconnected";
    CliOutput::line("hubinfo " + std::to_string(session->number()) + " " + state + " " +
                    CliOutput::shown(session->address().text()) + " " +
                    CliOutput::shown(session->name()));
  }
  CliOutput::line("hubs " + std::to_string(client->hubs().size()));
}

// "hublist recent -sort users -desc".
void CliCommands::hubList(const Args& args) {
  const char* key = "Public";
  // -1 stands for no sorting asked for.
  int column = -1;
  bool ascending = true;
  for (size_t i = 0; i < args.words.size(); i++) {
    const std::string& word = args.words[i];
    if (word == "-desc") {
      ascending = false;
    } else if (word == "-sort") {
      if (i + 1 >= args.words.size()) return error("missing column after -sort");
      // The increment consumes the column name, so the loop does not meet it again as an option:
      // in "recent -sort users -desc" the next word looked at is "-desc".
      column = hubColumnNamed(args.words[++i]);
      if (column < 0) return error("unknown column " + CliOutput::shown(args.words[i]));
    } else if (hubListKey(word) != nullptr && i == 0) {
      key = hubListKey(word);
    } else {
      return error(
          "usage: hublist [public|recent|favorite] [-sort name|address|description|users] [-desc]");
    }
  }
  client->hubLists()->show(key, column, ascending);
}

void CliCommands::refreshHubList(const Args&) { client->hubLists()->refresh(-1, true); }

void CliCommands::favorite(const Args& args) {
  long long number = 0;
  if (args.words.size() != 1 || !parseNumber(args.words[0], &number))
    return error("usage: favorite N");
  // The range is tested before the cast, and the order of the conditions ensures it: a number
  // above INT_MAX never reaches addFavorite, where the cast could turn it into some other entry's
  // number.
  if (number < 1 || number > INT_MAX || !client->hubLists()->addFavorite(static_cast<int>(number)))
    return error("no hub " + args.words[0] + " in the last printed hub list");
  CliOutput::line("favorite " + args.words[0]);
}

void CliCommands::useHub(const Args& args) {
  long long number = 0;
  if (args.words.size() != 1 || !parseNumber(args.words[0], &number)) return error("usage: hub N");
  CliHubSession* session = client->hubNumbered(static_cast<int>(number));
  if (session == nullptr) return error("no such hub");
  client->useHub(session);
  CliOutput::line("using " + std::to_string(session->number()));
}

// The password never appears in a line or the log.
void CliCommands::password(const Args& args) {
  CliHubSession* session = client->sessionWaitingForPassword();
  if (session == nullptr) return error("no hub asked for a password");
  // An empty text is passed on too, as it is the way to give up on the request.
  session->enteredPassword(args.restAfter(0));
}

void CliCommands::say(const Args& args) {
  std::string text = args.restAfter(0);
  if (text.empty()) return error("usage: say TEXT");
  // connectedHub has reported the problem when it gives null, so there is no else branch.
  if (CliHubSession* session = connectedHub()) session->hub()->sendChat(text.c_str());
}

void CliCommands::privateMessage(const Args& args) {
  // Everything after the nick is the message, with the spaces inside it kept. A nick alone leaves
  // it empty and leads to the usage error.
  std::string text = args.restAfter(1);
  if (args.words.empty() || text.empty()) return error("usage: pm NICK TEXT");
  CliHubSession* session = connectedHub();
  if (session == nullptr) return;
  // Looks for the nick on the current hub only; a user of another session has to be addressed
  // after switching with hub N.
  if (!session->hub()->isOnline(args.words[0].c_str()))
    return error("no user " + CliOutput::shown(args.words[0]));
  session->sendPrivateMessage(args.words[0], text);
  CliOutput::line("pm to " + CliOutput::shown(args.words[0]) + " " + CliOutput::shown(text));
}

void CliCommands::users(const Args&) {
  CliHubSession* session = connectedHub();
  if (session == nullptr) return;
  vxUserTable* table = session->hub()->getUsers();
  for (const vxUser* user : *table) {
    // The nick and the shared size come before the free description text, so a reader can split
    // the line at spaces up to there. The closing count line marks the end of the list.
    CliOutput::line(CliOutput::withText(
        "user " + CliOutput::shown(user->getNick()) + " " + std::to_string(user->getSharedBytes()),
        user->getDescription()));
  }
  CliOutput::line("users " + std::to_string(table->numItems()));
}

// Searching.

void CliCommands::search(const Args& args) {
  if (!args.words.empty() && args.words[0] == "-tth") return searchByHash(args);
  int kind = vxSearchQuery::anyKind;
  bool restricted = false;
  bool maximum = false;
  int64_t size = 0;
  size_t i = 0;
  // Options come in pairs of name and value, so i moves by two and ends at the first search word:
  // "-kind audio -min 1m blue sky" stops at i = 4 and searches for "blue sky". A lone "-" counts
  // as a search word, but a longer word with a leading dash in this place is read as an option.
  for (; i < args.words.size() && args.words[i].size() > 1 && args.words[i][0] == '-'; i += 2) {
    const std::string& option = args.words[i];
    if (option == "-tth") return error("-tth takes a hash alone: search -tth HASH");
    if (i + 1 >= args.words.size()) return error("missing value after " + option);
    const std::string& value = args.words[i + 1];
    if (option == "-kind") {
      kind = kindNamed(value);
      if (kind == 0) return error("unknown kind " + CliOutput::shown(value));
    } else if (option == "-min" || option == "-max") {
      if (!parseSize(value, &size)) return error("not a size: " + CliOutput::shown(value));
      restricted = true;
      // The query holds a single size and a single direction, so when several limits are given the
      // last one counts.
      maximum = option == "-max";
    } else {
      return error("unknown option " + CliOutput::shown(option));
    }
  }
  std::string text = args.restAfter(i);
  if (text.empty()) return error("usage: search [-kind K] [-min SIZE] [-max SIZE] WORDS");
  vxSearchQuery* query = new vxSearchQuery(text.c_str());
  query->setType(kind);
  query->setSizeRestricted(restricted);
  query->setSizeIsMaximum(maximum);
  query->setSize(size);
  // The query is handed over here and must not be deleted afterwards: the client keeps it to match
  // results that arrive later.
  startSearch(query, text);
}

// "search -tth HASH": the hash alone, in either letter case.
void CliCommands::searchByHash(const Args& args) {
  // No words or options may accompany the hash; the count includes "-tth" itself, hence 2.
  if (args.words.size() != 2) return error("usage: search -tth HASH");
  vxTigerTree::Hash hash;
  if (!hashFromBase32(args.words[1].c_str(), &hash))
    return error("not a content hash (39 base32 letters A-Z 2-7): " +
                 CliOutput::shown(args.words[1]));
  // The text is made again from the decoded hash instead of being copied from the input, so it is
  // printed in one form whichever letter case was typed. The extra byte holds the terminating
  // zero.
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  startSearch(new vxSearchQuery(hash), std::string(vxResultHub::hashPrefix) + text);
}

void CliCommands::startSearch(vxSearchQuery* query, const std::string& shownText) {
  // The answer is the number of hubs asked. Zero is reported as an error, since no results could
  // be expected.
  int hubs = client->search(query);
  if (hubs == 0) return error("no connected hub to search");
  CliOutput::line("searching " + CliOutput::shown(shownText) + " on " + std::to_string(hubs) +
                  (hubs == 1 ? " hub" : " hubs"));
}

// A file with a hash, or of several users, also says how many users offer
// it, and who the others are.
void CliCommands::results(const Args&) {
  const vxSearchResults* found = client->results();
  // Before the first search there are no results at all, which is printed as "results 0" and not
  // as an error.
  int count = found != nullptr ? found->fileCount() : 0;
  for (int i = 0; i < count; i++) {
    const vxSearchResults::File& file = found->file(i);
    CliOutput::line(CliClient::resultLine(file.number(), file.first()));
    // A file without a hash from a single user has nothing to add to its result line.
    if (!file.first().hasHash() && file.sourceCount() == 1) continue;
    CliOutput::line("sources " + std::to_string(file.number()) + " " +
                    std::to_string(file.sourceCount()));
    // Starts at 1 because the first source is already shown by the result line. A file with three
    // sources gives one result line, "sources N 3" and two source lines.
    for (int source = 1; source < file.sourceCount(); source++)
      CliOutput::line(CliClient::sourceLine(file.number(), file.source(source)));
  }
  CliOutput::line("results " + std::to_string(count));
}

// Downloads.

void CliCommands::get(const Args& args) {
  long long number = 0;
  if (args.words.empty() || !parseNumber(args.words[0], &number))
    return error("usage: get N [LOCALPATH | -to FOLDER]");
  bool intoFolder = args.words.size() > 1 && args.words[1] == "-to";
  // "get 3 -to /tmp/new files" takes everything after the second word as the folder, spaces
  // included. The typed bytes are used because this is a local path.
  std::string folder = intoFolder ? absolutePath(args.pathAfter(2)) : "";
  if (intoFolder && folder.empty()) return error("usage: get N -to FOLDER");
  const vxSearchResults* found = client->results();
  if (found == nullptr || number < 1 || number > found->fileCount())
    return error("no result " + args.words[0]);
  // Users count results from 1, the list counts from 0; the range check above makes both the
  // subtraction and the cast fit.
  const vxSearchResults::File& file = found->file(static_cast<int>(number - 1));
  const vxSearchResult& result = file.first();
  // A folder has no content to fetch by itself, so the user's file list is asked for instead, and
  // getfolder can follow once it has arrived. The request goes through a hub on which the user is
  // online.
  if (result.isFolder()) {
    CliHubSession* session = client->hubWithUser(result.nick().c_str());
    if (session == nullptr) return error("user " + CliOutput::shown(result.nick()) + " is offline");
    session->hub()->browseUsersFiles(result.nick().c_str());
    CliOutput::line("browsing " + CliOutput::shown(result.nick()));
    return;
  }
  // With -to this first value still contains the option and is replaced at once by the line below.
  // With neither a path nor -to it stays empty, which queueFrom turns into the download folder.
  std::string local = absolutePath(args.pathAfter(1));
  // The string copies the characters before the temporary owner ends with the statement, so no
  // pointer to freed text is left behind.
  if (intoFolder) local = kovOwned<char>(localPathIn(folder.c_str(), result.path().c_str())).get();
  const char* tth = result.hasHash() ? result.hashText().c_str() : nullptr;
  bool severalSources = tth != nullptr && file.sourceCount() > 1;
  // The sources of one hashed file share its local path, which ties them.
  if (severalSources && local.empty())
    local = kovOwned<char>(localPathIn(kovOwned<char>(downloadFolderPath()), result.path().c_str()))
                .get();
  // The file's one "queued" line comes from its first source.
  client->queueRequest([&] { queueFrom(result, local, tth); });
  if (!severalSources) return;
  // The number of sources is capped at what a segment map can hold. The first is already queued,
  // so the loop starts at 1: three sources mean two further calls with the same local path and
  // hash.
  int sources = std::min(file.sourceCount(), vxSegmentMap::kMaxSources);
  for (int i = 1; i < sources; i++) queueFrom(file.source(i), local, tth);
}

// A source's file into the local path ("" for the download folder), by the
// file's hash when it has one.
void CliCommands::queueFrom(const vxSearchResult& source, const std::string& local,
                            const char* tth) {
  // An empty hub address and an empty local path are turned into null, the way this call says "not
  // known" and "no path chosen". The hub name is passed on even when it is empty.
  const std::string& hubAddress = source.hubAddress();
  peerManager->queueDownload(source.path().c_str(), source.nick().c_str(), source.size(),
                             local.empty() ? nullptr : local.c_str(), source.hubName().c_str(),
                             hubAddress.empty() ? nullptr : hubAddress.c_str(), tth);
}

void CliCommands::getPath(const Args& args) {
  std::string remote = remotePathFrom(args.restAfter(1));
  if (args.words.empty() || remote.empty()) return error("usage: getpath NICK REMOTEPATH");
  const std::string& nick = args.words[0];
  // A file of the user's received list goes with the size and hash it gives.
  kovTree* root = client->listOf(nick);
  // Without a received list, or when the list lacks the file, the download is still queued, with
  // size 0 and no hash. A listed file gives both.
  kovTree* listed = root != nullptr ? findListedFile(root, remote) : nullptr;
  int64_t size =
      listed != nullptr ? static_cast<kovDatum*>(listed->getData())->int64Val("size") : 0;
  const char* hash = listed != nullptr ? listedHashOf(listed) : nullptr;
  // The request borrows the local variables by reference, so it has to run before this method
  // returns.
  client->queueRequest([&] {
    peerManager->queueDownload(remote.c_str(), nick.c_str(), size, nullptr, nullptr, nullptr, hash);
  });
}

void CliCommands::browse(const Args& args) {
  if (args.words.size() != 1) return error("usage: browse NICK");
  const std::string& nick = args.words[0];
  // The same command asks for a list and later prints it, and the order of the checks matters: a
  // list already here is printed, one being opened is only reported, and only then is a new one
  // requested.
  if (kovTree* root = client->listOf(nick)) {
    printTree(root);
    // Files outside every folder, which the tree holds from the start.
    for (int i = 0; i < root->numChildren(); i++) {
      kovTree* file = root->getChild(i);
      // printTree has printed the folders and their contents, so only the entries directly under
      // the root are left; they are shown by bare name, as they have no folder path.
      if (isFolderNode(file)) continue;
      int64_t size = static_cast<kovDatum*>(file->getData())->int64Val("size");
      CliOutput::line("file " + CliOutput::shown(file->getName()) + " " + std::to_string(size));
    }
    CliOutput::line("end of list " + CliOutput::shown(nick));
    return;
  }
  // Asking again would start the list anew.
  if (isOpeningListOf(nick.c_str()))
    return CliOutput::line("opening list " + CliOutput::shown(nick));
  // The file that came instead of a list is no answer: say so, and ask anew.
  std::string failure = client->takeListFailure(nick);
  if (!failure.empty())
    CliOutput::line("list " + CliOutput::shown(nick) + ": " + CliOutput::shown(failure) +
                    "; fetching it again");
  CliHubSession* session = client->hubWithUser(nick.c_str());
  if (session == nullptr) return error("user " + CliOutput::shown(nick) + " is offline");
  session->hub()->browseUsersFiles(nick.c_str());
  CliOutput::line("browsing " + CliOutput::shown(nick));
}

// Folders first, then files, as a folder holds them once its files are
// loaded; the files of a folder not loaded are read as they are printed, so
// that a large list is printed without a row for each of its entries.
void CliCommands::printTree(kovTree* node) {
  // Works depth first: a folder's line comes first, then its subfolders with all they hold, and
  // then its own files. Files directly under the node that was passed in are not printed, which is
  // why browse adds those of the root.
  for (int i = 0; i < node->numChildren(); i++) {
    kovTree* child = node->getChild(i);
    if (!isFolderNode(child)) continue;
    std::string path = remotePathOf(child);
    CliOutput::line("folder " + CliOutput::shown(path));
    printTree(child);
    // The path is captured by reference and joined with each name, so every file line carries the
    // full remote path that getpath accepts.
    forEachFileOf(child, [&path](const char* name, int64_t size) {
      CliOutput::line("file " + CliOutput::shown(path + "\\" + name) + " " + std::to_string(size));
    });
  }
}

void CliCommands::closeList(const Args& args) {
  if (args.words.size() != 1) return error("usage: close NICK");
  // Tested first, so that a mistyped nick is an error and not a false "closed list" line.
  if (client->listOf(args.words[0]) == nullptr)
    return error("no list of " + CliOutput::shown(args.words[0]));
  client->closeList(args.words[0]);
  CliOutput::line("closed list " + CliOutput::shown(args.words[0]));
}

namespace {
// The text before a trailing " -to FOLDER" (the whole text without one);
// the folder goes to *folder.
std::string withoutTarget(const std::string& text, std::string* folder) {
  // The last " -to " is taken, so a remote folder may itself contain that text. "Share/Music -to
  // /tmp/x" is cut at 11 into "Share/Music" and "/tmp/x", which starts 5 characters further on.
  // Without the option *folder stays as it was.
  size_t at = text.rfind(" -to ");
  if (at == std::string::npos) return text;
  if (folder != nullptr) *folder = text.substr(at + 5);
  return text.substr(0, at);
}
}  // namespace

void CliCommands::getFolder(const Args& args) {
  std::string typedFolder;
  // The arguments are split twice, because the two halves need different forms: the remote folder
  // comes from the converted text, to match the names in the list, and the local folder from the
  // typed bytes, to match the file system.
  std::string remote = remotePathFrom(withoutTarget(args.restAfter(1), nullptr));
  withoutTarget(args.pathAfter(1), &typedFolder);
  std::string into = typedFolder.empty() ? "" : absolutePath(typedFolder);
  if (args.words.empty() || remote.empty())
    return error("usage: getfolder NICK REMOTEFOLDER [-to FOLDER]");
  const std::string& nick = args.words[0];
  kovTree* root = client->listOf(nick);
  if (root == nullptr) return error("no list of " + CliOutput::shown(nick) + " (browse first)");
  kovTree* folder = findFolder(root, remote);
  if (folder == nullptr) return error("no folder " + CliOutput::shown(remote));
  // queueFolder is given the tree node, so the files of the folder have to be in the tree before
  // it runs; a list keeps them out until they are needed.
  loadAllFiles(folder);
  // Null leaves the choice of the local folder to the peer manager. With -to, the path is built
  // from the chosen folder and the remote folder's own name, so the contents do not land loose in
  // the chosen folder.
  kovOwned<char> local(
      into.empty()
          ? nullptr
          : localFolderIn(into.c_str(), static_cast<kovDatum*>(folder->getData())->column(0)));
  client->queueRequest([&] { peerManager->queueFolder(folder, nick.c_str(), local.get()); });
  CliOutput::line("queued folder " + CliOutput::shown(remote));
}

void CliCommands::transfers(const Args& args) {
  bool verbose = !args.words.empty() && args.words[0] == "-v";
  // The rows are a snapshot that the caller has to release: each row after its line is built, as
  // the line reads from it, and the list itself at the end. The length can still be read then,
  // because releasing a row does not take it out of the list.
  kovLinkedList* rows = peerManager->transferRows();
  for (void* value : kovValues(rows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    std::string line = CliClient::transferLine(row);
    if (verbose && rowKeyprint(row)[0] != '\0')
      line += std::string(" keyprint ") + rowKeyprint(row);
    CliOutput::line(line);
    deleteTransferRow(row);
  }
  CliOutput::line("transfers " + std::to_string(rows->length()));
  delete rows;
}

void CliCommands::queue(const Args&) {
  vxQueue* queue = peerManager->getQueue();
  int count = 0;
  // The queue is shown in two parts: files in progress from the queue itself, then waiting files
  // from the client's mirror. Both go into the final count.
  for (void* value : kovValues(queue->inProgressFiles())) {
    vxQueuedFile* file = static_cast<vxQueuedFile*>(value);
    CliOutput::line("inprogress " + CliOutput::shown(file->getNick()) + " " +
                    CliOutput::shown(file->getRemotePath()) + " " +
                    std::to_string(file->getSize()) + " " +
                    CliOutput::shownPath(file->getLocalPath()));
    count++;
  }
  for (kovDatum* row : client->queuedRows()) {
    // A file counts as paused for either of two reasons, its whole user being paused or its own
    // priority being the paused one.
    bool paused = queue->isPaused(rowUser(row)) ||
                  queue->priorityOf(rowUser(row), rowRemotePath(row)) == kPriorityPaused;
    CliOutput::line(std::string(paused ? "paused " : "queued ") + CliOutput::shown(rowUser(row)) +
                    " " + CliOutput::shown(rowRemotePath(row)) + " " +
                    std::to_string(rowSize(row)) + " " + CliOutput::shownPath(rowLocalPath(row)) +
                    (rowMessage(row)[0] != '\0' ? " (" + CliOutput::shown(rowMessage(row)) + ")"
                                                : std::string()));
    count++;
  }
  CliOutput::line("queue " + std::to_string(count));
}

// The downloads from the nick that run now (of that remote path, or of any
// when it is empty) are cancelled, their files given back to the queue or
// dropped; with stopIdle, an idle download connection to the nick is shut
// down too, so that it takes no further file. Answers how many transfers
// were cancelled.
int CliCommands::cancelRunningDownloads(const std::string& nick, const std::string& remotePath,
                                        bool requeue, bool stopIdle) {
  std::vector<std::string> running;
  bool idle = false;
  kovLinkedList* rows = peerManager->transferRows();
  for (void* value : kovValues(rows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    int status = rowStatus(row);
    // A message row is ruled out by comparing the whole status before the download bit is tested,
    // so a message is never taken for a transfer.
    if (status != kRowStatusMessage && (status & kRowStatusDownload) != 0 && nick == rowUser(row)) {
      // A download row without a remote path is a connection that waits for its next file. It is
      // noted apart, as there is no path to cancel it by.
      if (rowRemotePath(row)[0] == '\0')
        idle = true;
      else if (remotePath.empty() || remotePath == rowRemotePath(row))
        running.push_back(rowRemotePath(row));
    }
    deleteTransferRow(row);
  }
  delete rows;
  // Cancelling waits until the snapshot has been read and released, so it cannot disturb the walk.
  for (const std::string& path : running)
    peerManager->cancelDownloads(nick.c_str(), path.c_str(), requeue, true);
  // A null path addresses the idle connection. It is not part of the answer, which counts only
  // transfers that had a file.
  if (stopIdle && idle) peerManager->cancelDownloads(nick.c_str(), nullptr, requeue, true);
  return static_cast<int>(running.size());
}

// In-progress files that no connection holds any more (a download whose
// peer reported an error leaves its file there) are dropped. A file that a
// connection, even a dead one, still points at stays. Answers how many.
int CliCommands::dropStrayDownloads(const std::string& nick, const std::string& remotePath) {
  std::set<vxQueuedFile*> held;
  // Connections without a current file put a null into the set, which does no harm, as it equals
  // no queued file.
  for (void* value : kovValues(peerManager->getConnections()))
    held.insert(static_cast<vxPeerConnection*>(value)->getCurrentFile());
  vxQueue* queue = peerManager->getQueue();
  std::vector<vxQueuedFile*> stray;
  for (void* value : kovValues(queue->inProgressFiles())) {
    vxQueuedFile* file = static_cast<vxQueuedFile*>(value);
    if (held.count(file) == 0 && nick == file->getNick() &&
        (remotePath.empty() || remotePath == file->getRemotePath()))
      stray.push_back(file);
  }
  // Finishing is put off until the walk is over, so the in-progress list does not change under the
  // loop.
  for (vxQueuedFile* file : stray) queue->finish(file);
  return static_cast<int>(stray.size());
}

// A paused user's running and idle downloads stop, with the files back in
// the queue, so that nothing more comes from the user until resume.
void CliCommands::pause(const Args& args) {
  if (args.words.size() != 1) return error("usage: pause NICK");
  // The pause is set before anything is cancelled, so files given back to the queue find their
  // user already paused and are not fetched again at once.
  peerManager->getQueue()->pause(args.words[0].c_str());
  cancelRunningDownloads(args.words[0], "", true, true);
  CliOutput::line("paused " + CliOutput::shown(args.words[0]));
}

void CliCommands::resume(const Args& args) {
  if (args.words.size() != 1) return error("usage: resume NICK");
  const char* nick = args.words[0].c_str();
  vxQueue* queue = peerManager->getQueue();
  // Files the peer refused wait, held, until the user resumes them.
  bool paused = queue->isPaused(nick);
  // The paused state is read beforehand, since resuming changes it. Nothing paused, nothing held
  // and nothing queued together mean that there is nothing to resume; any one of them is enough to
  // go on.
  int released = queue->releaseHeld(nick);
  if (!paused && released == 0 && !queue->hasFiles(nick))
    return error("nothing to resume for " + CliOutput::shown(args.words[0]));
  queue->resume(nick);
  CliOutput::line("resumed " + CliOutput::shown(args.words[0]));
  if (!queue->hasFiles(nick)) return;
  // Resuming only makes the files available again, so a connection is requested to get them
  // moving. Each connected hub that lists the nick is asked.
  for (CliHubSession* session : client->hubs()) {
    if (session->hub()->isConnected() && session->hub()->isOnline(nick))
      session->hub()->requestConnection(nick);
  }
}

void CliCommands::priority(const Args& args) {
  if (args.words.size() < 2) return error("usage: priority LEVEL NICK [REMOTEPATH]");
  // A negative answer means an unknown name. The level is looked up before anything is changed.
  int level = priorityNamed(args.words[0].c_str());
  if (level < 0)
    return error("no priority " + CliOutput::shown(args.words[0]) +
                 " (paused lowest low normal high highest)");
  const std::string& nick = args.words[1];
  std::string remote = remotePathFrom(args.restAfter(2));
  // The paths are copied first because a change of priority makes the queue add the file again,
  // which alters the mirror; changing priorities inside that loop would pull the rows away from
  // under it.
  std::vector<std::string> chosen;
  for (kovDatum* row : client->queuedRows()) {
    // Only waiting files are matched; a file in progress is not in the mirror. An empty remote
    // path selects all of the user's.
    if (nick == rowUser(row) && (remote.empty() || remote == rowRemotePath(row)))
      chosen.push_back(rowRemotePath(row));
  }
  if (chosen.empty()) return error("no queued file of " + CliOutput::shown(nick));
  vxQueue* queue = peerManager->getQueue();
  for (const std::string& path : chosen) {
    queue->setPriority(nick.c_str(), path.c_str(), level);
    CliOutput::line("priority " + std::string(priorityName(level)) + " " + CliOutput::shown(nick) +
                    " " + CliOutput::shown(path));
  }
  // As with resume, a new connection is worth asking for only when the queue reports files for the
  // nick.
  if (!queue->hasFiles(nick.c_str())) return;
  for (CliHubSession* session : client->hubs()) {
    if (session->hub()->isConnected() && session->hub()->isOnline(nick.c_str()))
      session->hub()->requestConnection(nick.c_str());
  }
}

void CliCommands::remove(const Args& args) {
  if (args.words.empty()) return error("usage: remove NICK [REMOTEPATH]");
  const std::string& nick = args.words[0];
  std::string remote = remotePathFrom(args.restAfter(1));
  int removed = 0;
  // Waiting files are counted before anything is removed, because the removal below takes them out
  // of the mirror. With two waiting files and one running, the count goes from 2 to 3 after the
  // cancelling.
  for (kovDatum* row : client->queuedRows()) {
    if (nick == rowUser(row) && (remote.empty() || remote == rowRemotePath(row))) removed++;
  }
  // Cancelled transfers drop their files; what is left in progress after
  // that is held by nothing.
  removed += cancelRunningDownloads(nick, remote, false, false);
  removed += dropStrayDownloads(nick, remote);
  // Removing by user would also take files that were not named, so a given path goes through the
  // removal of a single file.
  if (remote.empty()) {
    peerManager->getQueue()->removeUser(nick.c_str());
  } else {
    peerManager->getQueue()->removeFile(nick.c_str(), remote.c_str());
  }
  std::string what =
      CliOutput::shown(nick) + (remote.empty() ? "" : " " + CliOutput::shown(remote));
  if (removed == 0) return error("nothing queued for " + what);
  CliOutput::line("removed " + what);
}

// Sharing: the peer manager holds the table; a change rebuilds the own list.

void CliCommands::share(const Args& args) {
  // "/data/Music//" loses its trailing slashes, is shared as "Music" and is stored as
  // "/data/Music/". The root keeps its single slash, which leaves an empty name and so its own
  // error further down.
  std::string folder = absolutePath(args.pathAfter(0));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return error("usage: share FOLDER");
  if (!dirExists(folder.c_str())) return error("no folder " + CliOutput::shownPath(folder));
  // The share name travels in the list, which is Latin-1; the folder stays
  // in the file system's bytes.
  std::string name = CliOutput::typed(folder.substr(folder.rfind('/') + 1));
  if (name.empty()) return error("cannot share the root folder");
  // The name becomes the first component of remote paths, so a backslash in it would be read as a
  // separator.
  if (name.find_first_of("|$\\") != std::string::npos || name[0] == '.')
    return error("a share name cannot hold | $ \\ or begin with .: " + CliOutput::shown(name));
  kovHashTable* table = peerManager->getSharedFolders();
  // Two folders with the same last name would share one key, so the second is refused and the
  // first keeps its entry.
  if (table->contains(name.c_str())) return error("already sharing " + CliOutput::shown(name));
  // The table holds an allocated copy of the path, which unshare frees after taking the entry out.
  table->put(name.c_str(), copyString(withTrailingSlash(folder).c_str()));
  // Told once the list is rebuilt, off the loop's thread.
  client->launcher()->settingsDidUpdate(true, [name] {
    CliOutput::line("shared " + CliOutput::shown(name) + " " +
                    std::to_string(mySelf->getSharedBytes()));
  });
}

void CliCommands::unshare(const Args& args) {
  std::string name = args.restAfter(0);
  if (name.empty()) return error("usage: unshare NAME");
  kovHashTable* table = peerManager->getSharedFolders();
  if (!table->contains(name.c_str())) return error("not sharing " + CliOutput::shown(name));
  // remove hands back the path that share had allocated, and it is freed here, as the table no
  // longer holds it.
  kovFree(table->remove(name.c_str()));
  client->launcher()->settingsDidUpdate(true, [name] {
    CliOutput::line("unshared " + CliOutput::shown(name) + " " +
                    std::to_string(mySelf->getSharedBytes()));
  });
}

void CliCommands::shares(const Args&) {
  kovHashTable* table = peerManager->getSharedFolders();
  kovHashTable::Enumerator each(table);
  while (each.hasNext()) {
    // next has to come before currentKey, which then names the entry whose path was just returned.
    const char* path = static_cast<const char*>(each.next());
    CliOutput::line("share " + CliOutput::shown(each.currentKey()) + " " +
                    CliOutput::shownPath(path));
  }
  CliOutput::line("shares " + std::to_string(table->numItems()) + " " +
                  std::to_string(mySelf->getSharedBytes()));
}

// Settings.

void CliCommands::set(const Args& args) {
  std::string value = args.restAfter(1);
  if (args.words.empty()) return error("usage: set NAME VALUE");
  const CliSetting* setting = cliSettingNamed(args.words[0]);
  if (setting == nullptr) return error("unknown setting " + CliOutput::shown(args.words[0]));
  // No nick holds a space, so a last word "-reconnect" is the option.
  const std::string reconnectOption = " -reconnect";
  bool reconnectHubs = false;
  // "bob -reconnect" is cut to "bob". The value must be longer than the option, so that a nick is
  // left in front of it; for other settings the same ending stays part of the value.
  if (strcmp(setting->key(), vxSettings::vxName) == 0 && value.size() > reconnectOption.size() &&
      value.compare(value.size() - reconnectOption.size(), std::string::npos, reconnectOption) ==
          0) {
    value.resize(value.size() - reconnectOption.size());
    reconnectHubs = true;
  }
  // No hub takes an empty nick, and an empty download folder would mean
  // the current folder; the other texts may be cleared (an empty completed
  // folder leaves finished files where they are).
  const char* key = setting->key();
  if (value.empty() &&
      (strcmp(key, vxSettings::vxName) == 0 || strcmp(key, vxSettings::vxDownloadDirectory) == 0 ||
       strcmp(key, vxSettings::NetListName) == 0))
    return error("usage: set " + std::string(setting->name) + " VALUE");
  // Taken before anything is stored, because the queue later needs the old folder to find the
  // files that were meant for it.
  kovOwned<char> oldDownloads(downloadFolderPath());
  switch (setting->kind) {
    case CliSetting::flag: {
      bool flag = false;
      if (!parseBool(value, &flag)) return error("not on or off: " + CliOutput::shown(value));
      vxPrefs->setBool(*setting->flagSetting, flag);
      break;
    }
    case CliSetting::number: {
      const vxSettings::IntSetting& bounds = *setting->numberSetting;
      long long number = 0;
      // The bounds are checked on the long long, so the cast to int below cannot change the value.
      if (!parseNumber(value, &number) || number < bounds.min || number > bounds.max)
        return error(std::string(setting->name) + " takes a number from " +
                     std::to_string(bounds.min) + " to " + std::to_string(bounds.max) +
                     (cliSettingUnit(*setting)[0] != '\0'
                          ? std::string(" (") + cliSettingUnit(*setting) + ")"
                          : std::string()));
      vxPrefs->setInt(bounds, static_cast<int>(number));
      break;
    }
    case CliSetting::rate: {
      const vxSettings::Int64Setting& bounds = *setting->rateSetting;
      int64_t bytes = 0;
      if (!parseRate(value, &bytes) || bytes < bounds.min || bytes > bounds.max)
        return error(std::string(setting->name) +
                     " takes a rate from 0 to 10 GiB/s: bytes/s, or a number with KiB/s, MiB/s "
                     "or GiB/s (0 for no cap)");
      vxPrefs->setInt64(bounds, bytes);
      break;
    }
    case CliSetting::escape:
      // The readers would quietly take the default for anything else.
      if (value != keyEscapeFrom(value.c_str()).letters)
        return error("keyescape takes three capitals A-Z: " + CliOutput::shown(value));
      vxPrefs->setString(*setting->textSetting, value.c_str());
      break;
    case CliSetting::folder:
      // Replaces the converted text by the typed bytes, as this is a path on this computer. A
      // cleared folder is stored as an empty text.
      value = absolutePath(args.pathAfter(1));
      vxPrefs->setString(key, value.empty() ? "" : withTrailingSlash(value).c_str());
      break;
    default:
      vxPrefs->setString(*setting->textSetting, value.c_str());
      break;
  }
  // Every accepted value passes here, while a refused one has returned before storing anything.
  // Unlike share and unshare, this passes false and no callback, so the confirmation follows at
  // once.
  client->launcher()->settingsDidUpdate(false);
  CliOutput::line(settingLine("set " + std::string(setting->name), *setting));
  // What remains are the effects of particular settings. They come after the update, so that they
  // work with the new values; nickChanged, for one, shows our nick as it is by then.
  if (strcmp(key, vxSettings::NetPublicHubLists) == 0 && followPublicHubListSetting())
    CliOutput::line("note the public hub list will be fetched from the new addresses");
  if (strcmp(key, vxSettings::vxName) == 0) nickChanged(reconnectHubs);
  if (strcmp(key, vxSettings::DebugLog) == 0)
    vxSetDebugLog(vxPrefs->getBool(vxSettings::debugLogSetting));
  if (strcmp(key, vxSettings::vxDownloadDirectory) == 0) {
    int moved = peerManager->getQueue()->followDownloadFolder(oldDownloads,
                                                              kovOwned<char>(downloadFolderPath()));
    if (moved > 0)
      CliOutput::line("note " + std::to_string(moved) +
                      " queued files not started yet go to the new download folder");
  }
}

// A hub session keeps the nick it logged in with, as a hub tab does, until
// the person has it reconnect.
void CliCommands::nickChanged(bool reconnectHubs) {
  // The connected sessions are collected first, so that reconnecting them cannot affect the walk
  // or the choice of which ones to reconnect.
  std::vector<CliHubSession*> connected;
  for (CliHubSession* session : client->hubs()) {
    if (session->hub()->isConnected()) connected.push_back(session);
  }
  // Without a connected hub no session holds on to the old nick, so there is nothing to tell.
  if (connected.empty()) return;
  if (reconnectHubs) {
    for (CliHubSession* session : connected) session->reconnect();
    return;
  }
  std::string numbers;
  for (CliHubSession* session : connected)
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(session->number());
  CliOutput::line("note connected hub sessions keep their nick; reconnect N (" + numbers +
                  ") or set nick " + CliOutput::shown(mySelf->getNick()) +
                  " -reconnect to use the new one");
}

void CliCommands::settings(const Args&) {
  for (const CliSetting& setting : cliSettings())
    CliOutput::line(settingLine("setting " + std::string(setting.name), setting));
  keyprintLine();
}

void CliCommands::whoami(const Args&) {
  // Shows the nick from the settings; a connected session may still be using the one it logged in
  // with.
  CliOutput::line("whoami " + CliOutput::shown(vxPrefs->getString(vxSettings::nameSetting)));
  keyprintLine();
}

// Others know us by it; it is made at the first start, never set.
void CliCommands::keyprintLine() {
  // Without a certificate the line says "none", so it appears in either case and the pointer is
  // never followed when null.
  CliOutput::line(ourCertificate != nullptr ? "keyprint " + std::string(ourCertificate->keyprint())
                                            : std::string("keyprint none"));
}

void CliCommands::quit(const Args&) {
  // The line is written before the run loop is told to end, as the shutdown follows from that.
  CliOutput::line("bye");
  client->quit();
}
