#pragma once
// The commands for the people who run a games site and set up the control, apart from the
// control's hosts: they read the site and the settings as the control does, never host it.

#include "host/args/args.h"

namespace tgm::site {

// `tgm site make|check`: a site's catalog from its installers; a published site checked.
int RunSite(const cli::Args& args);

// `tgm settings PRODUCTID`: the control's settings load and its daily log, on their own.
int RunSettings(const cli::Args& args);

}  // namespace tgm::site
