#pragma once

// The engine's JSON value, its walks and searches, and its encodings.
#include <zy/ext/json/value.h>
#include <zy/ext/json/walk.h>
#include <zy/ext/json/encoding.h>
