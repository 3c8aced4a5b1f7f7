#include "platform/os/tls_policy.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

namespace kelvoro::os {

namespace {

// How long libcurl keeps the system's store between connections when no
// extra file is set (its own default).
constexpr long kSystemStoreCacheSeconds = 24 * 60 * 60;

} // namespace

TlsPolicy::TlsPolicy(std::string extraCAFile) : extraCAFile_(std::move(extraCAFile)) {}

CURLcode TlsPolicy::Apply(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_DEFAULT));
    if (extraCAFile_.empty()) {
#if LIBCURL_VERSION_NUM >= 0x075700
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, kSystemStoreCacheSeconds);
#endif
        Release(curl);
        return CURLE_OK;
    }
    // The system's store is loaded as usual and the extra certificates are
    // added to it in every new TLS context. The store is not cached, so that
    // the extra certificates never reach a later connection without them.
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    const CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TlsPolicy::OnSslContext);
    if (rc != CURLE_OK) {
        Release(curl);
        return rc;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    return CURLE_OK;
}

void TlsPolicy::Release(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, nullptr);
}

CURLcode TlsPolicy::OnSslContext(CURL*, void* sslContext, void* user)
{
    auto* policy = static_cast<TlsPolicy*>(user);
    if (!policy)
        return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, policy->extraCAFile_.c_str()) != 1) {
        ERR_clear_error();
        policy->extraCAFailed_.store(true);
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

} // namespace kelvoro::os
