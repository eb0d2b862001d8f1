#pragma once
// The actions of `tgm site`, each in a file of its own.

#include <cstdio>

#include "host/args/args.h"

namespace tgm::site {

inline constexpr char kMakeUsage[] =
    "tgm site make DIR --url BASE [--product NAME] [--title TEXT]\n"
    "                     [--digest sha256|sha1] [--sign SECRETKEY]";
inline constexpr char kCheckUsage[] =
    "tgm site check URL-OF-PRODUCT-LIST [--product NAME] [--key PUBLICKEY]";
// The product a site has unless told otherwise.
inline constexpr char kDefaultProduct[] = "demo";

// The whole help of `tgm site`.
void PrintSiteUsage(std::FILE* out);

int RunMake(const cli::Args& args);
int RunCheck(const cli::Args& args);

}  // namespace tgm::site
