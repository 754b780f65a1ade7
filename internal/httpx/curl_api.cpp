/*
 * Opens the libcurl shared library at run time and fills a table of function pointers through
 * which the HTTP code calls it. The first call of curl() looks up the functions, checks the TLS
 * backend and initialises the library; later calls return the same table. The flag behind
 * curlLoaded() is set after the whole load has succeeded.
 */
#include "internal/httpx/curl_api.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "internal/gocompat/format.h"

namespace vost::httpx::detail {

namespace {

std::atomic<bool> loaded{false};

CurlApi load() {
  // libcurl4-openssl: the build uses OpenSSL for everything TLS, so libcurl must too.
  const char* name = "libcurl.so.4";
  // RTLD_NOW resolves the library's own symbols here, so a broken dependency shows as a load error
  // and not in the middle of a request.
  void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    throw go::errorf("cannot load %s (install libcurl4 with OpenSSL): %s", name, why ? why : "unknown error");
  }
  CurlApi a{};
  // The field's declared type decides how the function is called; the compiler can't compare it
  // with the library's real signature.
  auto sym = [&](auto& fn, const char* s) {
    void* p = ::dlsym(h, s);
    if (!p) throw go::errorf("%s has no %s (libcurl 7.87 or later is needed)", name, s);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  sym(a.global_init, "curl_global_init");
  sym(a.version_info, "curl_version_info");
  sym(a.easy_init, "curl_easy_init");
  sym(a.easy_setopt, "curl_easy_setopt");
  sym(a.easy_getinfo, "curl_easy_getinfo");
  sym(a.easy_cleanup, "curl_easy_cleanup");
  sym(a.easy_reset, "curl_easy_reset");
  sym(a.easy_pause, "curl_easy_pause");
  sym(a.easy_strerror, "curl_easy_strerror");
  sym(a.multi_init, "curl_multi_init");
  sym(a.multi_add_handle, "curl_multi_add_handle");
  sym(a.multi_remove_handle, "curl_multi_remove_handle");
  sym(a.multi_perform, "curl_multi_perform");
  sym(a.multi_poll, "curl_multi_poll");
  sym(a.multi_wakeup, "curl_multi_wakeup");
  sym(a.multi_info_read, "curl_multi_info_read");
  sym(a.multi_cleanup, "curl_multi_cleanup");
  sym(a.slist_append, "curl_slist_append");
  sym(a.slist_free_all, "curl_slist_free_all");
  sym(a.url, "curl_url");
  sym(a.url_cleanup, "curl_url_cleanup");
  sym(a.url_set, "curl_url_set");
  sym(a.url_get, "curl_url_get");
  sym(a.free, "curl_free");
  auto* v = a.version_info(CURLVERSION_NOW);
  // The transfer callbacks cast libcurl's TLS pointers to OpenSSL types, which another backend
  // would not deliver. A version text starting with "OpenSSL" passes.
  if (!v || !v->ssl_version || std::string(v->ssl_version).rfind("OpenSSL", 0) != 0)
    throw go::errorf("%s is not built with OpenSSL (%s); install libcurl4 (the OpenSSL flavour)", name,
                     v && v->ssl_version ? v->ssl_version : "no TLS");
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw go::errorf("cannot initialise %s", name);
  return a;
}

}  // namespace

const CurlApi& curl() {
  // A failed load is reported again on every call (call_once retries on throw).
  static std::once_flag once;
  static CurlApi api;
  std::call_once(once, [] {
    api = load();
    loaded = true;
  });
  return api;
}

bool curlLoaded() {
  return loaded;
}

}  // namespace vost::httpx::detail
