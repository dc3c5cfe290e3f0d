#pragma once

#include <string>

namespace zy::test {
	// A bitmap font of a few hundred bytes whose one glyph, 'A', is a single pixel at 8 pixels an
	// em, placed 30,000 pixels above the baseline with an advance of 40,000 pixels: metrics that
	// reach far past anything its bitmap needs.
	inline std::string farReachingFont() {
		return "STARTFONT 2.1\nFONT -zy-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
			   "FONTBOUNDINGBOX 1 1 0 30000\nSTARTPROPERTIES 5\nPIXEL_SIZE 8\nFONT_ASCENT 8\nFONT_DESCENT 0\n"
			   "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\n"
			   "SWIDTH 500 0\nDWIDTH 40000 0\nBBX 1 1 0 30000\nBITMAP\n80\nENDCHAR\nENDFONT\n";
	}
}
