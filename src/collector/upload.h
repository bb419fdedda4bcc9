#pragma once
// The upload: one HTTP/1.1 POST of the archive to the collection server over a fresh connection,
// with every outcome other than acceptance turned into a failure carrying the message to show.

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlo {

// The upload address: VORLO_INBOX_URL when it is set (even when empty), otherwise the built-in
// default. The variable is read once, when the program starts.
const std::string& inbox_url();

// The built-in address and the rule that picks between it and the variable's value (nullptr when
// the variable is not set).
inline constexpr std::string_view DEFAULT_INBOX_URL = "https://inbox.vorlo.app/api/submit";
std::string inbox_url_from(const char* environment_value);

// What a failed upload throws; what() is the message for the user.
class UploadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct UploadOptions {
    std::string url;
    // The longest wait for each network step: connecting, each send, each receive.
    std::chrono::milliseconds wait{std::chrono::seconds(30)};
    // Certificate authorities in PEM form that replace the system's CA bundle for this request
    // (verification stays on). For tests with their own local HTTPS server only; the program
    // leaves it empty.
    std::string extra_ca_pem;
};

// Posts `zip_bytes` to options.url. Returns when the server answered 200 or 201; throws
// UploadError otherwise:
//   "Serveur a répondu {status}" for any other 2xx status;
//   "Impossible de joindre le serveur : {reason}" for a status outside 2xx (its reason phrase) and
//   for a failure before the request was fully sent (the failure's description);
//   the failure's description alone for a failure after it was sent, and for an address that is
//   not an absolute http or https URL.
void upload_archive(const UploadOptions& options, const std::string& zip_bytes,
                    const std::string& submission_id);

// The program's upload: upload_archive to inbox_url() with the standard wait.
void upload(const std::string& zip_bytes, const std::string& submission_id);

}  // namespace vorlo
