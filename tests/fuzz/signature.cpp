// Any bytes as a key line and a signature file (the input's first line is the key), checked
// against one fixed document. Nothing crashes; what parses keeps the format's bounds; a check
// that passes was made by that key over that document and a trusted comment of one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/signed_document.h"
#include "platform/crypto/minisign.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string document = "<Response><Games/></Response>\n";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) return 0;
    std::string error;
    std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(input.substr(0, end), &error);
    FUZZ_CHECK(key || !error.empty(), "a refused key says why");

    std::optional<minisign::Signature> signature =
        minisign::ParseSignature(input.substr(end + 1), &error);
    if (!signature) {
        FUZZ_CHECK(!error.empty(), "a refused signature says why");
        return 0;
    }
    FUZZ_CHECK(size - end - 1 <= minisign::kSignatureFileLimit, "no larger file is read");
    FUZZ_CHECK(signature->trustedComment.find('\n') == std::string::npos,
               "the trusted comment is one line");
    FUZZ_CHECK(signature->trustedComment.size() < minisign::kCommentLineLimit,
               "the trusted comment stays within its line");
    TrustedVersion(signature->trustedComment);
    if (key && minisign::Verify(*signature, *key, document, &error)) {
        FUZZ_CHECK(signature->keyId == key->id, "only the key's own signature passes");
        FUZZ_CHECK(!minisign::Verify(*signature, *key, document + " ", &error),
                   "a changed document fails");
    }
    return 0;
}
