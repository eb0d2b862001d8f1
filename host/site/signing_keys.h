#pragma once
// The keys the site tools are given: the secret key `tgm site make --sign` signs with, and the
// public key `tgm site check --key` checks with.

#include <optional>
#include <string>

#include "platform/crypto/minisign.h"
#include "platform/crypto/minisign_sign.h"

namespace tgm::site {

// The minisign secret key file at path, unsealed with its password when it has one
// (key_password.h); nullopt with *error saying why it can't sign.
std::optional<minisign::SigningKey> LoadSigningKey(const std::string& path, std::string* error);

// A public key given as its key line or as a .pub file the minisign tool wrote; nullopt with
// *error saying why it is not one.
std::optional<minisign::PublicKey> ReadPublicKey(const std::string& given, std::string* error);

}  // namespace tgm::site
