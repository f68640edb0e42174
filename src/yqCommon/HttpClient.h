#pragma once
// common::HttpClient: the small blocking HTTP client through which the robot talks to the fleet
// server's HTTP interface (map archives into files, JSON answers into texts, JSON posts), on libcurl.
//
// Every request carries the fixed headers "name: yq-script" and "token: " followed by the fleet-server
// access token, in that order (PostJson adds "Content-Type:application/json"). The token is a setting
// of the client: it comes from the configuration (section "HttpClient", key "token") or from the
// settings given to the constructor; nothing is built in, and the client never logs or prints it. An
// empty token leaves the token header out.
//
// Success means a completed exchange with a 2xx status. A transfer error, a time-out, a body cut off
// before its announced end, or any other status (3xx included: redirects are not followed) is a
// failure the caller sees. Download writes into a temporary file beside the target and renames it over
// the target only when the whole body has arrived with a 2xx status, so a partial file or an error
// page never replaces a good file; after a failure the target is as it was and no temporary file stays.
// Temporary files that a killed process left beside the target are removed by the next Download of it.
//
// Every body is bounded: a download may write at most max_download_bytes, an answer kept in memory at
// most max_response_bytes; a body that announces or sends more ends the transfer as a failure at the
// first excess, so an endless or oversized answer never fills the disk or the memory.
//
// Threading: every call creates, uses and frees its own libcurl handle and header list; calls share
// nothing and may run on any thread at once. Calls block for the whole transfer.

#include <string>

#include "yqFramework/framework_export.h"

namespace common {

class ConfigReader;

struct HttpClientSettings {
    std::string token;                   // fleet-server access token, sent as "token: <token>"
    long connect_timeout_ms = 10000;     // connection set-up, every operation
    long request_timeout_ms = 3000;      // whole transfer of RequestJson and PostJson, connection included
    long download_timeout_ms = 3600000;  // whole transfer of Download
    long long max_download_bytes = 1LL << 30;  // body of one Download
    long long max_response_bytes = 16LL << 20;  // body of one RequestJson or PostJson answer
};

class YQ_FRAMEWORK_API HttpClient {
public:
    // Configuration code under which the settings are read (section "HttpClient": keys "token",
    // "connect_timeout_ms", "request_timeout_ms", "download_timeout_ms", "max_download_bytes",
    // "max_response_bytes"; missing keys keep the defaults above).
    static constexpr char const* kConfigCode = "HttpClient";

    // Reads its settings from the process's configuration at every call, so a client made before the
    // configuration files are named still sends the configured token.
    HttpClient();
    explicit HttpClient(HttpClientSettings settings);

    // The settings of kConfigCode from `reader` (registering their parser if no one has); the defaults
    // with an empty token when the configuration has no section "HttpClient" (nothing is cached then,
    // so a section loaded later is still found).
    static HttpClientSettings configuredSettings(ConfigReader& reader);

    // Fetches `url` into the file `file`. Returns "" on success, else an error text:
    //   "打开文件失败,文件:" + file   the temporary file beside the target cannot be created;
    //   "curl init failed"              no libcurl handle;
    //   "curl_easy_perform() failed" + libcurl's text   transfer error, time-out, body cut off;
    //   "Download failed:body larger than " + limit + " bytes"   over max_download_bytes;
    //   "Download failed:HTTP status " + code           a status other than 2xx;
    //   "Download failed:cannot write " + file          the file could not be written or put in place.
    std::string Download(std::string const& url, std::string const& file) const;

    // GETs `url` and returns the body. On failure writes `*error` (when error is not null):
    // "curl init failed", "RequestJson failed:" + libcurl's text, "RequestJson failed:HTTP status "
    // + code, or "RequestJson failed:body larger than " + limit + " bytes"; the returned body is then
    // not to be used (an oversized one is empty). On success `*error` is left untouched.
    std::string RequestJson(std::string const& url, std::string* error) const;

    // POSTs `body` (its characters up to the first NUL) as JSON and returns the answer's body; failures
    // as RequestJson with the prefix "PostJson failed:".
    std::string PostJson(std::string const& url, std::string const& body, std::string* error) const;

    // libcurl write callback into an open FILE*: the number of items written (a short count makes
    // libcurl end the transfer with its write error).
    static unsigned long FileCallback(void* data, unsigned long size, unsigned long count, void* file);

    // The settings the next call uses.
    HttpClientSettings settings() const;

private:
    std::string exchange(std::string const& url, std::string const* body, std::string* error,
                         char const* prefix) const;

    bool from_config_ = false;
    HttpClientSettings settings_;
};

// libcurl write callback into a std::string: appends size * count bytes and returns size * count.
YQ_FRAMEWORK_API unsigned long write_callback(void* data, unsigned long size, unsigned long count, std::string* text);

}  // namespace common
