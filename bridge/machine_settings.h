#pragma once
// The machine's settings the bridge itself heeds, read from the control's settings key
// (HKEY_LOCAL_MACHINE) each time they are needed, so that a change needs no restart.

namespace tgm::bridge {

// AllowHttpPages, a REG_DWORD of 1: pages of the site served over plain http may connect from
// anywhere below the site's domain, not only below localhost. False when absent or unreadable.
bool HttpPagesAllowed();

}  // namespace tgm::bridge
