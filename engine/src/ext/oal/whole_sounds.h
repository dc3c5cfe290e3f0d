#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <zy/ext/oal/sound.h>
#include <zy/utils/memory/decoded.h>

// Sounds decoded whole, one OpenAL buffer for every record of a file as it stands: a sound asked
// for many times costs its samples once. The buffer goes, and gives back what it held of the
// decoded assets' budget, with the last record holding it.
namespace ext::al::wholeSounds {
	struct Found {
		// Keeps the buffer for as long as the record holds it.
		std::shared_ptr<const void> holder;
		std::uint32_t buffer = 0;
		zy::audio::Metadata::Info info;
	};

	// The file as it stands (its name, file, size, modification and change times) under the
	// bound on decoded sounds; empty when it cannot be looked at.
	std::string keyOf(const std::string& filename);
	// The samples another record decoded from the file as it stands, while any holds them.
	std::optional<Found> find(const std::string& key);
	// Hands a buffer that holds the whole sound, and its charge, to every later record of the
	// file; the holder for the record that decoded it.
	std::shared_ptr<const void> publish(const std::string& key, std::uint32_t buffer, const zy::audio::Metadata::Info& info, zy::decoded::Charge&& charge);
	// Buffers shared now.
	std::size_t held();
}
