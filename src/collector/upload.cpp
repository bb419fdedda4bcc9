#include "collector/upload.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "collector/version.h"
#include "core/text.h"

namespace vorlo {

namespace {

constexpr std::string_view kUnreachable = "Impossible de joindre le serveur : ";

// Read when the program starts (static initialisation), so later changes of the environment do
// not move the address.
[[maybe_unused]] const std::string& kInboxUrlAtStart = inbox_url();

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

void global_init() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (rc != CURLE_OK) throw UploadError(std::string(kUnreachable) + curl_easy_strerror(rc));
}

// Throws unless `url` is an absolute http or https URL with a host.
void check_address(const std::string& url) {
    static constexpr std::string_view kExpected =
        " (une adresse http:// ou https:// complète est attendue)";
    if (url.empty()) throw UploadError("Adresse d'envoi vide" + std::string(kExpected));
    const std::string shown = decode_utf8_lossy(url);
    CurlPtr<CURLU> u(curl_url());
    if (!u) throw UploadError("Mémoire insuffisante");
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    ok = ok && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
         host[0] != '\0';
    curl_free(scheme);
    curl_free(host);
    if (!ok)
        throw UploadError("Adresse d'envoi invalide : « " + shown + " »" + std::string(kExpected));
}

using Clock = std::chrono::steady_clock;

struct Exchange {
    const std::string* body = nullptr;
    std::size_t offset = 0;
    std::string reason;         // reason phrase of the last status line
    bool headers_done = false;  // a final status line and its headers were read
    std::chrono::milliseconds wait{};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_sent = -1;
    bool timed_out = false;
    CURL* handle = nullptr;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* userdata) {
    auto& ex = *static_cast<Exchange*>(userdata);
    const std::size_t n = std::min(size * count, ex.body->size() - ex.offset);
    std::memcpy(buffer, ex.body->data() + ex.offset, n);
    ex.offset += n;
    return n;
}

// The reason phrase of a status line "HTTP/x.y NNN reason\r\n": what follows the code, trimmed.
std::string reason_phrase(std::string_view line) {
    const std::size_t version_end = line.find(' ');
    if (version_end == std::string_view::npos) return {};
    std::size_t pos = line.find_first_not_of(' ', version_end);
    if (pos == std::string_view::npos) return {};
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
        ++pos;
    return std::string(trim_white_space(decode_utf8_lossy(line.substr(pos))));
}

// Sees the status line and each header line; stops the exchange at the end of the final answer's
// headers, so the body is never read.
std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* userdata) {
    auto& ex = *static_cast<Exchange*>(userdata);
    const std::size_t n = size * count;
    const std::string_view line(buffer, n);
    ex.last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
        ex.reason = reason_phrase(line);
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            ex.headers_done = true;
            return 0;  // stop here: the answer's body is not read
        }
    }
    return n;
}

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Enforces the wait limit on each send and each receive once connected (the connection itself
// is limited by CURLOPT_CONNECTTIMEOUT_MS).
int on_progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& ex = *static_cast<Exchange*>(userdata);
    const auto now = Clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(ex.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || uploaded != ex.last_sent) {
        ex.last_sent = uploaded;
        ex.last_activity = now;
        return 0;
    }
    if (now - ex.last_activity >= ex.wait) {
        ex.timed_out = true;
        return 1;
    }
    return 0;
}

std::string wait_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

template <class T>
void set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK) throw UploadError(std::string(kUnreachable) + curl_easy_strerror(rc));
}

}  // namespace

std::string inbox_url_from(const char* environment_value) {
    return environment_value ? std::string(environment_value) : std::string(DEFAULT_INBOX_URL);
}

const std::string& inbox_url() {
    static const std::string url = inbox_url_from(std::getenv("VORLO_INBOX_URL"));
    return url;
}

void upload_archive(const UploadOptions& options, const std::string& zip_bytes,
                    const std::string& submission_id) {
    check_address(options.url);
    if (submission_id.find_first_of("\r\n") != std::string::npos) {
        throw UploadError("Identifiant d'envoi invalide");
    }
    global_init();
    CurlPtr<CURL> handle(curl_easy_init());
    if (!handle) throw UploadError(std::string(kUnreachable) + "initialisation impossible");
    CURL* h = handle.get();

    Exchange ex;
    ex.body = &zip_bytes;
    ex.wait = options.wait;
    ex.handle = h;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_slist* raw = nullptr;
    for (const std::string& header :
         {std::string("Content-Type: application/zip"), "X-Submission-Id: " + submission_id,
          "X-Vorlo-Version: " + std::string(VERSION), std::string("Expect:"),
          std::string("Connection: close")}) {
        curl_slist* next = curl_slist_append(raw, header.c_str());
        if (!next) {
            curl_slist_free_all(raw);
            throw UploadError("Mémoire insuffisante");
        }
        raw = next;
    }
    CurlPtr<curl_slist> headers(raw);

    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_URL, options.url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(h, CURLOPT_HTTP09_ALLOWED, 0L);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_FRESH_CONNECT, 1L);
    set(h, CURLOPT_FORBID_REUSE, 1L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    set(h, CURLOPT_USERAGENT, ("VorloCollector/" + std::string(VERSION)).c_str());
    set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob ca{};
    if (!options.extra_ca_pem.empty()) {
        ca.data = const_cast<char*>(options.extra_ca_pem.data());
        ca.len = options.extra_ca_pem.size();
        ca.flags = CURL_BLOB_COPY;
        set(h, CURLOPT_CAINFO_BLOB, &ca);
    }
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_READFUNCTION, &read_body);
    set(h, CURLOPT_READDATA, &ex);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(zip_bytes.size()));
    set(h, CURLOPT_HTTPHEADER, headers.get());
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, &ex);
    set(h, CURLOPT_WRITEFUNCTION, &ignore_body);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.wait.count()));
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_XFERINFODATA, &ex);

    const CURLcode rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (ex.headers_done) {
        if (status == 200 || status == 201) return;
        if (status >= 200 && status <= 299) {
            throw UploadError("Serveur a répondu " + std::to_string(status));
        }
        throw UploadError(std::string(kUnreachable) + ex.reason);
    }

    std::string description;
    if (ex.timed_out) {
        description = "Délai d'attente dépassé : rien reçu ni envoyé pendant " + wait_text(ex.wait);
    } else if (rc == CURLE_OK) {
        // The connection ended inside the status line or the headers.
        description =
            "Réponse incomplète du serveur : la connexion a été fermée pendant les en-têtes";
    } else if (error_text[0] != '\0') {
        description = std::string(trim_white_space(decode_utf8_lossy(error_text)));
    } else {
        description = curl_easy_strerror(rc);
    }
    curl_off_t sent = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
    const bool fully_sent = sent >= 0 && static_cast<std::size_t>(sent) >= zip_bytes.size();
    if (!fully_sent) throw UploadError(std::string(kUnreachable) + description);
    throw UploadError(description);
}

void upload(const std::string& zip_bytes, const std::string& submission_id) {
    upload_archive(UploadOptions{inbox_url(), std::chrono::seconds(30), {}}, zip_bytes,
                   submission_id);
}

}  // namespace vorlo
