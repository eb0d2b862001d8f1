#pragma once
// Keys and signatures made by Debian's minisign tool, as a site makes them: for tests of the
// signature checks against what the real tool writes.

#include <filesystem>
#include <string>

namespace tgm::test {

inline constexpr char kMinisignTool[] = "/usr/bin/minisign";

struct MinisignKey {
    std::filesystem::path secret, publicFile;
    std::string publicLine;  // the key line of the .pub file
};

// A key pair without a password, in folder as NAME.key and NAME.pub.
MinisignKey MakeMinisignKey(const std::filesystem::path& folder, const std::string& name);

// Signs file (its signature goes to file + ".minisig") with the trusted comment; legacy signs the
// file itself rather than its hash. Returns the signature file's text.
std::string MinisignSign(const MinisignKey& key, const std::filesystem::path& file,
                         const std::string& trustedComment, bool legacy = false);

// The whole content of a file.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace tgm::test
