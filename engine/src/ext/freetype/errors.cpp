#include <zy/ext/freetype/freetype.h>

namespace {
	struct ErrorText {
		int code;
		const char* text;
	};

	// FreeType's own list of error codes and messages, closed by an empty entry.
	constexpr ErrorText errorTexts[] = {
#undef FT_ERRORDEF_
#undef FT_NOERRORDEF_
#define FT_ERRORDEF_(name, value, text) {value, text},
#define FT_NOERRORDEF_(name, value, text) {value, text},
#include <freetype/fterrdef.h>
#undef FT_ERRORDEF_
#undef FT_NOERRORDEF_
		{0, nullptr},
	};
}

std::string ext::freetype::getError(int code) {
	for (const auto& entry : errorTexts) {
		if (!entry.text) break;
		if (entry.code == code) return entry.text;
	}
	return "no error";
}
