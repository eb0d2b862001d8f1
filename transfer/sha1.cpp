/*
 * Hashes byte streams and files with SHA-1, sending every whole 64-byte block through one
 * compression function picked from a process-wide engine setting. Update keeps the bit count and a
 * partial block, passing whole blocks straight to the compression. HashOpenFile reads large pieces
 * and feeds them to Update. Final pads, writes the digest and wipes the working values. ReportHash
 * and the two free functions turn the digest into text.
 */
#include "transfer/sha1.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/base/text.h"
#include "platform/fs/file_io.h"
#include "transfer/sha1_compress.h"

namespace tgm {
namespace {

using sha1::Compress;
using sha1::Engine;

// Portable is never picked here; it runs only after Force selects it.
Engine Best() {
    if (sha1::Supported(Engine::ShaExtensions)) return Engine::ShaExtensions;
    if (sha1::Supported(Engine::Avx2)) return Engine::Avx2;
    return Engine::Sse2;
}

// Set during static initialization; relaxed order is enough because only the value is read, and
// each Update and Final load it anew.
std::atomic<Engine> g_engine{Best()};

Compress Chosen() {
    switch (g_engine.load(std::memory_order_relaxed)) {
        case Engine::ShaExtensions:
            return sha1::CompressShaNi;
        case Engine::Avx2:
            return sha1::CompressAvx2;
        case Engine::Sse2:
            return sha1::CompressSse2;
        case Engine::Portable:
            break;
    }
    return sha1::CompressPortable;
}

constexpr std::size_t kBlock = 8000;            // what HashFile feeds to Update at a time
constexpr std::size_t kReadSize = 16 * kBlock;  // what it asks the system for at a time

}  // namespace

namespace sha1 {

const char* EngineName(Engine engine) {
    switch (engine) {
        case Engine::ShaExtensions:
            return "sha-extensions";
        case Engine::Avx2:
            return "avx2";
        case Engine::Sse2:
            return "sse2";
        case Engine::Portable:
            break;
    }
    return "portable";
}

Engine Current() { return g_engine.load(std::memory_order_relaxed); }

bool Force(Engine engine) {
    if (!Supported(engine)) return false;
    g_engine.store(engine, std::memory_order_relaxed);
    return true;
}

void ChooseByProcessor() { g_engine.store(Best(), std::memory_order_relaxed); }

}  // namespace sha1

CSHA1::CSHA1() { Reset(); }

CSHA1::~CSHA1() { Reset(); }

void CSHA1::Reset() {
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    count[0] = count[1] = 0;
}

void CSHA1::Update(const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    // count[0] holds bits, so >>3 gives bytes and &63 the place in the current block: after 70
    // bytes, 560 bits give 70, then 6.
    std::size_t used = (count[0] >> 3) & 63;
    // Adds in 64 bits so a carry out of the low word reaches count[1].
    std::uint64_t bits = (static_cast<std::uint64_t>(count[1]) << 32 | count[0]) +
                         (static_cast<std::uint64_t>(length) << 3);
    count[0] = static_cast<std::uint32_t>(bits);
    count[1] = static_cast<std::uint32_t>(bits >> 32);

    Compress compress = Chosen();
    // With 6 bytes buffered and 100 new ones, 58 complete the buffer and are compressed; the 42
    // left make no whole block and are buffered.
    if (used + length < 64) {
        std::memcpy(buffer + used, data, length);
        return;
    }
    if (used > 0) {
        std::size_t fill = 64 - used;
        std::memcpy(buffer + used, data, fill);
        compress(state, buffer, 1);
        data += fill;
        length -= fill;
    }
    std::size_t blocks = length / 64;
    if (blocks > 0) compress(state, data, blocks);
    std::memcpy(buffer, data + blocks * 64, length % 64);
}

bool CSHA1::HashFile(const std::string& path) {
    const UniqueFd file = fs::OpenForReading(path);
    return file.valid() && HashOpenFile(file.get());
}

bool CSHA1::HashOpenFile(int file) {
    std::uint64_t length = 0;
    if (!fs::LengthBySeeking(file, length)) return false;
    // Read in large pieces and feed 8000-byte blocks, so that a block costs no system call.
    auto chunk = std::make_unique<unsigned char[]>(kReadSize);
    std::uint64_t left = length;
    bool ok = true;
    // The length measured at the start bounds the reads, so bytes appended meanwhile are not
    // hashed.
    while (left > 0 && ok) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, left));
        std::size_t have = 0;
        while (have < want) {
            std::size_t got = 0;
            // A read of zero bytes means the file ended before its measured length.
            if (!fs::Read(file, chunk.get() + have, want - have, got) || got == 0) {
                ok = false;  // an error, or the file got shorter while we read it
                break;
            }
            have += got;
        }
        // A full 128000-byte piece becomes 16 Update calls of 8000 bytes.
        for (std::size_t at = 0; ok && at < have; at += kBlock)
            Update(chunk.get() + at, std::min(kBlock, have - at));
        left -= have;
    }
    return ok;
}

void CSHA1::Final() {
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(count[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));
    static const unsigned char pad[64] = {0x80};
    std::size_t used = (count[0] >> 3) & 63;
    // Brings the buffer to 56 mod 64 so the 8 length bytes close a block: 10 buffered bytes take
    // 46, and 60 take 60 to reach 120.
    Update(pad, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(state[i >> 2] >> ((3 - (i & 3)) * 8));

    // Leave no intermediate value in the object.
    std::memset(buffer, 0, sizeof buffer);
    std::memset(state, 0, sizeof state);
    std::memset(count, 0, sizeof count);
    // Leaves in state the compression of the zeroed values instead of any value from the hash.
    Chosen()(state, buffer, 1);
}

void CSHA1::ReportHash(std::string& text, int reportType) const {
    // An unknown type replaces text; the known ones append to it.
    if (reportType != REPORT_HEX && reportType != REPORT_DIGIT) {
        text = "Error: Unknown report type!";
        return;
    }
    for (int i = 0; i < 20; ++i) {
        unsigned byte = digest[i];
        if (reportType == REPORT_HEX)
            text += text::Format(i == 0 ? "%02X" : " %02X", byte);
        else
            text += text::Format(i == 0 ? "%u" : " %u", byte);
    }
}

void ComputeFileDigestText(const std::string& path, std::string& text) {
    CSHA1 sha;
    // When the file can't be hashed, text stays as it was.
    if (!sha.HashFile(path)) return;
    sha.Final();
    sha.ReportHash(text, CSHA1::REPORT_HEX);
}

std::string DigestName(std::string_view bytes) {
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    sha.Final();
    std::string report, name;
    sha.ReportHash(report);
    // Drops the blanks and lowers A to F, so "A1 0F" becomes "a10f".
    for (char c : report)
        if (c != ' ') name += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return name;
}

}  // namespace tgm
