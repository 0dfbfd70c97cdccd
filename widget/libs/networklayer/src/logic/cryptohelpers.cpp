/*
 * OpenSSL helpers for password and frame cryptography. They hash passwords with PBKDF2-SHA1 into
 * raw or hex output and set up AES-256-CBC contexts whose key and IV both come from one PBKDF2
 * run. They also decrypt a whole buffer with a key derived under the fixed frame salt, and recover
 * an RSA-signed block with a key from PEM text. When no PEM is passed, the embedded certificate is
 * used unless a test has set an override, which is read under a mutex. Temporary OpenSSL objects
 * are held by unique_ptr with their own free functions, so every early return releases them.
 */
#include "cryptohelpers.h"

#include "log/logger.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <iostream>
#include <memory>
#include <mutex>

// Salt used by AesDecrypt's key derivation; kFrameKeySaltLength bytes of it are passed on.
const char kFrameKeySalt[] = "q*5;Lv~2Tz8na3";

namespace {

constexpr int kAesKeyLength = 32;
constexpr int kAesIvLength = 16;
constexpr int kAesBlockLength = 16;

// Deleters that let unique_ptr free each OpenSSL object with its matching free call on every
// return path.
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Frames are decoded on network threads while a test may swap the certificate.
std::mutex& FramePemMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Empty means no override, and FrameCertificatePem then falls back to the embedded certificate.
std::string& FramePemOverride()
{
    static std::string pem;
    return pem;
}

// Returns a copy taken under the lock, so a concurrent SetFrameCertificatePem cannot change the
// text while it is parsed.
std::string FrameCertificatePem()
{
    std::lock_guard<std::mutex> lock(FramePemMutex());
    const std::string& pem = FramePemOverride();
    return pem.empty() ? EmbeddedCertificatePem() : pem;
}

// Mode-1 frames need an RSA key; anything else is as good as no key.
EVP_PKEY* KeepIfRsa(EVP_PKEY* key)
{
    // A non-RSA key is freed here, so callers get either an RSA key they own or null.
    if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

}  // namespace

// An empty pem removes the override.
void SetFrameCertificatePem(const std::string& pem)
{
    std::lock_guard<std::mutex> lock(FramePemMutex());
    FramePemOverride() = pem;
}

// Returns 0 on any refusal and 1 on success. out receives keyLength raw bytes, or 2 * keyLength
// hex characters with no terminator, so it must hold that many. Example: keyLength 4 with derived
// bytes 0a ff 00 10 writes "0aff0010".
int HashPassword(const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                 int iterations, int keyLength, unsigned char* out, bool raw)
{
    ILog* log = LogRegistry::GetLogger("netlayer");
    if (iterations < 1 || iterations > kMaxPasswordIterations)
    {
        log->Error("HashPassword - failed: iteration count out of range: " + std::to_string(iterations));
        return 0;
    }
    if (keyLength < 1 || keyLength > kMaxPasswordKeyLength)
    {
        log->Error("HashPassword - failed: key length out of range: " + std::to_string(keyLength));
        return 0;
    }
    // A null pointer is accepted only together with length 0.
    if (out == nullptr || passwordLength < 0 || saltLength < 0 || (password == nullptr && passwordLength > 0) ||
        (salt == nullptr && saltLength > 0))
    {
        log->Error("HashPassword - failed: invalid arguments");
        return 0;
    }

    std::vector<unsigned char> derived(static_cast<size_t>(keyLength));
    const int result = PKCS5_PBKDF2_HMAC_SHA1(password, passwordLength, salt, saltLength, iterations, keyLength,
                                              derived.data());
    if (result != 1)
    {
        OPENSSL_cleanse(derived.data(), derived.size());
        log->Error("HashPassword - failed: PBKDF2 error");
        return 0;
    }
    if (raw)
    {
        std::copy(derived.begin(), derived.end(), out);
    }
    else
    {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < derived.size(); ++i)
        {
            out[2 * i] = static_cast<unsigned char>(digits[derived[i] >> 4]);
            out[2 * i + 1] = static_cast<unsigned char>(digits[derived[i] & 0x0f]);
        }
    }
    // The derived bytes are wiped from the temporary buffer on the success path as well.
    OPENSSL_cleanse(derived.data(), derived.size());
    return result;
}

// One PBKDF2 run yields 48 bytes: the first 32 are the AES-256 key and the last 16 the CBC IV. The
// same password and salt therefore always give the same key and IV. Either context may be null to
// set up only the other, and the material is wiped whether or not initialisation succeeded.
bool DeriveAesKey(const unsigned char* password, int passwordLength, const unsigned char* salt, int saltLength,
                  EVP_CIPHER_CTX* encryptContext, EVP_CIPHER_CTX* decryptContext)
{
    if (passwordLength < 0 || saltLength < 0 || (password == nullptr && passwordLength > 0) ||
        (salt == nullptr && saltLength > 0))
    {
        return false;
    }
    unsigned char material[kAesKeyLength + kAesIvLength];
    bool ok = PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), passwordLength, salt, saltLength,
                                     kFrameKeyIterations, sizeof(material), material) == 1;
    const unsigned char* key = material;
    const unsigned char* iv = material + kAesKeyLength;
    if (ok && encryptContext != nullptr)
    {
        ok = EVP_EncryptInit_ex(encryptContext, EVP_aes_256_cbc(), nullptr, key, iv) == 1;
    }
    if (ok && decryptContext != nullptr)
    {
        ok = EVP_DecryptInit_ex(decryptContext, EVP_aes_256_cbc(), nullptr, key, iv) == 1;
    }
    OPENSSL_cleanse(material, sizeof(material));
    return ok;
}

// Returns the plaintext length, or -1 with out empty. out is sized one block beyond the input for
// EVP's output and then trimmed to the bytes produced. Example: a 32-byte ciphertext with standard
// padding gives 16 to 31 bytes.
int AesDecrypt(std::vector<unsigned char>& out, const std::vector<unsigned char>& key, const unsigned char* data,
               int length)
{
    out.clear();
    // CBC ciphertext is whole blocks, at least one (the padding block).
    if (data == nullptr || length < kAesBlockLength || length % kAesBlockLength != 0)
    {
        return -1;
    }
    CipherCtx encrypt(EVP_CIPHER_CTX_new());
    CipherCtx decrypt(EVP_CIPHER_CTX_new());
    if (!encrypt || !decrypt ||
        !DeriveAesKey(key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(kFrameKeySalt),
                      kFrameKeySaltLength, encrypt.get(), decrypt.get()))
    {
        return -1;
    }

    out.resize(static_cast<size_t>(length) + kAesBlockLength);
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptUpdate(decrypt.get(), out.data(), &written, data, length) != 1 ||
        EVP_DecryptFinal_ex(decrypt.get(), out.data() + written, &finalWritten) != 1)
    {
        // Never hand on what a wrong key or broken padding produced.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return -1;
    }
    out.resize(static_cast<size_t>(written + finalWritten));
    return written + finalWritten;
}

// An empty pem selects the frame certificate. publicKey true reads an X509 and takes its public
// key; false reads a private key from the same text. A non-RSA key becomes null, and the caller
// owns and must free whatever is returned.
EVP_PKEY* LoadCertificateKey(const std::string& pem, bool publicKey)
{
    const std::string text = pem.empty() ? FrameCertificatePem() : pem;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
    {
        return nullptr;
    }
    if (!publicKey)
    {
        return KeepIfRsa(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
    {
        return nullptr;
    }
    EVP_PKEY* key = X509_get_pubkey(cert.get());
    if (key == nullptr)
    {
        std::cout << "X509 certificate was read, but X509_get_pkey() failed to extract public key" << std::endl;
        return nullptr;
    }
    return KeepIfRsa(key);
}

// Recovers the data signed under PKCS#1 v1.5 padding with the public key. It reads exactly
// EVP_PKEY_get_size bytes from data (256 for a 2048-bit key), so data must hold one whole block.
// Returns the recovered length, or -1 with out empty.
int RsaPublicDecrypt(std::vector<unsigned char>& out, const unsigned char* data, EVP_PKEY* key)
{
    out.clear();
    if (data == nullptr || key == nullptr)
    {
        return -1;
    }
    const int blockLength = EVP_PKEY_get_size(key);
    if (blockLength <= 0)
    {
        return -1;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    {
        return -1;
    }
    out.resize(static_cast<size_t>(blockLength));
    size_t written = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &written, data, static_cast<size_t>(blockLength)) != 1)
    {
        out.clear();
        return -1;
    }
    out.resize(written);
    return static_cast<int>(written);
}
