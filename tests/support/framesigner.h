#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds control-channel frames as the server sends them (modes 0, 1 and 2), for fake servers and tests.
// Written straight on OpenSSL, independent of the client's codec.
class FrameSigner
{
public:
    // privateKeyPem: the server's RSA private key; empty means tests/data/test_key.pem.
    explicit FrameSigner(const std::string& privateKeyPem = std::string());
    ~FrameSigner();
    FrameSigner(const FrameSigner&) = delete;
    FrameSigner& operator=(const FrameSigner&) = delete;

    // False when the key could not be read (RsaFrame then fails).
    bool valid() const;
    // Largest body one RSA block carries (key size - 11: 245 for the 2048-bit test key).
    size_t maxRsaBody() const;

    // The 60-byte header (type u16 LE, id 10, command 16, session 32; each cut and zero-padded) + payload.
    static std::vector<unsigned char> Body(const std::string& command, const std::string& session,
                                           const std::vector<unsigned char>& payload,
                                           const std::string& id = "0123456789", uint16_t type = 2);
    // 00 + body.
    static std::vector<unsigned char> PlainFrame(const std::vector<unsigned char>& body);
    // 01 + the body "signed" with the private key (PKCS#1 v1.5 type 1), one key-sized block.
    // Empty when the key is missing or the body is longer than maxRsaBody().
    std::vector<unsigned char> RsaFrame(const std::vector<unsigned char>& body) const;
    // 02 + AES-256-CBC of the body; key and IV = PBKDF2-HMAC-SHA1(connectionKey, "q*5;Lv~2Tz8na3", 1025, 48).
    // Empty on failure.
    static std::vector<unsigned char> AesFrame(const std::vector<unsigned char>& body,
                                               const std::vector<unsigned char>& connectionKey);

private:
    EVP_PKEY* key_ = nullptr;
};
