#pragma once

#include <cstdint>

struct kovFile;
class vxAdcRequest;
class vxMessage;
class vxPeerConnection;

// The uploader's half of a peer connection: it answers "$GetListLen",
// "$Get" (with "$Send") and "$ADCGET" (files, lists and leaves) from the
// current own lists and share, holds an upload slot where a request needs
// one, and sends the file: by sendfile(2) without a cap, in chunks paced to
// the cap with one. An uploader asked for nothing for
// vxPeerConnection::kIdleUploaderMs ends the connection.
class vxUploadSide {
 public:
  explicit vxUploadSide(vxPeerConnection& connection);
  ~vxUploadSide();
  vxUploadSide(const vxUploadSide&) = delete;
  vxUploadSide& operator=(const vxUploadSide&) = delete;

  // The draw made us the uploader.
  void settle();
  void handleMessage(vxMessage* message);
  // A poll, and the socket's report of what it sent: the file goes on.
  void poll();
  void dataSent(int stillQueued);
  bool holdsSlot() const { return slotHeld; }
  // A direct send waits for room on the socket, not for queued bytes.
  bool wantsWrite() const;
  // Milliseconds until the idle uploader ends the connection (0 or less:
  // due).
  int64_t msUntilIdleClose() const;

  // The bytes of a request for start and bytes (-1: to the end) of
  // something length bytes long, into count; false when it asks for
  // anything outside.
  static bool rangeWithin(int64_t start, int64_t bytes, int64_t length, int64_t* count);

 private:
  bool takeSlotFor(bool mini);
  void handleGetListLen();
  char* ownListFile();
  void handleGet(vxMessage* message);
  kovFile* openForUpload(const char* localPath, int64_t* length);
  void beginUpload(kovFile* file, const char* localPath, int64_t start, int64_t end);
  void handleAdcGet(vxMessage* message);
  char* localPathForAdc(const char* identifier, bool* isList);
  void refuseAdc(const char* reason);
  void refuseForNoSlot();
  void sendLeaves(vxAdcRequest& request);
  void askedNothing();
  void fillSendQueue(int stillQueued);
  void sendNextChunk();
  bool aheadOfCap(int64_t cap);
  int sendPiece(int most);
  void sendFileDirect();
  void finishUpload();

  vxPeerConnection& link;
  // The plain list as the last "$GetListLen" measured it.
  char* cList = nullptr;
  // The peer asked for the data with "$Send" (or "$ADCGET", which needs
  // none), so that an unasked-for "$Send" changes nothing.
  bool sendRequested = false;
  bool slotHeld = false;
  // The clock reading when the uploader was last left with nothing asked.
  int64_t askedNothingSinceMs = 0;
  // Uploads without a cap go by sendfile(2) until it proves unusable.
  bool useSendfile = true;
  char* readBuffer = nullptr;
  int readBufferSize = 0;
};
