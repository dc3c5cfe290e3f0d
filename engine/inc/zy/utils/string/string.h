#pragma once

// The engine's helpers on narrow (UTF-8) strings.
#include <zy/utils/string/helpers.h>
#include <zy/utils/string/locale.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/string/si.h>
