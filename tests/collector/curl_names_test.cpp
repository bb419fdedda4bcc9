// On macOS the upload links the system's own libcurl, whose version is the one of the oldest
// macOS the program runs on: 8.7.1 on macOS 15. Every curl name the upload uses must exist in
// that curl. The table gives, for each name, the curl release that brought it (curl's own
// docs/libcurl/symbols-in-versions and the functions' manual pages); a name missing from it
// fails the test until its release is looked up and added.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

namespace {

struct Release {
    int major, minor, patch;
    bool operator<=(const Release& other) const {
        return std::tie(major, minor, patch) <= std::tie(other.major, other.minor, other.patch);
    }
};

// The libcurl of macOS 15 (Sequoia), /usr/lib/libcurl.4.dylib.
constexpr Release kOldestMacCurl{8, 7, 1};

const std::map<std::string, Release> kIntroducedIn = {
    // types
    {"CURL", {7, 1, 0}},
    {"CURLcode", {7, 1, 0}},
    {"CURLoption", {7, 1, 0}},
    {"curl_slist", {7, 1, 0}},
    {"curl_off_t", {7, 11, 0}},
    {"CURLU", {7, 62, 0}},
    {"curl_blob", {7, 71, 0}},
    // functions
    {"curl_easy_init", {7, 1, 0}},
    {"curl_easy_setopt", {7, 1, 0}},
    {"curl_easy_perform", {7, 1, 0}},
    {"curl_easy_cleanup", {7, 1, 0}},
    {"curl_slist_append", {7, 1, 0}},
    {"curl_slist_free_all", {7, 1, 0}},
    {"curl_easy_getinfo", {7, 4, 1}},
    {"curl_global_init", {7, 8, 0}},
    {"curl_free", {7, 12, 0}},
    {"curl_easy_strerror", {7, 12, 0}},
    {"curl_url", {7, 62, 0}},
    {"curl_url_set", {7, 62, 0}},
    {"curl_url_get", {7, 62, 0}},
    {"curl_url_cleanup", {7, 62, 0}},
    // constants
    {"CURLE_OK", {7, 1, 0}},
    {"CURL_ERROR_SIZE", {7, 1, 0}},
    {"CURL_GLOBAL_DEFAULT", {7, 8, 0}},
    {"CURL_HTTP_VERSION_1_1", {7, 9, 1}},
    {"CURL_SSLVERSION_TLSv1_2", {7, 34, 0}},
    {"CURLUE_OK", {7, 62, 0}},
    {"CURLUPART_URL", {7, 62, 0}},
    {"CURLUPART_SCHEME", {7, 62, 0}},
    {"CURLUPART_HOST", {7, 62, 0}},
    {"CURL_BLOB_COPY", {7, 71, 0}},
    // options
    {"CURLOPT_URL", {7, 1, 0}},
    {"CURLOPT_ERRORBUFFER", {7, 1, 0}},
    {"CURLOPT_FOLLOWLOCATION", {7, 1, 0}},
    {"CURLOPT_USERAGENT", {7, 1, 0}},
    {"CURLOPT_SSLVERSION", {7, 1, 0}},
    {"CURLOPT_POST", {7, 1, 0}},
    {"CURLOPT_READFUNCTION", {7, 1, 0}},
    {"CURLOPT_HTTPHEADER", {7, 1, 0}},
    {"CURLOPT_WRITEFUNCTION", {7, 1, 0}},
    {"CURLOPT_NOPROGRESS", {7, 1, 0}},
    {"CURLOPT_SSL_VERIFYPEER", {7, 4, 2}},
    {"CURLOPT_FRESH_CONNECT", {7, 7, 0}},
    {"CURLOPT_FORBID_REUSE", {7, 7, 0}},
    {"CURLOPT_HEADERFUNCTION", {7, 7, 2}},
    {"CURLOPT_SSL_VERIFYHOST", {7, 8, 1}},
    {"CURLOPT_HTTP_VERSION", {7, 9, 1}},
    {"CURLOPT_READDATA", {7, 9, 7}},
    {"CURLOPT_NOSIGNAL", {7, 10, 0}},
    {"CURLOPT_HEADERDATA", {7, 10, 0}},
    {"CURLOPT_POSTFIELDSIZE_LARGE", {7, 11, 1}},
    {"CURLOPT_CONNECTTIMEOUT_MS", {7, 16, 2}},
    {"CURLOPT_NOPROXY", {7, 19, 4}},
    {"CURLOPT_XFERINFOFUNCTION", {7, 32, 0}},
    {"CURLOPT_XFERINFODATA", {7, 32, 0}},
    {"CURLOPT_HTTP09_ALLOWED", {7, 64, 0}},
    {"CURLOPT_CAINFO_BLOB", {7, 77, 0}},
    {"CURLOPT_PROTOCOLS_STR", {7, 85, 0}},
    // information
    {"CURLINFO_RESPONSE_CODE", {7, 10, 8}},
    {"CURLINFO_SIZE_UPLOAD_T", {7, 55, 0}},
    {"CURLINFO_PRETRANSFER_TIME_T", {7, 61, 0}},
};

}  // namespace

TEST(CurlOfTheOldestMac, UploadUsesOnlyNamesItsCurlHas) {
    const std::filesystem::path source =
        std::filesystem::path(VORLO_SOURCE_DIR) / "src" / "collector" / "upload.cpp";
    std::ifstream in(source);
    ASSERT_TRUE(in) << source;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const std::regex name("\\b(CURL[A-Za-z0-9_]*|curl_[a-z_]+)\\b");
    std::set<std::string> used;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator();
         ++it)
        used.insert(it->str());
    ASSERT_TRUE(used.count("curl_easy_perform")) << "the upload no longer reads as expected";

    for (const std::string& n : used) {
        const auto known = kIntroducedIn.find(n);
        if (known == kIntroducedIn.end()) {
            ADD_FAILURE() << n << ": not in the table; look up the curl release that brought it";
            continue;
        }
        const Release r = known->second;
        EXPECT_TRUE(r <= kOldestMacCurl)
            << n << " came with curl " << r.major << '.' << r.minor << '.' << r.patch
            << ", after the libcurl of the oldest macOS the program runs on";
    }
}
