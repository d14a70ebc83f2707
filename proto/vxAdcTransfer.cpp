/*
 * Translates between parsed GET, SND and GFI messages and vxAdcRequest objects. Reading checks in
 * a fixed order, type, then identifier, then numbers, and the first failure sets the error and
 * ends the read before a request is allocated. Writing goes the other way and emits the same four
 * arguments, followed by the flags. No state is kept between calls.
 */
#include "vxAdcTransfer.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxAdcMessage.h"
#include "vxTigerTree.h"

namespace {

const char kHashPrefix[] = "TTH/";

// The prefix test comes first, so identifier + 4 is never past the terminator of a shorter string.
// The decoded hash is thrown away; decoding only proves that the characters are valid base32.
bool isHashIdentifier(const char* identifier) {
  vxTigerTree::Hash hash;
  size_t decoded = 0;
  return strncmp(identifier, kHashPrefix, 4) == 0 && strlen(identifier + 4) == base32HashLength &&
         base32Decode(identifier + 4, base32HashLength, hash.data(), hash.size(), &decoded, false);
}

bool isFolderPath(const char* identifier) {
  size_t length = strlen(identifier);
  // The length test keeps length - 1 from wrapping on an empty string. A lone "/" passes, as its
  // one character is both first and last.
  return length >= 1 && identifier[0] == '/' && identifier[length - 1] == '/';
}

}  // namespace

bool vxAdcTransfer::isAllowedIdentifier(vxAdcRequest::Kind kind, const char* identifier) {
  kovAssert(identifier != nullptr);
  switch (kind) {
    case vxAdcRequest::File:
      return isHashIdentifier(identifier) || strcmp(identifier, vxAdcRequest::kXmlListName) == 0 ||
             strcmp(identifier, kPlainListName) == 0;
    case vxAdcRequest::Tthl:
      return isHashIdentifier(identifier);
    case vxAdcRequest::List:
      return isFolderPath(identifier);
  }
  return false;
}

vxAdcRequest* vxAdcTransfer::readRequest(const vxAdcMessage& message, Error* error) {
  // Callers must check the command and the argument count beforehand, since arguments 0 to 3 are
  // read below without further tests.
  kovAssert((message.is("GET") || message.is("SND")) && message.argumentCount() >= 4);
  Error ignored;
  if (error == nullptr) error = &ignored;
  vxAdcRequest::Kind kind;
  if (!vxAdcRequest::kindFromName(message.getArgument(0), &kind)) {
    *error = Error::unknownType;
    return nullptr;
  }
  const char* identifier = message.getArgument(1);
  if (!isAllowedIdentifier(kind, identifier)) {
    *error = Error::badIdentifier;
    return nullptr;
  }
  int64_t start = 0;
  int64_t bytes = 0;
  const char* bytesText = message.getArgument(3);
  bool toTheEnd = message.is("GET") && strcmp(bytesText, "-1") == 0;
  // For a GET with "-1" the length is not parsed at all: bytes stays 0 and the constructor gets -1
  // instead.
  if (!readAdcCount(message.getArgument(2), INT64_MAX, &start) ||
      (!toTheEnd && !readAdcCount(bytesText, INT64_MAX, &bytes))) {
    *error = Error::badNumbers;
    return nullptr;
  }
  vxAdcRequest* request = new vxAdcRequest(kind, identifier, start, toTheEnd ? -1 : bytes);
  char name[3];
  for (int i = 0; i < message.namedCount(); i++) {
    // Name and value are joined into one string, so DB with value 5 is kept as "DB5"; toMessage
    // splits it again after two characters.
    kovOwned<char> flag(concat(message.getNamedName(i, name), message.getNamedValue(i)));
    // Flags past the few a request keeps are of no use to us.
    request->addFlag(flag);
  }
  *error = Error::none;
  return request;
}

vxAdcMessage* vxAdcTransfer::toMessage(const char* command, vxAdcRequest& request) {
  kovAssert(request.isValid() && (strcmp(command, "GET") == 0 || strcmp(command, "SND") == 0));
  vxAdcMessage* message = new vxAdcMessage('C', command);
  message->addArgument(vxAdcRequest::kindName(request.getKind()));
  message->addArgument(request.getIdentifier());
  message->addArgument(kovOwned<char>(formatInt64(request.getStart(), 10)));
  message->addArgument(kovOwned<char>(formatInt64(request.getBytes(), 10)));
  for (int i = 0; i < request.flagCount(); i++) {
    const char* flag = request.getFlag(i);
    char name[3] = {flag[0], flag[1], '\0'};
    message->addNamed(name, flag + 2);
  }
  return message;
}

vxAdcMessage* vxAdcTransfer::fileInfoRequest(vxAdcRequest::Kind kind, const char* identifier) {
  vxAdcMessage* gfi = new vxAdcMessage('C', "GFI");
  gfi->addArgument(vxAdcRequest::kindName(kind));
  gfi->addArgument(identifier);
  return gfi;
}

bool vxAdcTransfer::readFileInfoRequest(const vxAdcMessage& gfi, vxAdcRequest::Kind* kind,
                                        const char** identifier) {
  kovAssert(gfi.is("GFI") && gfi.argumentCount() >= 2);
  // On an unknown type, identifier is left unset. On success it is the message's own pointer, not
  // a copy made here.
  if (!vxAdcRequest::kindFromName(gfi.getArgument(0), kind)) return false;
  *identifier = gfi.getArgument(1);
  return true;
}

const char* vxAdcTransfer::describe(Error error) {
  switch (error) {
    case Error::none:
      return "no error";
    case Error::unknownType:
      return "an unknown type";
    case Error::badIdentifier:
      return "an identifier that type does not take";
    case Error::badNumbers:
      return "a start or length out of range";
  }
  return "an unknown error";
}
