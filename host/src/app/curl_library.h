#pragma once
// libcurl's entry points, loaded on the first request rather than at start:
// libcurl brings its TLS, directory and transfer libraries with it, and their
// loading and set-up would otherwise delay every start of the window for the
// sake of an update check that may never run.

#include <curl/curl.h>

#include <string>

#include "support/result.h"

namespace corvinhall::updates {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* handle);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** content, unsigned int flags);
  void (*url_cleanup)(CURLU* handle);
  void (*free_text)(void* p);
};

// Any thread. Loads the library and runs its global set-up once; later calls answer the same
// table, or the same error when the library or one of its entry points is missing.
Result<const CurlLibrary*, std::string> curl_library();

}  // namespace corvinhall::updates
