#pragma once
// What a libcurl result says went wrong, shared by the program's two HTTP
// clients (the general one and the audio layer's stream reader), so that
// both tell a failed TLS handshake or certificate check the same way.
// Header only: its users link libcurl themselves.
#include <curl/curl.h>

namespace kelvoro::os {

// True when the TLS layer failed: the handshake, the server's certificate
// or key, the local certificate files or the TLS engine.
inline bool IsCurlTlsFailure(CURLcode rc)
{
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

} // namespace kelvoro::os
