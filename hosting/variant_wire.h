#pragma once
// Between automation values and wire values: what a page's script passes in and gets back.

#include "hosting/wire.h"
#include "platform/com/variant.h"

namespace tgm::hosting {

// A control's value as the wire carries it: strings, 32-bit integers and booleans as
// themselves (by reference too), empty and null as null, anything else as its text.
wire::Value WireValueOf(const VARIANT& value);

// A wire value as a page's script passes it: a boolean as VT_BOOL (true is VARIANT_TRUE), an
// integer as VT_I4, text as a BSTR, null as a null BSTR. The caller clears it.
VARIANT VariantOf(const wire::Value& value);

// True when the control takes the value as VARIANT_TRUE for a flag: the value coerced to a
// boolean the way the control's automation coerces an argument (1 and "true" are true).
bool IsTrueFlag(const wire::Value& value);

}  // namespace tgm::hosting
