#pragma once
// What every libcurl transfer of the tool shares: which addresses it may
// reach and how long it may wait.
#include <string>

#include "brantel/curl_api.hpp"

namespace brantel {

// How long a transfer may wait: to connect, and below a least speed (bytes
// per second, averaged over that many seconds) before it is abandoned.
struct TransferLimits {
    long connect_seconds = 15;
    long low_speed_bytes = 1024;
    long low_speed_seconds = 30;
};

// Sets the limits on a transfer handle.
void apply_transfer_limits(const CurlApi& api, CURL* handle, const TransferLimits& limits);

// Test hook: VELKOR_ALLOW_HTTP_FOR_TESTS=1 in the environment also allows
// plain http:// to the host 127.0.0.1.
bool http_allowed_for_tests();

// "" when `url` is an https:// address (or, under the test hook, http:// to
// 127.0.0.1, as libcurl's URL parser reads the host), else why not (or why
// libcurl cannot be loaded).
std::string https_url_refusal(const std::string& url);

}  // namespace brantel
