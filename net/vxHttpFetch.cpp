/*
 * Performs one blocking GET with libcurl and sorts the outcome into a vxHttpResult. httpFetch()
 * uses a new curl handle for each call; during the transfer curl calls takeBody() with arriving
 * data and checkCancel() for progress. Both work on the Transfer that lives on httpFetch()'s
 * stack. Without VEXLIN_HAVE_CURL the function only reports a failure.
 */
#include "vxHttpFetch.h"

#include <mutex>

#ifdef VEXLIN_HAVE_CURL
#include <curl/curl.h>
#endif

#ifdef VEXLIN_HAVE_CURL
namespace {

// Seconds allowed to reach the server, and the stall after which a transfer
// that has stopped moving is abandoned.
constexpr long kConnectTimeout = 30;
constexpr long kStallSeconds = 60;

// body and cancel are borrowed and must stay valid until curl_easy_perform() returns; cancel may
// be null.
struct Transfer {
  std::string* body;
  bool tooLarge = false;
  const std::atomic<bool>* cancel;
};

size_t takeBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  size_t length = size * count;
  // Tested before the append, so the body never grows past the limit; exactly 268435456 bytes
  // still pass.
  if (static_cast<long long>(transfer->body->size() + length) > kHttpLargestBody) {
    transfer->tooLarge = true;
    return 0;  // a short count makes curl fail the transfer
  }
  transfer->body->append(data, length);
  return length;
}

// A nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK. curl also calls this about
// once a second while no data moves, so a stalled transfer can be cancelled.
int checkCancel(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

// curl_global_init() is not thread-safe in every libcurl, so fetches that start together wait here
// for a single initialisation.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setOptions(CURL* curl, const std::string& url, Transfer* transfer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM on a worker thread
#if LIBCURL_VERSION_NUM >= 0x075500
  // These options exist from libcurl 7.85.0 (0x075500) on; the other branch sets the same limits
  // with bit masks. The redirect limit keeps a server from sending the fetch on to another scheme
  // such as file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Makes a status of 400 or above a failure; otherwise the server's error page would be returned
  // as the document.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  // Together with the next option this gives up after 60 seconds below 1 byte a second. A slow
  // transfer that keeps moving has no overall time limit.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vexlin");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
  // Progress calls are off by default, and without this line checkCancel() would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

vxHttpResult httpFetch(const std::string& url, const std::atomic<bool>* cancel) {
  vxHttpResult result;
  initOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "the HTTP client could not start";
    return result;
  }
  std::string body;
  Transfer transfer{&body, false, cancel};
  setOptions(curl, url, &transfer);
  CURLcode code = curl_easy_perform(curl);
  // Read after a failure too, since the error text below may name the status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  char* type = nullptr;
  // type points into the handle's memory, so it is copied before the cleanup.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    result.contentType = type;
  if (code == CURLE_OK) {
    result.ok = true;
    result.body.swap(body);
  } else if (transfer.tooLarge) {
    // Asked before the curl codes, because a refusal by takeBody() reaches us only as a general
    // write error.
    result.error = "the document is larger than a hub list can be";
  } else if (code == CURLE_HTTP_RETURNED_ERROR) {
    result.error = "the server answered with status " + std::to_string(result.status);
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.error = "cancelled";
  } else {
    result.error = curl_easy_strerror(code);
  }
  curl_easy_cleanup(curl);
  return result;
}

#else

vxHttpResult httpFetch(const std::string&, const std::atomic<bool>*) {
  vxHttpResult result;
  result.error = "this build has no HTTP client";
  return result;
}

#endif
