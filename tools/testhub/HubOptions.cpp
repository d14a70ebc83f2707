/*
 * Turns the command line into a HubOptions, or into a message that says why it cannot. parse walks
 * argv once, checks most values as it stores them, and afterwards tests the rules that join
 * several flags, so the flags may come in any order. It stops at the first fault, and by then the
 * options may already hold values from earlier flags.
 */
#include "HubOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A nick or name must not carry bytes that end or split a command.
bool isCleanText(const std::string& text, bool allowSpace) {
  if (text.empty()) return false;
  for (char ch : text) {
    // These bytes have a meaning in the older protocol: "|" ends a command, "$" opens one or
    // separates its fields, and 0x05 separates the parts of a search result.
    if (ch == '|' || ch == '$' || ch == '\x05' || ch == '\0') return false;
    // Commands are split at spaces, so a nick with a space in it would be read as two words; a hub
    // name may have them.
    if (!allowSpace && ch == ' ') return false;
  }
  return true;
}

bool parseNumber(const char* text, long long low, long long high, long long& value) {
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text, &end, 10);
  // end == text catches text without digits, and *end catches a tail as in "12x". On failure value
  // keeps what it had.
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace

const char* HubOptions::usage() {
  return "usage: vexlin-testhub [--port N] [--name NAME] [--user NICK:PASSWORD]...\n"
         "                      [--op NICK]... [--verbose] [--fake-users N]\n"
         "                      [--flood-without-pipe BYTES] [--refuse-all-nicks]\n"
         "                      [--redirect ADDRESS] [--full]\n"
         "                      [--kick NICK [--kick-to ADDRESS]]\n"
         "                      [--key-escape ABC] [--extended] [--tls CERT KEY]\n"
         "                      [--protocol older|newer] [--nonce BASE32]\n"
         "       vexlin-testhub --help | --version\n"
         "  --port 0 picks a free port; the hub prints \"listening on 127.0.0.1:PORT\".\n"
         "  An operator must also be registered with --user.\n"
         "  --key-escape: the three capitals inside the key's escapes (default VXN).\n"
         "  --extended: the lock offers EXTENDEDPROTOCOL.\n"
         "  --kick: NICK is kicked right after its login (a chat line saying so, then the\n"
         "  close); --kick-to sends it a $ForceMove to ADDRESS between the two.\n"
         "  --tls: every connection speaks TLS from its first byte, with the certificate\n"
         "  and key of the two PEM files.\n"
         "  --protocol newer: the newer protocol (HSUP, ISID, BINF... ending in a line feed)\n"
         "  instead of the older one; --extended, --key-escape and --flood-without-pipe\n"
         "  belong to the older one only; there --kick is an IQUI (with RD for --kick-to),\n"
         "  --redirect an IQUI with RD and --full an ISTA 211 in answer to the INF.\n"
         "  --nonce: the newer protocol's password nonce (IGPA), the same for every\n"
         "  login, instead of 24 random bytes.\n";
}

bool HubOptions::parse(int argc, char** argv, HubOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // The branches below read argv[++i] without a test of their own and rely on this list. A new
    // flag with a value must be added here, or as the last argument it would read the null pointer
    // at argv[argc].
    bool takesValue = flag == "--port" || flag == "--name" || flag == "--user" || flag == "--op" ||
                      flag == "--flood-without-pipe" || flag == "--fake-users" ||
                      flag == "--key-escape" || flag == "--redirect" || flag == "--kick" ||
                      flag == "--kick-to" || flag == "--protocol" || flag == "--nonce";
    if (flag == "--tls") {
      // Two values are needed, so the index of the second must exist: with "--tls a b" alone argc
      // is 4 and i is 1, and 1 + 2 = 3 still fits.
      if (i + 2 >= argc) {
        error = "--tls needs a certificate and a key file";
        return false;
      }
      options.tlsCertificate = argv[++i];
      options.tlsKey = argv[++i];
      continue;
    }
    if (takesValue && i + 1 >= argc) {
      error = flag + " needs a value";
      return false;
    }
    long long number = 0;
    if (flag == "--port") {
      if (!parseNumber(argv[++i], 0, 65535, number)) {
        error = "bad port";
        return false;
      }
      options.port = static_cast<int>(number);
    } else if (flag == "--name") {
      options.name = argv[++i];
      if (!isCleanText(options.name, true)) {
        error = "the hub name must be non-empty and free of |, $ and control bytes";
        return false;
      }
    } else if (flag == "--user") {
      std::string entry = argv[++i];
      size_t colon = entry.find(':');
      std::string nick = entry.substr(0, colon);
      // The first colon splits, so "ann:a:b" is the nick "ann" with the password "a:b". A missing
      // colon is tested first, because npos + 1 wraps to 0. The message names the expected form
      // and does not repeat the entry, which may hold a password.
      if (colon == std::string::npos || !isCleanText(nick, false) || colon + 1 == entry.size()) {
        error = "--user wants NICK:PASSWORD";
        return false;
      }
      // A second --user for the same nick replaces the first password.
      options.passwords[nick] = entry.substr(colon + 1);
    } else if (flag == "--op") {
      // Stored unchecked: the loop at the end demands a --user entry of the same nick, and that
      // nick has passed isCleanText.
      options.operators.insert(argv[++i]);
    } else if (flag == "--verbose") {
      options.verbose = true;
    } else if (flag == "--flood-without-pipe") {
      // The lower bound is 1 because 0 stands for "no flood" in the options.
      if (!parseNumber(argv[++i], 1, 1LL << 40, number)) {
        error = "bad byte count";
        return false;
      }
      options.floodWithoutPipe = number;
    } else if (flag == "--key-escape") {
      options.keyEscape = argv[++i];
      if (options.keyEscape.size() != 3 ||
          options.keyEscape.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
        error = "--key-escape wants three capitals A-Z";
        return false;
      }
    } else if (flag == "--extended") {
      options.extended = true;
    } else if (flag == "--redirect") {
      options.redirect = argv[++i];
      if (!isCleanText(options.redirect, false)) {
        error = "--redirect wants an address free of |, $ and control bytes";
        return false;
      }
    } else if (flag == "--kick" || flag == "--kick-to") {
      std::string& value = flag == "--kick" ? options.kick : options.kickTo;
      value = argv[++i];
      if (!isCleanText(value, false)) {
        error = flag + " wants a value free of spaces, |, $ and control bytes";
        return false;
      }
    } else if (flag == "--protocol") {
      std::string protocol = argv[++i];
      if (protocol != "older" && protocol != "newer") {
        error = "--protocol wants older or newer";
        return false;
      }
      options.protocol = protocol == "newer" ? Protocol::Newer : Protocol::Older;
    } else if (flag == "--nonce") {
      options.nonce = argv[++i];
      // An empty value is refused because an empty nonce means a random one per login.
      if (options.nonce.empty() || options.nonce.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") != std::string::npos) {
        error = "--nonce wants base32 (A-Z, 2-7)";
        return false;
      }
    } else if (flag == "--full") {
      options.full = true;
    } else if (flag == "--refuse-all-nicks") {
      options.refuseAllNicks = true;
    } else if (flag == "--fake-users") {
      if (!parseNumber(argv[++i], 0, 1000000, number)) {
        error = "bad user count";
        return false;
      }
      options.fakeUsers = static_cast<int>(number);
    } else {
      error = "unknown argument " + flag;
      return false;
    }
  }
  // Tested after the loop because --kick-to may stand before --kick.
  if (!options.kickTo.empty() && options.kick.empty()) {
    error = "--kick-to needs --kick";
    return false;
  }
  // The escape is compared with its default, not with whether the flag was given, so "--key-escape
  // VXN" passes with the newer protocol.
  bool olderOnly = options.extended || options.keyEscape != "VXN" || options.floodWithoutPipe > 0;
  if (options.protocol == Protocol::Newer && olderOnly) {
    error = "--extended, --key-escape and --flood-without-pipe need the older protocol";
    return false;
  }
  // Operator powers behind a nick that anyone may claim would let any
  // client kick everyone, so an operator always logs in with a password.
  for (const std::string& op : options.operators) {
    if (options.passwords.count(op) == 0) {
      error = "operator " + op + " needs a --user " + op + ":PASSWORD";
      return false;
    }
  }
  return true;
}
