#pragma once
// The token and score values of an installed game: the token switch in its Params key, the
// token count and the score in its Results key (CGameRegistry::ReadTokenEnabled and the rest,
// config/game_registry.h). The catalog's Alternate*Name fields replace the value names only.

namespace tgm::tokens {

inline constexpr char kTokensValue[] = "Tokens";  // the switch in Params, the count in Results
inline constexpr char kScoreValue[] = "Score";
inline constexpr char kEnabled[] = "ENABLED";
inline constexpr char kDisabled[] = "DISABLED";
inline constexpr char kReset[] = "0";

}  // namespace tgm::tokens
