#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

// The stored key-derivation salt and iteration count for mode-2 frames.
extern const char kFrameKeySalt[];  // "q*5;Lv~2Tz8na3"
constexpr int kFrameKeySaltLength = 14;
constexpr int kFrameKeyIterations = 1025;
// Iteration counts above this are refused as absurd (a hostile server could stall a login).
constexpr int kMaxPasswordIterations = 10000000;
// Output lengths above this are refused (the hex form needs twice as many bytes).
constexpr int kMaxPasswordKeyLength = 4096;

// PBKDF2-HMAC-SHA1 into out; unless raw, out is rewritten as 2 x keyLength lower-case hex digits.
// Returns 1 on success, 0 on failure (out untouched then): iterations outside 1..kMaxPasswordIterations,
// keyLength outside 1..kMaxPasswordKeyLength, or null/negative inputs.
int HashPassword(const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                 int iterations, int keyLength, unsigned char* out, bool raw);

// PBKDF2-HMAC-SHA1(password, salt, 1025, 48): key = bytes 0-31, IV = bytes 32-47, AES-256-CBC contexts.
bool DeriveAesKey(const unsigned char* password, int passwordLength, const unsigned char* salt, int saltLength,
                  EVP_CIPHER_CTX* encryptContext, EVP_CIPHER_CTX* decryptContext);
// Decrypts with the key and IV that DeriveAesKey makes from `key` and kFrameKeySalt. out holds exactly the
// plaintext; returns its length, or -1 (out empty) when decryption fails (bad padding, wrong key, not whole
// blocks).
int AesDecrypt(std::vector<unsigned char>& out, const std::vector<unsigned char>& key, const unsigned char* data,
               int length);

// The RSA public key of a PEM certificate (the frame certificate when pem is empty); with publicKey false the
// PEM is read as an RSA private key instead. nullptr when none. The caller frees it with EVP_PKEY_free.
EVP_PKEY* LoadCertificateKey(const std::string& pem, bool publicKey = true);
// "Public decrypt" of one key-sized block (PKCS#1 v1.5); data must hold EVP_PKEY_get_size(key) bytes.
// Plaintext length (out holds exactly it), or -1 (out empty).
int RsaPublicDecrypt(std::vector<unsigned char>& out, const unsigned char* data, EVP_PKEY* key);

// The frame-verification certificate the program embeds; a deployment replaces it.
const std::string& EmbeddedCertificatePem();
// Test hook: use another PEM for mode-1 frames ("" restores the embedded one).
void SetFrameCertificatePem(const std::string& pem);
