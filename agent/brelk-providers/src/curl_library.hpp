#pragma once

// libcurl, loaded by the first HTTP client rather than at start-up: libcurl and the two
// dozen libraries behind it (TLS, Kerberos, LDAP, IDN, …) would otherwise be loaded by
// every brelk-code command, most of which never go online.
//
//     const auto& curl = curl_library();
//     if (!curl) return curl.error().message;
//     CURL* easy = curl->easy_init();

#include <curl/curl.h>

#include <ctime>
#include <expected>

#include "brelk/common/error.hpp"

namespace brelk::providers {

struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    time_t (*getdate)(const char*, const time_t*);
};

// The library, loaded and globally initialised once for the process; the loader's
// error when it is missing (later calls give the same answer).
const Result<CurlLibrary>& curl_library();

}  // namespace brelk::providers
