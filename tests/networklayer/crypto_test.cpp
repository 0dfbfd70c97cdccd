/*
 * Checks the crypto helpers the network layer uses: PBKDF2 password hashing in raw and hex form
 * with its parameter limits, AES decryption of signer frames, AES key and IV derivation, RSA key
 * loading from certificate or private-key PEM, and recovery of RSA-signed blocks with the public
 * key. FrameSigner serves as an independent producer: each test builds a frame with it and hands
 * the bytes after its lead byte to the helper under test. Logging is first pointed at a test
 * directory, because one test reads the netlayer log back.
 */
#include "cryptohelpers.h"
#include "framesigner.h"
#include "log/logger.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Lower-case hex, two digits per byte with the high nibble first, the same form as the expected
// digests.
std::string Hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i)
    {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

class CryptoTest : public ::testing::Test
{
protected:
    // Runs once before any test, so the netlayer log that the bad-parameter test reads lands under
    // the test root.
    static void SetUpTestSuite() { testenv::useLogDir(); }
};

TEST_F(CryptoTest, HashPasswordMatchesPbkdf2Vectors)
{
    struct Case
    {
        std::string password;
        std::string salt;
        int iterations;
        const char* derived;
    };
    // RFC 6070 (PBKDF2-HMAC-SHA1), the embedded-NUL case included.
    const std::vector<Case> cases = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.derived);
        // The key length follows from the expected digest: 40 hex digits ask for 20 bytes.
        const int keyLength = static_cast<int>(std::strlen(c.derived) / 2);
        const auto* salt = reinterpret_cast<const unsigned char*>(c.salt.data());
        const int passwordLength = static_cast<int>(c.password.size());
        const int saltLength = static_cast<int>(c.salt.size());

        Bytes raw(keyLength);
        // A final argument of true asks for raw bytes; the second call passes false for hex text.
        ASSERT_EQ(HashPassword(c.password.data(), passwordLength, salt, saltLength, c.iterations, keyLength,
                               raw.data(), true),
                  1);
        EXPECT_EQ(Hex(raw.data(), raw.size()), c.derived);

        // Text form: exactly 2 x keyLength lower-case digits, no NUL added after them.
        std::string text(2 * keyLength + 1, 'X');
        ASSERT_EQ(HashPassword(c.password.data(), passwordLength, salt, saltLength, c.iterations, keyLength,
                               reinterpret_cast<unsigned char*>(&text[0]), false),
                  1);
        EXPECT_EQ(text, std::string(c.derived) + "X");
    }
}

TEST_F(CryptoTest, HashPasswordRefusesBadParametersWithoutTouchingOutput)
{
    const auto* salt = reinterpret_cast<const unsigned char*>("salt");
    struct Case
    {
        const char* name;
        int iterations;
        int keyLength;
    };
    const std::vector<Case> cases = {
        {"no iterations", 0, 32},
        {"negative iterations", -1000, 32},
        {"absurd iterations", kMaxPasswordIterations + 1, 32},
        {"no output", 1000, 0},
        {"negative output", 1000, -32},
        {"huge output", 1000, kMaxPasswordKeyLength + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The output is pre-filled with 0xee, so any write made before a refusal would show.
        Bytes out(64, 0xee);
        EXPECT_EQ(HashPassword("password", 8, salt, 4, c.iterations, c.keyLength, out.data(), false), 0);
        EXPECT_EQ(out, Bytes(64, 0xee));
    }
    Bytes out(64, 0xee);
    // A negative password length, a null password and a null salt are refused the same way, and
    // the output is left untouched.
    EXPECT_EQ(HashPassword("password", -1, salt, 4, 10, 32, out.data(), false), 0);
    EXPECT_EQ(HashPassword(nullptr, 8, salt, 4, 10, 32, out.data(), false), 0);
    EXPECT_EQ(HashPassword("password", 8, nullptr, 4, 10, 32, out.data(), false), 0);
    EXPECT_EQ(out, Bytes(64, 0xee));
    // A null output pointer also just returns 0.
    EXPECT_EQ(HashPassword("password", 8, salt, 4, 10, 32, nullptr, false), 0);

    LogRegistry::GetLogger("netlayer")->Flush();
    const std::string log = testenv::readFile(testenv::root() + "/logs/netlayer.log");
    // The out-of-range iteration cases must also log their reason.
    EXPECT_NE(log.find("HashPassword - failed: iteration count out of range"), std::string::npos);
}

TEST_F(CryptoTest, AesDecryptNeedsTheRightKeyAndWholeBlocks)
{
    const Bytes key = {'k', '3', 'Y', '!', 'x', '9', '#', 'Q', 'z', '@', '2', 'w'};
    const std::string message = "seventeen bytes!!";
    // A 17-byte message pads to two 16-byte AES blocks, so the frame is one lead byte plus 32.
    const Bytes frame = FrameSigner::AesFrame(Bytes(message.begin(), message.end()), key);
    ASSERT_EQ(frame.size(), 1u + 32u);

    Bytes out;
    // The return value is the plaintext length once the padding is removed, here 17.
    ASSERT_EQ(AesDecrypt(out, key, frame.data() + 1, 32), 17);
    EXPECT_EQ(std::string(out.begin(), out.end()), message);

    Bytes wrongKey = key;
    wrongKey[0] = 'K';
    out.assign(5, 1);
    // With the wrong key the helper returns -1 and empties the output, rather than leaving the
    // five old bytes.
    EXPECT_EQ(AesDecrypt(out, wrongKey, frame.data() + 1, 32), -1);
    EXPECT_TRUE(out.empty());
    // 31 bytes is not a whole number of blocks; zero bytes and a null input are refused too.
    EXPECT_EQ(AesDecrypt(out, key, frame.data() + 1, 31), -1);
    EXPECT_EQ(AesDecrypt(out, key, frame.data() + 1, 0), -1);
    EXPECT_EQ(AesDecrypt(out, key, nullptr, 32), -1);
    EXPECT_TRUE(out.empty());
}

TEST_F(CryptoTest, DeriveAesKeyInitialisesMatchingContexts)
{
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    const unsigned char password[] = "k3Y!x9#Qz@2w";
    // One derivation fills both contexts with the same key and IV, made from the password and the
    // frame salt.
    ASSERT_TRUE(DeriveAesKey(password, 12, reinterpret_cast<const unsigned char*>(kFrameKeySalt),
                             kFrameKeySaltLength, encrypt, decrypt));
    // A 32-byte key with a 16-byte IV, the AES-256 sizes.
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(decrypt), 32);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(decrypt), 16);

    const unsigned char plain[] = "0123456789abcdef";
    unsigned char cipher[32];
    int length = 0;
    int finalLength = 0;
    // 16 input bytes plus one full padding block give 32 bytes of ciphertext.
    ASSERT_EQ(EVP_EncryptUpdate(encrypt, cipher, &length, plain, 16), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(encrypt, cipher + length, &finalLength), 1);
    ASSERT_EQ(length + finalLength, 32);

    // The encrypt context must hold the same key and IV the signer's independent derivation uses.
    const Bytes frame = FrameSigner::AesFrame(Bytes(plain, plain + 16), Bytes(password, password + 12));
    // The frame's lead byte is skipped; the rest must equal the context's output byte for byte.
    EXPECT_EQ(Bytes(frame.begin() + 1, frame.end()), Bytes(cipher, cipher + 32));
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
}

TEST_F(CryptoTest, LoadsKeysAndRecoversSignedBlocks)
{
    // An empty PEM with the certificate flag loads the built-in key; 256 bytes means a 2048-bit
    // RSA key.
    EVP_PKEY* embedded = LoadCertificateKey("", true);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(EVP_PKEY_get_size(embedded), 256);

    EVP_PKEY* fromFile = LoadCertificateKey(testenv::readFile(testenv::dataPath("test_cert.pem")), true);
    ASSERT_NE(fromFile, nullptr);
    // The test certificate holds the same key as the built-in one, and the test private key pairs
    // with it.
    EXPECT_EQ(EVP_PKEY_eq(embedded, fromFile), 1);
    EVP_PKEY_free(fromFile);

    EVP_PKEY* privateKey = LoadCertificateKey(testenv::readFile(testenv::dataPath("test_key.pem")), false);
    ASSERT_NE(privateKey, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(embedded, privateKey), 1);
    EVP_PKEY_free(privateKey);

    EXPECT_EQ(LoadCertificateKey("garbage", true), nullptr);
    // The flag picks which PEM form is parsed, so the private-key file is refused when a
    // certificate is asked for.
    EXPECT_EQ(LoadCertificateKey(testenv::readFile(testenv::dataPath("test_key.pem")), true), nullptr);

    FrameSigner signer;
    const std::string message = "a short signed body";
    const Bytes frame = signer.RsaFrame(Bytes(message.begin(), message.end()));
    // One lead byte, then a single 256-byte RSA block.
    ASSERT_EQ(frame.size(), 257u);
    Bytes out;
    ASSERT_EQ(RsaPublicDecrypt(out, frame.data() + 1, embedded), static_cast<int>(message.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), message);

    Bytes altered = frame;
    // Flipping one bit of the block must make recovery fail and leave the output empty.
    altered[1] ^= 0x01;
    EXPECT_EQ(RsaPublicDecrypt(out, altered.data() + 1, embedded), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(RsaPublicDecrypt(out, frame.data() + 1, nullptr), -1);
    EVP_PKEY_free(embedded);
}

}  // namespace
