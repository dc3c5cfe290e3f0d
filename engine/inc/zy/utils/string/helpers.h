#pragma once

#include <string>

#include <zy/utils/memory/allocator.h>

namespace zy::string {
	// Byte-wise case mapping through the C runtime's current locale; the length never changes.
	std::string lowercase(const std::string& text);
	std::string uppercase(const std::string& text);

	// True when `part` is empty or occurs in `text`.
	bool contains(const std::string& text, const std::string& part);

	// Pieces between delimiters, empty pieces dropped; when nothing is left, the whole text
	// as the only element (also for an empty text or an empty delimiter).
	zy::stl::vector<std::string> split(const std::string& text, const std::string& delimiter);
	// The lines of a text, split at line feeds with empty lines kept: one (empty) for an empty
	// text, none after a final line feed.
	zy::stl::vector<std::string> lines(const std::string& text);

	// Pointers to each string's characters, valid while `strings` lives unchanged.
	zy::stl::vector<const char*> cStrings(const zy::stl::vector<std::string>& strings);
}
