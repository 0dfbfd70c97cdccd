/*
 * Builds control-channel frames from a 60-byte header plus payload, in one of three wrappings: a
 * plain copy after mode byte 0, an RSA private-key block after mode byte 1, or AES-256-CBC output
 * after mode byte 2. The constructor loads the RSA key once, and only RsaFrame and maxRsaBody use
 * it. Body, PlainFrame and AesFrame are static. The RSA and AES builders return an empty vector on
 * failure.
 */
#include "framesigner.h"

#include "testenv.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const char kSalt[] = "q*5;Lv~2Tz8na3";
constexpr int kIterations = 1025;

// Copies at most length bytes and adds no terminator. The vector is zero-filled beforehand, so a
// shorter text is zero-padded: "login" in the 16-byte command field leaves 11 zeros.
void PutField(std::vector<unsigned char>& body, size_t offset, const std::string& text, size_t length)
{
    std::memcpy(body.data() + offset, text.data(), std::min(text.size(), length));
}

}  // namespace

FrameSigner::FrameSigner(const std::string& privateKeyPem)
{
    // An empty argument reads the test key file; if the PEM cannot be parsed, key_ stays null and
    // valid() reports false.
    const std::string pem =
        privateKeyPem.empty() ? testenv::readFile(testenv::dataPath("test_key.pem")) : privateKeyPem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio != nullptr)
    {
        key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
}

FrameSigner::~FrameSigner()
{
    EVP_PKEY_free(key_);
}

bool FrameSigner::valid() const
{
    return key_ != nullptr;
}

size_t FrameSigner::maxRsaBody() const
{
    // PKCS#1 v1.5 padding takes 11 bytes of each block, so a 256-byte key block carries 245.
    return key_ == nullptr ? 0 : static_cast<size_t>(EVP_PKEY_get_size(key_)) - 11;
}

std::vector<unsigned char> FrameSigner::Body(const std::string& command, const std::string& session,
                                             const std::vector<unsigned char>& payload, const std::string& id,
                                             uint16_t type)
{
    // Sized once and filled in place: growing a 60-byte vector by insert makes GCC's -O3 see a copy past it.
    std::vector<unsigned char> body(60 + payload.size(), 0);
    // The type goes low byte first, so the default 2 gives 02 00. The fields then sit at offsets
    // 2, 12 and 28, and the payload at 60.
    body[0] = static_cast<unsigned char>(type & 0xff);
    body[1] = static_cast<unsigned char>(type >> 8);
    PutField(body, 2, id, 10);
    PutField(body, 12, command, 16);
    PutField(body, 28, session, 32);
    std::copy(payload.begin(), payload.end(), body.begin() + 60);
    return body;
}

std::vector<unsigned char> FrameSigner::PlainFrame(const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> frame(1 + body.size(), 0);
    std::copy(body.begin(), body.end(), frame.begin() + 1);
    return frame;
}

std::vector<unsigned char> FrameSigner::RsaFrame(const std::vector<unsigned char>& body) const
{
    if (key_ == nullptr || body.size() > maxRsaBody())
    {
        return {};
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    // No digest is set, so "sign" is the plain private-key operation on the body with type-1 padding.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    {
        return {};
    }
    std::vector<unsigned char> frame(1 + static_cast<size_t>(EVP_PKEY_get_size(key_)), 0);
    frame[0] = 1;
    size_t length = frame.size() - 1;
    // The result must fill the whole key-sized block; any other length gives an empty frame.
    if (EVP_PKEY_sign(ctx.get(), frame.data() + 1, &length, body.data(), body.size()) != 1 ||
        length != frame.size() - 1)
    {
        return {};
    }
    return frame;
}

std::vector<unsigned char> FrameSigner::AesFrame(const std::vector<unsigned char>& body,
                                                 const std::vector<unsigned char>& connectionKey)
{
    unsigned char material[48];
    // The 48 derived bytes are split: the first 32 are the AES key, the last 16 the IV.
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(connectionKey.data()),
                               static_cast<int>(connectionKey.size()), reinterpret_cast<const unsigned char*>(kSalt),
                               static_cast<int>(std::strlen(kSalt)), kIterations, sizeof(material), material) != 1)
    {
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Leaves room for one full block of padding, and the frame is then cut to what was written: a
    // 60-byte body pads to 64 and gives a 65-byte frame, while a 64-byte body gives 81.
    std::vector<unsigned char> frame(1 + body.size() + 16, 0);
    frame[0] = 2;
    int written = 0;
    int finalWritten = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material, material + 32) != 1 ||
        EVP_EncryptUpdate(ctx.get(), frame.data() + 1, &written, body.data(), static_cast<int>(body.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), frame.data() + 1 + written, &finalWritten) != 1)
    {
        return {};
    }
    frame.resize(1 + static_cast<size_t>(written + finalWritten));
    return frame;
}
