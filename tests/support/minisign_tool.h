#pragma once
// Keys and signatures made by Debian's minisign tool, as a site makes them: for tests of the
// signature checks against what the real tool writes.

#include <filesystem>
#include <string>

#include "testing/child.h"

namespace tgm::test {

inline constexpr char kMinisignTool[] = "/usr/bin/minisign";

struct MinisignKey {
    std::filesystem::path secret, publicFile;
    std::string publicLine;  // the key line of the .pub file
};

// A key pair in folder as NAME.key and NAME.pub; without a password when password is empty (the
// tool's scrypt of a password takes 1 GiB and a few seconds).
MinisignKey MakeMinisignKey(const std::filesystem::path& folder, const std::string& name,
                            const std::string& password = "");

// Signs file (its signature goes to file + ".minisig") with the trusted comment; legacy signs the
// file itself rather than its hash. Returns the signature file's text.
std::string MinisignSign(const MinisignKey& key, const std::filesystem::path& file,
                         const std::string& trustedComment, bool legacy = false);

// The tool's check of file against file + ".minisig" with key's public key file.
RunResult MinisignVerify(const MinisignKey& key, const std::filesystem::path& file);

}  // namespace tgm::test
