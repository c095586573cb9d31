/*
 * Fetches one HTTPS resource into memory through the lazily loaded libcurl table. get() first
 * checks the address with libcurl's URL parser, then limits the transfer and its redirects to
 * https, requires peer and host verification and TLS 1.2 or later, applies the timeouts and a size
 * cap, collects the body through on_data, and sorts failures into Request, TooLarge, Network or
 * Status errors.
 */
#include "app/https_client.h"

#include <memory>

#include "app/curl_library.h"
#include "generated/app_config.h"
#include "support/text.h"

namespace corvinhall::updates {
namespace {

// What the write callback fills: `cap` is the most bytes kept, and `too_large` records that the
// callback itself stopped the transfer.
struct Body {
  Bytes bytes;
  std::uint64_t cap = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  // A body without a length, or one longer than it said, is cut off at the cap too.
  if (body->bytes.size() + n > body->cap) {
    body->too_large = true;
    // Returning fewer bytes than were given makes libcurl abort with a write error, which get()
    // then reports as TooLarge through `too_large`.
    return 0;
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

HttpsError request_error(std::string detail) { return HttpsError{HttpsError::Kind::Request, std::move(detail)}; }

bool is_https_url(const CurlLibrary& c, const std::string& url) {
  // The deleter frees the parsed handle on every return path.
  std::unique_ptr<CURLU, decltype(c.url_cleanup)> u(c.url(), c.url_cleanup);
  if (!u || c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // Both parts must be readable, the scheme must be https in any ASCII case, and an empty host is
  // refused.
  bool ok = c.url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            c.url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme != nullptr &&
            ascii_lower(scheme) == "https" && host != nullptr && host[0] != '\0';
  // curl_free does nothing for a null pointer, so both are freed even when a read failed.
  c.free_text(scheme);
  c.free_text(host);
  return ok;
}

}  // namespace

bool is_https_url(const std::string& url) {
  auto c = curl_library();
  return c && is_https_url(*c.value(), url);
}

Result<Bytes, HttpsError> HttpsClient::get(const std::string& url, const HttpsLimits& limits) const {
  auto library = curl_library();
  if (!library) return err(request_error(library.error()));
  const CurlLibrary& c = *library.value();
  if (!is_https_url(c, url)) return err(request_error("not an https address"));
  std::unique_ptr<CURL, decltype(c.easy_cleanup)> curl(c.easy_init(), c.easy_cleanup);
  if (!curl) return err(request_error("curl_easy_init failed"));
  CURL* h = curl.get();

  Body body;
  body.cap = limits.max_bytes;
  // Zeroed so that an empty first byte means libcurl left no message and easy_strerror supplies
  // one.
  char error_text[CURL_ERROR_SIZE] = {0};
  static const std::string user_agent = std::string(config::kProductName) + "/" + std::string(config::kVersion);
  // Rounds up: 1500 ms becomes 2 s, and any positive value becomes at least 1 s rather than 0.
  auto seconds = [](std::chrono::milliseconds ms) { return static_cast<long>((ms.count() + 999) / 1000); };

  // The chain stops at the first option libcurl refuses. A low-speed limit of 1 byte per second
  // fails a transfer that stalls for the stall time; NOSIGNAL keeps timeouts from using signals;
  // MAXFILESIZE_LARGE lets libcurl refuse a body whose announced size passes the cap before any of
  // it arrives.
  bool set =
      c.easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK && c.easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count())) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(limits.stall_timeout)) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes)) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
      c.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  if (set && options_.ca_file) set = c.easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str()) == CURLE_OK;
  // An empty proxy overrides whatever the environment names.
  if (set && !options_.use_proxy) set = c.easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  if (!set) return err(request_error("curl_easy_setopt failed"));

  CURLcode rc = c.easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = error_text[0] != '\0' ? std::string(error_text) : std::string(c.easy_strerror(rc));
    // A cap is passed either when on_data stops the transfer or when libcurl refuses an announced
    // size.
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return err(HttpsError{HttpsError::Kind::TooLarge, detail});
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_OUT_OF_MEMORY || rc == CURLE_FAILED_INIT)
      return err(request_error(detail));
    return err(HttpsError{HttpsError::Kind::Network, detail});
  }
  long status = 0;
  // Read only after a completed transfer; any answer outside 200 to 299, a 404 for example,
  // becomes a Status error carrying the number.
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return err(HttpsError{HttpsError::Kind::Status, "request failed with status: " + std::to_string(status)});
  return std::move(body.bytes);
}

}  // namespace corvinhall::updates
