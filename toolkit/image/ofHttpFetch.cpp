/*
 * Downloads a URL into memory through a libcurl easy handle, blocking the caller. writeBody
 * appends each chunk to the caller's vector through a Sink that enforces the size cap. onProgress
 * polls the optional cancel flag so that curl aborts when it is set. curl's global state is set up
 * once per process before the first handle. On any failure the body is emptied and curl's result
 * code is turned into a readable message.
 */
#include "ofHttpFetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// Carries the destination and its cap into writeBody. A refused write and a network write failure
// reach the caller as the same curl code, so overflow records that the cap was the cause.
struct Sink {
  std::vector<unsigned char>* body;
  std::size_t maxBytes;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Example: with maxBytes 1000 and 900 bytes held, a 200-byte chunk is refused whole rather than
  // cut to 100, so the body never exceeds the cap.
  if (sink->body->size() + n > sink->maxBytes) {
    sink->overflow = true;
    return 0;  // makes curl abort the transfer
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

int onProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;  // non-zero aborts the transfer
}

// Seconds used as the connect timeout, as the low-speed window and in the no-answer message, so
// the three stay in step.
constexpr long kNoAnswerS = 10;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

bool ofFetchUrl(const std::string& url, std::size_t maxBytes, std::vector<unsigned char>& body, std::string& error,
                const std::atomic<bool>* cancel) {
  static std::once_flag initOnce;
  // call_once runs the global initialisation exactly once, even when the first fetches start on
  // several threads at the same time.
  std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Emptied first, so a failure before the transfer leaves none of the caller's old bytes behind.
  body.clear();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    error = "cannot start a transfer";
    return false;
  }
  Sink sink{&body, maxBytes};
  char curlError[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Redirect targets are limited to the same two schemes, so a redirect cannot lead to another
  // protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR instead of handing
  // back the server's error page as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // No signals: curl's resolver timeout would otherwise raise SIGALRM in the host process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kNoAnswerS * 1000);
  // A server that accepts and never answers, or sends a byte now and then, is given up too.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kNoAnswerS);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  // curl does not call the progress callback unless this is switched off; without it onProgress
  // would never see the cancel flag.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
  // Lets curl refuse at once when the server announces a length over the cap; writeBody still
  // enforces the cap when no length is sent.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tamberlin");

  CURLcode res = curl_easy_perform(c);
  if (res == CURLE_OK) return true;

  // shrink_to_fit also hands back the memory of a partial body, which can be close to maxBytes.
  body.clear();
  body.shrink_to_fit();
  if (res == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    error = "HTTP status " + std::to_string(status);
  } else if (res == CURLE_ABORTED_BY_CALLBACK) {
    error = "load cancelled";
  } else if (res == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t got = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // No status and no bytes means the server never answered; otherwise it answered but too
    // slowly, or the 30 s total ran out.
    if (status == 0 && got == 0) {
      error = "no answer from " + url + " within " + std::to_string(kNoAnswerS) + " s";
    } else {
      error = url + " sends too slowly (" + (curlError[0] != '\0' ? std::string(curlError) : "timed out") + ")";
    }
  } else if (sink.overflow || res == CURLE_FILESIZE_EXCEEDED) {
    error = "download larger than " + std::to_string(maxBytes) + " bytes";
  } else {
    error = curlError[0] != '\0' ? curlError : curl_easy_strerror(res);
  }
  return false;
}
