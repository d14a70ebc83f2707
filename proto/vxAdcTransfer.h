#pragma once

#include "vxAdcRequest.h"

class vxAdcMessage;

// The requests of a peer link of the newer protocol and their answers:
//
//   CGET <type> <identifier> <start> <bytes> [ZL1] [RE1] [DB<n>]
//   CSND <type> <identifier> <start> <bytes> [ZL1]
//   CGFI <type> <identifier>
//
// Their fields are the same as those of the older protocol's "$ADCGET" and
// "$ADCSND", so they read into and write from a vxAdcRequest, which the
// transfer layer serves either way; only the framing differs (each field
// escaped on its own here, named flags after the numbers). The identifier
// is UTF-8. A file is asked for by "TTH/<hash>" or as the file list
// ("files.xml.bz2", or the uncompressed "files.xml"), never by its path;
// "tthl" takes "TTH/<hash>" and "list" a folder path that begins and ends
// with "/".
class vxAdcTransfer {
 public:
  static constexpr char kPlainListName[] = "files.xml";

  enum class Error {
    none,
    unknownType,    // a type other than file, tthl and list
    badIdentifier,  // not allowed for its type
    badNumbers,     // start or bytes no number, or out of range
  };

  // Reads a CGET or CSND (bytes may be -1 only in a GET). Null, with the
  // reason, when it cannot be served or used. The caller owns the result.
  static vxAdcRequest* readRequest(const vxAdcMessage& message, Error* error = nullptr);
  // A CGET or CSND ("GET" or "SND") of the request, its flags named after
  // the numbers. The caller owns it.
  static vxAdcMessage* toMessage(const char* command, vxAdcRequest& request);

  // Whether an identifier may be asked for with this type.
  static bool isAllowedIdentifier(vxAdcRequest::Kind kind, const char* identifier);

  // A CGFI, and the type and identifier of a received one (any namespace,
  // a share path too); false for an unknown type.
  static vxAdcMessage* fileInfoRequest(vxAdcRequest::Kind kind, const char* identifier);
  static bool readFileInfoRequest(const vxAdcMessage& gfi, vxAdcRequest::Kind* kind,
                                  const char** identifier);

  static const char* describe(Error error);
};
