#pragma once

// Every key of the settings store, in one place, with the bounds and
// defaults that their readers pass. Values are texts in the store; readers
// convert them with a default, so a missing key is never an error. Read and
// write through the kovPreferences overloads that take the structs below,
// so that no reader spells a key's bounds or default itself.
//
// Identity and folder keys carry the prefix "vx", network keys are plain.
// The spellings are those of the settings file and must not change.

#include <cstdint>

namespace vxSettings {

// Bounds and default of an integer setting, as its readers pass them.
struct IntSetting {
  const char* key;
  int min;
  int max;
  int fallback;
};

// The same for a setting whose values may pass the range of int.
struct Int64Setting {
  const char* key;
  int64_t min;
  int64_t max;
  int64_t fallback;
};

// Default of a boolean setting.
struct BoolSetting {
  const char* key;
  bool fallback;
};

// Default of a text setting.
struct TextSetting {
  const char* key;
  const char* fallback;
};

// Identity (texts, default ""). vxName's reader passes the current nick
// where there is one.
inline constexpr char vxName[] = "vxName";
inline constexpr TextSetting nameSetting{vxName, ""};
inline constexpr char vxEmail[] = "vxEmail";
inline constexpr TextSetting emailSetting{vxEmail, ""};
inline constexpr char vxConnectionType[] = "vxConnectionType";
inline constexpr TextSetting connectionTypeSetting{vxConnectionType, ""};
// The settings window shows "Cable" while it is unset.
inline constexpr char defaultConnectionType[] = "Cable";
inline constexpr TextSetting connectionTypeInSettingsWindow{vxConnectionType,
                                                            defaultConnectionType};
inline constexpr char vxFileDescription[] = "vxFileDescription";
inline constexpr TextSetting fileDescriptionSetting{vxFileDescription, ""};

// Folders (texts). The defaults are downloadsDir and copyToDir of the folder
// table; an empty completed-transfers folder leaves finished files in place.
inline constexpr char vxDownloadDirectory[] = "vxDownloadDirectory";
inline constexpr char vxCompletedTransfersDir[] = "vxCompletedTransfersDir";

// Uploads.
inline constexpr char vxMaxUploads[] = "vxMaxUploads";
// Up to 100 slots, so that a fast server can serve many downloaders at once.
inline constexpr int kMostUploadSlots = 100;
inline constexpr IntSetting maxUploads{vxMaxUploads, 0, kMostUploadSlots, 4};
// The settings window never offers fewer than one slot.
inline constexpr IntSetting maxUploadsInSettingsWindow{vxMaxUploads, 1, kMostUploadSlots, 4};
// Caps in bytes per second, 0 for none, up to 10 GiB/s (a rate no line of
// today reaches). The upload cap keeps its key and meaning from the days
// when it stopped at 1 MiB/s, so that old settings files read the same.
inline constexpr int64_t kMostCapBytes = int64_t{10} << 30;
inline constexpr char uploadCap[] = "uploadCap";
inline constexpr Int64Setting uploadCapSetting{uploadCap, 0, kMostCapBytes, 0};
// The sum of the download sockets' reading.
inline constexpr char downloadCap[] = "downloadCap";
inline constexpr Int64Setting downloadCapSetting{downloadCap, 0, kMostCapBytes, 0};
// The slider position behind the cap.
inline constexpr char displayUploadCap[] = "displayUploadCap";
inline constexpr IntSetting displayUploadCapSetting{displayUploadCap, 0, 128, 12};

// Network.
inline constexpr char ActiveMode[] = "ActiveMode";
inline constexpr BoolSetting activeModeSetting{ActiveMode, true};
inline constexpr char haveForcedPasive[] = "haveForcedPasive";
inline constexpr BoolSetting haveForcedPasiveSetting{haveForcedPasive, false};
// A fixed address to announce, or "Default" for the detected one.
inline constexpr char DownloadIP[] = "DownloadIP";
inline constexpr char defaultDownloadIP[] = "Default";
inline constexpr TextSetting downloadIPSetting{DownloadIP, defaultDownloadIP};
// 0 is written back after a failed bind. Read up to 65535, the highest port
// the settings window lets a person enter.
inline constexpr char DownloadPort[] = "DownloadPort";
inline constexpr IntSetting downloadPortSetting{DownloadPort, 0, 65535, 0};
inline constexpr char SearchPort[] = "SearchPort";
inline constexpr IntSetting searchPortSetting{SearchPort, 0, 65535, 0};
// Encrypted client-to-client transfers: "possible" (TLS with peers that
// announce it, plain with the rest), "always" (no plain transfers) or
// "never" (no TLS offered or asked for). Read by vxEncryptionPolicy.
inline constexpr char EncryptTransfers[] = "EncryptTransfers";
inline constexpr TextSetting encryptTransfersSetting{EncryptTransfers, "possible"};
// A second port that takes TLS connections only, for those who forward two;
// 0 for none (the transfer port takes both kinds).
inline constexpr char TLSPort[] = "TLSPort";
inline constexpr IntSetting tlsPortSetting{TLSPort, 0, 65535, 0};

// File browser view.
inline constexpr char favFileView[] = "favFileView";
inline constexpr IntSetting favFileViewSetting{favFileView, 0, 2, 1};

// Transfers window.
inline constexpr char TransferFilterOutgoing[] = "TransferFilter.Outgoing";
inline constexpr BoolSetting transferFilterOutgoingSetting{TransferFilterOutgoing, false};
inline constexpr char TransferFilterIncomming[] = "TransferFilter.Incomming";
inline constexpr BoolSetting transferFilterIncommingSetting{TransferFilterIncomming, true};
inline constexpr char TransferFilterWaiting[] = "TransferFilter.Waiting";
inline constexpr BoolSetting transferFilterWaitingSetting{TransferFilterWaiting, true};
inline constexpr char TransferFilterComplete[] = "TransferFilter.Complete";
inline constexpr BoolSetting transferFilterCompleteSetting{TransferFilterComplete, true};
inline constexpr char winTransfersVisibleAtLaunch[] = "winTransfers.visibleAtLaunch";
inline constexpr BoolSetting winTransfersVisibleAtLaunchSetting{winTransfersVisibleAtLaunch, false};

// Desktop comforts. With "KeepRunningInTray" on (and a system tray to
// keep the program in), closing the hubs window, or the last window, leaves
// the program running in the tray; off, closing the hubs window quits.
inline constexpr char KeepRunningInTray[] = "KeepRunningInTray";
inline constexpr BoolSetting keepRunningInTraySetting{KeepRunningInTray, false};
// Chat lines start with the time they arrived ("[14:05] ").
inline constexpr char ChatTimestamps[] = "ChatTimestamps";
inline constexpr BoolSetting chatTimestampsSetting{ChatTimestamps, true};
// Chat and private lines are appended to the hub's monthly log file
// (vxChatLog.h).
inline constexpr char LogChat[] = "LogChat";
inline constexpr BoolSetting logChatSetting{LogChat, true};
// Debug lines in the log (vxLog.h); VEXLIN_DEBUG=1 turns them on as well.
// Read as the log is opened at launch, and by the CLI's "set debuglog".
inline constexpr char DebugLog[] = "DebugLog";
inline constexpr BoolSetting debugLogSetting{DebugLog, false};
// Desktop notifications: a private message while its window is not active,
// a finished download, and a chat line that names our nick while the hubs
// window is not active.
inline constexpr char NotifyPrivateMessage[] = "NotifyPrivateMessage";
inline constexpr BoolSetting notifyPrivateMessageSetting{NotifyPrivateMessage, true};
inline constexpr char NotifyDownloadFinished[] = "NotifyDownloadFinished";
inline constexpr BoolSetting notifyDownloadFinishedSetting{NotifyDownloadFinished, true};
inline constexpr char NotifyMention[] = "NotifyMention";
inline constexpr BoolSetting notifyMentionSetting{NotifyMention, true};

// Hub connections. With "Follow hub redirects" on, a hub's move order opens
// the new address in the same tab or session, at most once per 30 s. With
// "Reconnect automatically" on, a connection that the network or the hub
// dropped (not the user) tries again on the reconnect schedule.
inline constexpr char FollowHubRedirects[] = "Follow hub redirects";
inline constexpr BoolSetting followHubRedirectsSetting{FollowHubRedirects, true};
inline constexpr char ReconnectAutomatically[] = "Reconnect automatically";
inline constexpr BoolSetting reconnectAutomaticallySetting{ReconnectAutomatically, true};

// Search window.
inline constexpr char chkPing[] = "chkPing";
inline constexpr BoolSetting chkPingSetting{chkPing, false};
inline constexpr char chkSlots[] = "chkSlots";
inline constexpr BoolSetting chkSlotsSetting{chkSlots, false};

// Network profile: the few constants that networks spell differently. The
// defaults are our own spellings.
// The three letters inside the key's escapes, "/%VXN000%/"; anything but
// exactly three letters A-Z reads as the default.
inline constexpr char NetKeyEscape[] = "NetKeyEscape";
inline constexpr TextSetting netKeyEscapeSetting{NetKeyEscape, "VXN"};
// The name under which the compressed plain list is served and requested.
inline constexpr char NetListName[] = "NetListName";
inline constexpr TextSetting netListNameSetting{NetListName, "MyList.VxLst"};
// Link schemes accepted besides "vxhub", comma-separated ("abchub,xyzhub").
inline constexpr char NetLinkSchemes[] = "NetLinkSchemes";
inline constexpr TextSetting netLinkSchemesSetting{NetLinkSchemes, ""};
// Link schemes of encrypted hubs besides "vxhubs", reached over TLS from the
// first byte, comma-separated.
inline constexpr char NetTlsLinkSchemes[] = "NetTlsLinkSchemes";
inline constexpr TextSetting netTlsLinkSchemesSetting{NetTlsLinkSchemes, ""};
// Whether our $MyINFO description ends with a client tag "<Vexlin V:...>".
inline constexpr char NetClientTag[] = "NetClientTag";
inline constexpr BoolSetting netClientTagSetting{NetClientTag, false};
// Hidden, for tests: play a peer of the older extended protocol, whose
// "$Supports" lacks ADCGet (and the hash features that need it) and which
// moves files and the XML list by "$Get"/"$Send" whatever the other offers.
inline constexpr char PeerWithoutADCGet[] = "PeerWithoutADCGet";
inline constexpr BoolSetting peerWithoutADCGetSetting{PeerWithoutADCGet, false};

// The public hub list's addresses, one per line or separated by spaces or
// commas, tried in turn; empty: the address the build gives.
inline constexpr char NetPublicHubLists[] = "NetPublicHubLists";
inline constexpr TextSetting netPublicHubListsSetting{NetPublicHubLists, ""};

// Families of keys built from a window, table or toolbar name: name + suffix.
// A toolbar's configuration is stored under the toolbar identifier itself
// (a text, default "").
inline constexpr char windowXSuffix[] = ".x";  // 0 to the screen width, default 64
inline constexpr char windowYSuffix[] = ".y";  // 0 to the screen height, default 64
inline constexpr int windowOriginDefault = 64;
inline constexpr char windowWidthSuffix[] = ".width";  // 32 to 5000, default 256
inline constexpr char windowHeightSuffix[] = ".height";
inline constexpr int windowSizeMin = 32;
inline constexpr int windowSizeMax = 5000;
inline constexpr int windowSizeDefault = 256;
// name + ".col" + column id + ".position" (0 to columns - 1, default
// columns - 1) or + ".width" (0 to 1000, default 25).
inline constexpr char columnInfix[] = ".col";
inline constexpr char columnPositionSuffix[] = ".position";
inline constexpr char columnWidthSuffix[] = ".width";
inline constexpr int columnWidthMin = 0;
inline constexpr int columnWidthMax = 1000;
inline constexpr int columnWidthDefault = 25;

}  // namespace vxSettings
