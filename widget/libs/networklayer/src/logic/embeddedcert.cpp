/*
 * Hands out the PEM text of the frame-verification certificate as one static string, kept for the
 * life of the program.
 */
#include "cryptohelpers.h"

// Frame-verification certificate. This is the project's test certificate; a deployment replaces it with the
// certificate whose private key its control-channel server signs frames with.
const std::string& EmbeddedCertificatePem()
{
    // A function-local static is built once, on the first call, and C++ makes that start-up
    // thread-safe. It is never destroyed before exit, so every reference this function returns
    // stays valid for as long as any caller keeps it.
    static const std::string pem =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIDDzCCAfegAwIBAgIUEvGra8ou1kDIMtkJUzkAK1hasuUwDQYJKoZIhvcNAQEL\n"
        "BQAwFjEUMBIGA1UEAwwLdHJhdmV4LXRlc3QwIBcNMjYxMjEyMTMyNzEyWhgPMjEy\n"
        "NjExMTgxMzI3MTJaMBYxFDASBgNVBAMMC3RyYXZleC10ZXN0MIIBIjANBgkqhkiG\n"
        "9w0BAQEFAAOCAQ8AMIIBCgKCAQEAwoP7Mth85ZGexvLGR/rkOv5cdL/svcazNXmC\n"
        "t8ABv3jIYDsmATggvSyhL1ZQyPOCMyjEWW1Muh/ctU8e6qpUsl8ArtF74h+FvHA3\n"
        "jh091lw8WGX45XE5LxicuuXPBeuP8v0q+6kj/6L1UQ/Z7WosTBpb4FUEd23MhnBG\n"
        "OzaPIU6Y+kSgzXyVXlLFWTShMdqZcJVWT2tWcQvK/4ifM3SsSe84rL5nRuwOrJxm\n"
        "LFH82xMRlhk2pqn4lnJpSIMvrklMA+oyL3YWAcAGj3rEBsVyxBm0kxmYpKM0S+4J\n"
        "cZQaAZO47YgeYwnF+bZzoGDr+g2VTv29saJlANpDe2YbYQd4WQIDAQABo1MwUTAd\n"
        "BgNVHQ4EFgQU9FV6s9KTdLIUGr4n+2aZPSO2X80wHwYDVR0jBBgwFoAU9FV6s9KT\n"
        "dLIUGr4n+2aZPSO2X80wDwYDVR0TAQH/BAUwAwEB/zANBgkqhkiG9w0BAQsFAAOC\n"
        "AQEAEvUJ5GBziSoi4TFaqOC4vYccZRQsUxQCQ7g64nn5J+GXkHTqaKbKPUJ067Lb\n"
        "kyom0oJBCxlnk1Q6WDYVMc9AlKPWVAxeQa+xxS2ruRDipGYLb7x1X+b4GMOruQn3\n"
        "BAr2lFHc5lSK0zxTbGdPEC/MdLHL8pZRk04qXXv7x7nz+HQ2UNlYKOBVc7LAEcxj\n"
        "BksjZfrWkeKeM9KrUNqr2B1gvF1AWhL7qrsgLgtNlhsjUwWGEBOJzPJxWjN/VHXg\n"
        "lh6PpXEhagS8mHFm7YX04fg7RG7xdWmMtLVwxg8k53ZZZ7Gc7Pv5K7Bxl+j3Wpgt\n"
        "QFiJJzba3qMnJeEUfaW3vJvowg==\n"
        "-----END CERTIFICATE-----\n"
        ;
    // Returned by const reference, so every caller reads the same object instead of taking its own
    // copy of about a kilobyte of text.
    return pem;
}
