// SHA-256 of bytes and of files, against the standard's vectors and a file of several blocks.

#include <fcntl.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "platform/crypto/sha256.h"
#include "testing/temp_dir.h"

namespace tgm::test {
namespace {

using crypto::HexText;

// The empty string, "abc" and a million 'a's. The last spans 15625 blocks of 64 bytes, so the
// block loop and padding run at scale.
TEST(Sha256, KnownVectors) {
    EXPECT_EQ(HexText(crypto::Sha256Of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HexText(crypto::Sha256Of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexText(crypto::Sha256Of(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AFileIsHashedFromItsStartAndAnUnreadableOneIsNot) {
    TempDir dir;
    // 300000 bytes is 4687.5 blocks of 64, so the file ends in a partial block.
    const std::string content(300000, 'a');
    std::ofstream(dir / "file", std::ios::binary) << content;
    UniqueFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    char skip[10];
    // Reading 10 bytes moves the descriptor's offset. The digest must still equal the whole
    // content's, so Sha256OfOpenFile hashes from offset 0, not the current position.
    ASSERT_EQ(::read(file.get(), skip, sizeof skip), 10);  // the position does not matter
    auto digest = crypto::Sha256OfOpenFile(file.get());
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, crypto::Sha256Of(content));

    // A directory opens with O_DIRECTORY but cannot be read as data, so no digest comes back.
    UniqueFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(crypto::Sha256OfOpenFile(folder.get()));
}

}  // namespace
}  // namespace tgm::test
