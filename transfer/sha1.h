#pragma once
// SHA-1 (FIPS 180-1) of byte streams and files. The check of a downloaded file against the
// catalog's digest is in transfer/file_digest.h.
//
// The compression runs on the fastest engine the processor has (see sha1::Engine).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
    // The same for a file open for reading, from its start.
    bool HashOpenFile(int file);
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

// The digest of the bytes as 40 lower-case hexadecimal digits: a name for files kept by a key.
std::string DigestName(std::string_view bytes);

namespace sha1 {

// The compressions of this build; all give the same digests. The fastest one the processor
// supports is chosen once, by CPUID: the SHA extensions, else AVX2 (the schedule of two blocks
// at a time, with BMI for the rounds), else SSE2 (the schedule of one block at a time). The
// portable code is for tests and comparisons.
enum class Engine { Portable, Sse2, Avx2, ShaExtensions };

const char* EngineName(Engine engine);  // "portable", "sse2", "avx2", "sha-extensions"
bool Supported(Engine engine);
// The engine that compressions run on now.
Engine Current();
// Runs every later compression on `engine` (for tests and benchmarks); false, changing nothing,
// when the processor does not support it. Call while no hash is running.
bool Force(Engine engine);
// Back to the choice by CPUID.
void ChooseByProcessor();

}  // namespace sha1
}  // namespace tgm
