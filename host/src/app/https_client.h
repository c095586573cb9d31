#pragma once
// A small HTTPS GET on libcurl for the update check and download: HTTPS only,
// for the address and for every redirect; certificates and host names always
// verified; time-outs and a size cap on every request; the proxy settings as
// libcurl reads them from the environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall::updates {

struct HttpsOptions {
  // Certificates to trust instead of the system store.
  std::optional<std::filesystem::path> ca_file;
  // Off: requests never go through a proxy, whatever the environment says.
  bool use_proxy = true;
};

struct HttpsLimits {
  std::uint64_t max_bytes;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  // A transfer slower than one byte a second for this long is abandoned.
  std::chrono::milliseconds stall_timeout;
};

struct HttpsError {
  enum class Kind {
    Request,   // the request could not be made (bad address, not HTTPS, client set-up)
    Network,   // connecting, TLS, redirects, time-outs, reading the body
    Status,    // answered with a status outside 200 to 299
    TooLarge,  // the body is larger than the cap
  };
  Kind kind;
  std::string detail;
};

// True when `url` parses as an absolute address with the scheme "https".
bool is_https_url(const std::string& url);

class HttpsClient {
 public:
  explicit HttpsClient(HttpsOptions options) : options_(std::move(options)) {}
  // Any thread; blocks until the body has arrived or the request failed.
  Result<Bytes, HttpsError> get(const std::string& url, const HttpsLimits& limits) const;

 private:
  HttpsOptions options_;
};

}  // namespace corvinhall::updates
