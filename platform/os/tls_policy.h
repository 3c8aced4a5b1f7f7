#pragma once
// TlsPolicy: the one TLS rule of every connection the program makes through
// libcurl (the HTTP client, the stream reader, SMTP): the server's certificate
// chain and host name are verified, TLS 1.2 or later, and an extra CA file,
// where one is set, is added to the system's trust store of each new TLS
// context, never in its place. Its users link libcurl and OpenSSL themselves.
#include <curl/curl.h>

#include <atomic>
#include <string>

namespace kelvoro::os {

class TlsPolicy {
public:
    // extraCAFile: a PEM file of CA certificates trusted beside the system's; empty: the system's alone.
    explicit TlsPolicy(std::string extraCAFile = {});
    TlsPolicy(const TlsPolicy&) = delete;
    TlsPolicy& operator=(const TlsPolicy&) = delete;

    // Sets the policy on a handle, replacing whatever an earlier transfer of
    // the same handle set. The TLS set-up of the handle's transfers reads the
    // extra file through this object, so it must outlive them (or Release the
    // handle first). Gives CURLE_OK, or the library's error when it cannot
    // add certificates to its trust store (the handle is then left verifying
    // against the system's store alone, and must not be used for a server
    // that needs the extra CA).
    CURLcode Apply(CURL* curl);

    // Takes this object's address back out of the handle.
    static void Release(CURL* curl);

    const std::string& ExtraCAFile() const { return extraCAFile_; }

    // True once a TLS set-up of a handle found the extra file unusable (no
    // certificate in it, or unreadable); the transfer then failed. Any thread.
    bool ExtraCAFailed() const { return extraCAFailed_.load(); }
    void ClearExtraCAFailed() { extraCAFailed_.store(false); }

private:
    static CURLcode OnSslContext(CURL* curl, void* sslContext, void* user);

    std::string extraCAFile_;
    std::atomic<bool> extraCAFailed_{false};
};

} // namespace kelvoro::os
