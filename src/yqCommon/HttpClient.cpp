#include "yqCommon/HttpClient.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "yqCommon/ConfigReader.h"

namespace common {

namespace {

void globalInitOnce() {
    // curl_global_init is not thread-safe; curl_easy_init would call it lazily from whichever thread
    // comes first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The fixed request headers. An empty token gives "token:", which libcurl leaves out.
curl_slist* makeHeaders(HttpClientSettings const& settings, bool json) {
    curl_slist* headers = curl_slist_append(nullptr, "name: yq-script");
    std::string const token = settings.token.empty() ? std::string("token:") : "token: " + settings.token;
    headers = curl_slist_append(headers, token.c_str());
    if (json) {
        headers = curl_slist_append(headers, "Content-Type:application/json");
    }
    return headers;
}

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

long readMillis(QMap<QString, QVariant> const& section, char const* key, long fallback) {
    bool ok = false;
    long long const value = section.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok && value > 0 ? static_cast<long>(value) : fallback;
}

long long readBytes(QMap<QString, QVariant> const& section, char const* key, long long fallback) {
    bool ok = false;
    long long const value = section.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// Where a body goes, with the count of bytes taken so far against its limit.
struct BoundedSink {
    std::FILE* file = nullptr;
    std::string* text = nullptr;
    long long limit = 0;
    long long taken = 0;
    bool exceeded = false;
};

// libcurl write callback: a short count at the first byte over the limit ends the transfer.
size_t boundedWrite(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<BoundedSink*>(userdata);
    size_t const bytes = size * count;
    if (static_cast<long long>(bytes) > sink->limit - sink->taken) {
        sink->exceeded = true;
        return 0;
    }
    sink->taken += static_cast<long long>(bytes);
    if (sink->file != nullptr) return std::fwrite(data, 1, bytes, sink->file);
    sink->text->append(data, bytes);
    return bytes;
}

// Removes the temporary files of downloads of `target` whose process no longer runs (a download cut
// by a crash or a kill leaves its part file behind).
void removeStaleParts(std::string const& target) {
    std::size_t const slash = target.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    std::string const prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".part.";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string const rest = name.substr(prefix.size());
        std::size_t const dot = rest.find('.');
        if (dot == 0 || dot == std::string::npos || dot > 10) continue;
        long const pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (auto const& path : stale) std::remove(path.c_str());
}

bool parseSettings(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    auto const it = groups.constFind(QString::fromLatin1(HttpClient::kConfigCode));
    if (it == groups.constEnd()) {
        return false;
    }
    QMap<QString, QVariant> const section = it.value().toMap();
    HttpClientSettings settings;
    settings.token = section.value(QStringLiteral("token")).toString().trimmed().toStdString();
    settings.connect_timeout_ms = readMillis(section, "connect_timeout_ms", settings.connect_timeout_ms);
    settings.request_timeout_ms = readMillis(section, "request_timeout_ms", settings.request_timeout_ms);
    settings.download_timeout_ms = readMillis(section, "download_timeout_ms", settings.download_timeout_ms);
    settings.max_download_bytes = readBytes(section, "max_download_bytes", settings.max_download_bytes);
    settings.max_response_bytes = readBytes(section, "max_response_bytes", settings.max_response_bytes);
    out = settings;
    return true;
}

// Creates a new, empty file beside `target` for writing; -1 when it cannot. The name is unique within
// the process and across processes (pid), and O_EXCL never opens someone else's file.
int createTemporaryBeside(std::string const& target, std::string& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = target + ".part." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

unsigned long write_callback(void* data, unsigned long size, unsigned long count, std::string* text) {
    text->append(static_cast<char const*>(data), size * count);
    return size * count;
}

unsigned long HttpClient::FileCallback(void* data, unsigned long size, unsigned long count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

HttpClient::HttpClient() : from_config_(true) {}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

HttpClientSettings HttpClient::configuredSettings(ConfigReader& reader) {
    reader.registerParser(QString::fromLatin1(kConfigCode), parseSettings);
    HttpClientSettings settings;
    reader.getConfigByCode(QString::fromLatin1(kConfigCode), settings);
    return settings;
}

HttpClientSettings HttpClient::settings() const {
    return from_config_ ? configuredSettings(ConfigReader::instance()) : settings_;
}

std::string HttpClient::Download(std::string const& url, std::string const& file) const {
    HttpClientSettings const settings = this->settings();
    removeStaleParts(file);
    std::string temporary;
    int const fd = createTemporaryBeside(file, temporary);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        if (fd >= 0) {
            ::close(fd);
            std::remove(temporary.c_str());
        }
        return "打开文件失败,文件:" + file;
    }

    globalInitOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        std::fclose(out);
        std::remove(temporary.c_str());
        return "curl init failed";
    }
    curl_slist* headers = makeHeaders(settings, false);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.download_timeout_ms);
    BoundedSink sink;
    sink.file = out;
    sink.limit = settings.max_download_bytes;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &boundedWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_download_bytes));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: safe on any thread
    CURLcode const result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    bool const written = std::fclose(out) == 0;

    std::string error;
    if (sink.exceeded || result == CURLE_FILESIZE_EXCEEDED) {
        error = "Download failed:body larger than " + std::to_string(settings.max_download_bytes) + " bytes";
    } else if (result != CURLE_OK) {
        error = std::string("curl_easy_perform() failed") + curl_easy_strerror(result);
    } else if (!isSuccessStatus(status)) {
        error = "Download failed:HTTP status " + std::to_string(status);
    } else if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "Download failed:cannot write " + file;
    }
    if (!error.empty()) {
        std::remove(temporary.c_str());
    }
    return error;
}

std::string HttpClient::RequestJson(std::string const& url, std::string* error) const {
    return exchange(url, nullptr, error, "RequestJson failed:");
}

std::string HttpClient::PostJson(std::string const& url, std::string const& body, std::string* error) const {
    return exchange(url, &body, error, "PostJson failed:");
}

std::string HttpClient::exchange(std::string const& url, std::string const* body, std::string* error,
                                 char const* prefix) const {
    HttpClientSettings const settings = this->settings();
    std::string text;
    globalInitOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        if (error != nullptr) *error = "curl init failed";
        return text;
    }
    curl_slist* headers = makeHeaders(settings, body != nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.request_timeout_ms);
    BoundedSink sink;
    sink.text = &text;
    sink.limit = settings.max_response_bytes;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &boundedWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_response_bytes));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // No length given: libcurl sends the characters up to the first NUL, as peers expect of a
        // JSON text (which never holds a raw NUL).
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    }
    CURLcode const result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    if (sink.exceeded || result == CURLE_FILESIZE_EXCEEDED) {
        text.clear();
        text.shrink_to_fit();
        if (error != nullptr) {
            *error = std::string(prefix) + "body larger than " + std::to_string(settings.max_response_bytes) + " bytes";
        }
        return text;
    }
    if (error != nullptr) {
        if (result != CURLE_OK) {
            *error = std::string(prefix) + curl_easy_strerror(result);
        } else if (!isSuccessStatus(status)) {
            *error = std::string(prefix) + "HTTP status " + std::to_string(status);
        }
    }
    return text;
}

}  // namespace common
