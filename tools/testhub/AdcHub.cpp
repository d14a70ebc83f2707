/*
 * Speaks the hub side of the ADC protocol for a set of connections shared with their owner.
 * handle() validates each line and sends it on by the client's state: SUP, then INF, then a
 * password if the nick has one, then logged in. logIn() sends the user list and announces the
 * newcomer, after which route() relays messages. Output is queued on the client, and a refusal
 * sets closeWhenFlushed so that the reply still goes out. Clients that are dead or closing no
 * longer count as relay targets.
 */
#include "AdcHub.h"

#include <cstdio>

#include <sys/random.h>

#include "AdcText.h"

namespace {

// Hubs have no session id of their own; the hub names itself by this one,
// which no user gets, where a message wants the SID of whoever acted.
constexpr const char* kHubSid = "AAAA";
constexpr size_t kNonceBytes = 24;
// A Tiger digest is 192 bits, which is 24 bytes, or 39 base32 characters.
constexpr size_t kTigerBytes = 24;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Accepts a type letter, then a command of one capital and two capitals or digits: "BINF" passes,
// "Binf" and "BINFO" do not.
bool isHeader(const std::string& word) {
  if (word.size() != 4 || std::string_view("BCDEFHIU").find(word[0]) == std::string_view::npos)
    return false;
  auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  auto upperOrDigit = [&](char ch) { return upper(ch) || (ch >= '0' && ch <= '9'); };
  return upper(word[1]) && upperOrDigit(word[2]) && upperOrDigit(word[3]);
}

// The named fields from `first` on; false when one has no two-letter code.
bool namedFields(const std::vector<std::string>& words, size_t first, Fields& fields) {
  fields.clear();
  for (size_t i = first; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') return false;
    if (!((word[1] >= 'A' && word[1] <= 'Z') || (word[1] >= '0' && word[1] <= '9'))) return false;
    // "NIbob" becomes NI with "bob", and a bare "NI" becomes NI with an empty value, which
    // updateInfo() takes as a removal. Values stay escaped.
    fields.emplace_back(word.substr(0, 2), word.substr(2));
  }
  return true;
}

// Finds the first field with this code, or returns null. The pointer leads into the list and must
// not be used after the list has been changed.
const std::string* fieldOf(const Fields& fields, const std::string& code) {
  for (const auto& field : fields)
    if (field.first == code) return &field.second;
  return nullptr;
}

// Drops every field with this code, so a repeated one cannot slip through. fieldOf() and
// setField() stop at the first.
void removeField(Fields& fields, const std::string& code) {
  std::erase_if(fields, [&](const auto& field) { return field.first == code; });
}

void setField(Fields& fields, const std::string& code, const std::string& value) {
  for (auto& field : fields) {
    if (field.first == code) {
      field.second = value;
      return;
    }
  }
  fields.emplace_back(code, value);
}

bool hasFeature(const std::string& list, const std::string& feature) {
  size_t from = 0;
  for (;;) {
    size_t comma = list.find(',', from);
    // Compares a whole list element, not a prefix: in "TCP4,UDP4" the feature "TCP" is not found.
    if (list.compare(from, comma == std::string::npos ? std::string::npos : comma - from,
                     feature) == 0)
      return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

// A nick is printable text without spaces or control bytes.
bool isValidNick(const std::string& nick) {
  if (nick.empty()) return false;
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and nicks
  // with such letters would be refused.
  for (char ch : nick)
    if (static_cast<unsigned char>(ch) <= 0x20) return false;
  return true;
}

std::string hostOf(const HubClient& client) {
  return client.peer().substr(0, client.peer().rfind(':'));
}

std::string randomNonce() {
  std::string bytes(kNonceBytes, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from where it stopped.
  // An error gives an empty string.
  while (got < bytes.size()) {
    ssize_t now = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (now < 0) {
      perror("getrandom");
      return std::string();
    }
    got += static_cast<size_t>(now);
  }
  return base32Encode(bytes);
}

}  // namespace

// Fake users take the first session ids, before any connection exists: number 1 is fake00001 with
// SID AAAB. The share size runs through 0 to 6 GiB with i % 7. Both options and clients are held
// by reference and must outlive this object.
AdcHub::AdcHub(const HubOptions& options, std::vector<std::unique_ptr<HubClient>>& clients)
    : options_(options), clients_(clients) {
  for (int i = 1; i <= options_.fakeUsers; ++i) {
    char nick[32];
    snprintf(nick, sizeof nick, "fake%05d", i);
    FakeUser fake{nextSid(), std::string()};
    fake.inf = "BINF " + fake.sid + " ID" + base32Encode(tigerOf(nick)) + " NI" + nick +
               " DElisted\\sonly SS" + std::to_string(1073741824LL * (i % 7)) +
               " SF1 SL1 HN1 HR0 HO0\n";
    // The SID is copied into the nick map before the next line moves the record away.
    fakeNicks_[nick] = fake.sid;
    fakes_.push_back(std::move(fake));
  }
}

void AdcHub::handle(HubClient& client, const std::string& line) {
  if (line.empty()) return;  // the keep-alive
  // The result has at least one word even for odd input, so words[0] exists.
  std::vector<std::string> words = adcWords(line);
  std::string unescaped;
  bool valid = isUtf8(line) && isHeader(words[0]);
  // An empty word, as left by two spaces in a row, or a bad escape spoils the whole line. Later
  // code therefore ignores the result of adcUnescape on these words.
  for (size_t i = 1; valid && i < words.size(); ++i)
    valid = !words[i].empty() && adcUnescape(words[i], unescaped);
  if (!valid) {
    note("ignored an invalid line from " + client.peer());
    return;
  }
  switch (client.state) {
    case HubClient::State::AwaitKey:
      if (words[0] == "HSUP") {
        handleSupports(client, words);
      } else {
        // FC hands the offending command back to the client.
        fail(client, "ISTA 244 Send\\sSUP\\sfirst FC" + words[0]);
      }
      break;
    case HubClient::State::AwaitNick:
      if (words[0] == "BINF") {
        // An STA in this state is dropped without a note, and other commands are noted. Neither
        // ends the connection.
        handleInfo(client, words);
      } else if (words[0].compare(1, 3, "STA") != 0) {
        note("ignored " + words[0] + " before the INF from " + client.peer());
      }
      break;
    case HubClient::State::AwaitPass:
      if (words[0] == "HPAS") {
        handlePassword(client, words);
      } else if (words[0].compare(1, 3, "STA") != 0) {
        note("ignored " + words[0] + " before the password from " + client.peer());
      }
      break;
    case HubClient::State::LoggedIn:
      route(client, line, words);
      break;
  }
}

// Collects the features announced with AD, so "ADTIGR" is stored as "TIGR". Clearing first makes
// the set reflect this SUP alone.
void AdcHub::handleSupports(HubClient& client, const std::vector<std::string>& words) {
  client.features.clear();
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i].compare(0, 2, "AD") == 0) client.features.insert(words[i].substr(2));
  // Tiger is required because both the PID check and the password check hash with it.
  if (!client.supports("TIGR")) {
    fail(client, "ISTA 247 No\\shash\\soverlap");
    return;
  }
  if (!client.supports("BASE") && !client.supports("BAS0")) {
    fail(client, "ISTA 245 BASE\\srequired FCBASE");
    return;
  }
  // The SID has to be set and sent before the client's INF, because handleInfo() compares the
  // INF's second word with it.
  client.sid = nextSid();
  client.state = HubClient::State::AwaitNick;
  client.queue("ISUP ADBAS0 ADBASE ADTIGR\nISID " + client.sid + "\nIINF CT32 NI" +
               adcEscape(options_.name) + " VEvexlin-testhub\n");
}

void AdcHub::handleInfo(HubClient& client, const std::vector<std::string>& words) {
  Fields fields;
  // A wrong SID or malformed field only drops the line. The client stays in AwaitNick and can send
  // another INF.
  if (words.size() < 2 || words[1] != client.sid) {
    note("dropped an INF with a spoofed SID from " + client.peer());
    return;
  }
  if (!namedFields(words, 2, fields)) {
    note("ignored a malformed INF from " + client.peer());
    return;
  }
  if (options_.full) {
    fail(client, "ISTA 211 Hub\\sis\\sfull");
    return;
  }
  if (!options_.redirect.empty()) {
    client.queue("IQUI " + client.sid + " MSMoved RD" + adcEscape(options_.redirect) + "\n");
    client.closeWhenFlushed = true;
    return;
  }
  // The refusal is already queued and the client marked for closing, so nothing more is sent here.
  if (!acceptLoginFields(client, fields)) return;
  client.info = std::move(fields);
  // The nick is held from here on, even during the password step, because nickTaken() also looks
  // at clients that are not logged in yet.
  adcUnescape(*fieldOf(client.info, "NI"), client.nick);
  auto password = options_.passwords.find(client.nick);
  if (password == options_.passwords.end()) {
    logIn(client);
    return;
  }
  // A nonce from the options makes the expected password answer predictable. It must be base32,
  // since handlePassword() decodes it.
  client.nonce = options_.nonce.empty() ? randomNonce() : options_.nonce;
  client.state = HubClient::State::AwaitPass;
  client.queue("IGPA " + client.nonce + "\n");
}

bool AdcHub::acceptLoginFields(HubClient& client, Fields& fields) {
  // The first missing field in this order is the one reported, for example as FMPD. Past this loop
  // the lookups of ID, PD and NI cannot return null.
  for (const char* code : {"ID", "PD", "NI"}) {
    if (fieldOf(fields, code) == nullptr) {
      fail(client, std::string("ISTA 243 Field\\smissing FM") + code);
      return false;
    }
  }
  std::string pid;
  const std::string& cid = *fieldOf(fields, "ID");
  // The public id must be the base32 Tiger hash of the decoded private id, which proves that the
  // client holds the private one.
  if (!base32Decode(*fieldOf(fields, "PD"), pid) || pid.size() != kTigerBytes ||
      base32Encode(tigerOf(pid)) != cid) {
    fail(client, "ISTA 227 Invalid\\sPID");
    return false;
  }
  for (const auto& other : clients_) {
    // leave() and kickOut() put a client back into AwaitKey, so its CID is free again at once
    // although its info is still stored.
    if (other.get() == &client || other->state == HubClient::State::AwaitKey) continue;
    const std::string* otherCid = fieldOf(other->info, "ID");
    if (otherCid != nullptr && *otherCid == cid) {
      fail(client, "ISTA 224 CID\\staken");
      return false;
    }
  }
  std::string nick;
  adcUnescape(*fieldOf(fields, "NI"), nick);
  if (!isValidNick(nick) || options_.refuseAllNicks) {
    fail(client, "ISTA 221 Invalid\\snick");
    return false;
  }
  if (nickTaken(nick, &client)) {
    fail(client, "ISTA 222 Nick\\staken");
    return false;
  }
  // The zero address asks the hub for the one it sees, and an active client
  // that gives none gets it too; another address than the one seen is a lie.
  const std::string* address = fieldOf(fields, "I4");
  const std::string* features = fieldOf(fields, "SU");
  bool active =
      features != nullptr && (hasFeature(*features, "TCP4") || hasFeature(*features, "UDP4"));
  if (address != nullptr && *address != "0.0.0.0" && *address != hostOf(client)) {
    fail(client, "ISTA 246 Invalid\\sIP I4" + hostOf(client));
    return false;
  }
  // A passive client that gave no address stays without one. An active client that gave only I6
  // does not get an I4 either.
  if (address != nullptr || (active && fieldOf(fields, "I6") == nullptr))
    setField(fields, "I4", hostOf(client));
  // The private id stays with the hub, and only the hub says who is what.
  removeField(fields, "PD");
  removeField(fields, "CT");
  // CT 4 marks an operator and CT 2 a registered user. An operator who also has a password gets
  // just the 4.
  if (options_.operators.count(nick) != 0) {
    fields.emplace_back("CT", "4");
  } else if (options_.passwords.count(nick) != 0) {
    fields.emplace_back("CT", "2");
  }
  return true;
}

void AdcHub::handlePassword(HubClient& client, const std::vector<std::string>& words) {
  std::string nonce;
  base32Decode(client.nonce, nonce);
  // at() finds an entry because AwaitPass is entered only for nicks listed in passwords.
  const std::string& password = options_.passwords.at(client.nick);
  // The expected answer hashes the password followed by the nonce's raw bytes, not its base32
  // text.
  if (words.size() != 2 || words[1] != base32Encode(tigerOf(password + nonce))) {
    note("refused the password of " + client.nick + " at " + client.peer());
    fail(client, "ISTA 223 Invalid\\spassword");
    return;
  }
  logIn(client);
}

void AdcHub::logIn(HubClient& client) {
  // The state changes first so that the broadcast below also reaches the newcomer. The loop skips
  // the newcomer, which therefore gets its own INF once, after all the others.
  client.state = HubClient::State::LoggedIn;
  client.isOperator = options_.operators.count(client.nick) != 0;
  if (options_.verbose) note(client.nick + " logged in from " + client.peer());
  for (const FakeUser& fake : fakes_) client.queue(fake.inf);
  for (const auto& other : clients_) {
    if (other.get() == &client || other->dead || other->closeWhenFlushed ||
        other->state != HubClient::State::LoggedIn)
      continue;
    client.queue(infLine(*other));
  }
  // Everyone hears of the newcomer; for the newcomer its own INF ends the list.
  broadcast(infLine(client));
  // The kick comes after the broadcast, so the others already know the SID that the quit message
  // names.
  if (client.nick == options_.kick) kickOut(client);
}

void AdcHub::route(HubClient& client, const std::string& line,
                   const std::vector<std::string>& words) {
  char type = words[0][0];
  std::string command = words[0].substr(1);
  // H messages are meant for the hub and are not relayed. A repeated SUP after login is dropped
  // without a note.
  if (type == 'H') {
    if (command != "SUP" && options_.verbose) note("ignored " + words[0] + " from " + client.nick);
    return;
  }
  if (type != 'B' && type != 'D' && type != 'E' && type != 'F') {
    note("ignored " + words[0] + " from " + client.nick);
    return;
  }
  // Relayed messages carry the sender's SID as their second word. It must be the client's own, or
  // one user could speak as another.
  if (words.size() < 2 || words[1] != client.sid) {
    note("dropped " + words[0] + " with a spoofed SID from " + client.nick);
    return;
  }
  if (options_.verbose) note("relay " + words[0] + " from " + client.nick);
  if (type == 'B') {
    // An INF is not relayed as it came, because updateInfo() has to strip and record fields first.
    // Other broadcasts go out word for word.
    if (command == "INF") {
      updateInfo(client, words);
    } else {
      broadcast(line + "\n");
    }
    return;
  }
  // The third word is a target SID for D and E, and a feature selector for F.
  if (words.size() < 3) {
    note("ignored " + words[0] + " without a target from " + client.nick);
    return;
  }
  if (type == 'F') {
    routeByFeatures(line + "\n", words[2]);
    return;
  }
  HubClient* target = bySid(words[2]);
  if (target == nullptr) {
    if (options_.verbose) note("no user " + words[2] + " for " + words[0] + " from " + client.nick);
    return;
  }
  target->queue(line + "\n");
  // An E message is echoed to its sender. The test for the same client keeps a message to oneself
  // from arriving twice.
  if (type == 'E' && target != &client) client.queue(line + "\n");
}

void AdcHub::updateInfo(HubClient& client, const std::vector<std::string>& words) {
  Fields changes;
  if (!namedFields(words, 2, changes)) {
    note("ignored a malformed INF from " + client.nick);
    return;
  }
  removeField(changes, "PD");
  removeField(changes, "CT");
  const std::string* cid = fieldOf(changes, "ID");
  // Repeating the same CID is accepted. The stored ID exists because the login demands one.
  if (cid != nullptr && *cid != *fieldOf(client.info, "ID")) {
    note("ignored a change of CID from " + client.nick);
    return;
  }
  std::string nick;
  if (const std::string* newNick = fieldOf(changes, "NI")) {
    adcUnescape(*newNick, nick);
    if (!isValidNick(nick) || nickTaken(nick, &client)) {
      // The whole update is dropped before anything is stored, but the client stays connected
      // under its old nick, unlike at login.
      client.queue("ISTA 122 Nick\\staken\\sor\\sinvalid\n");
      return;
    }
  }
  for (auto& change : changes) {
    if (change.first == "I4" && change.second == "0.0.0.0") change.second = hostOf(client);
    // An empty value removes the stored field, yet the bare code stays in the update so that other
    // clients drop it too. A bare "DE" ends up as " DE" in the broadcast.
    if (change.second.empty()) {
      removeField(client.info, change.first);
    } else {
      setField(client.info, change.first, change.second);
    }
  }
  // nick is still empty when the update had no NI field. An NI that unescapes to nothing was
  // refused above.
  if (!nick.empty()) client.nick = nick;
  // An update that held only PD or CT has nothing left to announce.
  if (changes.empty()) return;
  std::string update = "BINF " + client.sid;
  for (const auto& change : changes) update += " " + change.first + change.second;
  broadcast(update + "\n");
}

void AdcHub::routeByFeatures(const std::string& line, const std::string& selector) {
  std::vector<std::pair<bool, std::string>> terms;
  // Each term takes five characters, a sign and a four-character feature: "+TCP4-UDP4" asks for
  // clients with TCP4 but without UDP4. A cut-off term such as "+TCP" rejects the whole selector
  // before anything is sent.
  for (size_t at = 0; at < selector.size(); at += 5) {
    if ((selector[at] != '+' && selector[at] != '-') || at + 5 > selector.size()) {
      note("ignored a bad feature selector " + selector);
      return;
    }
    terms.emplace_back(selector[at] == '+', selector.substr(at + 1, 4));
  }
  if (terms.empty()) return;
  for (const auto& client : clients_) {
    if (client->dead || client->closeWhenFlushed || client->state != HubClient::State::LoggedIn)
      continue;
    const std::string* features = fieldOf(client->info, "SU");
    bool matches = true;
    // Every term must hold. A client without an SU field counts as having no features, so it fails
    // each "+" term and meets each "-" term. The sender is not excluded.
    for (const auto& [wanted, feature] : terms)
      matches = matches && (features != nullptr && hasFeature(*features, feature)) == wanted;
    if (matches) client->queue(line);
  }
}

void AdcHub::kickOut(HubClient& victim) {
  std::string quit = "IQUI " + victim.sid + " ID" + kHubSid + " MSkicked";
  note(options_.name + " kicks " + victim.nick);
  // Only the victim's copy carries the redirect. The others get the plain quit line below.
  victim.queue(quit + (options_.kickTo.empty() ? "" : " RD" + adcEscape(options_.kickTo)) + "\n");
  // Leaving the LoggedIn state before the broadcast keeps the victim from getting the quit twice,
  // and keeps a later leave() from announcing it again.
  victim.state = HubClient::State::AwaitKey;
  victim.nick.clear();
  victim.closeWhenFlushed = true;
  broadcast(quit + "\n");
}

void AdcHub::leave(HubClient& client) {
  // The old state is remembered before it is reset. A second call then finds AwaitKey and sends
  // nothing, and a client that never logged in leaves unannounced.
  bool wasLoggedIn = client.state == HubClient::State::LoggedIn;
  client.state = HubClient::State::AwaitKey;
  client.nick.clear();
  if (wasLoggedIn) broadcast("IQUI " + client.sid + "\n");
}

std::string AdcHub::infLine(const HubClient& client) const {
  std::string line = "BINF " + client.sid;
  // Values are stored as received, still escaped, so they are written out without escaping them
  // again.
  for (const auto& field : client.info) line += " " + field.first + field.second;
  return line + "\n";
}

std::string AdcHub::nextSid() {
  unsigned number = nextSid_++;
  // 20 bits as four base32 digits, the most significant first.
  std::string sid(4, 'A');
  // Fills from the right, five bits at a time: 1 gives AAAB and 32 gives AABA.
  for (int i = 3; i >= 0; --i, number >>= 5)
    sid[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[number & 31];
  return sid;
}

// Looks only among real connections that are logged in and not closing. A fake user's SID
// therefore gives null, and messages to it go nowhere.
HubClient* AdcHub::bySid(const std::string& sid) const {
  for (const auto& client : clients_) {
    if (client->sid == sid && !client->dead && !client->closeWhenFlushed &&
        client->state == HubClient::State::LoggedIn)
      return client.get();
  }
  return nullptr;
}

// Compares exactly, case included. `except` lets a client keep or resend its own nick.
bool AdcHub::nickTaken(const std::string& nick, const HubClient* except) const {
  if (fakeNicks_.count(nick) != 0) return true;
  for (const auto& client : clients_) {
    if (client.get() != except && !client->dead && client->nick == nick) return true;
  }
  return false;
}

// The sender is not left out, so a client sees its own broadcast come back.
void AdcHub::broadcast(const std::string& line) {
  for (const auto& client : clients_) {
    if (client->dead || client->closeWhenFlushed) continue;
    if (client->state == HubClient::State::LoggedIn) client->queue(line);
  }
}

void AdcHub::fail(HubClient& client, const std::string& status) {
  if (options_.verbose) note("to " + client.peer() + ": " + status);
  // The status is queued before leave() and the closing mark. The mark makes broadcast() skip the
  // client, so no later broadcast follows the status.
  client.queue(status + "\n");
  leave(client);
  client.closeWhenFlushed = true;
}

void AdcHub::note(const std::string& line) const { fprintf(stderr, "testhub: %s\n", line.c_str()); }
