#pragma once
#include <curl/curl.h>

namespace brantel {

// libcurl, bound on first use. Most commands never download, and linking it
// would make every start load its few dozen dependent libraries.
struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    // The URL parser: what a transfer of the parsed handle will talk to.
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*url_cleanup)(CURLU*);
    void (*free)(void*);
};

// Loads libcurl and runs its global set-up once; throws std::runtime_error
// when the library cannot be loaded.
const CurlApi& curl_api();

}  // namespace brantel
