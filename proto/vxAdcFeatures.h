#pragma once

#include <cstdint>

class vxAdcMessage;

// A set of features of the newer protocol: four-character codes of A-Z and
// 0-9, the last often a digit for a revision (BAS0 is the old name of BASE).
// Two lists use them and they are independent: the SUP of a connection
// ("HSUP ADBASE ADTIGR", what that hub or peer link supports, changed later
// by AD and RM) and the SU field of an INF ("SUTCP4,UDP4,ADC0", what other
// users and F-routing see).
class vxAdcFeatures {
 public:
  // Names used by the base protocol and the extensions we know.
  static constexpr char kBase[] = "BASE";
  static constexpr char kBaseOld[] = "BAS0";
  static constexpr char kTiger[] = "TIGR";
  static constexpr char kTcp4[] = "TCP4";
  static constexpr char kTcp6[] = "TCP6";
  static constexpr char kUdp4[] = "UDP4";
  static constexpr char kUdp6[] = "UDP6";
  static constexpr char kBzip[] = "BZIP";
  static constexpr char kZlibFull[] = "ZLIF";
  static constexpr char kZlibGet[] = "ZLIG";
  static constexpr char kPing[] = "PING";
  static constexpr char kUserCommands[] = "UCMD";
  static constexpr char kUserCommandsOld[] = "UCM0";
  static constexpr char kBloom[] = "BLOM";
  static constexpr char kKeyprint[] = "KEYP";
  // TLS transfers: deployed clients announce ADC0, the extension's text
  // says ADCS; we send ADC0 and take either.
  static constexpr char kTls[] = "ADC0";
  static constexpr char kTlsSpelled[] = "ADCS";
  // NAT traversal: NAT0 in deployed traces, NATT in the text; either.
  static constexpr char kNat[] = "NAT0";
  static constexpr char kNatSpelled[] = "NATT";
  static constexpr char kGroups[] = "SEGA";
  static constexpr char kExtendedSearch[] = "ASCH";
  static constexpr char kPeerChat[] = "CCPM";
  static constexpr char kSecureUdp[] = "SUDP";

  // More than this many features in one set are passed over: nobody needs
  // them, and a set stays a small fixed array.
  static constexpr int kMostFeatures = 48;

  enum class HubCheck { ok, noBase, noTiger };

  bool has(const char* feature) const;
  // Either spelling of TLS transfers, of NAT traversal.
  bool hasTls() const { return has(kTls) || has(kTlsSpelled); }
  bool hasNat() const { return has(kNat) || has(kNatSpelled); }
  int count() const { return size; }
  // Feature i: four characters and a NUL.
  const char* get(int i) const;
  // False when the name is not one, or the set is full.
  bool add(const char* feature);
  void remove(const char* feature);
  void clear() { size = 0; }

  // Applies a SUP: each AD adds, each RM removes, any other parameter is
  // passed over. The first SUP of a connection starts from an empty set,
  // later ones change the set.
  void applySupport(const vxAdcMessage& sup);
  // What a hub's SUP must hold: the base protocol (BASE, or BAS0 of old
  // hubs) and Tiger, the only hash we use. A hub that names no hash feature
  // in its SUP would answer "no hash overlap" anyway.
  HubCheck checkHub() const;

  // A SUP of this letter ("H" to a hub, "C" to a peer, "I" from the test
  // hub) that adds every feature of the set, in order. The caller owns it.
  vxAdcMessage* toSupport(char letter) const;
  // A SUP that adds and removes the features of two sets.
  static vxAdcMessage* supportChange(char letter, const vxAdcFeatures& added,
                                     const vxAdcFeatures& removed);

  // The SU field: features separated by commas, no spaces. Reading passes
  // over the names that are not features.
  void readList(const char* list);
  // A new text.
  char* toList() const;

 private:
  int indexOf(const char* feature) const;

  char names[kMostFeatures][5] = {};
  int size = 0;
};
