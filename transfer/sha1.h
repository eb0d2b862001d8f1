#pragma once
// SHA-1 (FIPS 180-1) of byte streams and files, and the check of a downloaded file against the
// digest the catalog gives for it.
//
// The compression runs on the processor's SHA extensions when it has them (chosen once, by
// CPUID) and on portable code otherwise; both give the same digests.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tgm {

class CSHA1 {
public:
    enum ReportType { REPORT_HEX = 0, REPORT_DIGIT = 1 };

    CSHA1();
    virtual ~CSHA1();  // resets the state

    void Reset();
    void Update(const unsigned char* data, std::size_t length);
    // Feeds the whole file, read in 8000-byte blocks; false when it can't be opened or read.
    bool HashFile(const std::string& path);
    // Pads, stores the digest and wipes every intermediate value; Reset before hashing again.
    void Final();
    // Appends the digest: type 0 as "%02X" bytes separated by blanks, type 1 as "%u" bytes
    // separated by blanks; any other type overwrites text with "Error: Unknown report type!".
    void ReportHash(std::string& text, int reportType = REPORT_HEX) const;
    const unsigned char* Digest() const { return digest; }

private:
    std::uint32_t state[5];
    std::uint32_t count[2];  // bits fed so far, low word first
    unsigned char buffer[64];
    unsigned char digest[20] = {};
};

// Hashes the file and, only when that worked, appends its hexadecimal report to text.
void ComputeFileDigestText(const std::string& path, std::string& text);

// True when expected is empty, or when the file's digest, blanks removed, equals expected
// regardless of letter case. A missing or unreadable file fails.
bool VerifyFileDigest(const std::string& path, const std::string& expected);

namespace sha1 {

// Whether this processor runs the SHA extensions path.
bool HardwareAvailable();
// Forces the portable compression (for tests and benchmarks); false returns to the choice by
// CPUID. Call while no hash is running.
void ForcePortable(bool force);
// True when compressions currently run on the SHA extensions.
bool UsingHardware();

}  // namespace sha1
}  // namespace tgm
